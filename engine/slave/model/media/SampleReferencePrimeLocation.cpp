/*
 * Ties a bit map of wanted blocks to the stream of one media item. Reading loads the item, fills
 * the map against the stream's block count and then attaches it; later range changes go through
 * applyRanges, which posts the map to the media queue only when a bit changed. The map must be
 * detached before the handle that keeps its stream loaded is released.
 */
#include "engine/slave/model/media/SampleReferencePrimeLocation.h"

#include "engine/core/media/MediaManager.h"
#include "engine/core/media/SampleStream.h"
#include "engine/slave/model/media/LocalPlaybackPath.h"

namespace vnl::core {

SampleReferencePrimeLocation::SampleReferencePrimeLocation()
    : mPrimeMap(new SampleReferencePrimeLocationLocation(this)) {}

SampleReferencePrimeLocation::~SampleReferencePrimeLocation() {
    // Detach (a remove job), then the handle, then the map's deletion on the queue, in that order.
    base::core::SmartPtr<SampleReferencePrimeLocationLocation> map = std::move(mPrimeMap);
    map->setStream(nullptr);
    mMediaHandle = nullptr;
    map->dispose();
}

void SampleReferencePrimeLocation::onRead(const solvane::core::ReadOptions& options) {
    SampleReferencePrimeLocationBase::onRead(options);
    const LocalPlaybackPath path = LocalPlaybackPath::parse(getLocalPlaybackPath());
    std::unique_ptr<engine::MediaHandle> handle = engine::MediaManager::loadSampleFile(path.mPath, path.mItem);
    // Leaves the old stream while the old handle still holds it; the next line may release that
    // item.
    mPrimeMap->setStream(nullptr);
    mMediaHandle = std::move(handle);
    if (mMediaHandle == nullptr)
        return;
    // The map is filled before it is attached, so the stream starts with the blocks of this file.
    applyRanges();
    mPrimeMap->setStream(mMediaHandle->item()->sampleStream());
}

void SampleReferencePrimeLocation::setInterleavedBlockRanges(const std::vector<base::core::int32>& value) {
    SampleReferencePrimeLocationBase::setInterleavedBlockRanges(value);
    applyRanges();
}

void SampleReferencePrimeLocation::applyRanges() {
    engine::SampleStream* stream = mMediaHandle ? mMediaHandle->item()->sampleStream() : nullptr;
    const base::core::int32 limit = stream != nullptr ? stream->getBlockCount() : engine::SampleStream::kBlockFrames;
    if (mPrimeMap->applyRanges(getInterleavedBlockRanges(), limit))
        engine::MediaManager::postUpdateReferrer(mPrimeMap.get());
}

} // namespace vnl::core
