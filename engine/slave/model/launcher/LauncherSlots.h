#pragma once

// The questions the track sequencer asks about a track's launcher slots when a follow action fires.
//
// Aims
// - One scan of the slot list per query: which clip is next, first or last in its block, a random one of the
//   track, of its block or of another block. A block is a maximal run of slots with content; empty slots separate
//   blocks, which are numbered from 0 in list order.
// - Random choices draw from the track's own MT19937 with an unbiased index draw, so a seeded generator gives a
//   reproducible sequence, and a query that has one candidate draws nothing.
//
// Notes
// - Audio thread only, inside the track's block; nothing here locks or allocates. The random queries do not build
//   candidate lists: they count the candidates, draw, and find the chosen one with a second scan.
// - A clip is found at the first slot whose content is that node. A query whose clip is not in the list (or is
//   none) answers none, except firstSlotInGroup(none), which answers the first block that ends at the first empty
//   slot (the fallback of firstSlotInPreviousGroup).
// - An index past the end of the list reads as the last slot in blockIndex, and as an empty slot in clipAt.

#include "base/core/Types.h"

#include <cstdlib>
#include <random>

namespace vnl::core {

using base::core::int32;
using base::core::uint32;

class ClipEventNode;
class MatrixSlotNode;
class MatrixTrackSlotsNode;

/// Follow-action codes as the track sequencer holds them: the "follow_action" ordinals, then two codes of its own.
enum FollowActionCode : int32 {
    kFollowStop = 0,
    kFollowReturnToArrangement = 1,
    kFollowReturnToPreviousClip = 2,
    kFollowPlayNext = 3,
    kFollowPlayPrevious = 4,
    kFollowPlayFirst = 5,
    kFollowPlayLast = 6,
    kFollowPlayRandom = 7,
    kFollowPlayOther = 8,
    kFollowRoundRobin = 9,
    kFollowPlayFirstInBlock = 10,
    kFollowPlayLastInBlock = 11,
    kFollowPlayRandomInBlock = 12,
    kFollowPlayOtherInBlock = 13,
    kFollowRoundRobinInBlock = 14,
    kFollowPlayFirstInPreviousBlock = 15,
    kFollowPlayRandomInPreviousBlock = 16,
    kFollowPlayFirstInNextBlock = 17,
    kFollowPlayRandomInNextBlock = 18,
    kFollowPlayFirstInOtherBlock = 19,
    kFollowPlayRandomInOtherBlock = 20,
    /// Play the clip just recorded into the recording slot.
    kFollowPlayRecorded = 256,
    /// Record into the next slot when it is free.
    kFollowRecordNextFreeSlot = 257,
};

/// A track's launcher slot list with its random generator (see the top of this header).
class LauncherSlots {
public:
    /// A generator seeded once with the standard rand function's value, as each track's is.
    LauncherSlots() noexcept : mRandom(static_cast<uint32>(std::rand())) {}
    /// A generator seeded with `seed`.
    explicit LauncherSlots(uint32 seed) noexcept : mRandom(seed) {}

    /// The list read from now on (borrowed; null: no slots).
    void setSlots(const MatrixTrackSlotsNode* slots) noexcept { mSlots = slots; }
    const MatrixTrackSlotsNode* slots() const noexcept { return mSlots; }
    std::mt19937& random() noexcept { return mRandom; }

    int32 slotCount() const noexcept;
    /// The content of slot `index`; none outside the list.
    ClipEventNode* clipAt(int32 index) const noexcept;
    /// The slot node `index`; null outside the list.
    MatrixSlotNode* slotAt(int32 index) const noexcept;
    /// -1 when absent.
    int32 indexOfSlot(const MatrixSlotNode* slot) const noexcept;
    /// -1 when absent (or none).
    int32 indexOfClip(const ClipEventNode* clip) const noexcept;
    /// The block of slot `index` (of the nearest block before an empty slot); -1 for a negative index and when no
    /// block starts at or before it.
    int32 blockIndex(int32 index) const noexcept;
    int32 blockIndexOfClip(const ClipEventNode* clip) const noexcept;
    int32 blockCount() const noexcept;
    ClipEventNode* firstClipOfBlock(int32 block) const noexcept;

    ClipEventNode* firstSlot() const noexcept;
    ClipEventNode* lastSlot() const noexcept;
    /// The content of the slot right after the clip's (may be none); none after the last slot.
    ClipEventNode* nextSlot(const ClipEventNode* clip) const noexcept;
    /// The content of the slot right before the clip's (may be none); none before the first slot.
    ClipEventNode* previousSlot(const ClipEventNode* clip) const noexcept;
    /// The first slot with content after the clip's.
    ClipEventNode* nextClip(const ClipEventNode* clip) const noexcept;
    /// nextClip, else firstSlot.
    ClipEventNode* nextClipWrapping(const ClipEventNode* clip) const noexcept;
    ClipEventNode* firstSlotInGroup(const ClipEventNode* clip) const noexcept;
    ClipEventNode* lastSlotInGroup(const ClipEventNode* clip) const noexcept;
    /// nextSlot when it has content, else firstSlotInGroup.
    ClipEventNode* nextInGroupWrapping(const ClipEventNode* clip) const noexcept;
    ClipEventNode* firstSlotInNextGroup(const ClipEventNode* clip) const noexcept;
    ClipEventNode* lastSlotOfPreviousGroup(const ClipEventNode* clip) const noexcept;
    /// The first slot of the block before the clip's; without one, firstSlotInGroup(none).
    ClipEventNode* firstSlotInPreviousGroup(const ClipEventNode* clip) const noexcept;
    /// The slot right after `slot` when it is empty; else none.
    MatrixSlotNode* emptySlotAfter(const MatrixSlotNode* slot) const noexcept;

    ClipEventNode* randomSlot() noexcept;
    ClipEventNode* randomOtherSlot(const ClipEventNode* clip) noexcept;
    /// A random slot of the clip's block, the clip's own included.
    ClipEventNode* randomSlotInGroup(const ClipEventNode* clip) noexcept;
    ClipEventNode* randomOtherSlotInGroup(const ClipEventNode* clip) noexcept;
    ClipEventNode* firstSlotInRandomOtherGroup(const ClipEventNode* clip) noexcept;

    /// The clip a follow action `code` goes to from `current`: `previous` for "return_to_previous_clip",
    /// `recorded` for kFollowPlayRecorded, none for stop, return to arrangement, kFollowRecordNextFreeSlot and
    /// unknown codes.
    ClipEventNode* followTarget(int32 code, const ClipEventNode* current, ClipEventNode* previous,
                                ClipEventNode* recorded) noexcept;

    /// An index in [0, count) from the generator, without bias; draws nothing for a count of 1 (or less).
    uint32 randomIndex(uint32 count) noexcept;

private:
    bool hasContent(int32 index) const noexcept { return clipAt(index) != nullptr; }
    /// How many slots with content lie next to `index` without a gap, to the left and to the right.
    void contentAround(int32 index, int32& left, int32& right) const noexcept;

    const MatrixTrackSlotsNode* mSlots = nullptr;
    std::mt19937 mRandom;
};

} // namespace vnl::core
