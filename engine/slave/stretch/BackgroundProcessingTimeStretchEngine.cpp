/*
 * Turns one sample into a continuous stereo stream by writing stretched frames into a ring and
 * reading them back one latency later. The setters store values; processBlock copies them into job
 * records, which tasks carry to runStart, runBlock and runStop, or it renders in place when the
 * warp mode allows that. Both ways meet in render, which fills the ring. Jobs answer through two
 * atomics, the deadline stamp and the flag that turns blocks silent. setSample has to come before
 * setPosition, which converts seconds with the file rate stored there.
 */
#include "engine/slave/stretch/BackgroundProcessingTimeStretchEngine.h"

#include "base/core/BlockPool.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/core/Engine.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/stretch/TimeStretchWorkerFactory.h"
#include "platform/signal-kit/AlignedMemory.h"
#include "platform/signal-kit/VectorArithmetic.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace engine {

using base::core::BlockPool;
using base::core::DeadlineThreadPool;
using base::core::SmartPtr;

/// A stretch job: a deadline-pool task that keeps its engine alive until it ran (the engine names its last task as
/// the predecessor of the next one, so holding it longer would keep both alive); its memory comes from the
/// small-block pools. It pins the sample it may read (null: none) until it ran, so that the sample's owner waits for
/// it before freeing the sample.
class BackgroundProcessingTimeStretchEngine::StretchTask : public DeadlineThreadPool::Task {
public:
    StretchTask(BackgroundProcessingTimeStretchEngine* engine, int64 deadline, StretchSampleSource* sample)
        : Task(static_cast<base::core::uint64>(deadline), engine->predecessor()), mEngine(engine), mSample(sample) {
        // The pin is taken while the task is being built, so it is already in place when the task
        // reaches the pool.
        if (mSample != nullptr)
            mSample->pinForJob();
    }
    /// A task released without running lets go of the sample too.
    ~StretchTask() override { letGo(); }

    static void* operator new(std::size_t size) { return BlockPool::allocate(size); }
    // The destructor is virtual, so a delete through a base pointer still passes the derived
    // record's size, which the pool needs to take the block back.
    static void operator delete(void* memory, std::size_t size) { BlockPool::free(size, memory); }

protected:
    /// After the job: the sample and the engine are let go.
    void letGo() noexcept {
        // Runs once after the job and again from the destructor; clearing the pointer below keeps
        // the second call from unpinning twice.
        if (mSample != nullptr)
            mSample->unpinForJob();
        mSample = nullptr;
        // This may drop the last reference to the engine, so a task must not touch the engine
        // after letGo().
        mEngine = nullptr;
    }

    SmartPtr<BackgroundProcessingTimeStretchEngine> mEngine;

private:
    StretchSampleSource* mSample;
};

/// What a start job needs.
struct BackgroundProcessingTimeStretchEngine::StartJob {
    int64 deadline;
    StretchSampleSource* sample;
    bool reverse;
    int32 warpMode;
    int64 endFrame;
    int64 fadeFrames;
    int64 seekFrame;
    int32 preserveTransients;
    int32 boundaryMode;
    bool transientGrainsOnly;
    const StretchWarpData* warpData;
    int32 grainSize;
    int32 elastiqueSetting;
};

/// What a block job needs.
struct BackgroundProcessingTimeStretchEngine::BlockJob {
    int64 deadline;
    bool reverse;
    uint32 writeIndex;
    uint32 frames;
    // Source frames per output frame in 32.32 fixed point; 0 when the speed is 0 or the block is
    // empty.
    int64 ratio;
    float pitch;
    float formant;
    float volume, volumeSlope, gain, gainSlope, pan, panSlope;
    int64 beatPosition;
    int64 beatsPerFrame;
    // The new end in sample frames, or -1 to leave the worker's end as it is.
    int64 endFrame;
};

class BackgroundProcessingTimeStretchEngine::StartTask final : public StretchTask {
public:
    StartTask(BackgroundProcessingTimeStretchEngine* engine, const StartJob& job)
        : StretchTask(engine, job.deadline, job.sample), mJob(job) {}
    void run() override {
        mEngine->runStart(mJob);
        letGo();
    }

private:
    // A copy, so the setters may change the engine's values while the job still waits.
    StartJob mJob;
};

