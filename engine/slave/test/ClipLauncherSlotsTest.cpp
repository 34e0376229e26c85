// Clip-launcher slots: the model's slot list and clips mirrored into the slot nodes through queued operations
// (clearing included), the slot-list queries and every follow action's choice of the next clip, deterministic ones
// against a table of layouts, random ones against the documented draw from a seeded MT19937. Queries run on a
// real-time thread with the allocation trap armed.

#include "engine/slave/test/DeviceTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/RegisteredModelSupport.h"

#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/clip/TrackSequencerProcessor.h"
#include "engine/slave/model/clip/TrackSequencers.h"
#include "engine/slave/model/launcher/LauncherSlots.h"
#include "engine/slave/model/launcher/MatrixSlots.h"
#include "engine/slave/model/sequencer/EventNodes.h"
#include "engine/slave/model/sequencer/NoteClipEvents.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackNode.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::test::runRealtime;

/// A slot column built from a layout: a letter is a slot holding that clip, '.' an empty slot.
struct Column {
    // Each letter may occur once only: a second 'A' would replace clips['A'] and destroy the clip
    // that the earlier slot still points to. The layout "AB.C" gives four slots holding A, B,
    // nothing and C. The seed matters only to the tests that draw at random.
    explicit Column(const std::string& layout, uint32 seed = 1) : slots(seed) {
        for (char c : layout) {
            // Column keeps no owning pointer to the slot; from insertSlotNode on, it is reached
            // through the node's list alone.
            auto* slot = new MatrixSlotNode(nullptr);
            if (c != '.') {
                clips[c] = std::make_unique<InstrumentNoteClipEventNode>(nullptr, 0, engine::kOneBeat,
                                                                         ClipLaunchSettings{});
                slot->setContent(clips[c].get());
            }
            node.insertSlotNode(slot, node.slots().size());
        }
        // The queries read the node's list itself, so a column has to be attached only once; later
        // changes to the list show up without another setSlots.
        slots.setSlots(&node);
    }
    // A letter that is not in the layout makes at() throw, so a typing error in a test shows up
    // instead of passing as "no clip".
    ClipEventNode* clip(char c) { return c == '-' ? nullptr : clips.at(c).get(); }
    /// The letter of `clip`, '-' for none.
    char name(const ClipEventNode* clip) const {
        // Compares pointers and allocates nothing, which lets tests call it inside runRealtime. A
        // clip from outside this column also comes out as '-', just like a null pointer.
        for (const auto& [c, node] : clips) {
            if (node.get() == clip)
                return c;
        }
        return '-';
    }
    MatrixSlotNode* slot(int32 index) const { return node.slots().at(index); }

    // Members are destroyed in reverse order: first the queries, then the slot nodes, then the
    // clips. The clips therefore outlive the slots that point at them; moving this map below the
    // node would break that.
    std::map<char, std::unique_ptr<InstrumentNoteClipEventNode>> clips;
    MatrixTrackSlotsNode node{nullptr};
    LauncherSlots slots;
};

/// The documented draw: accept x when floor(x / n) < floor(max / n) or max mod n is n - 1.
uint32 referenceIndex(std::mt19937& random, uint32 n) {
    // A single candidate takes no number from the generator. The expected sequences depend on
    // this, since one extra draw would shift every later one.
    if (n <= 1)
        return 0;
    for (;;) {
        const auto x = static_cast<uint32>(random());
        // The rejected values are the incomplete last run of n, which would favour small indices.
        // For n = 5, max / 5 is 858993459 with remainder 0, so only x = 4294967295 is drawn again.
        // For n = 4 the remainder is 3, which is n - 1, so every x is accepted.
        if (x / n < 0xFFFFFFFFu / n || 0xFFFFFFFFu % n == n - 1)
            return x % n;
    }
}

