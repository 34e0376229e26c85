#pragma once

// The engine prime location of a document's sample prime location: a bit map of the blocks the application wants
// kept loaded (bit i in byte i / 8 at bit 7 - i mod 8, the first block in the most significant bit).
//
// The block ranges come from the application: pairs (first, last), inclusive. A pair that is negative or reversed,
// and the unpaired last element of an odd array, are refused with a log line; blocks past the map's limit (the
// stream's block count once known, else the most a stream can have) are cut off, so no value can make the map
// huge or overflow its arithmetic.

#include "base/core/Types.h"
#include "engine/core/media/SamplePrimeLocation.h"

#include <vector>

namespace vnl::core {

class SampleReferencePrimeLocation;

/// The bit map of primed blocks that a SampleReferencePrimeLocation hands to its stream.
class SampleReferencePrimeLocationLocation : public engine::SamplePrimeLocation {
public:
    /// An empty map for `owner` (borrowed).
    explicit SampleReferencePrimeLocationLocation(SampleReferencePrimeLocation* owner) : mOwner(owner) {}

    /// True when 0 <= block < the blocks the map covers and its bit is set.
    bool isBlockNeeded(base::core::int32 block) const override;
    /// Writes the bit of `block` when the map covers it; true when the bit changed.
    bool setBit(base::core::int32 block, bool value);
    /// Replaces the map by an empty one that covers `blocks` blocks (the old bits are not kept).
    void resize(base::core::int32 blocks);
    /// Makes the map hold exactly the blocks of `ranges`, cut at `blockLimit`; true when any bit changed.
    bool applyRanges(const std::vector<base::core::int32>& ranges, base::core::int32 blockLimit);

    /// Blocks the map covers.
    base::core::int32 getBitCount() const { return mBitCount; }
    /// The owning model object.
    SampleReferencePrimeLocation* getOwner() const { return mOwner; }

private:
    SampleReferencePrimeLocation* mOwner;
    std::vector<base::core::uint8> mBits;
    base::core::int32 mBitCount = 0;
};

} // namespace vnl::core