class BackgroundProcessingTimeStretchEngine::BlockTask final : public StretchTask {
public:
    // Pins mJobSample rather than mSample, because setSample may already have replaced mSample
    // while these blocks still belong to the earlier start.
    BlockTask(BackgroundProcessingTimeStretchEngine* engine, const BlockJob& job)
        : StretchTask(engine, job.deadline, engine->mJobSample), mJob(job) {}
    void run() override {
        mEngine->runBlock(mJob);
        letGo();
    }

private:
    BlockJob mJob;
};

class BackgroundProcessingTimeStretchEngine::StopTask final : public StretchTask {
public:
    // The stop job needs the pin too: runStop still calls the sample to release its loaded window.
    StopTask(BackgroundProcessingTimeStretchEngine* engine, int64 deadline)
        : StretchTask(engine, deadline, engine->mJobSample) {}
    void run() override {
        mEngine->runStop();
        letGo();
    }
};

namespace {

/// The engine's internal block size, or the largest one without an engine.
int32 engineBlockSize() noexcept {
    const int32 size = currentInternalBlockSize();
    return size > 0 ? size : static_cast<int32>(kMaxStretchFrames);
}

} // namespace

BackgroundProcessingTimeStretchEngine::BackgroundProcessingTimeStretchEngine(float engineRate)
    : AbstractTimeStretchEngine(engineRate), mRing(signalkit::allocateFloats(kRingFloats)) {
    // Every job record comes from the small-block pools; a larger one would come from the heap on the audio thread.
    static_assert(sizeof(StartTask) <= BlockPool::kLargestBlockSize);
    static_assert(sizeof(BlockTask) <= BlockPool::kLargestBlockSize);
    static_assert(sizeof(StopTask) <= BlockPool::kLargestBlockSize);
}

// The ring comes from the aligned allocator, so the default delete[] of unique_ptr would not match
// it.
void BackgroundProcessingTimeStretchEngine::FreeAligned::operator()(float* block) const noexcept {
    signalkit::freeAligned(block);
}

// The last job can end the engine long after its owner let go, and the sample with it: the owner releases the
// window, never the engine.
BackgroundProcessingTimeStretchEngine::~BackgroundProcessingTimeStretchEngine() = default;

void BackgroundProcessingTimeStretchEngine::setSample(StretchSampleSource* sample, bool reverse, float endSeconds,
                                                      float fadeSeconds) {
    mSample = sample;
    mReverse = reverse;
    mFileRate = sample != nullptr ? sample->sampleRate() : 0.0f;
    mStarted = true;
    mFirstBlock = true;
    // Reopens the seek position: setPosition may move it until the next processBlock sets this
    // flag again.
    mProcessed = false;
    mEndFrame = endFrameFor(endSeconds);
    mFadeFrames = static_cast<int64>(fadeSeconds * mFileRate);
    // Speed, transposition and formant start from zero, so callers set them after setSample;
    // volume, gain and pan carry over.
    mSpeed = 0.0;
    mTranspose = mTransposeSlope = mFormant = mFormantSlope = 0.0f;
    mDrainFrames = 0;
    // File frames per engine frame at unchanged pitch, for example 44100 / 48000 = 0.91875.
    mRateRatio = mEngineRate > 0.0f ? mFileRate / mEngineRate : 0.0f;
}

// The speed is taken on every call, but the seek frame only before the first block of a start;
// after that the reader advances by itself.
void BackgroundProcessingTimeStretchEngine::setPosition(double seconds, double speed) {
    mSpeed = speed;
    if (!mProcessed) {
        // To the nearest frame: a clip position comes from a beat position that the transport holds a fraction of
        // a unit below the frame's exact time, which truncation would turn into the frame before it.
        const double frames = seconds * static_cast<double>(mFileRate);
        // In reverse the position is mirrored: with 48000 frames at 48000 Hz, 0.25 s gives frame
        // 12000 forwards and 48000 - 12000 - 1 = 35999 backwards.
        mSeekFrame = std::llround(mReverse && mSample != nullptr
                                      ? static_cast<double>(mSample->frameCount()) - frames - 1.0
                                      : frames);
    }
}