// The layout puts A and B at 0 and 1, C to E at 3 to 5 and F at 8. That makes three blocks, with a
// gap of one slot and a gap of two.
TEST(ClipLauncherSlots, BlockNumbersAndLookups) {
    Column c("AB.CDE..F");
    std::array<int32, 9> blocks{};
    // Results are collected here and compared after the real-time section, because a failing gtest
    // assertion builds its message on the heap and would spring the allocation trap.
    struct Seen {
        int32 count, blockCount, beforeStart, pastEnd, blockOfD, indexOfE, indexOfNone, indexOfSlot6;
        ClipEventNode *pastEndClip, *firstOfBlock1, *firstOfBlock3, *previousGroupLast;
        MatrixSlotNode *emptyAfter1, *emptyAfter0, *emptyAfter8;
    } seen{};
    runRealtime([&] {
        for (int32 i = 0; i < 9; ++i)
            blocks[static_cast<size_t>(i)] = c.slots.blockIndex(i);
        // The values fill Seen by position, so their order must match the member declarations.
        // Most neighbours share a type, and two swapped entries would compile without complaint.
        seen = {c.slots.slotCount(), c.slots.blockCount(), c.slots.blockIndex(-1), c.slots.blockIndex(40),
                c.slots.blockIndexOfClip(c.clip('D')), c.slots.indexOfClip(c.clip('E')), c.slots.indexOfClip(nullptr),
                c.slots.indexOfSlot(c.slot(6)), c.slots.clipAt(40), c.slots.firstClipOfBlock(1),
                c.slots.firstClipOfBlock(3), c.slots.lastSlotOfPreviousGroup(c.clip('F')),
                c.slots.emptySlotAfter(c.slot(1)), c.slots.emptySlotAfter(c.slot(0)), c.slots.emptySlotAfter(c.slot(8))};
    });
    EXPECT_EQ(blocks, (std::array<int32, 9>{0, 0, 0, 1, 1, 1, 1, 1, 2})) << "an empty slot counts to the block before";
    EXPECT_EQ(seen.count, 9);
    EXPECT_EQ(seen.blockCount, 3);
    EXPECT_EQ(seen.beforeStart, -1);
    EXPECT_EQ(seen.pastEnd, 2) << "past the end reads as the last slot";
    // Unlike blockIndex, clipAt does not fall back to the last slot: index 40 gives block 2 but no
    // clip, although the last slot holds F.
    EXPECT_EQ(seen.pastEndClip, nullptr);
    EXPECT_EQ(seen.blockOfD, 1);
    EXPECT_EQ(seen.indexOfE, 5);
    EXPECT_EQ(seen.indexOfNone, -1);
    EXPECT_EQ(seen.indexOfSlot6, 6);
    EXPECT_EQ(c.name(seen.firstOfBlock1), 'C');
    EXPECT_EQ(seen.firstOfBlock3, nullptr);
    // From F at index 8 the search has to cross both empty slots, 7 and 6, to reach E at index 5.
    EXPECT_EQ(c.name(seen.previousGroupLast), 'E');
    EXPECT_EQ(seen.emptyAfter1, c.slot(2));
    EXPECT_EQ(seen.emptyAfter0, nullptr) << "the next slot holds a clip";
    EXPECT_EQ(seen.emptyAfter8, nullptr) << "the last slot";
    // A gap belongs to the block before it, and here there is none, hence -1 and not 0.
    Column leadingGap(".A");
    EXPECT_EQ(leadingGap.slots.blockIndex(0), -1) << "no block starts at or before an empty first slot";
    Column empty("");
    EXPECT_EQ(empty.slots.blockCount(), 0);
    EXPECT_EQ(empty.slots.firstSlot(), nullptr);
}

// The code is a plain integer and not an enumerator, so that the table can also hold a value no
// action has, such as 99. An expected '-' stands for "no clip chosen".
struct FollowCase {
    const char* layout;
    char current;
    int32 code;
    char expected;
};

TEST(ClipLauncherSlots, DeterministicFollowActionsChooseFromTheTable) {
    // Next and previous look only at the neighbouring slot, while round robin skips gaps: from B,
    // play next gives nothing because slot 2 is empty, but round robin goes on to C.
    const FollowCase cases[] = {
        {"AB.CDE..F", 'B', kFollowStop, '-'},
        {"AB.CDE..F", 'B', kFollowReturnToArrangement, '-'},
        {"AB.CDE..F", 'A', kFollowPlayNext, 'B'},
        {"AB.CDE..F", 'B', kFollowPlayNext, '-'}, // before an empty slot
        {"AB.CDE..F", 'F', kFollowPlayNext, '-'}, // the last slot
        {"AB.CDE..F", 'D', kFollowPlayPrevious, 'C'},
        {"AB.CDE..F", 'C', kFollowPlayPrevious, '-'},
        {"AB.CDE..F", 'A', kFollowPlayPrevious, '-'},
        {"AB.CDE..F", 'E', kFollowPlayFirst, 'A'},
        {".AB.C.", 'A', kFollowPlayFirst, 'A'},
        {"AB.CDE..F", 'A', kFollowPlayLast, 'F'},
        {"AB.CDE..F", 'F', kFollowRoundRobin, 'A'}, // wraps to the first clip
        {"AB.CDE..F", 'B', kFollowRoundRobin, 'C'},
        {"AB.CDE..F", 'E', kFollowRoundRobin, 'F'},
        {"AB.CDE..F", 'E', kFollowPlayFirstInBlock, 'C'},
        {"AB.CDE..F", 'A', kFollowPlayFirstInBlock, 'A'},
        {"AB.CDE..F", 'C', kFollowPlayLastInBlock, 'E'},
        {"AB.CDE..F", 'F', kFollowPlayLastInBlock, 'F'},
        {"AB.CDE..F", 'C', kFollowRoundRobinInBlock, 'D'},
        {"AB.CDE..F", 'E', kFollowRoundRobinInBlock, 'C'},
        {"AB.CDE..F", 'F', kFollowRoundRobinInBlock, 'F'},
        {"AB.CDE..F", 'D', kFollowPlayFirstInPreviousBlock, 'A'},
        {"AB.CDE..F", 'F', kFollowPlayFirstInPreviousBlock, 'C'},
        {"AB.CDE..F", 'B', kFollowPlayFirstInPreviousBlock, 'A'}, // first block: the block ending at the first gap
        {".AB.C", 'A', kFollowPlayFirstInPreviousBlock, '-'},      // the list begins with an empty slot
        {"ABC", 'B', kFollowPlayFirstInPreviousBlock, '-'},        // no empty slot
        {"AB.CDE..F", 'A', kFollowPlayFirstInNextBlock, 'C'},
        {"AB.CDE..F", 'D', kFollowPlayFirstInNextBlock, 'F'},
        {"AB.CDE..F", 'F', kFollowPlayFirstInNextBlock, '-'},
        {"AB.CDE..F", 'F', kFollowPlayRandomInNextBlock, '-'},
        {"AB", 'A', kFollowPlayFirstInOtherBlock, '-'}, // one block
        {"AB", 'A', kFollowPlayRandomInOtherBlock, '-'},
        {"AB.CDE..F", 'A', kFollowRecordNextFreeSlot, '-'},
        {"AB.CDE..F", 'A', 99, '-'},
    };
    // Every case gets a fresh column, so neither generator state nor contents carry over from one
    // row to the next. The previous and the recorded clip are null, as none of these rows needs
    // them.
    for (const FollowCase& test : cases) {
        Column c(test.layout);
        ClipEventNode* chosen =
            runRealtime([&] { return c.slots.followTarget(test.code, c.clip(test.current), nullptr, nullptr); });
        EXPECT_EQ(c.name(chosen), test.expected) << test.layout << " from " << test.current << " code " << test.code;
    }
}

