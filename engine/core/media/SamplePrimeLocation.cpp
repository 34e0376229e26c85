/*
 * Turns changes in what a location needs into jobs for the media queue. Attaching to a stream
 * copies the answers of isBlockNeeded into a record and posts it; a later range change posts an
 * update only when the needed blocks differ. The stream is only marked dirty here and recomputes
 * its blocks later, or at once when the queue is off.
 */
#include "engine/core/media/SamplePrimeLocation.h"

#include "engine/core/media/MediaManager.h"
#include "engine/core/media/MediaQueue.h"
#include "engine/core/media/SampleStream.h"

#include <algorithm>
#include <mutex>

namespace engine {

namespace {

/// Drops the reference dispose() took; runs on the queue.
void releaseLocation(void* location) {
    static_cast<SamplePrimeLocation*>(location)->decrementRefCount();
}

/// The block of `frame`, kept within -1 and the last block a stream can have.
int32 blockOfFrame(int64 frame) {
    return static_cast<int32>(std::clamp<int64>(frame >> 16, -1, SampleStream::kBlockFrames - 1));
}

} // namespace

SamplePrimeLocation::SamplePrimeLocation() = default;

SamplePrimeLocation::~SamplePrimeLocation() = default;

std::unique_ptr<ReferrerRecord> SamplePrimeLocation::makeReferrerRecord(const SampleStream& stream) const {
    auto record = std::make_unique<ReferrerRecord>();
    record->mLocation = this;
    record->mBlockCount = stream.getBlockCount();
    record->mNeeded.resize(static_cast<std::size_t>(record->mBlockCount));
    for (int32 i = 0; i < record->mBlockCount; ++i)
        record->mNeeded[static_cast<std::size_t>(i)] = isBlockNeeded(i) ? 1 : 0;
    return record;
}

void SamplePrimeLocation::setStream(SampleStream* stream) {
    if (stream == mStream.get())
        return;
    const bool queueOff = !MediaManager::isQueueEnabled();
    if (base::core::SmartPtr<SampleStream> old = mStream) {
        MediaQueue::post(std::make_unique<MediaManager::RemoveReferrerJob>(old.get(), this));
        old->markDirty();
        if (queueOff)
            old->update();
    }
    mStream = stream;
    if (stream != nullptr) {
        MediaQueue::post(std::make_unique<MediaManager::AddReferrerJob>(stream, makeReferrerRecord(*stream)));
        stream->markDirty();
        if (queueOff)
            stream->update();
    }
}

void SamplePrimeLocation::dispose() {
    setStream(nullptr);
    {
        std::lock_guard<base::core::SpinLock> guard(mSpinLock);
        mDisposed = true;
    }
    // Stands for the reference that releaseLocation drops, so the location outlives the caller's
    // own release until that job has run.
    incrementRefCount();
    MediaQueue::post(std::make_unique<MediaManager::DeleteAnythingJob>(&releaseLocation, this));
}

void SimpleSamplePrimeLocation::setRange(int64 first, int64 end, bool reverse) {
    if (reverse && mStream) {
        const int64 frames = mStream->getFrameCount();
        // With 1000 frames, the range 0 to 128 becomes 871 to 999, the same mirror that readFrames
        // applies when it reads backwards.
        const int64 reversedFirst = frames - 1 - end;
        end = frames - 1 - first;
        first = reversedFirst;
    }
    const bool wasActive = mActive;
    const int32 firstBlock = blockOfFrame(first);
    // Rounds the end up to a block: an end of 1 gives last block 1, so the block after the one
    // being played is needed too. The test keeps the sum from overflowing.
    const int32 lastBlock = blockOfFrame(end > INT64_MAX - 65535 ? end : end + 65535);
    mFirst = first;
    mEnd = end;
    mActive = true;
    const bool changed = !wasActive || firstBlock != mFirstBlock || lastBlock != mLastBlock;
    mFirstBlock = firstBlock;
    mLastBlock = lastBlock;
    if (changed)
        MediaManager::postUpdateReferrer(this);
}

bool SimpleSamplePrimeLocation::isBlockNeeded(int32 block) const {
    return mActive && mFirstBlock <= block && block <= mLastBlock;
}

void SimpleSamplePrimeLocation::setStream(SampleStream* stream) {
    SamplePrimeLocation::setStream(stream);
    if (stream == nullptr) {
        // Without this reset, a later setRange over the same blocks would find no change and post
        // nothing.
        mActive = false;
        mFirstBlock = -1;
        mLastBlock = -1;
    }
}

} // namespace engine
