#pragma once

// The real-time heart of a project: runs the processing graph block by block from an I/O device.
//
// Aims
// - The device calls the engine once per device block on the driver's thread; the engine cuts the block into
//   internal blocks of one fixed size, so the graph's buffers are sized once and every processor sees the same
//   block length whatever the driver chose. Per internal block the root node applies the graph changes the model
//   committed (beginBlock) and then the root's process callback runs the whole graph.
// - Other threads never touch the graph while it runs: they steer the engine only through its state, written by
//   atomic exchange and read by the audio thread once per internal block. Stopping and real-time rendering are
//   handshakes on two semaphores in which the requester blocks and the audio thread never does.
// - The threads that pace themselves by the audio (the MIDI sender and client, the media queue) are woken from
//   here, in every state, so they keep their pace while the engine is detached or stopped.
//
// Notes
// - States: 0 detached, 1 running, 2 stop requested, 3 stopped, 4 offline (the device hears silence while an
//   offline render drives the graph from another thread), 7 running with a real-time render task.
// - processBlock() runs under the device's engine lock (IoDevice::processBlock), so attaching, detaching and
//   swapping the render task under that lock never race with a block.
// - The per-block path takes no lock besides the device's, allocates nothing and throws nothing; it sets
//   flush-to-zero and denormals-are-zero for the duration of each internal block only. processBlock() runs inside
//   a RealtimeScope and the "audio" pool's workers are real-time for life, so in builds with the allocation trap
//   any heap use on the audio path, on the device's thread or a worker, ends the process.
// - The project engine derives from Engine and supplies the abstract operations; it sets the root and attaches the
//   engine after Engine::start().

#include "base/core/Object.h"
#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/Types.h"
#include "engine/core/io/IoDevice.h"

#include <atomic>
#include <memory>

namespace base::core {
class DeadlineThreadPool;
class ThreadPool;
} // namespace base::core

namespace engine {

using base::core::int32;
using base::core::int64;
using base::core::uint32;

class EngineNode;
class ProcessContext;
class RealtimeRenderTask;
struct RealtimeRenderTargets;

/// Runs a processing graph from an I/O device, one device block at a time.
class Engine : public base::core::NonCopyable, public base::core::NonMovable {
public:
    /// The progress callback of a render (RenderTask.h).
    class RenderFinishedCallback;

    /// The engine states.
    enum State : int32 {
        /// Not attached to its device.
        kDetached = 0,
        /// Running the graph.
        kRunning = 1,
        /// A stop was requested; the audio thread acknowledges it in the next internal block.
        kStopRequested = 2,
        /// Stopped; the graph does not run.
        kStopped = 3,
        /// An offline render drives the graph; the device gets silence.
        kOffline = 4,
        /// Running with a real-time render task.
        kRendering = 7,
    };

    /// Control-register bits added during an internal block: flush-to-zero and denormals-are-zero.
    static constexpr uint32 kDefaultMxcsrFlags = 0x8040;
    /// The most workers of the "audio" pool.
    static constexpr int32 kMaxAudioWorkers = 28;
    /// How long requestStop() waits for the audio thread's acknowledgement before it stops the engine itself.
    static constexpr double kStopTimeoutSeconds = 1.0;

    /// An engine for `device` (held by reference) in state 0; makes sure the shared DSP tables exist and becomes
    /// currentEngine().
    explicit Engine(IoDevice* device);
    /// Detaches from the device when still attached, then frees the pools, the render task, the root and the
    /// context; clears currentEngine() when it is this engine.
    virtual ~Engine();

    /// Reads the device's format, sizes the internal block and creates the thread pools; throws IOException for a
    /// sample rate below 1 and whatever internalBlockSize() throws.
    virtual void start();
    /// A new real-time render task writing `targets` (moved in) and reporting to `callback`; `format` is the sample
    /// format code.
    virtual std::unique_ptr<RealtimeRenderTask>
    createRealtimeBounceTask(RealtimeRenderTargets&& targets, RenderFinishedCallback* callback, int32 format) = 0;
    /// The internal block size for `deviceBlockSize` frames.
    virtual int32 internalBlockSize(int32 deviceBlockSize) = 0;
    /// The current play position (32.32 beats).
    virtual const int64* currentPosition() = 0;
    /// The stored value.
    virtual double getValue();
    /// Stores the value (nothing on the per-block path reads it).
    virtual void setValue(double value);
    /// The device driver reported an overload.
    virtual void onDriverOverload() = 0;
    /// Called at the start of every running internal block; stores the monotonic time in the context.
    virtual void beginInternalBlock();

    /// Takes ownership of `root`: deletes the old root when a different one is given and refreshes the root's
    /// published callback.
    void setRoot(std::unique_ptr<EngineNode> root);
    /// Sets the running flag, attaches this engine to its device (detaching another) and enters state 1.
    void attach();
    /// Unless in state 0: enters state 0, clears the running flag and detaches this engine from its device.
    void stop();
    /// Unless `ignore`: enters state 2, tells the device (IoDevice::stopRequested), waits for the audio thread to
    /// acknowledge (at most kStopTimeoutSeconds; a device that stopped calling gets the engine stopped without it),
    /// stops the media queue and moves the "audio" pool to normal priority. True when the audio thread
    /// acknowledged; false when ignored or timed out.
    bool requestStop(bool ignore);
    /// Unless `stateOnly`: moves the "audio" pool to audio priority and enables the media queue; then enters state
    /// 1.
    void resume(bool stateOnly);
    /// Creates a real-time render task, replaces a previous one and enters state 7.
    void startRealtimeRender(RealtimeRenderTargets&& targets, RenderFinishedCallback* callback, int32 format);
    /// Waits until the render task finished, lets it finish writing, and deletes it.
    void waitForRealtimeRender();

