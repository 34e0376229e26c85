/*
 * Ties the life of a sample stream to the number of referrers on its item. A MediaHandle registers
 * its own address; the first entry triggers load, which opens the file and builds the stream, and
 * the last removal triggers unload, which hands the stream to a queue job. Both run under the
 * global media lock, while mState tells other threads the outcome.
 */
#include "engine/core/media/MediaItem.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/core/media/MediaManager.h"
#include "engine/core/media/MediaQueue.h"
#include "engine/core/media/SampleStream.h"
#include "engine/core/media/WaveSampleFile.h"

#include <algorithm>
#include <mutex>

namespace engine {

MediaItem::MediaItem(base::core::String path, int64 baseOffset) : mPath(std::move(path)), mBaseOffset(baseOffset) {}

MediaItem::~MediaItem() = default;

void MediaItem::addReference(const void* referrer) {
    std::lock_guard<std::recursive_mutex> guard(MediaQueue::instance().lock());
    // Entries are not merged: a referrer added twice has to be removed twice before the item
    // unloads.
    mReferrers.push_back(referrer);
    // Only the step from zero to one loads, so a Failed item is not retried for further referrers,
    // but is once all have left and a new one arrives.
    if (mReferrers.size() == 1)
        load();
}

void MediaItem::removeReference(const void* referrer) {
    std::lock_guard<std::recursive_mutex> guard(MediaQueue::instance().lock());
    const auto found = std::find(mReferrers.begin(), mReferrers.end(), referrer);
    if (found == mReferrers.end())
        return;
    mReferrers.erase(found);
    if (mReferrers.empty())
        unload();
}

void MediaItem::post(std::unique_ptr<MediaQueueJob> job) {
    MediaQueue::post(std::move(job));
}

SampleMediaItem::SampleMediaItem(base::core::String path, int64 baseOffset)
    : MediaItem(std::move(path), baseOffset) {}

SampleMediaItem::~SampleMediaItem() = default;

MediaStream* SampleMediaItem::stream() const {
    return mStream.get();
}

void SampleMediaItem::load() {
    try {
        if (mBaseOffset < 0)
            throw base::core::IOException(base::core::StringBuilder("Negative base offset ") << mBaseOffset);
        auto file = std::make_unique<WaveSampleFile>();
        file->open(mPath, mBaseOffset, SampleFileStream);
        // Asked before the file is moved into the stream, since the local pointer is empty
        // afterwards.
        const bool growing = file->isGrowing();
        mStream = new SampleStream(this, std::move(file), mPath);
        if (growing)
            post(std::make_unique<PollRecordingSampleJob>(mStream.get()));
        // Stored last with release, so a thread that reads Loaded through getState also sees the
        // work done before it.
        mState.store(Loaded, std::memory_order_release);
    } catch (const base::core::IOException& e) {
        // Readers of a failed item have no stream and play silence; the log line is how the application hears of it.
        mStream = nullptr;
        mState.store(Failed, std::memory_order_release);
        base::core::standardOutputStream().writeLine(base::core::StringBuilder("Could not load sample file ")
                                                     << mPath << " : " << e.getMessage());
    }
}

void SampleMediaItem::unload() {
    // The job takes its own reference while the item still has one; clearing mStream first would
    // leave nothing to hand over. A Failed item has no stream and only has its state reset.
    if (mStream)
        post(std::make_unique<MediaManager::DeleteStreamJob>(mStream.get()));
    mStream = nullptr;
    mState.store(NotLoaded, std::memory_order_release);
}

void SampleMediaItem::update(int64 nowMillis) {
    if (!mStream)
        return;
    // Referrer jobs and recording polls change the stream under this same spin lock.
    std::lock_guard<base::core::SpinLock> guard(mStream->spinLock());
    mStream->updateNeededChunks(nowMillis);
}

MediaHandle::MediaHandle(SampleMediaItem* item) : mItem(item) {
    mItem->addReference(this);
}

MediaHandle::~MediaHandle() {
    mItem->removeReference(this);
}

} // namespace engine