// These two actions hand back the third and the fourth argument. All three clips passed differ, so
// returning the wrong argument would be noticed.
TEST(ClipLauncherSlots, PreviousAndRecordedClipsComeFromTheSequencer) {
    Column c("AB.C");
    ClipEventNode* previous = nullptr;
    ClipEventNode* recorded = nullptr;
    runRealtime([&] {
        previous = c.slots.followTarget(kFollowReturnToPreviousClip, c.clip('C'), c.clip('A'), nullptr);
        recorded = c.slots.followTarget(kFollowPlayRecorded, c.clip('C'), c.clip('A'), c.clip('B'));
    });
    EXPECT_EQ(previous, c.clip('A'));
    EXPECT_EQ(recorded, c.clip('B'));
}

TEST(ClipLauncherSlots, AClipNotInTheListFindsNothingButRoundRobinStartsOverAndOtherTakesAny) {
    Column c("AB.C");
    // The stranger is a valid clip that sits in no slot, so looking it up in the list fails while
    // the pointer itself is not null.
    InstrumentNoteClipEventNode stranger(nullptr, 0, engine::kOneBeat, ClipLaunchSettings{});
    for (int32 code : {3, 4, 10, 11, 12, 13, 14, 17, 18, 19, 20})
        EXPECT_EQ(runRealtime([&] { return c.slots.followTarget(code, &stranger, nullptr, nullptr); }), nullptr) << code;
    EXPECT_EQ(runRealtime([&] { return c.slots.followTarget(kFollowRoundRobin, &stranger, nullptr, nullptr); }),
              c.clip('A'));
    // Without a current clip, round robin behaves as with an unknown one and begins at the first
    // clip.
    EXPECT_EQ(runRealtime([&] { return c.slots.followTarget(kFollowRoundRobin, nullptr, nullptr, nullptr); }),
              c.clip('A'));
    EXPECT_NE(runRealtime([&] { return c.slots.followTarget(kFollowPlayOther, &stranger, nullptr, nullptr); }),
              nullptr)
        << "every clip is another one";
}

TEST(ClipLauncherSlots, RandomChoicesFollowTheDocumentedDrawAndCandidateOrder) {
    constexpr uint32 kSeed = 20261219;
    Column c("ABCDE.F", kSeed);
    // This generator repeats the column's draws. It stays in step only if referenceIndex is called
    // in the same order and with the same candidate counts as the choices below.
    std::mt19937 reference(kSeed);
    // In-block candidates from C: C itself, then leftwards B, A, then rightwards D, E.
    const std::string inBlock = "CBADE";
    // Leaving out the playing clip keeps the order of the rest. With index 0, play random in block
    // gives C, while play other in block gives B.
    const std::string otherInBlock = "BADE";
    const std::string all = "ABCDEF";
    const std::string others = "ABDEF";
    for (int round = 0; round < 50; ++round) {
        ClipEventNode* a = nullptr;
        ClipEventNode* b = nullptr;
        ClipEventNode* d = nullptr;
        ClipEventNode* e = nullptr;
        runRealtime([&] {
            // The four choices share one generator, so their order fixes which number each one
            // gets. The checks after the real-time section must follow the same order: 5, 4, 6 and
            // 5 candidates.
            a = c.slots.followTarget(kFollowPlayRandomInBlock, c.clip('C'), nullptr, nullptr);
            b = c.slots.followTarget(kFollowPlayOtherInBlock, c.clip('C'), nullptr, nullptr);
            d = c.slots.followTarget(kFollowPlayRandom, c.clip('C'), nullptr, nullptr);
            e = c.slots.followTarget(kFollowPlayOther, c.clip('C'), nullptr, nullptr);
        });
        EXPECT_EQ(c.name(a), inBlock[referenceIndex(reference, 5)]);
        EXPECT_EQ(c.name(b), otherInBlock[referenceIndex(reference, 4)]);
        EXPECT_EQ(c.name(d), all[referenceIndex(reference, 6)]);
        EXPECT_EQ(c.name(e), others[referenceIndex(reference, 5)]);
    }
}

