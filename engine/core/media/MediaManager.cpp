/*
 * Keeps one media item per path and base offset, carries stream changes to the media queue as
 * jobs, and holds the process-wide media figures. loadSampleFile finds or creates an item and
 * announces it to the queue before the returned handle loads it. Jobs that touch a stream hold a
 * counted reference to it and take its spin lock while changing it. The figures are relaxed
 * atomics, so reporting and reading them takes no lock.
 */
#include "engine/core/media/MediaManager.h"

#include "engine/core/media/MediaItem.h"
#include "engine/core/media/SamplePrimeLocation.h"
#include "engine/core/media/SampleStream.h"
#include "engine/core/media/WaveSampleFile.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace engine {

namespace {

MediaStatistics gStatistics;

/// The model side's items, in order of creation. The queue is made first, so at exit it stops before the items go.
struct ItemList {
    ItemList() { (void)MediaQueue::instance(); }
    std::vector<std::unique_ptr<SampleMediaItem>> mItems;
};

ItemList& itemList() {
    static ItemList list;
    return list;
}

/// Decrements `counter` by one, not below 0.
void countDown(std::atomic<int32>& counter) {
    // A failed exchange reloads value, so a report arriving in between is not lost: if 1 was read
    // and 5 is then stored, the retry writes 4 instead of 0.
    int32 value = counter.load(std::memory_order_relaxed);
    while (value > 0 && !counter.compare_exchange_weak(value, value - 1, std::memory_order_relaxed)) {
    }
}

} // namespace

// ---- statistics ----

void MediaStatistics::closePeriod(int64 nowMillis) {
    // The comparison is strict: at exactly 200 ms the period stays open, at 201 ms it closes.
    if (nowMillis - mLastStatisticsTime.load(std::memory_order_relaxed) <= kPeriodMillis)
        return;
    // Reading and zeroing in one exchange means bytes added meanwhile count towards the next
    // period instead of vanishing. The division is integral, so a window of 1,000,000 gives
    // 200,000.
    mReadRate.store(mReadWindow.exchange(0, std::memory_order_relaxed) / 5, std::memory_order_relaxed);
    mLastStatisticsTime.store(nowMillis, std::memory_order_relaxed);
    countDown(mReadUnderrunCountdown);
    countDown(mWriteUnderrunCountdown);
}

MediaStatistics& MediaManager::statistics() noexcept {
    return gStatistics;
}

void MediaManager::reportReadUnderrun() noexcept {
    // Stores the full count instead of adding, so repeated underruns restart the five periods and
    // never pile up.
    gStatistics.mReadUnderrunCountdown.store(MediaStatistics::kUnderrunPeriods, std::memory_order_relaxed);
}

void MediaManager::reportWriteUnderrun() noexcept {
    gStatistics.mWriteUnderrunCountdown.store(MediaStatistics::kUnderrunPeriods, std::memory_order_relaxed);
}

uint64 MediaManager::loadedBytes() noexcept {
    return gStatistics.mLoadedBytes.load(std::memory_order_relaxed);
}

uint64 MediaManager::readRate() noexcept {
    return gStatistics.mReadRate.load(std::memory_order_relaxed);
}

bool MediaManager::hasReadUnderrun() noexcept {
    return gStatistics.mReadUnderrunCountdown.load(std::memory_order_relaxed) > 0;
}

bool MediaManager::hasWriteUnderrun() noexcept {
    return gStatistics.mWriteUnderrunCountdown.load(std::memory_order_relaxed) > 0;
}

double MediaManager::writerFill() noexcept {
    // The cast comes before the division, which would otherwise truncate: 256 used blocks give
    // 0.25.
    return static_cast<double>(gStatistics.mWriterUsedBlocks.load(std::memory_order_relaxed)) /
           MediaStatistics::kWriterBlockCapacity;
}

// ---- items ----