void BackgroundProcessingTimeStretchEngine::setLatency(int32 frames) {
    mLatency = static_cast<uint32>(std::clamp(frames, 0, kMaxLatency));
    // Rounded down, so a deadline never falls later than the block that plays the frames: 1000
    // frames with blocks of 512 give 1 block.
    mLatencyBlocks = mLatency / static_cast<uint32>(engineBlockSize());
}

void BackgroundProcessingTimeStretchEngine::releaseLastTask() noexcept { mLastTask = nullptr; }

// Called from the task constructor, so a new task has to be built before submitStretchTask
// replaces mLastTask. Null means there is nothing to wait for.
SmartPtr<DeadlineThreadPool::Task> BackgroundProcessingTimeStretchEngine::predecessor() const {
    return SmartPtr<DeadlineThreadPool::Task>(mLastTask.get());
}

void BackgroundProcessingTimeStretchEngine::submitStretchTask(const SmartPtr<StretchTask>& task) {
    Engine* audioEngine = currentEngine();
    DeadlineThreadPool* pool = audioEngine != nullptr ? audioEngine->taskPool() : nullptr;
    if (pool == nullptr || audioEngine->state() == Engine::kOffline) {
        // Offline, the posting thread renders and may wait for the job: it runs here and now.
        base::core::RealtimeAllocationAllowed allowed;
        task->run();
        // The job is already done, so the next task needs no predecessor.
        mLastTask = nullptr;
        return;
    }
    pool->post(SmartPtr<DeadlineThreadPool::Task>(task.get()));
    mLastTask = task;
}