// Checks which clips can come up, not their order. The seed is fixed, so each run sees the same
// 300 rounds, and comparing whole sets catches both a missing candidate and a foreign one.
TEST(ClipLauncherSlots, RandomChoicesKeepToTheirCandidates) {
    Column c("AB.CDE..F", 5);
    std::set<char> inBlock;
    std::set<char> otherInBlock;
    std::set<char> otherBlock;
    std::set<char> previousBlock;
    std::set<char> randomOtherBlock;
    for (int i = 0; i < 300; ++i) {
        // The picks go through a plain array because inserting into a std::set allocates, which is
        // not allowed inside runRealtime.
        char picks[5] = {};
        runRealtime([&] {
            picks[0] = c.name(c.slots.followTarget(kFollowPlayRandomInBlock, c.clip('D'), nullptr, nullptr));
            picks[1] = c.name(c.slots.followTarget(kFollowPlayOtherInBlock, c.clip('D'), nullptr, nullptr));
            picks[2] = c.name(c.slots.followTarget(kFollowPlayFirstInOtherBlock, c.clip('D'), nullptr, nullptr));
            picks[3] = c.name(c.slots.followTarget(kFollowPlayRandomInPreviousBlock, c.clip('D'), nullptr, nullptr));
            // This one starts from F and not from D, so that the other blocks are the two with
            // several clips and all five of their clips should appear.
            picks[4] = c.name(c.slots.followTarget(kFollowPlayRandomInOtherBlock, c.clip('F'), nullptr, nullptr));
        });
        inBlock.insert(picks[0]);
        otherInBlock.insert(picks[1]);
        otherBlock.insert(picks[2]);
        previousBlock.insert(picks[3]);
        randomOtherBlock.insert(picks[4]);
    }
    EXPECT_EQ(inBlock, (std::set<char>{'C', 'D', 'E'})) << "the playing clip may come again";
    EXPECT_EQ(otherInBlock, (std::set<char>{'C', 'E'})) << "never the playing clip";
    EXPECT_EQ(otherBlock, (std::set<char>{'A', 'F'})) << "first slots of the other blocks";
    EXPECT_EQ(previousBlock, (std::set<char>{'A', 'B'}));
    EXPECT_EQ(randomOtherBlock, (std::set<char>{'A', 'B', 'C', 'D', 'E'}));
}

// Shows that nothing was drawn by comparing the next raw number of the column's generator with the
// first of a fresh one with the same seed. A single hidden draw would put the two out of step.
TEST(ClipLauncherSlots, SingleCandidatesDrawNothing) {
    constexpr uint32 kSeed = 77;
    Column c("A.B..C", kSeed);
    std::mt19937 reference(kSeed);
    EXPECT_EQ(runRealtime([&] { return c.slots.followTarget(kFollowPlayRandomInBlock, c.clip('B'), nullptr, nullptr); }),
              c.clip('B'));
    EXPECT_EQ(runRealtime([&] { return c.slots.followTarget(kFollowPlayOtherInBlock, c.clip('B'), nullptr, nullptr); }),
              nullptr);
    EXPECT_EQ(c.slots.random()(), reference()) << "a block of one slot draws nothing";

    // With two blocks there is one other block from either side, so the result is fixed: C seen
    // from B, A seen from C. Twenty rounds would add up any stray draw before the generators are
    // compared.
    Column two("AB.C", kSeed);
    std::mt19937 again(kSeed);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(runRealtime([&] { return two.slots.firstSlotInRandomOtherGroup(two.clip('B')); }), two.clip('C'));
        EXPECT_EQ(runRealtime([&] { return two.slots.firstSlotInRandomOtherGroup(two.clip('C')); }), two.clip('A'));
    }
    EXPECT_EQ(two.slots.random()(), again()) << "one other block: nothing drawn";

    // With a single clip among empty slots there is no other clip to return, but a choice among
    // all clips still finds A.
    Column one("..A.", kSeed);
    EXPECT_EQ(runRealtime([&] { return one.slots.randomOtherSlot(one.clip('A')); }), nullptr);
    EXPECT_EQ(runRealtime([&] { return one.slots.randomSlot(); }), one.clip('A'));
}

