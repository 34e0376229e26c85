#pragma once

// Aims: the scope of the media work: the job kinds of the media queue, the model side's list of media items, and
// the process-wide figures that the document's engine status shows.
//
// Notes:
// - Items are made on the model thread by loadSampleFile and never removed while the process runs; the queue side
//   learns of each through an AddToMediaQueItemListJob.
// - The figures are relaxed atomics: reporters write them without a lock (reportReadUnderrun is called on the audio
//   thread), readers tolerate stale values.
// - This is the engine's media manager; the model class of the same name (vnl::core) only lists references.

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "engine/core/media/MediaQueue.h"

#include <atomic>
#include <memory>

namespace engine {

using base::core::int32;
using base::core::int64;
using base::core::uint64;

class MediaHandle;
class SampleMediaItem;
class SamplePrimeLocation;
class SampleStream;
struct ReferrerRecord;

/// The media figures of the process.
struct MediaStatistics {
    /// Statistics periods an underrun stays reported.
    static constexpr int32 kUnderrunPeriods = 5;
    /// Milliseconds after which the queue thread closes a statistics period.
    static constexpr int64 kPeriodMillis = 200;
    /// Capacity of the writer's block pool, which the writer fill is a fraction of.
    static constexpr int32 kWriterBlockCapacity = 1024;

    std::atomic<uint64> mLoadedBytes{0};           ///< channels × 65,536 × 4 per loaded block.
    std::atomic<uint64> mReadWindow{0};            ///< channels × 65,536 × 2 per block read in this period.
    std::atomic<uint64> mReadRate{0};              ///< The read window of the last period, divided by 5.
    std::atomic<int32> mReadUnderrunCountdown{0};  ///< Periods the read underrun stays reported.
    std::atomic<int32> mWriteUnderrunCountdown{0}; ///< Periods the write underrun stays reported.
    std::atomic<int64> mLastStatisticsTime{0};     ///< Milliseconds since 1601 when the last period closed.
    std::atomic<int32> mWriterUsedBlocks{0};       ///< The background writer's used-block snapshot.

    /// Closes a period when more than kPeriodMillis passed since the last: read rate, countdowns down by one.
    void closePeriod(int64 nowMillis);
};

/// The media manager's static operations and its job kinds.
class MediaManager {
public:
    // ---- media items (model thread) ----
    /// The handle of the item for `path` and `baseOffset`, made (and announced to the queue) when new; the handle
    /// is the item's referrer until destroyed, so the first handle loads the item. Null for an empty path.
    static std::unique_ptr<MediaHandle> loadSampleFile(const base::core::String& path, int64 baseOffset);
    /// Items made so far (tests and diagnostics).
    static int32 itemCount();
    /// Posts the current block needs of `location` to its stream (nothing when it has none).
    static void postUpdateReferrer(SamplePrimeLocation* location);

    // ---- queue ----
    /// See MediaQueue::setEnabled.
    static void setEnabled(bool on) { MediaQueue::instance().setEnabled(on); }
    /// See MediaQueue::stopQueueThread.
    static void stopQueueThread() { MediaQueue::instance().stopQueueThread(); }
    /// True while the queue thread takes the jobs.
    static bool isQueueEnabled() { return MediaQueue::instance().isEnabled(); }
    /// Enters the global media lock.
    static void lock() { MediaQueue::instance().lock().lock(); }
    /// Leaves the global media lock.
    static void unlock() { MediaQueue::instance().lock().unlock(); }

    // ---- figures ----
    /// The process's figures.
    static MediaStatistics& statistics() noexcept;
    /// A block a reader needed was not loaded: keeps the read underrun reported for five periods. Real-time safe.
    static void reportReadUnderrun() noexcept;
    /// The background writer fell behind: keeps the write underrun reported for five periods.
    static void reportWriteUnderrun() noexcept;
    /// Bytes of sample data held by the streams.
    static uint64 loadedBytes() noexcept;
    /// The read-rate figure.
    static uint64 readRate() noexcept;
    /// True while a read underrun is recent.
    static bool hasReadUnderrun() noexcept;
    /// True while a write underrun is recent.
    static bool hasWriteUnderrun() noexcept;
    /// The writer's used blocks as a fraction of kWriterBlockCapacity.
    static double writerFill() noexcept;

    // ---- jobs ----
    /// Appends an item to the queue side's list.
    class AddToMediaQueItemListJob : public MediaQueueJob {
    public:
        explicit AddToMediaQueItemListJob(SampleMediaItem* item) : mItem(item) {}

    protected:
        void run() override;

    private:
        SampleMediaItem* mItem;
    };

    /// Adds a referrer record to a stream and updates its blocks.
    class AddReferrerJob : public MediaQueueJob {
    public:
        AddReferrerJob(SampleStream* stream, std::unique_ptr<ReferrerRecord> record);
        ~AddReferrerJob() override;

    protected:
        void run() override;

        base::core::SmartPtr<SampleStream> mStream;
        std::unique_ptr<ReferrerRecord> mRecord;
    };

    /// Replaces the record of a location on a stream and updates its blocks.
    class UpdateReferrerJob : public AddReferrerJob {
    public:
        using AddReferrerJob::AddReferrerJob;

    protected:
        void run() override;
    };

    /// Removes the record of a location from a stream and updates its blocks.
    class RemoveReferrerJob : public MediaQueueJob {
    public:
        RemoveReferrerJob(SampleStream* stream, const SamplePrimeLocation* location);
        ~RemoveReferrerJob() override;

    protected:
        void run() override;

    private:
        base::core::SmartPtr<SampleStream> mStream;
        const SamplePrimeLocation* mLocation;
    };

    /// Releases one reference to a stream, so a stream dies on the queue thread.
    class DeleteStreamJob : public MediaQueueJob {
    public:
        explicit DeleteStreamJob(SampleStream* stream);
        ~DeleteStreamJob() override;

    protected:
        void run() override;

    private:
        base::core::SmartPtr<SampleStream> mStream;
    };

    /// Calls a callback with its argument on the queue thread.
    class DeleteAnythingJob : public MediaQueueJob {
    public:
        /// The callback.
        using Callback = void (*)(void* argument);
        DeleteAnythingJob(Callback callback, void* argument) : mCallback(callback), mArgument(argument) {}

    protected:
        void run() override { mCallback(mArgument); }

    private:
        Callback mCallback;
        void* mArgument;
    };
};

/// Polls a sample file that is still being written, once per queue step, until its writer closes it.
class PollRecordingSampleJob : public MediaQueueJob {
public:
    explicit PollRecordingSampleJob(SampleStream* stream);
    ~PollRecordingSampleJob() override;

protected:
    void run() override;

private:
    base::core::SmartPtr<SampleStream> mStream;
};

/// MediaManager::reportReadUnderrun, for the readers and the time stretchers.
inline void reportReadUnderrun() noexcept {
    MediaManager::reportReadUnderrun();
}

} // namespace engine