bool BackgroundProcessingTimeStretchEngine::processBlock(ProcessContext& context, float* output, int32 startFrame,
                                                         int32 endFrame, bool add) {
    mProcessed = true;
    const int32 frames = std::clamp(endFrame - startFrame, 0, static_cast<int32>(kMaxStretchFrames));
    // The acquire pairs with the stamp written at the end of runBlock, so the ring contents of a
    // finished job are visible here.
    const int64 finished = mFinishedStamp.load(std::memory_order_acquire);
    // Deadlines are queued in rising order, so finished ones leave from the head: with 104, 105
    // and 106 waiting and a stamp of 105, only 106 remains.
    while (mPendingCount > 0 && mPending[mPendingHead] <= finished) {
        mPendingHead = (mPendingHead + 1) % kPendingCapacity;
        --mPendingCount;
    }
    // The oldest waiting job is due in this block or earlier and has not finished. With a latency
    // of 3 blocks, a job posted in block 100 has deadline 103 and counts as late if block 103
    // finds it pending. A stamp of 0 means no job has reported yet, so nothing is judged.
    if (finished != 0 && mPendingCount > 0 && mPending[mPendingHead] <= context.mBlockCounter &&
        mPending[mPendingHead] > finished) {
        reportReadUnderrun();
        stop(context);
        mPendingCount = 0;
        // Block jobs still queued will see this and write silence instead of rendering; the next
        // start job clears it.
        mLate.store(true, std::memory_order_release);
        std::memset(mRing.get(), 0, sizeof(float) * kRingFloats);
        // The output is left untouched on this path.
        return false;
    }

    const int64 beatDelta = context.beatSpan(startFrame * kOneFrame, (startFrame + frames) * kOneFrame);
    if (mStarted) {
        const int64 deadline = context.mBlockCounter + mLatencyBlocks;
        const bool first = mFirstBlock;
        mFirstBlock = false;
        // The end is sent only when it changed. A start carries the end itself, so both start
        // branches below put -1 back.
        int64 blockEnd = first || mEndChanged ? mEndFrame : -1;
        mEndChanged = false;
        if (first) {
            // Decided once per start, so a warp mode set during playback does not switch between
            // the direct path and the jobs.
            mDirect = playableDirectly();
        }
        if (mDirect && first) {
            mDirectWorker = &restartedDirectWorker();
            std::vector<int64> none;
            mDirectReader.install(none, mSample, mReverse, mSeekFrame, 0);
            blockEnd = -1;
        }
        // With all slots taken the job is still posted, but its deadline is not watched. The tail
        // wraps: head 1020 with 10 waiting writes slot 6.
        if (!mDirect && mPendingCount < kPendingCapacity) {
            mPending[(mPendingHead + mPendingCount) % kPendingCapacity] = deadline;
            ++mPendingCount;
        }
        if (first && !mDirect) {
            const StartJob start{deadline,        mSample,      mReverse,       mWarpMode,
                                 mEndFrame,       mFadeFrames,  mSeekFrame,     mPreserveTransients,
                                 mBoundaryMode,   mTransientGrainsOnly, mWarpData, mGrainSize,
                                 mElastiqueSetting};
            submitStretchTask(SmartPtr<StretchTask>(new StartTask(this, start)));
            // Set between the two submissions, because the constructor of the first block task
            // below already reads it to know what to pin.
            mJobSample = mSample;
            blockEnd = -1;
        }
        // Compensation takes the transposition back out of the formant: +12 transposed with a
        // formant of 0 gives -12.
        const float formant = mFormantCompensation ? mFormant - mTranspose : mFormant;
        int64 ratio = 0;
        if (mSpeed != 0.0 && frames > 0) {
            // Speed is in sample seconds per beat and the beat delta in 32.32 beats. At speed 0.5,
            // 48000 Hz and 1/24000 beat per frame the result is 1.0 in 32.32. The sign is dropped
            // because mReverse gives the direction.
            ratio = static_cast<int64>(std::fabs(mSpeed) * mFileRate *
                                       (static_cast<double>(beatDelta) / static_cast<double>(frames)));
            // Rounding in the beat arithmetic can miss unity slightly; 0.999995 is off by 0.000005
            // and becomes exactly one.
            if (std::fabs(static_cast<double>(ratio) * 0x1p-32 - 1.0) < 1e-5) {
                ratio = kFixedOne;
            }
        }
        // The factor is 1/12, so transposition counts semitones: +12 doubles the pitch, and with a
        // 44100 Hz file on a 48000 Hz engine gives 2 * 0.91875 = 1.8375.
        const float pitch = std::exp2(mTranspose * 0.083333336f) * mRateRatio;
        const BlockJob block{deadline,
                             mReverse,
                             mWriteIndex,
                             static_cast<uint32>(frames),
                             ratio,
                             pitch,
                             formant,
                             mVolume,
                             mVolumeSlope,
                             mGain,
                             mGainSlope,
                             mPan,
                             mPanSlope,
                             context.positionAtFrame(startFrame),
                             context.beatsPerFrameAt(startFrame),
                             blockEnd};
        if (mDirect) {
            render(block, *mDirectWorker, mDirectReader, mDirectPrime, mSeekFrame);
        } else {
            submitStretchTask(SmartPtr<StretchTask>(new BlockTask(this, block)));
        }
    } else {
        // Once stopped, the ring is overwritten with zeros, so the frames still in the latency
        // window play out and silence follows instead of an older lap.
        for (int32 i = 0; i < 2 * frames; ++i) {
            mRing[(mWriteIndex + static_cast<uint32>(i)) & mRingMask] = 0.0f;
        }
        mDrainFrames = std::max<int64>(mDrainFrames - frames, 0);
    }

    // Two floats per frame, and the unsigned subtraction wraps cleanly under the mask: write index
    // 512 with 1024 frames of latency reads from 14848. With no latency this is the block just
    // written.
    const uint32 readIndex = (mWriteIndex - 2 * mLatency) & mRingMask;
    mWriteIndex = (mWriteIndex + 2 * static_cast<uint32>(frames)) & mRingMask;
    // The block's floats in at most two runs: to the ring's end, then from its start.
    float* target = output + 2 * startFrame;
    const uint32 count = 2 * static_cast<uint32>(frames);
    // For example, 1024 floats from index 16000 split into 384 up to the end and 640 from the
    // start.
    const uint32 first = std::min(count, mRingMask + 1 - readIndex);
    const float* runs[2] = {mRing.get() + readIndex, mRing.get()};
    const uint32 lengths[2] = {first, count - first};
    for (int32 r = 0; r < 2; ++r) {
        if (add) {
            signalkit::addVectorsInPlace(runs[r], target, static_cast<int>(lengths[r]));
        } else {
            std::memcpy(target, runs[r], sizeof(float) * lengths[r]);
        }
        target += lengths[r];
    }
    // Slopes are per beat. The job received the values at the block's start, so they are advanced
    // here to where the next block begins: volume 1.0 with slope -0.5 over half a beat becomes
    // 0.75.
    if (context.mTempo != nullptr) {
        const float beats = static_cast<float>(static_cast<double>(beatDelta) * 0x1p-32);
        mTranspose += mTransposeSlope * beats;
        mFormant += mFormantSlope * beats;
        mGain += mGainSlope * beats;
        mVolume += mVolumeSlope * beats;
        mPan += mPanSlope * beats;
    }
    return true;
}