TEST(ClipLauncherSlots, ManySlotsNeedNoCandidateStorage) {
    // Two blocks of 13 clips a hundred empty slots apart, from the last clip of the first block; the choices run
    // with the allocation trap armed and must still be the ones the candidate order and the draw give.
    constexpr uint32 kSeed = 4242;
    // The column has 13 + 100 + 13 = 126 slots. The letters run on across the gap, so a clip's
    // place among all clips is its distance from 'A'.
    Column c("ABCDEFGHIJKLM" + std::string(100, '.') + "NOPQRSTUVWXYZ", kSeed);
    std::array<char, 22> picks{};
    runRealtime([&] {
        // Each code's result lands at the index of its code, and the ascending order is also the
        // order of the draws. The expected string must therefore be built from code 0 upwards,
        // with randomSlot last at index 21.
        for (int32 code = 0; code <= 20; ++code)
            picks[static_cast<size_t>(code)] = c.name(c.slots.followTarget(code, c.clip('M'), c.clip('A'), nullptr));
        picks[21] = c.name(c.slots.randomSlot());
    });
    const std::string chosen(picks.begin(), picks.end());
    std::mt19937 reference(kSeed);
    // The offset is signed and 64 bits wide so that it can count down. A drawn index has to be
    // widened before it is negated: 2 becomes -2 and gives K from 'M', while negating the unsigned
    // value would wrap to 4294967294.
    const auto letter = [](char from, int64 offset) { return static_cast<char>(from + offset); };
    // Codes 0 to 6. The third character is the previous clip passed in, A. The fourth is '-'
    // because an empty slot follows M, and the last three are the clip before M, the first clip
    // and the last one.
    std::string expected = "--A-LAZ";
    expected += letter('A', referenceIndex(reference, 26)); // play random: every clip in list order
    const uint32 other = referenceIndex(reference, 25);     // play other: every clip but M
    // M has offset 12 and is skipped: index 11 still gives L, while index 12 moves up by one and
    // gives N.
    expected += letter('A', other < 12 ? other : other + 1);
    expected += "NAM"; // round robin crosses the gap; first and last in the block
    // Nothing lies to the right of M in its block, so the candidates run from M down to A: index 0
    // gives M, index 12 gives A.
    expected += letter('M', -int64{referenceIndex(reference, 13)}); // M, then leftwards
    expected += letter('L', -int64{referenceIndex(reference, 12)}); // leftwards of M
    expected += "AA"; // round robin in the block wraps; the block before the first gap is the first one
    expected += letter('A', referenceIndex(reference, 13)); // random from A rightwards
    expected += 'N';
    expected += letter('N', referenceIndex(reference, 13));
    expected += 'N'; // the one other block: nothing drawn
    // One draw among 13 clips is enough here, since picking the only other block takes no number.
    expected += letter('N', referenceIndex(reference, 13));
    expected += letter('A', referenceIndex(reference, 26));
    EXPECT_EQ(chosen, expected);
    // The string alone would miss a surplus draw after the last choice; comparing the next raw
    // number catches it.
    EXPECT_EQ(c.slots.random()(), reference()) << "no draw more or less than the choices need";
}

// ---- model side

/// A track's slot column in the model with its node, changed through batches applied on a real-time thread.
struct SlotsWorld {
    SlotsWorld() {
        ensureModules();
        slots = make<MatrixTrackSlots>();
        // Both slots are listed before the node exists, so the node has to pick them up when it is
        // created and not through queued insertions.
        for (int i = 0; i < 2; ++i) {
            SmartPtr<MatrixSlot> slot = make<MatrixSlot>();
            slots->insertSlot(slot.get(), i);
        }
        node = static_cast<MatrixTrackSlotsNode*>(slots->getOrCreateNode());
    }
    // The model column goes first and a tick follows before any node is deleted, so the model no
    // longer refers to nodes that disappear. The clips' nodes come last, after the slot nodes that
    // point at them. Clips held by a test are declared after the world and so are released before
    // this runs.
    ~SlotsWorld() {
        slots = nullptr;
        world.tick();
        delete node;
        for (EngineObjectNode* clip : clipNodes)
            delete clip;
    }
    /// The slot objects' nodes, in list order.
    std::vector<EngineObjectNode*> modelOrder() const {
        std::vector<EngineObjectNode*> nodes;
        for (int32 i = 0; i < slots->getSlotsCount(); ++i)
            nodes.push_back(slots->getSlot(i)->getNode());
        return nodes;
    }
    // Gives the same pointer type as modelOrder(), so one comparison of the two vectors checks
    // count, identity and order together.
    std::vector<EngineObjectNode*> nodeOrder() const {
        std::vector<EngineObjectNode*> nodes;
        for (int64 i = 0; i < node->slots().size(); ++i)
            nodes.push_back(node->slots().at(i));
        return nodes;
    }
    // Creates the clip's node at once and records it for the destructor. A test that takes its
    // clips from here must not delete their nodes itself.
    SmartPtr<InstrumentNoteClipEvent> clip() {
        SmartPtr<InstrumentNoteClipEvent> clip = make<InstrumentNoteClipEvent>();
        clipNodes.push_back(clip->getOrCreateNode());
        return clip;
    }
    // Running a block applies the queued operations to the nodes, and the tick then lets the model
    // side take in what came back. Checks on nodes belong after this call.
    void apply() {
        world.runBlocks(1);
        world.tick();
    }

    TestWorld world;
    SmartPtr<MatrixTrackSlots> slots;
    MatrixTrackSlotsNode* node = nullptr;
    std::vector<EngineObjectNode*> clipNodes;
};

TEST(ClipLauncherSlots, InsertAndRemoveKeepTheNodeListInModelOrder) {
    SlotsWorld w;
    EXPECT_EQ(w.nodeOrder(), w.modelOrder()) << "initialize took the slots there were";
    for (EngineObjectNode* slot : w.nodeOrder())
        EXPECT_EQ(slot->getParent(), w.node);

    // All six insertions at index 1 travel in one batch, and each pushes the earlier ones back.
    // The new slots end up in reverse order between the two old ones, which gives 2 + 6 = 8 slots.
    w.world.change([&] {
        for (int i = 0; i < 6; ++i) {
            SmartPtr<MatrixSlot> slot = make<MatrixSlot>();
            w.slots->insertSlot(slot.get(), 1);
        }
    });
    w.apply();
    // Stops the test on a wrong count, since the removal below takes slot 3 for granted.
    ASSERT_EQ(w.node->slots().size(), 8);
    EXPECT_EQ(w.nodeOrder(), w.modelOrder()) << "inserting at 1 moves the later slots back";

    w.world.change([&] { w.slots->removeSlot(w.slots->getSlot(3), 3, true); });
    w.apply();
    EXPECT_EQ(w.node->slots().size(), 7);
    EXPECT_EQ(w.nodeOrder(), w.modelOrder()) << "removing closes the gap";
}

