/*
 * Jobs enter through post, which queues them for the thread or runs them at once, and both ways
 * end in runJob, which deletes them. The thread repeats step: wait, run queued jobs, update the
 * listed items' streams, close a statistics period. mLock covers the running of jobs and the item
 * list, mThreadLock the starting and stopping of the thread. Turning the queue off joins the
 * thread, so it must not be done from a job on that thread or while holding mLock, which the
 * thread needs to finish its step.
 */
#include "engine/core/media/MediaQueue.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "base/core/FlushDenormalsGuard.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/core/media/MediaItem.h"
#include "engine/core/media/MediaManager.h"
#include "engine/core/media/SampleStream.h"

#include <exception>

namespace engine {

namespace {
/// Priority kind 4: normal, outside the multimedia class scheduler.
constexpr base::core::uint8 kQueuePriority = 4;
} // namespace

MediaQueueThread::MediaQueueThread() : Thread("Media Queue", kQueuePriority) {}

void MediaQueueThread::run() {
    MediaQueue::instance().runThread();
}

MediaQueue& MediaQueue::instance() {
    static MediaQueue queue;
    return queue;
}

void MediaQueue::installQueueControl() {
    setMediaQueueControl(&instance());
}

MediaQueue::~MediaQueue() {
    // A control installed in place of this queue is left alone.
    if (mediaQueueControl() == this)
        setMediaQueueControl(nullptr);
    // The join has to come before the drain, or the thread could still take jobs from a queue
    // being destroyed. Jobs left over are deleted without being run.
    stopQueueThread();
    MediaQueueJob* job = nullptr;
    while (mJobs.try_dequeue(job))
        delete job;
}

void MediaQueue::post(std::unique_ptr<MediaQueueJob> job) {
    if (job == nullptr)
        return;
    MediaQueue& queue = instance();
    if (queue.isEnabled()) {
        // The raw pointer now owns the job until runJob or the destructor deletes it. Nothing
        // wakes the thread here: when idle, it finds the job at the next wake() or once its 10 ms
        // wait runs out.
        queue.mJobs.enqueue(job.release());
        return;
    }
    // The lock is recursive because a job run here may post another, which then runs nested,
    // before the outer job has returned.
    std::lock_guard<std::recursive_mutex> guard(queue.mLock);
    // Jobs queued before the queue went off go first, so one thread's jobs keep their order.
    queue.runQueuedJobs();
    runJob(job.release());
}

void MediaQueue::runJob(MediaQueueJob* job) noexcept {
    try {
        try {
            job->execute();
        } catch (...) {
            // Deleting here and rethrowing leaves the outer handlers only the logging, and the job
            // is deleted once on either path.
            delete job;
            throw;
        }
        delete job;
    } catch (const base::core::Exception& e) {
        base::core::standardOutputStream().writeLine(base::core::StringBuilder("MediaQueue exception:")
                                                     << e.getMessage());
    } catch (...) {
        base::core::standardOutputStream().writeLine(base::core::String("Unknown MediaQueue exception."));
    }
}

void MediaQueue::runQueuedJobs() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    MediaQueueJob* job = nullptr;
    // Runs until the queue is empty, so jobs queued meanwhile are taken too, unlike in step.
    while (mJobs.try_dequeue(job))
        runJob(job);
}

void MediaQueue::wake() noexcept {
    mWake.tryRelease(1);
}

void MediaQueue::setEnabled(bool enabled) {
    std::lock_guard<std::mutex> guard(mThreadLock);
    if (enabled == isEnabled())
        return;
    // Set before the thread starts, because runThread tests it first and would return at once;
    // cleared before the join, because the loop would otherwise not end.
    mEnabled.store(enabled, std::memory_order_release);
    if (enabled) {
        mThread = new MediaQueueThread();
        mThread->start();
    } else if (mThread) {
        mWake.tryRelease(1);
        mThread->join();
        mThread = nullptr;
    }
}

void MediaQueue::stopQueueThread() {
    std::lock_guard<std::mutex> guard(mThreadLock);
    mStopping.store(true, std::memory_order_release);
    if (mThread) {
        mWake.tryRelease(1);
        mThread->join();
        mThread = nullptr;
    }
    // Cleared only after the join, so posts made while the thread finishes are still queued
    // instead of running on the posting thread.
    mEnabled.store(false, std::memory_order_release);
}

void MediaQueue::appendItem(SampleMediaItem* item) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // The pointer is kept without ownership, and an item appended twice is updated twice per step.
    mItems.push_back(item);
}

void MediaQueue::runThread() {
    base::core::FlushDenormalsGuard denormals;
    denormals.enable();
    while (isEnabled() && !mStopping.load(std::memory_order_acquire))
        step(kStepWaitSeconds);
}

// A wait that times out still leads to a full step; a wake-up only brings it forward.
void MediaQueue::step(double waitSeconds) {
    if (mWake.tryAcquire(waitSeconds)) {
        // Wake-ups that piled up while the last step ran are one reason to look, not many.
        while (mWake.tryAcquire(0.0)) {
        }
    }
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // Only the jobs there now: a job that posts its successor (a growing file's poll) runs once per step.
    MediaQueueJob* job = nullptr;
    // With 3 jobs counted, one of which posts a successor, 3 run now and the fourth waits for the
    // next step.
    for (std::size_t budget = mJobs.size_approx(); budget > 0 && mJobs.try_dequeue(job); --budget)
        runJob(job);
    updateStreams();
    MediaManager::statistics().closePeriod(base::core::currentTimeMillis());
}

void MediaQueue::updateStreams() {
    for (SampleMediaItem* item : mItems) {
        if (item->sampleStream() == nullptr)
            continue;
        // Caught per item, so one failing stream does not keep the later ones from their update.
        try {
            item->update(base::core::currentTimeMillis());
        } catch (const base::core::Exception& e) {
            base::core::standardOutputStream().writeLine(base::core::StringBuilder("SampleStream exception:")
                                                         << e.getMessage());
        } catch (const std::exception& e) {
            base::core::standardOutputStream().writeLine(base::core::StringBuilder("SampleStream exception:")
                                                         << e.what());
        }
    }
}

} // namespace engine