// A second call changes nothing more, because mStarted is already false. Frames already in the
// ring keep playing for one latency, which isActive() reports through mDrainFrames.
void BackgroundProcessingTimeStretchEngine::stop(ProcessContext& context) {
    mGainSlope = mVolumeSlope = mPanSlope = mTransposeSlope = mFormantSlope = 0.0f;
    if (mStarted) {
        mStarted = false;
        mDrainFrames = mLatency;
        if (mDirect) {
            std::vector<int64> none;
            mDirectReader.install(none, nullptr, false, 0, 0);
            releasePrime(mDirectPrime);
            mDirect = false;
        } else {
            // Queued behind the blocks already posted, so they run before the worker goes. The
            // task has pinned mJobSample by the time it is cleared.
            submitStretchTask(SmartPtr<StretchTask>(new StopTask(this, context.mBlockCounter + mLatencyBlocks)));
            mJobSample = nullptr;
        }
    }
}

// A null sample takes the job path, where no worker is made and the blocks become silence.
bool BackgroundProcessingTimeStretchEngine::playableDirectly() const noexcept {
    return (mWarpMode == kWarpRaw || mWarpMode == kWarpRepitch) && mSample != nullptr;
}

// Needs a sample, which playableDirectly has checked. The length passed on is counted from the
// seek frame, as the reader counts.
TimeStretchWorker& BackgroundProcessingTimeStretchEngine::restartedDirectWorker() noexcept {
    // The factory's choice of the neutral raw worker: the file's rate truncated, the engine's rounded.
    const bool sameRates = static_cast<int32>(mSample->sampleRate()) == static_cast<int32>(std::lround(mEngineRate));
    if (mWarpMode == kWarpRaw && sameRates) {
        mDirectNeutral.restart(mEndFrame - mSeekFrame, mFadeFrames);
        return mDirectNeutral;
    }
    mDirectResampler.restart(mWarpMode == kWarpRepitch, mEndFrame - mSeekFrame, mFadeFrames);
    return mDirectResampler;
}

void BackgroundProcessingTimeStretchEngine::primeAround(PrimeState& prime, StretchSampleSource* sample, bool reverse,
                                                        int64 position) {
    if (sample == nullptr) {
        return;
    }
    int64 low = std::max<int64>(0, position - kPrimeBefore);
    int64 high = position + kPrimeAfter;
    if (reverse) {
        const int64 last = sample->frameCount() - 1;
        // Mirroring swaps the bounds: with 200000 frames, the window 65904 to 135536 becomes 64463
        // to 134095.
        const int64 mirroredLow = last - high;
        high = last - low;
        low = mirroredLow;
    }
    const int64 chunkLow = low / 65536;
    const int64 chunkHigh = (high + 65535) / 65536;
    // Compared in steps of 65536 frames, so the sample is not asked again on every block:
    // positions 70000 and 70512 both give chunks 1 to 3.
    if (sample != prime.sample || chunkLow != prime.chunkLow || chunkHigh != prime.chunkHigh) {
        prime.sample = sample;
        prime.chunkLow = chunkLow;
        prime.chunkHigh = chunkHigh;
        sample->primeWindow(low, high);
    }
}

void BackgroundProcessingTimeStretchEngine::releasePrime(PrimeState& prime) {
    if (prime.sample != nullptr) {
        prime.sample->primeWindow(0, 0);
    }
    // The chunk bounds return to -1 and the sample to null, so the next primeAround asks afresh.
    prime = PrimeState{};
}