TEST(ClipLauncherSlots, ASlotTakenOutWithoutBeingDeletedStaysWithTheNodeManagerUntilListedAgain) {
    SlotsWorld w;
    // This reference keeps the slot object alive after it leaves the list, which is what separates
    // this case from an ordinary removal.
    SmartPtr<MatrixSlot> slot = w.slots->getSlot(1);
    EngineObjectNode* node = slot->getNode();
    w.world.change([&] { w.slots->removeSlot(slot.get(), 1, false); });
    w.apply();
    EXPECT_TRUE(w.world.keepsRemovedNode(node)) << "no list holds it while its object lives on";
    // It goes back in at 0 and not at its old place 1, so the final comparison also covers the
    // changed order.
    w.world.change([&] { w.slots->insertSlot(slot.get(), 0); });
    w.apply();
    EXPECT_FALSE(w.world.keepsRemovedNode(node)) << "its list owns it again";
    EXPECT_EQ(w.nodeOrder(), w.modelOrder());
}

TEST(ClipLauncherSlots, TheSlotsClipReachesItsNodeAndClearingItSplitsABlock) {
    SlotsWorld w;
    // The temporary pointer is gone once the call ends, so from then on it is the list that keeps
    // the new slot alive.
    w.world.change([&] { w.slots->insertSlot(make<MatrixSlot>().get(), 2); });
    w.apply();
    SmartPtr<InstrumentNoteClipEvent> a = w.clip();
    SmartPtr<InstrumentNoteClipEvent> b = w.clip();
    SmartPtr<InstrumentNoteClipEvent> c = w.clip();
    w.world.change([&] {
        w.slots->getSlot(0)->setClip(a.get());
        w.slots->getSlot(1)->setClip(b.get());
        w.slots->getSlot(2)->setClip(c.get());
    });
    w.apply();
    // Attached once and never again: the counts below change from 1 block to 2 because the queries
    // follow the node's current contents.
    LauncherSlots queries(1);
    queries.setSlots(w.node);
    EXPECT_EQ(queries.clipAt(1), b->getNode());
    EXPECT_EQ(queries.blockCount(), 1);

    w.world.change([&] { w.slots->getSlot(1)->setClip(nullptr); });
    w.apply();
    EXPECT_EQ(queries.clipAt(1), nullptr);
    EXPECT_EQ(queries.blockCount(), 2) << "the emptied slot splits the block";

    // The same clip again changes nothing in the model and still reaches the node.
    w.world.change([&] { w.slots->getSlot(0)->setClip(a.get()); });
    w.apply();
    EXPECT_EQ(queries.clipAt(0), a->getNode());
    // Empties the two slots still filled, so that no slot refers to a clip when the world is torn
    // down.
    w.world.change([&] {
        w.slots->getSlot(0)->setClip(nullptr);
        w.slots->getSlot(2)->setClip(nullptr);
    });
    w.apply();
}

TEST(ClipLauncherSlots, ASlotStartsAsItsDefinitionsSayAndMovingItsClipOutEmptiesItsNode) {
    SlotsWorld w;
    MatrixSlot* slot = w.slots->getSlot(0);
    const auto* definition = slot->getClassDefinition();
    // The qualified call runs the base class setter directly and bypasses an override in
    // MatrixSlot. Both flags are moved away from their defaults so that the reset below has
    // something to undo.
    slot->MatrixSlotBase::setHasStopButton(false);
    slot->MatrixSlotBase::setIsRecordingQueued(true);
    // The element type is spelled out as the common base so that the four definitions can share
    // one loop.
    for (const solvane::core::PropertyDefinition* member :
         std::initializer_list<const solvane::core::PropertyDefinition*>{
             definition->getClipDefinition(), definition->getIsPreviewingClipDeletionDefinition(),
             definition->getIsRecordingQueuedDefinition(), definition->getHasStopButtonDefinition()})
        member->resetToDefault(slot);
    EXPECT_EQ(slot->getClip(), nullptr);
    EXPECT_TRUE(slot->getHasStopButton());
    EXPECT_FALSE(slot->getIsRecordingQueued());
    EXPECT_FALSE(slot->getIsPreviewingClipDeletion());

    SmartPtr<InstrumentNoteClipEvent> clip = w.clip();
    w.world.change([&] { slot->setClip(clip.get()); });
    w.apply();
    auto* node = static_cast<MatrixSlotNode*>(slot->getNode());
    // Makes sure the clip arrived first; otherwise the null checks below would also pass on a node
    // that never had any content.
    ASSERT_EQ(node->content(), clip->getNode());
    // Moving the clip out empties the cell and its node; moving out of an empty cell changes nothing.
    for (int pass = 0; pass < 2; ++pass) {
        w.world.change([&] { definition->getClipDefinition()->moveValue(slot); });
        w.apply();
        EXPECT_EQ(slot->getClip(), nullptr) << pass;
        EXPECT_EQ(node->content(), nullptr) << pass;
    }
}

