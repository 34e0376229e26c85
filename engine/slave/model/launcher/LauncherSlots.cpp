/*
 * Works out which clip a track's launcher goes to next, by scanning the borrowed slot list for
 * runs of filled slots. Queries about a clip turn it into an index with indexOfClip, walk from
 * there with hasContent, and answer a clip or null. followTarget sits on top and maps a follow
 * action code to one of these queries, to a pointer its caller passed in, or to null. No position
 * or block layout is cached, so an answer reflects the list as it stands during the call. Among
 * the queries, only the random ones change state: they advance mRandom through randomIndex.
 */
#include "engine/slave/model/launcher/LauncherSlots.h"

#include "engine/slave/model/launcher/MatrixSlots.h"

namespace vnl::core {

int32 LauncherSlots::slotCount() const noexcept {
    return mSlots == nullptr ? 0 : static_cast<int32>(mSlots->slots().size());
}

MatrixSlotNode* LauncherSlots::slotAt(int32 index) const noexcept {
    // This range check lets the other methods probe index - 1 and index + 1 freely: a neighbour
    // beyond either end, or a missing list, reads as no content and ends their walks.
    return index < 0 || index >= slotCount() ? nullptr : mSlots->slots().at(index);
}

ClipEventNode* LauncherSlots::clipAt(int32 index) const noexcept {
    const MatrixSlotNode* slot = slotAt(index);
    return slot == nullptr ? nullptr : slot->content();
}

int32 LauncherSlots::indexOfSlot(const MatrixSlotNode* slot) const noexcept {
    for (int32 i = 0; i < slotCount(); ++i) {
        if (slotAt(i) == slot)
            return i;
    }
    return -1;
}

int32 LauncherSlots::indexOfClip(const ClipEventNode* clip) const noexcept {
    // Without this check null would match the first empty slot, because clipAt answers null there
    // too.
    if (clip == nullptr)
        return -1;
    for (int32 i = 0; i < slotCount(); ++i) {
        if (clipAt(i) == clip)
            return i;
    }
    return -1;
}

int32 LauncherSlots::blockIndex(int32 index) const noexcept {
    if (index < 0)
        return -1;
    const int32 last = index < slotCount() ? index : slotCount() - 1;
    int32 block = -1;
    for (int32 i = 0; i <= last; ++i) {
        // Counts block starts only: a filled slot whose left neighbour is empty or absent. With
        // slots A, B, empty, C the results for indexes 0 to 3 are 0, 0, 0, 1.
        if (hasContent(i) && (i == 0 || !hasContent(i - 1)))
            ++block;
    }
    return block;
}

int32 LauncherSlots::blockIndexOfClip(const ClipEventNode* clip) const noexcept {
    const int32 index = indexOfClip(clip);
    return index < 0 ? -1 : blockIndex(index);
}

int32 LauncherSlots::blockCount() const noexcept {
    return slotCount() == 0 ? 0 : blockIndex(slotCount() - 1) + 1;
}

ClipEventNode* LauncherSlots::firstClipOfBlock(int32 block) const noexcept {
    int32 seen = -1;
    for (int32 i = 0; i < slotCount(); ++i) {
        // The order of the tests matters: seen goes up only at a block start. It is raised before
        // the comparison, so a negative block number never matches.
        if (hasContent(i) && (i == 0 || !hasContent(i - 1)) && ++seen == block)
            return clipAt(i);
    }
    return nullptr;
}

ClipEventNode* LauncherSlots::firstSlot() const noexcept {
    for (int32 i = 0; i < slotCount(); ++i) {
        if (hasContent(i))
            return clipAt(i);
    }
    return nullptr;
}

ClipEventNode* LauncherSlots::lastSlot() const noexcept {
    for (int32 i = slotCount() - 1; i >= 0; --i) {
        if (hasContent(i))
            return clipAt(i);
    }
    return nullptr;
}

ClipEventNode* LauncherSlots::nextSlot(const ClipEventNode* clip) const noexcept {
    const int32 index = indexOfClip(clip);
    // Looks at the adjacent slot only, so a gap after the clip gives null; nextClip is the query
    // that skips over gaps.
    return index < 0 ? nullptr : clipAt(index + 1);
}

ClipEventNode* LauncherSlots::previousSlot(const ClipEventNode* clip) const noexcept {
    const int32 index = indexOfClip(clip);
    return index < 0 ? nullptr : clipAt(index - 1);
}

ClipEventNode* LauncherSlots::nextClip(const ClipEventNode* clip) const noexcept {
    const int32 index = indexOfClip(clip);
    if (index < 0)
        return nullptr;
    for (int32 i = index + 1; i < slotCount(); ++i) {
        if (hasContent(i))
            return clipAt(i);
    }
    return nullptr;
}

ClipEventNode* LauncherSlots::nextClipWrapping(const ClipEventNode* clip) const noexcept {
    ClipEventNode* next = nextClip(clip);
    // A clip that is not in the list also ends up at the first filled slot, since nextClip answers
    // null for it.
    return next != nullptr ? next : firstSlot();
}

ClipEventNode* LauncherSlots::firstSlotInGroup(const ClipEventNode* clip) const noexcept {
    int32 index = -1;
    if (clip != nullptr) {
        index = indexOfClip(clip);
    } else {
        // The first empty slot ends the block asked for.
        int32 firstEmpty = 0;
        while (firstEmpty < slotCount() && hasContent(firstEmpty))
            ++firstEmpty;
        // With A, B, empty, C the first empty slot is 2, so the walk starts at 1 and reaches A. If
        // slot 0 is empty, or no slot is, index stays negative and the answer is null.
        if (firstEmpty < slotCount())
            index = firstEmpty - 1;
    }
    if (index < 0 || !hasContent(index))
        return nullptr;
    while (index > 0 && hasContent(index - 1))
        --index;
    return clipAt(index);
}

ClipEventNode* LauncherSlots::lastSlotInGroup(const ClipEventNode* clip) const noexcept {
    int32 index = indexOfClip(clip);
    if (index < 0)
        return nullptr;
    while (hasContent(index + 1))
        ++index;
    return clipAt(index);
}

ClipEventNode* LauncherSlots::nextInGroupWrapping(const ClipEventNode* clip) const noexcept {
    ClipEventNode* next = nextSlot(clip);
    // In a block of one clip this answers the clip itself. A null clip reaches the fallback for
    // null in firstSlotInGroup.
    return next != nullptr ? next : firstSlotInGroup(clip);
}

ClipEventNode* LauncherSlots::firstSlotInNextGroup(const ClipEventNode* clip) const noexcept {
    const int32 index = indexOfClip(clip);
    if (index < 0)
        return nullptr;
    // Filled slots met before the first gap belong to the clip's own block and are passed over.
    // From A in A, B, empty, C, slot B is skipped and C is the answer.
    bool gap = false;
    for (int32 i = index + 1; i < slotCount(); ++i) {
        if (!hasContent(i))
            gap = true;
        else if (gap)
            return clipAt(i);
    }
    return nullptr;
}

ClipEventNode* LauncherSlots::lastSlotOfPreviousGroup(const ClipEventNode* clip) const noexcept {
    const int32 index = indexOfClip(clip);
    if (index < 0)
        return nullptr;
    bool gap = false;
    for (int32 i = index - 1; i >= 0; --i) {
        if (!hasContent(i))
            gap = true;
        else if (gap)
            return clipAt(i);
    }
    return nullptr;
}

ClipEventNode* LauncherSlots::firstSlotInPreviousGroup(const ClipEventNode* clip) const noexcept {
    ClipEventNode* previous = lastSlotOfPreviousGroup(clip);
    return firstSlotInGroup(previous);
}

MatrixSlotNode* LauncherSlots::emptySlotAfter(const MatrixSlotNode* slot) const noexcept {
    const int32 index = indexOfSlot(slot);
    if (index < 0 || index + 1 >= slotCount() || hasContent(index + 1))
        return nullptr;
    return slotAt(index + 1);
}

uint32 LauncherSlots::randomIndex(uint32 count) noexcept {
    if (count <= 1)
        return 0;
    constexpr uint32 kMax = 0xFFFFFFFFu;
    for (;;) {
        const auto x = static_cast<uint32>(mRandom());
        // Accepts x only from a range holding each remainder equally often, and draws again
        // otherwise. For count 3, kMax / 3 is 1431655765 with remainder 0, so only x = kMax is
        // rejected, which would have favoured 0. When kMax % count is count - 1, as for powers of
        // two, the full range divides evenly and no draw is rejected.
        if (x / count < kMax / count || kMax % count == count - 1)
            return x % count;
    }
}

ClipEventNode* LauncherSlots::randomSlot() noexcept {
    // Null equals no filled slot's content, so nothing is excluded.
    return randomOtherSlot(nullptr);
}

ClipEventNode* LauncherSlots::randomOtherSlot(const ClipEventNode* clip) noexcept {
    const auto isCandidate = [&](int32 i) { return hasContent(i) && clipAt(i) != clip; };
    uint32 count = 0;
    for (int32 i = 0; i < slotCount(); ++i)
        count += isCandidate(i) ? 1 : 0;
    if (count == 0)
        return nullptr;
    uint32 chosen = randomIndex(count);
    for (int32 i = 0; i < slotCount(); ++i) {
        // chosen counts down on candidates only, so both scans must use the same test. With A,
        // empty, B, C and clip B, the candidates are slots 0 and 3; a draw of 1 passes slot 0 and
        // returns C.
        if (isCandidate(i) && chosen-- == 0)
            return clipAt(i);
    }
    return nullptr;
}

void LauncherSlots::contentAround(int32 index, int32& left, int32& right) const noexcept {
    left = 0;
    while (hasContent(index - left - 1))
        ++left;
    right = 0;
    while (hasContent(index + right + 1))
        ++right;
}

ClipEventNode* LauncherSlots::randomSlotInGroup(const ClipEventNode* clip) noexcept {
    // Candidates in order: the clip's slot k, then k - 1, k - 2, ... and k + 1, k + 2, ... while they have content.
    const int32 k = indexOfClip(clip);
    if (k < 0)
        return nullptr;
    int32 left = 0;
    int32 right = 0;
    contentAround(k, left, right);
    const auto chosen = static_cast<int32>(randomIndex(static_cast<uint32>(1 + left + right)));
    // Maps the draw onto slots by the order above. With k = 4 and two filled slots on each side,
    // draws 0 to 4 give slots 4, 3, 2, 5, 6.
    return clipAt(chosen == 0 ? k : chosen <= left ? k - chosen : k + chosen - left);
}

ClipEventNode* LauncherSlots::randomOtherSlotInGroup(const ClipEventNode* clip) noexcept {
    const int32 k = indexOfClip(clip);
    if (k < 0)
        return nullptr;
    int32 left = 0;
    int32 right = 0;
    contentAround(k, left, right);
    if (left + right == 0)
        return nullptr;
    const auto chosen = static_cast<int32>(randomIndex(static_cast<uint32>(left + right)));
    // As in randomSlotInGroup but with no number for k itself: for k = 4 and two neighbours on
    // each side, draws 0 to 3 give slots 3, 2, 5, 6.
    return clipAt(chosen < left ? k - 1 - chosen : k + 1 + chosen - left);
}

ClipEventNode* LauncherSlots::firstSlotInRandomOtherGroup(const ClipEventNode* clip) noexcept {
    const int32 own = blockIndexOfClip(clip);
    if (own < 0)
        return nullptr;
    // The highest block number is also the number of blocks other than the clip's own, so it
    // serves as the draw's range; 0 means there is no other block.
    const int32 last = blockIndex(slotCount() - 1);
    if (last <= 0)
        return nullptr;
    auto target = static_cast<int32>(randomIndex(static_cast<uint32>(last)));
    // Shifts the draw past the clip's own block. With own = 1 and last = 2, draw 0 stays block 0
    // and draw 1 becomes block 2.
    if (target >= own)
        ++target;
    return firstClipOfBlock(target);
}

ClipEventNode* LauncherSlots::followTarget(int32 code, const ClipEventNode* current, ClipEventNode* previous,
                                           ClipEventNode* recorded) noexcept {
    switch (code) {
    case kFollowReturnToPreviousClip:
        return previous;
    case kFollowPlayNext:
        return nextSlot(current);
    case kFollowPlayPrevious:
        return previousSlot(current);
    case kFollowPlayFirst:
        return firstSlot();
    case kFollowPlayLast:
        return lastSlot();
    case kFollowPlayRandom:
        return randomSlot();
    case kFollowPlayOther:
        return randomOtherSlot(current);
    case kFollowRoundRobin:
        return nextClipWrapping(current);
    case kFollowPlayFirstInBlock:
        return firstSlotInGroup(current);
    case kFollowPlayLastInBlock:
        return lastSlotInGroup(current);
    case kFollowPlayRandomInBlock:
        return randomSlotInGroup(current);
    case kFollowPlayOtherInBlock:
        return randomOtherSlotInGroup(current);
    case kFollowRoundRobinInBlock:
        return nextInGroupWrapping(current);
    case kFollowPlayFirstInPreviousBlock:
        return firstSlotInPreviousGroup(current);
    case kFollowPlayRandomInPreviousBlock:
        // Without an earlier block, firstSlotInPreviousGroup falls back to the first block that
        // ends at the first empty slot, so the draw may come from the current clip's own block.
        return randomSlotInGroup(firstSlotInPreviousGroup(current));
    case kFollowPlayFirstInNextBlock:
        return firstSlotInNextGroup(current);
    case kFollowPlayRandomInNextBlock:
        // When there is no next block the inner call gives null, which randomSlotInGroup passes on
        // as null without drawing.
        return randomSlotInGroup(firstSlotInNextGroup(current));
    case kFollowPlayFirstInOtherBlock:
        return firstSlotInRandomOtherGroup(current);
    case kFollowPlayRandomInOtherBlock:
        return randomSlotInGroup(firstSlotInRandomOtherGroup(current));
    case kFollowPlayRecorded:
        return recorded;
    default:
        return nullptr; // stop, return to arrangement, record into the next free slot, unknown
    }
}

} // namespace vnl::core