void BackgroundProcessingTimeStretchEngine::runStart(StartJob& job) {
    mFinishedStamp.exchange(job.deadline, std::memory_order_acq_rel);
    if (mWorker == nullptr || mWorkerMode != job.warpMode) {
        mWorkerMode = job.warpMode;
        std::unique_ptr<TimeStretchWorker> worker;
        if (job.sample != nullptr) {
            worker = createTimeStretchWorker(
                job.warpMode, job.sample->channelCount(), static_cast<int32>(job.sample->sampleRate()),
                static_cast<int32>(std::lround(mEngineRate)), static_cast<float>(job.endFrame - job.seekFrame),
                static_cast<float>(job.fadeFrames), job.preserveTransients, job.transientGrainsOnly, job.grainSize,
                job.elastiqueSetting);
        }
        // Stays null without a sample, and runBlock then writes silence.
        mWorker = std::move(worker);
    }
    primeAround(mJobPrime, job.sample, job.reverse, job.seekFrame);
    // Blocks left over from an underrun ran before this job, so from here on only blocks of the
    // new start can sound.
    mLate.store(false, std::memory_order_release);
    if (mWorker != nullptr) {
        mWorker->reset();
    }
    std::vector<int64> onsets;
    if (job.warpData != nullptr && job.sample != nullptr && job.warpData->onsetTimes != nullptr) {
        // A negative count would turn into a huge size_t, so it is raised to 0 first.
        onsets.reserve(static_cast<size_t>(std::max(job.warpData->onsetCount, 0)));
        const double rate = static_cast<double>(job.sample->sampleRate());
        for (int32 i = 0; i < job.warpData->onsetCount; ++i) {
            // Onset times are 32.32 seconds and become frames from the seek point: 1.5 s at 48000
            // Hz with seek frame 12000 gives 60000. Onsets before the seek point come out
            // negative.
            onsets.push_back(static_cast<int64>(static_cast<double>(job.warpData->onsetTimes[i]) * 0x1p-32 * rate -
                                                static_cast<double>(job.seekFrame)));
        }
    }
    // Block jobs measure the end from this copy, since the audio thread may already have set
    // mSeekFrame for another start.
    mJobSeekFrame = job.seekFrame;
    mReader.install(onsets, job.sample, job.reverse, job.seekFrame, job.boundaryMode);
}

void BackgroundProcessingTimeStretchEngine::runBlock(const BlockJob& job) {
    if (mLate.load(std::memory_order_acquire) || mWorker == nullptr || mReader.sample() == nullptr) {
        // Silence has to be written, not skipped, because this part of the ring still holds frames
        // from an earlier lap.
        StretchOutput output{kRingFloats, job.writeIndex, mRing.get()};
        output.writeSilence(job.frames);
    } else {
        render(job, *mWorker, mReader, mJobPrime, mJobSeekFrame);
    }
    // Stamped last, so the audio thread counts the block as finished only when its frames are in
    // the ring.
    mFinishedStamp.exchange(job.deadline, std::memory_order_acq_rel);
}

// Direct play and the jobs each pass their own worker, reader and prime state, so neither disturbs
// the other's position.
void BackgroundProcessingTimeStretchEngine::render(const BlockJob& job, TimeStretchWorker& worker,
                                                   StretchEngineReader& reader, PrimeState& prime, int64 seekFrame) {
    StretchOutput output{kRingFloats, job.writeIndex, mRing.get(), job.volume,   job.volumeSlope,
                         job.gain,    job.gainSlope,  job.pan,     job.panSlope, job.beatsPerFrame};
    StretchSampleSource* sample = reader.sample();
    if (sample == nullptr) {
        output.writeSilence(job.frames);
        return;
    }
    primeAround(prime, sample, reader.reverse(), reader.position());
    reader.setGrid(job.beatPosition, job.beatsPerFrame, job.ratio);
    sample->lockShared();
    if (job.endFrame >= 0) {
        // The worker counts from the seek point: end 60000 with seek 12000 becomes 48000.
        worker.setEndFrame(job.endFrame - seekFrame);
    }
    worker.stretch(reader, output, job.frames, job.ratio, job.pitch, job.formant, job.beatsPerFrame);
    // The reader drops its channels while the shared lock is still held.
    reader.clearChannels();
    sample->unlockShared();
}

void BackgroundProcessingTimeStretchEngine::runStop() {
    // With the worker gone, the next start builds a new one even in the same warp mode.
    mWorker.reset();
    std::vector<int64> none;
    mReader.install(none, nullptr, false, 0, 0);
    releasePrime(mJobPrime);
    mLate.store(false, std::memory_order_release);
}

} // namespace engine