TEST(ClipLauncherSlots, ASlotBuiltWithAClipStartsWithItsNode) {
    SlotsWorld w;
    SmartPtr<InstrumentNoteClipEvent> clip = w.clip();
    SmartPtr<MatrixSlot> slot = make<MatrixSlot>();
    // Stores the clip before the slot is listed and without MatrixSlot's own setter, so the node
    // has to get its content when it is set up and not from a queued clip change.
    slot->MatrixSlotBase::setClip(clip.get());
    w.world.change([&] { w.slots->insertSlot(slot.get(), 0); });
    w.apply();
    EXPECT_EQ(w.node->slots().at(0)->content(), clip->getNode());
    w.world.change([&] { slot->setClip(nullptr); });
    w.apply();
}

TEST(ClipLauncherSlots, ClearingTheSlotsEmptiesTheNodeList) {
    SlotsWorld w;
    ASSERT_EQ(w.node->slots().size(), 2);
    // Slots that outlive the clear (held elsewhere) must not stay listed.
    std::vector<SmartPtr<MatrixSlot>> kept{w.slots->getSlot(0), w.slots->getSlot(1)};
    // One call takes out both slots, while the references in `kept` stop the objects from being
    // deleted along with it.
    w.world.change([&] { w.slots->clearSlots(); });
    w.apply();
    EXPECT_EQ(w.node->slots().size(), 0);
    for (const SmartPtr<MatrixSlot>& slot : kept) {
        EXPECT_EQ(slot->getNode()->getParent(), nullptr);
        EXPECT_TRUE(w.world.keepsRemovedNode(slot->getNode())) << "the node manager keeps it while it lives on";
    }
    // Drops the held references as part of a change, so that apply() carries their release through
    // to the nodes as well.
    w.world.change([&] { kept.clear(); });
    w.apply();
    LauncherSlots queries(1);
    queries.setSlots(w.node);
    EXPECT_EQ(runRealtime([&] { return queries.firstSlot(); }), nullptr);

    // The list grows again after a clear without the audio thread allocating.
    w.world.change([&] {
        for (int i = 0; i < 5; ++i)
            w.slots->insertSlot(make<MatrixSlot>().get(), i);
    });
    w.apply();
    EXPECT_EQ(w.nodeOrder(), w.modelOrder());
}

TEST(ClipLauncherSlots, TheTrackNodeHoldsItsSlotColumnAndAnswersFromIt) {
    SlotsWorld w;
    SmartPtr<InstrumentNoteClipEvent> clip = w.clip();
    // The base setter changes only the model, and the slot's node already exists. The node's
    // content is therefore set by hand on the following line to keep the two in agreement.
    w.slots->getSlot(1)->MatrixSlotBase::setClip(clip.get());
    static_cast<MatrixSlotNode*>(w.slots->getSlot(1)->getNode())
        ->setContent(static_cast<ClipEventNode*>(clip->getNode()));
    SmartPtr<Track> track = make<Track>();
    storeMember(track->getMatrixSlotsRelationship(), w.slots.get());
    auto* trackNode = static_cast<TrackNode*>(track->getOrCreateNode());
    EXPECT_EQ(trackNode->slotsNode(), w.node);
    EXPECT_EQ(w.node->getParent(), trackNode);
    LauncherSlots& slots = trackNode->launcherSlots();
    EXPECT_EQ(slots.slotCount(), 2);
    auto* clipNode = static_cast<ClipEventNode*>(clip->getNode());
    // Round robin starts at index 1, passes the end, skips the empty slot 0 and arrives at the
    // same clip again.
    EXPECT_EQ(runRealtime([&] { return slots.followTarget(kFollowRoundRobin, clipNode, nullptr, nullptr); }), clipNode)
        << "the only clip follows itself";
    // The track node owns the column's node from now on.
    EXPECT_TRUE(trackNode->forgetChild(w.node));
    // Letting go of the column must also detach the queries, which would otherwise keep reading a
    // node the track no longer holds. It also leaves the column's node to the SlotsWorld
    // destructor, which deletes it; a track node still owning it would delete it a second time.
    EXPECT_EQ(trackNode->slotsNode(), nullptr);
    EXPECT_EQ(trackNode->launcherSlots().slotCount(), 0);
    w.slots->getSlot(1)->MatrixSlotBase::setClip(nullptr);
    track = nullptr;
    delete trackNode;
}

struct StartingModeCase {
    const char* mName;
    bool mArrangementActive;
    bool mActiveClip;
    int32 mMode;
};

