/*
 * Keeps the wanted blocks as packed bits. applyRanges first gathers the accepted pairs in a
 * scratch vector, then grows the map if needed and writes each covered bit through setBit, whose
 * results tell whether the caller has anything to post.
 */
#include "engine/slave/model/media/SampleReferencePrimeLocationLocation.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

#include <algorithm>

namespace vnl::core {

using base::core::int32;

bool SampleReferencePrimeLocationLocation::isBlockNeeded(int32 block) const {
    if (block < 0 || block >= mBitCount || mBits.empty())
        return false;
    // Block 10 is in byte 1 under mask 0x80 >> 2 = 0x20.
    return (mBits[static_cast<std::size_t>(block / 8)] & (0x80 >> (block % 8))) != 0;
}

bool SampleReferencePrimeLocationLocation::setBit(int32 block, bool value) {
    if (block < 0 || block >= mBitCount)
        return false;
    base::core::uint8& byte = mBits[static_cast<std::size_t>(block / 8)];
    const base::core::uint8 mask = static_cast<base::core::uint8>(0x80 >> (block % 8));
    const bool old = (byte & mask) != 0;
    if (old == value)
        return false;
    byte = static_cast<base::core::uint8>(value ? byte | mask : byte & ~mask);
    return true;
}

void SampleReferencePrimeLocationLocation::resize(int32 blocks) {
    blocks = std::max(blocks, 0);
    // The extra byte covers a partial last group and keeps the vector non-empty: 10 blocks take 2
    // bytes, 0 blocks take 1.
    mBits.assign(static_cast<std::size_t>(blocks / 8 + 1), 0);
    mBitCount = blocks;
}

bool SampleReferencePrimeLocationLocation::applyRanges(const std::vector<int32>& ranges, int32 blockLimit) {
    if (ranges.size() % 2 != 0)
        base::core::standardOutputStream().writeLine(
            base::core::StringBuilder("Prime location block ranges of odd length; last element ignored: ")
            << static_cast<int32>(ranges.size()));
    // Which blocks the valid pairs want, within the limit.
    std::vector<bool> wanted;
    int32 needed = 0;
    for (std::size_t i = 0; i + 1 < ranges.size(); i += 2) {
        const int32 first = ranges[i];
        const int32 last = std::min(ranges[i + 1], blockLimit - 1);
        // Tests the end before the cut, so a pair such as 8..9 with a limit of 6 is skipped below
        // without being logged as reversed.
        if (first < 0 || ranges[i + 1] < first) {
            base::core::standardOutputStream().writeLine(base::core::StringBuilder("Prime location block range refused: ")
                                                         << first << ".." << ranges[i + 1]);
            continue;
        }
        if (first > last)
            continue; // wholly past the end of the file
        if (last + 1 > needed) {
            needed = last + 1;
            wanted.resize(static_cast<std::size_t>(needed), false);
        }
        // Pairs may overlap or come in any order: 2..4 and 4..9 with a limit of 6 mark blocks 2 to
        // 5.
        std::fill(wanted.begin() + first, wanted.begin() + last + 1, true);
    }
    bool changed = false;
    // The map only grows here. Growing clears its bits, which the loop below sets again, and
    // counts as a change because block needed - 1 is newly wanted.
    if (mBitCount < needed) {
        resize(needed);
        changed = true;
    }
    // Runs over the whole map, past needed too, so blocks of earlier ranges that are no longer
    // wanted are cleared.
    for (int32 block = 0; block < mBitCount; ++block)
        changed |= setBit(block, block < needed && wanted[static_cast<std::size_t>(block)]);
    return changed;
}

} // namespace vnl::core
