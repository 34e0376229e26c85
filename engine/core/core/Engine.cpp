#include "engine/core/core/Engine.h"

#include "base/core/Clock.h"
#include "base/core/DeadlinePool.h"
#include "base/core/Exception.h"
#include "base/core/FlushDenormalsGuard.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "base/core/Thread.h"
#include "base/core/ThreadPool.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/core/EngineEnvironment.h"
#include "engine/core/core/EngineNode.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/MediaQueueControl.h"
#include "engine/core/core/MidiBlockSignals.h"
#include "engine/core/port/Outport.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/io/RenderTask.h"
#include "engine/core/dsp/SharedConstants.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace engine {

using base::core::FlushDenormalsGuard;

namespace {

/// The calling thread's id, asked of the system once per thread: the audio thread records it every block, and a
/// system call each block is a measurable part of an idle engine's block.
uint32 callingThreadId() noexcept {
    static thread_local const uint32 id = base::core::Thread::currentThreadId();
    return id;
}

/// Priority kind of audio threads.
constexpr base::core::uint8 kAudioPriority = 1;
/// Priority kind of normal threads.
constexpr base::core::uint8 kNormalPriority = 4;

std::atomic<Engine*> gCurrentEngine{nullptr};

} // namespace

Engine::Engine(IoDevice* device) : mContext(std::make_unique<ProcessContext>()), mDevice(device) {
    SharedConstants::initialize();
    // The offline state writes this buffer from the audio thread: make it before any block runs.
    AudioOutport::silence(2);
    gCurrentEngine.store(this, std::memory_order_release);
}

Engine::~Engine() {
    Engine* self = this;
    gCurrentEngine.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    // A device left pointing at a destroyed engine would run it on the next block.
    if (mDevice && mDevice->detachEngine(this)) {
        setEngineRunning(false);
    }
    mAudioPool.reset();
    mTaskPool.reset();
    mRenderTask.reset();
    mDevice.reset();
    mRoot.reset();
    mContext.reset();
}

void Engine::start() {
    const bool realTime = mDevice->isRealTime();
    const double rate = mDevice->sampleRate();
    if (!(rate >= 1.0)) {
        throw base::core::IOException(base::core::StringBuilder("Unsupported sample rate: ") << rate);
    }
    mDeviceBlockSize = mDevice->blockSize();
    mInternalBlockSize = internalBlockSize(mDeviceBlockSize);
    setRunningInternalBlockSize(mInternalBlockSize);

    mContext->setSampleRate(rate);
    mContext->setOutputLatency(mDevice->outputLatency());
    mContext->mRealTime = realTime;

    // A process bound to fewer cores than the machine has gains nothing from more workers than it may run at once.
    const int32 processors = base::core::Thread::getNumberOfUsableProcessors();
    const int32 workers = std::min(processors, kMaxAudioWorkers);
    MediaQueueControl* mediaQueue = mediaQueueControl();
    if (realTime) {
        base::core::Thread::enableHighResolutionTimer();
        auto pool = std::make_unique<base::core::ThreadPool>("audio", workers, kAudioPriority, true);
        mAudioPool = std::move(pool);
        if (mediaQueue != nullptr) {
            mediaQueue->setEnabled(true);
        }
    } else {
        auto pool = std::make_unique<base::core::ThreadPool>("audio", workers, kNormalPriority, true);
        mAudioPool = std::move(pool);
        if (mediaQueue != nullptr && mediaQueue->isRunning()) {
            mediaQueue->setEnabled(false);
        }
    }
    auto taskPool = std::make_unique<base::core::DeadlineThreadPool>("Audio Task", processors);
    mTaskPool = std::move(taskPool);
}

double Engine::getValue() {
    return mValue;
}

void Engine::setValue(double value) {
    mValue = value;
}

void Engine::beginInternalBlock() {
    mContext->mBlockStartNanos = static_cast<int64>(base::core::getTimeNanos(false));
}

void Engine::setRoot(std::unique_ptr<EngineNode> root) {
    if (root.get() == mRoot.get()) {
        // Already owned: keep the one ownership.
        (void)root.release();
    } else {
        mRoot = std::move(root);
    }
    if (mRoot) {
        mRoot->updateProcessCallback();
    }
}

void Engine::attach() {
    setEngineRunning(true);
    mBlockWallMillis.store(base::core::currentTimeMillis(), std::memory_order_relaxed);
    mWatchdogNanos.store(0, std::memory_order_relaxed);
    mDevice->setEngine(this);
    exchangeState(kRunning);
}