TEST(ClipLauncherSlots, ATrackStartsWithItsActiveLauncherClipOnceTheSlotsHaveBuiltItsNode) {
    // The first row also has an active clip, which shows that an active arrangement takes
    // precedence over it.
    const StartingModeCase cases[] = {
        {"the arrangement", true, true, TrackSequencerProcessor::kArrangement},
        {"the active clip", false, true, TrackSequencerProcessor::kLauncherClip},
        {"nothing", false, false, TrackSequencerProcessor::kStopped},
    };
    for (const StartingModeCase& c : cases) {
        SCOPED_TRACE(c.mName);
        ensureModules();
        TestWorld world;
        // No node exists yet for the slots or the clip: the track's node builds them.
        SmartPtr<InstrumentNoteClipEvent> clip = make<InstrumentNoteClipEvent>();
        SmartPtr<MatrixTrackSlots> slots = make<MatrixTrackSlots>();
        SmartPtr<MatrixSlot> slot = make<MatrixSlot>();
        // Everything up to the track is set on model objects alone, so the right starting mode
        // depends on the track's node building the slots and the clip first and only then looking
        // up the active clip.
        slot->MatrixSlotBase::setClip(clip.get());
        slots->insertSlot(slot.get(), 0);
        SmartPtr<Track> track = make<Track>();
        track->ChannelBase::setActive(true);
        track->TrackBase::setIsArrangementActive(c.mArrangementActive);
        if (c.mActiveClip)
            track->TrackBase::setActiveMatrixClip(clip.get());
        storeMember(track->getMatrixSlotsRelationship(), slots.get());
        std::unique_ptr<TrackNode> node(static_cast<TrackNode*>(track->getOrCreateNode()));
        // Holds in all three cases, as the slot contains the clip even when the track does not
        // name it as active. The pointer is used and deleted further down, so the test must stop
        // here if it is null.
        ASSERT_NE(clip->getNode(), nullptr);
        auto* clipNode = static_cast<ClipEventNode*>(clip->getNode());
        TrackSequencerProcessor& launcher = node->sequencers().trackSequencer();
        EXPECT_EQ(launcher.mode(), c.mMode);
        EXPECT_EQ(launcher.currentClip(), c.mMode == TrackSequencerProcessor::kLauncherClip ? clipNode : nullptr);

        // The first playing block starts what the track starts with.
        world.mContext.setFrames(64);
        // The transport has to be moving, since the start command is expected from the first block
        // that plays.
        world.mContext.mAdvancing = true;
        runRealtime([&] { node->sequencers().process(world.mContext, nullptr); });
        const engine::EventBufferBase* commands =
            static_cast<engine::EventOutport*>(launcher.getOutport(0))->buffer();
        std::vector<std::pair<int32, engine::EngineObjectNode*>> seen;
        for (uint32 i = 0; i < commands->count(); ++i) {
            engine::ClipEvent e;
            // Copies the raw slot into a real ClipEvent before its fields are read, so no
            // assumption about the slot's alignment is needed.
            std::memcpy(&e, commands->slot(i), sizeof(e));
            seen.emplace_back(e.mKind, e.mNode);
        }
        using Seen = std::vector<std::pair<int32, engine::EngineObjectNode*>>;
        if (c.mMode == TrackSequencerProcessor::kLauncherClip) {
            // Comparing the whole list also rules out a second command or one for another clip.
            EXPECT_EQ(seen, (Seen{{engine::ClipEvent::kStart, clipNode}}));
        } else if (c.mMode == TrackSequencerProcessor::kArrangement) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].first, engine::ClipEvent::kStartArrangement);
        } else {
            EXPECT_TRUE(seen.empty());
        }
        world.tick(); // the messages of the block reach the track first
        // The model's references to the clip go first, then the track's node, and the clip's node
        // last. The slots do not delete the nodes of the clips they hold, so the test has to.
        track->TrackBase::setActiveMatrixClip(nullptr);
        slot->MatrixSlotBase::setClip(nullptr);
        node.reset();
        delete clipNode;
        track = nullptr;
        world.tick();
    }
}

// Objects created by module and class name must be the engine's own subclasses. A plain generated
// base object would turn the dynamic_cast into a null pointer.
TEST(ClipLauncherSlots, TheModelAllocatesOurEngineClasses) {
    ensureModules();
    SmartPtr<solvane::core::ModelObject> slot = allocate("vantel_core", "matrix_slot");
    EXPECT_NE(dynamic_cast<MatrixSlot*>(slot.get()), nullptr);
    SmartPtr<solvane::core::ModelObject> column = allocate("vantel_core", "matrix_track_slots");
    EXPECT_NE(dynamic_cast<MatrixTrackSlots*>(column.get()), nullptr);
}

} // namespace
} // namespace vnl::core::test

namespace vnl::core::test {
namespace {

TEST(ClipLauncherSlotsDeathTest, AChildListOtherThanTheSlotsIsAnIllegalState) {
    // In this style gtest starts the test program again for each death check instead of only
    // forking, which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, so the nodes built in it never exist in this one. The
    // check passes only if that process dies and its error output contains the text.
    EXPECT_DEATH(
        {
            MatrixTrackSlotsNode column(nullptr);
            MatrixSlotNode slot(nullptr);
            column.addChild(1, &slot, 0);
        },
        "Unknown child type");
    // The notification about changed children has to reject an unknown list just as adding a child
    // does, here with a different list number.
    EXPECT_DEATH(
        {
            MatrixTrackSlotsNode column(nullptr);
            column.childrenChanged(2);
        },
        "Unknown child type");
}

} // namespace
} // namespace vnl::core::test