std::unique_ptr<MediaHandle> MediaManager::loadSampleFile(const base::core::String& path, int64 baseOffset) {
    if (path.isEmpty())
        return nullptr;
    ItemList& list = itemList();
    // Held across search, insertion and handle creation, so two callers cannot both add the same
    // item. The handle's constructor enters the lock again through addReference, which works
    // because the mutex is recursive.
    std::lock_guard<std::recursive_mutex> guard(MediaQueue::instance().lock());
    SampleMediaItem* item = nullptr;
    // Both values have to match, so one container file holding samples at two base offsets yields
    // two items.
    for (const std::unique_ptr<SampleMediaItem>& candidate : list.mItems)
        if (candidate->getBaseOffset() == baseOffset && candidate->getPath() == path) {
            item = candidate.get();
            break;
        }
    if (item == nullptr) {
        list.mItems.push_back(std::make_unique<SampleMediaItem>(path, baseOffset));
        // The raw pointer stays valid as the vector grows, since only the unique_ptrs move, not
        // the items.
        item = list.mItems.back().get();
        // Posted before the handle exists, so the announcement precedes any poll job that loading
        // posts.
        MediaQueue::post(std::make_unique<AddToMediaQueItemListJob>(item));
    }
    return std::make_unique<MediaHandle>(item);
}

int32 MediaManager::itemCount() {
    std::lock_guard<std::recursive_mutex> guard(MediaQueue::instance().lock());
    return static_cast<int32>(itemList().mItems.size());
}

void MediaManager::postUpdateReferrer(SamplePrimeLocation* location) {
    SampleStream* stream = location == nullptr ? nullptr : location->getStream();
    if (stream == nullptr)
        return;
    // The record is built here, on the caller's thread, so the job carries a snapshot of the needs
    // and does not have to ask the location later.
    MediaQueue::post(std::make_unique<UpdateReferrerJob>(stream, location->makeReferrerRecord(*stream)));
    stream->markDirty();
    if (!isQueueEnabled())
        stream->update();
}

// ---- jobs ----

void MediaManager::AddToMediaQueItemListJob::run() {
    MediaQueue::instance().appendItem(mItem);
}

MediaManager::AddReferrerJob::AddReferrerJob(SampleStream* stream, std::unique_ptr<ReferrerRecord> record)
    : mStream(stream), mRecord(std::move(record)) {}

MediaManager::AddReferrerJob::~AddReferrerJob() = default;

void MediaManager::AddReferrerJob::run() {
    std::lock_guard<base::core::SpinLock> guard(mStream->spinLock());
    // The record is moved out, so a job object can run only once.
    mStream->addReferrer(std::move(mRecord));
    mStream->update();
}

void MediaManager::UpdateReferrerJob::run() {
    std::lock_guard<base::core::SpinLock> guard(mStream->spinLock());
    // The location is read from the record before the next line moves it away. Removal and
    // addition share one lock hold, so no other holder of the spin lock finds the location missing
    // in between.
    mStream->removeReferrer(mRecord->mLocation, false);
    mStream->addReferrer(std::move(mRecord));
    mStream->update();
}

MediaManager::RemoveReferrerJob::RemoveReferrerJob(SampleStream* stream, const SamplePrimeLocation* location)
    : mStream(stream), mLocation(location) {}

MediaManager::RemoveReferrerJob::~RemoveReferrerJob() = default;

void MediaManager::RemoveReferrerJob::run() {
    std::lock_guard<base::core::SpinLock> guard(mStream->spinLock());
    // Passes true where UpdateReferrerJob passes false, as no separate update call follows here.
    mStream->removeReferrer(mLocation, true);
}

MediaManager::DeleteStreamJob::DeleteStreamJob(SampleStream* stream) : mStream(stream) {}

MediaManager::DeleteStreamJob::~DeleteStreamJob() = default;

void MediaManager::DeleteStreamJob::run() {
    // Drops the job's reference; if it was the last one, the stream is destroyed here, on the
    // thread running the job.
    mStream = nullptr;
}

PollRecordingSampleJob::PollRecordingSampleJob(SampleStream* stream) : mStream(stream) {}

PollRecordingSampleJob::~PollRecordingSampleJob() = default;

void PollRecordingSampleJob::run() {
    bool growing = false;
    {
        std::lock_guard<base::core::SpinLock> guard(mStream->spinLock());
        // The length is polled first because the frame count and the growing flag read next depend
        // on it. The flag is copied out so that the lock can be released before the next job is
        // posted.
        mStream->file().pollLength();
        mStream->setFrameCount(mStream->file().getFrameCount());
        growing = mStream->file().isGrowing();
    }
    // Polling ends for good once the file stops growing or the queue is disabled; this job does
    // not restart itself. Until then each queued poll holds a reference, which keeps the stream
    // alive even if its item has unloaded.
    if (!growing || !MediaManager::isQueueEnabled())
        return;
    // One look per queue step: the next poll is queued behind this step's jobs.
    MediaQueue::post(std::make_unique<PollRecordingSampleJob>(mStream.get()));
}

} // namespace engine