void Engine::stop() {
    if (exchangeState(kDetached) != kDetached) {
        setEngineRunning(false);
        mDevice->detachEngine(this);
    }
}

bool Engine::requestStop(bool ignore) {
    if (ignore) {
        return false;
    }
    exchangeState(kStopRequested);
    if (mDevice) {
        mDevice->stopRequested();
    }
    bool acknowledged = mStopDone.tryAcquire(kStopTimeoutSeconds);
    if (!acknowledged) {
        // The device stopped calling. Under the engine lock no block is in flight, so the engine can acknowledge
        // the request itself; when a block got there first, its acknowledgement is taken here.
        bool acknowledgedHere = false;
        {
            std::lock_guard<base::core::SpinLock> guard(mDevice->engineLock());
            int32 expected = kStopRequested;
            acknowledgedHere = mState.compare_exchange_strong(expected, kStopped, std::memory_order_acq_rel);
        }
        if (acknowledgedHere) {
            base::core::standardErrorStream().writeLine(
                base::core::String("Engine stop request not acknowledged by the audio device; stopped without it"));
        } else {
            acknowledged = mStopDone.tryAcquire(0.0);
        }
    }
    MediaQueueControl* mediaQueue = mediaQueueControl();
    if (mediaQueue != nullptr && mediaQueue->isRunning()) {
        mediaQueue->setEnabled(false);
    }
    replaceAudioPool(kNormalPriority);
    return acknowledged;
}

void Engine::resume(bool stateOnly) {
    if (!stateOnly) {
        replaceAudioPool(kAudioPriority);
        if (MediaQueueControl* mediaQueue = mediaQueueControl()) {
            mediaQueue->setEnabled(true);
        }
    }
    exchangeState(kRunning);
}

void Engine::replaceAudioPool(base::core::uint8 priority) {
    if (!mAudioPool) {
        return;
    }
    const int32 workers = mAudioPool->getNumberOfWorkers();
    // The old pool ends first: the new one takes over its empty queue instead of filling one of its own.
    mAudioPool.reset();
    mAudioPool = std::make_unique<base::core::ThreadPool>("audio", workers, priority, true);
}

void Engine::startRealtimeRender(RealtimeRenderTargets&& targets, RenderFinishedCallback* callback, int32 format) {
    std::unique_ptr<RealtimeRenderTask> task = createRealtimeBounceTask(std::move(targets), callback, format);
    {
        // The audio thread may be inside the previous task's hooks: swap under the engine lock.
        std::lock_guard<base::core::SpinLock> guard(mDevice->engineLock());
        std::swap(mRenderTask, task);
        exchangeState(kRendering);
    }
}

void Engine::waitForRealtimeRender() {
    mRenderDone.acquire();
    std::unique_ptr<RealtimeRenderTask> task;
    {
        std::lock_guard<base::core::SpinLock> guard(mDevice->engineLock());
        std::swap(mRenderTask, task);
    }
    if (task) {
        task->waitUntilWritten();
    }
}

void Engine::processBlock(uint32 frames, int64 blockTimeNanos, int64 deadlineNanos, bool deadlineFromHost) {
    // Whichever thread the device calls from is the audio thread for the block (RealtimeAllocationTrap.h).
    base::core::RealtimeScope realtime;
    const bool simulate = simulateUnderruns();
    const int64 startNanos = simulate ? static_cast<int64>(base::core::getTimeNanos(false)) : 0;
    mAudioThreadId.store(callingThreadId(), std::memory_order_relaxed);

    mContext->setDeviceFrames(static_cast<int32>(frames));
    mContext->mBlockTimeNanos = blockTimeNanos;
    mContext->mDeadlineNanos = deadlineNanos;
    mContext->mDeadlineFromHost = deadlineFromHost;

    // Before start() there is no internal block size; the whole block then counts as one.
    const uint32 step = mInternalBlockSize > 0 ? static_cast<uint32>(mInternalBlockSize) : std::max(frames, 1u);
    for (uint32 offset = 0; offset < frames; offset += step) {
        processSubBlock(std::min(step, frames - offset), offset);
    }

    if (simulate) {
        const int64 elapsed = static_cast<int64>(base::core::getTimeNanos(false)) - startNanos;
        const int64 millis =
            simulatedUnderrunSleepMillis(frames, static_cast<int32>(std::lround(mContext->mSampleRate)), elapsed);
        if (millis > 0) {
            base::core::Thread::sleep(static_cast<double>(millis) / 1000.0);
        }
    }
    if (MediaQueueControl* mediaQueue = mediaQueueControl()) {
        mediaQueue->wake();
    }
}

