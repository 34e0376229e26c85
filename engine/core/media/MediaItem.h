#pragma once

// Media items: one per sample file (path and base offset) that the document plays, loaded while at least one
// referrer (a MediaHandle) holds it. A loaded sample item owns the file's SampleStream.
//
// Items are owned by the media manager's list and live until the process ends. Referrers come and go on the model
// thread; loading and unloading run under the global media lock, so the queue thread's walk over the items never
// sees a stream being swapped.

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"

#include <atomic>
#include <memory>
#include <vector>

namespace engine {

using base::core::int32;
using base::core::int64;

class MediaQueueJob;
class MediaStream;
class SampleStream;

/// A media file and its referrers.
class MediaItem {
public:
    /// Load states.
    enum State : int32 {
        NotLoaded = 0, ///< No referrer, or not loaded yet.
        Loaded = 1,    ///< Loaded: the stream exists.
        Failed = 3,    ///< The file could not be opened or its header was refused.
    };

    /// An item in state NotLoaded.
    MediaItem(base::core::String path, int64 baseOffset);
    virtual ~MediaItem();
    MediaItem(const MediaItem&) = delete;
    MediaItem& operator=(const MediaItem&) = delete;

    /// The loaded stream, or null (model thread, or under the global media lock).
    virtual MediaStream* stream() const { return nullptr; }
    /// Appends `referrer`; the first one loads the item.
    void addReference(const void* referrer);
    /// Removes the first entry equal to `referrer`; the last one unloads the item. An unknown referrer changes
    /// nothing.
    void removeReference(const void* referrer);

    /// The path.
    const base::core::String& getPath() const { return mPath; }
    /// Where the RIFF data begins in the file.
    int64 getBaseOffset() const { return mBaseOffset; }
    /// The load state (any thread).
    State getState() const { return mState.load(std::memory_order_acquire); }
    /// Referrers now.
    int32 referrerCount() const { return static_cast<int32>(mReferrers.size()); }

protected:
    /// Opens the file and makes the stream.
    virtual void load() = 0;
    /// Gives the stream up.
    virtual void unload() = 0;
    /// MediaQueue::post.
    void post(std::unique_ptr<MediaQueueJob> job);

    std::vector<const void*> mReferrers;
    base::core::String mPath;
    int64 mBaseOffset;
    std::atomic<State> mState{NotLoaded};
};

/// A sample file as a media item.
class SampleMediaItem : public MediaItem {
public:
    /// An item in state NotLoaded.
    SampleMediaItem(base::core::String path, int64 baseOffset);
    ~SampleMediaItem() override;

    MediaStream* stream() const override;
    /// The loaded sample stream, or null (model thread, or under the global media lock).
    SampleStream* sampleStream() const { return mStream.get(); }
    /// Recomputes the needed blocks of the stream at `nowMillis`, under the stream's spin lock.
    void update(int64 nowMillis);

protected:
    /// Opens the file (stream mode), takes its format and frame count, and polls a file still being written. A
    /// refused file (or a negative base offset) leaves the item Failed without a stream, with a log line naming it.
    void load() override;
    /// Hands the stream to a DeleteStreamJob, so it dies on the queue thread.
    void unload() override;

private:
    base::core::SmartPtr<SampleStream> mStream;
};

/// A referrer of a sample item: made by MediaManager::loadSampleFile, it gives its reference back when destroyed.
class MediaHandle {
public:
    /// Refers to `item` (adds itself as a referrer).
    explicit MediaHandle(SampleMediaItem* item);
    /// Removes itself from the item's referrers.
    ~MediaHandle();
    MediaHandle(const MediaHandle&) = delete;
    MediaHandle& operator=(const MediaHandle&) = delete;

    /// The item referred to.
    SampleMediaItem* item() const { return mItem; }

private:
    SampleMediaItem* mItem;
};

} // namespace engine
