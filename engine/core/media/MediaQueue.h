#pragma once

// Aims: all disk work of the sample streams runs as jobs of one process-wide queue. While an engine plays in real
// time, the "Media Queue" thread takes the jobs and, between batches, walks every sample stream so that the blocks
// its prime locations need get loaded and the ones nobody needs any more get freed. While the queue is off (offline
// rendering, before an engine starts) a posted job runs at once on the posting thread.
//
// Notes:
// - Posting is lock-free while the queue is on (a multi-producer queue); jobs posted by one thread run in the order
//   posted. With the queue off, a post first runs any jobs still queued from before, so that order holds as well.
// - Every job and every stream walk runs under the global media lock, a recursive mutex; the audio thread never takes
//   it (it reads blocks under a stream's reader count, SampleStream.h).
// - A job that throws is logged on standard output ("MediaQueue exception:" + message, or
//   "Unknown MediaQueue exception.") and deleted; the next job runs.
// - The queue implements the engine's MediaQueueControl; installQueueControl() hands it to the engine.

#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/Thread.h"
#include "base/core/Types.h"
#include "engine/core/core/MediaQueueControl.h"

#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace engine {

class SampleMediaItem;

/// One piece of media work; owned by the queue until it has run, then deleted.
class MediaQueueJob {
public:
    virtual ~MediaQueueJob() = default;
    /// Runs the job.
    void execute() { run(); }

protected:
    /// The job's work.
    virtual void run() = 0;
};

/// The "Media Queue" thread: normal priority, runs MediaQueue steps while the queue is enabled.
class MediaQueueThread : public base::core::Thread {
public:
    MediaQueueThread();
    void run() override;
};

/// The process-wide media queue and the global media lock.
class MediaQueue : public MediaQueueControl {
public:
    /// Jobs the queue holds without growing.
    static constexpr std::size_t kInitialCapacity = 16384;
    /// Longest wait of the thread for a wake-up, in seconds.
    static constexpr double kStepWaitSeconds = 0.010;

    /// The one queue (made on first use, destroyed at exit after its thread has been stopped).
    static MediaQueue& instance();
    /// Takes `job`; on: queued for the thread, off: run at once under the global lock (see the notes above).
    static void post(std::unique_ptr<MediaQueueJob> job);
    /// Makes the queue the engine's MediaQueueControl.
    static void installQueueControl();

    /// The global media lock (recursive).
    std::recursive_mutex& lock() noexcept { return mLock; }

    // ---- MediaQueueControl ----
    /// Releases the wake-up semaphore; may be called on the audio thread.
    void wake() noexcept override;
    /// Starts (a new thread) or stops (waiting for it) the queue; nothing when the state does not change.
    void setEnabled(bool enabled) override;
    /// True while the queue is enabled.
    bool isRunning() const override { return isEnabled(); }

    /// True while the queue is enabled (posts are queued).
    bool isEnabled() const noexcept { return mEnabled.load(std::memory_order_acquire); }
    /// Stops the queue for good: a later setEnabled(true) starts a thread that returns at once.
    void stopQueueThread();
    /// Jobs waiting to run (approximate while the thread runs).
    std::size_t pendingJobs() const { return mJobs.size_approx(); }

    /// Appends `item` to the queue side's item list (a job does this on the queue thread).
    void appendItem(SampleMediaItem* item);
    /// Runs one step of the thread (wait, jobs, stream walk, statistics) on the calling thread.
    void step(double waitSeconds);
    /// Runs every queued job under the global lock (tests and the off path).
    void runQueuedJobs();

private:
    friend class MediaQueueThread;
    MediaQueue() = default;
    ~MediaQueue() override;

    /// The thread body: steps while enabled and not stopping, with denormals flushed.
    void runThread();
    /// Runs and deletes `job`, logging what it throws.
    static void runJob(MediaQueueJob* job) noexcept;
    /// Walks the queue side's items and updates the needed blocks of their streams.
    void updateStreams();

    moodycamel::ConcurrentQueue<MediaQueueJob*> mJobs{kInitialCapacity};
    std::recursive_mutex mLock;
    std::mutex mThreadLock; ///< Serialises setEnabled and stopQueueThread.
    base::core::SmartPtr<MediaQueueThread> mThread;
    std::atomic<bool> mEnabled{false};
    std::atomic<bool> mStopping{false};
    base::core::Semaphore mWake;
    std::vector<SampleMediaItem*> mItems; ///< Queue side; under mLock.
};

} // namespace engine