int64 Engine::simulatedUnderrunSleepMillis(uint32 frames, int32 sampleRate, int64 elapsedNanos) noexcept {
    if (sampleRate < 1) {
        return 0;
    }
    const double expected = static_cast<double>(frames) / static_cast<double>(sampleRate);
    const double elapsed = static_cast<double>(elapsedNanos) * 1e-9;
    if (elapsed >= expected) {
        return 0;
    }
    return static_cast<int64>((2.0 * expected - elapsed) * 1000.0 + 0.5);
}

void Engine::processSubBlock(uint32 frames, uint32 offset) {
    mBlockWallMillis.store(base::core::currentTimeMillis(), std::memory_order_relaxed);
    mWatchdogNanos.store(0, std::memory_order_relaxed);

    const int32 current = state();
    if (current == kRunning || current == kRendering) {
        mSavedMxcsr = FlushDenormalsGuard::readRegister();
        FlushDenormalsGuard::writeRegister((mSavedMxcsr | mMxcsrFlags | FlushDenormalsGuard::kExceptionMasks) &
                                           ~FlushDenormalsGuard::kRoundingBits);
        mRoot->beginBlock();
        runGraph(frames, static_cast<int32>(offset), current == kRendering ? mRenderTask.get() : nullptr);
        FlushDenormalsGuard::writeRegister(mSavedMxcsr);
    } else if (current == kOffline) {
        const AudioBuffer& silence = *AudioOutport::silence(2).buffer();
        const int32 outputs = mDevice->outputChannelCount();
        int32 channel = 0;
        for (; channel + 1 < outputs; channel += 2) {
            const int32 pair[2] = {channel, channel + 1};
            mDevice->writeOutputs(silence, pair, 2, static_cast<int32>(frames), static_cast<int32>(offset));
        }
        if (channel < outputs) {
            // An odd last channel gets a write of its own rather than a pair reaching past the device.
            const int32 single[1] = {channel};
            mDevice->writeOutputs(silence, single, 1, static_cast<int32>(frames), static_cast<int32>(offset));
        }
    } else if (current == kStopRequested) {
        int32 expected = kStopRequested;
        if (mState.compare_exchange_strong(expected, kStopped, std::memory_order_acq_rel)) {
            mStopDone.release(1);
        }
    }

    if (MidiBlockSignals* signals = midiBlockSignals()) {
        signals->wakeSender();
        signals->wakeClient();
    }
}

void Engine::runGraph(uint32 frames, int32 offset, RealtimeRenderTask* task) {
    beginInternalBlock();
    mContext->setFrames(static_cast<int32>(frames));
    if (offset >= 0) {
        mContext->setBlockOffset(offset);
    }
    if (task != nullptr) {
        task->beforeBlock(*mContext);
    }
    mRoot->processCallback().invoke(*mContext);
    if (task != nullptr && !task->afterBlock(*mContext)) {
        // Back to plain running unless another thread changed the state meanwhile; the waiter is told either way.
        int32 expected = kRendering;
        mState.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel);
        mRenderDone.release(1);
    }
    mContext->setFramesProcessed(mContext->mFramesProcessed + frames);
}

void Engine::processInternalBlockDirect(uint32 frames) {
    mSavedMxcsr = FlushDenormalsGuard::readRegister();
    FlushDenormalsGuard::writeRegister((mSavedMxcsr | mMxcsrFlags | FlushDenormalsGuard::kExceptionMasks) &
                                       ~FlushDenormalsGuard::kRoundingBits);
    runGraph(frames, -1, nullptr);
    FlushDenormalsGuard::writeRegister(mSavedMxcsr);
}

bool Engine::isAudioThread() const noexcept {
    return callingThreadId() == mAudioThreadId.load(std::memory_order_relaxed);
}

Engine* currentEngine() noexcept {
    return gCurrentEngine.load(std::memory_order_acquire);
}

int32 currentWorkerIndex() noexcept {
    Engine* engine = currentEngine();
    if (engine == nullptr || !engine->isWorkerIndexEnabled()) {
        return 0;
    }
    return base::core::ThreadPool::currentWorkerIndex();
}

int32 currentInternalBlockSize() noexcept {
    Engine* engine = currentEngine();
    return engine != nullptr ? engine->getInternalBlockSize() : 0;
}

int32 currentSampleRate() noexcept {
    Engine* engine = currentEngine();
    return engine != nullptr ? static_cast<int32>(std::lround(engine->context().mSampleRate)) : 0;
}

} // namespace engine