    /// One device block of `frames` frames (audio thread, under the device's engine lock): cut into internal
    /// blocks, then the media queue is woken.
    void processBlock(uint32 frames, int64 blockTimeNanos, int64 deadlineNanos, bool deadlineFromHost);
    /// One internal block without state machine, graph changes, render task or wake-ups (offline rendering).
    void processInternalBlockDirect(uint32 frames);

    /// The current state.
    int32 state() const noexcept { return mState.load(std::memory_order_acquire); }
    /// Enters `state` by atomic exchange and returns the previous one (offline rendering enters state 4 this way).
    int32 exchangeState(int32 state) noexcept { return mState.exchange(state, std::memory_order_acq_rel); }
    /// True on the thread that called processBlock() last.
    bool isAudioThread() const noexcept;
    /// True in state 4.
    bool isOffline() const noexcept { return state() == kOffline; }
    /// Whether currentWorkerIndex() reports pool worker indexes.
    void enableWorkerIndex(bool enabled) noexcept { mWorkerIndexEnabled.store(enabled, std::memory_order_relaxed); }
    /// True when currentWorkerIndex() reports pool worker indexes.
    bool isWorkerIndexEnabled() const noexcept { return mWorkerIndexEnabled.load(std::memory_order_relaxed); }

    /// The context handed to every process callback.
    ProcessContext& context() noexcept { return *mContext; }
    /// The root node, or null.
    EngineNode* root() const noexcept { return mRoot.get(); }
    /// The device the engine was made for.
    IoDevice* device() const noexcept { return mDevice.get(); }
    /// Frames per device block, as read by start().
    int32 deviceBlockSize() const noexcept { return mDeviceBlockSize; }
    /// Frames per internal block, as chosen by start().
    int32 getInternalBlockSize() const noexcept { return mInternalBlockSize; }
    /// The pool that runs components in parallel; null before start().
    base::core::ThreadPool* audioPool() const noexcept { return mAudioPool.get(); }
    /// The "Audio Task" pool; null before start().
    base::core::DeadlineThreadPool* taskPool() const noexcept { return mTaskPool.get(); }
    /// The real-time render task, or null.
    RealtimeRenderTask* renderTask() const noexcept { return mRenderTask.get(); }
    /// Wall-clock milliseconds at the start of the last internal block (or of the attachment).
    int64 blockWallMillis() const noexcept { return mBlockWallMillis.load(std::memory_order_relaxed); }
    /// The device watchdog's last check (zeroed at every internal block).
    int64 watchdogNanos() const noexcept { return mWatchdogNanos.load(std::memory_order_relaxed); }
    /// Stores the device watchdog's last check.
    void setWatchdogNanos(int64 nanos) noexcept { mWatchdogNanos.store(nanos, std::memory_order_relaxed); }

    /// Milliseconds a simulated underrun sleeps after a block of `frames` at `sampleRate` that took `elapsedNanos`:
    /// round(2 x expected - elapsed) when faster than real time, else 0 (also for a rate below 1).
    static int64 simulatedUnderrunSleepMillis(uint32 frames, int32 sampleRate, int64 elapsedNanos) noexcept;

private:
    /// One internal block of the state machine: `frames` frames at `offset` into the device block.
    void processSubBlock(uint32 frames, uint32 offset);
    /// The internal-block step shared with processInternalBlockDirect(): `offset` < 0 leaves the context's offset
    /// as it is; runs the render task's hooks when one is given.
    void runGraph(uint32 frames, int32 offset, RealtimeRenderTask* task);
    /// Replaces the "audio" pool by one of the same size at priority kind `priority` (nothing before start()).
    void replaceAudioPool(base::core::uint8 priority);

    std::unique_ptr<ProcessContext> mContext;
    std::unique_ptr<EngineNode> mRoot;
    std::atomic<int32> mState{kDetached};
    std::atomic<int64> mBlockWallMillis{0};
    std::atomic<int64> mWatchdogNanos{0};
    int32 mDeviceBlockSize = 0;
    int32 mInternalBlockSize = 0;
    base::core::SmartPtr<IoDevice> mDevice;
    double mValue = 0.0;
    uint32 mSavedMxcsr = 0;
    uint32 mMxcsrFlags = kDefaultMxcsrFlags;
    std::atomic<bool> mWorkerIndexEnabled{true};
    base::core::Semaphore mStopDone;
    base::core::Semaphore mRenderDone;
    std::unique_ptr<RealtimeRenderTask> mRenderTask;
    std::unique_ptr<base::core::DeadlineThreadPool> mTaskPool;
    std::unique_ptr<base::core::ThreadPool> mAudioPool;
    std::atomic<uint32> mAudioThreadId{0};
};

/// The engine constructed last and not yet destroyed, or null.
Engine* currentEngine() noexcept;
/// The calling thread's index in its thread pool when currentEngine() reports worker indexes, else 0.
int32 currentWorkerIndex() noexcept;
/// currentEngine()'s internal block size (0 without an engine).
int32 currentInternalBlockSize() noexcept;
/// currentEngine()'s sample rate rounded to the nearest integer (0 without an engine).
int32 currentSampleRate() noexcept;

} // namespace engine
