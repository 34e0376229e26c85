#pragma once

// The engine class of "sample_reference_prime_location": blocks of one sample file that must stay loaded so that
// playback from them starts without waiting for the disk.
//
// Once read it resolves its path to a media item, turns "interleaved_block_ranges" into the bit map of its engine
// prime location and attaches that to the item's stream; every later change of the ranges reposts the map. When
// destroyed it detaches the map and has the media queue delete it, so the queue never sees it freed under its feet.
// Model thread only.

#include "base/core/SmartPtr.h"
#include "engine/core/media/MediaItem.h"
#include "engine/slave/model/media/SampleReferencePrimeLocationLocation.h"
#include "schema/vantel_core/SampleReferencePrimeLocationBase.h"

#include <memory>
#include <vector>

namespace vnl::core {

/// A prime location of the document's media manager.
class SampleReferencePrimeLocation : public SampleReferencePrimeLocationBase {
public:
    /// Makes the (empty) prime map.
    SampleReferencePrimeLocation();

    /// Resolves the path into a new media handle and attaches the map to its stream.
    void onRead(const solvane::core::ReadOptions& options) override;
    /// Stores the ranges when they differ, then reapplies them to the map.
    void setInterleavedBlockRanges(const std::vector<base::core::int32>& value) override;

    /// The engine prime location.
    SampleReferencePrimeLocationLocation* getPrimeMap() const { return mPrimeMap.get(); }
    /// The media item of the path, null until resolved.
    engine::SampleMediaItem* getMediaItem() const { return mMediaHandle ? mMediaHandle->item() : nullptr; }

protected:
    ~SampleReferencePrimeLocation() override;

private:
    /// Rebuilds the map from the ranges and tells the media queue when it changed.
    void applyRanges();

    base::core::SmartPtr<SampleReferencePrimeLocationLocation> mPrimeMap;
    std::unique_ptr<engine::MediaHandle> mMediaHandle;
};

} // namespace vnl::core
