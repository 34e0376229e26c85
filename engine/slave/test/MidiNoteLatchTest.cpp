// The note latch in its three modes and the pitch-bend input, block by block on a real-time thread (allocation
// trap armed), checked on the events and samples they write.

#include "engine/core/core/Arguments.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/port/PortLayout.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/midi/NoteEventStream.h"
#include "engine/slave/model/midi/NoteLatchComponentNode.h"
#include "engine/slave/model/midi/PitchBendInputAtom.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::test::runRealtime;

// An output event reduced to what the tests compare, with its time turned back into a frame.
struct Note {
    int32 frame;
    int32 type;
    int32 key;
};

// Drives one latch node block by block. The input is declared before the node, so it outlives the
// node that is connected to it.
struct LatchWorld {
    engine::EventOutport input{engine::kNoteEventCode, 64};
    NoteLatchComponentNode node;
    std::vector<Note> out;

    explicit LatchWorld(int32 mode, bool mono = false)
        : node(nullptr, NoteLatchSettings{true, mode, 64, mono}, nullptr) {
        node.connectInput(0, &input);
    }
    // Event times run at 256 units per frame, so frame 3 is stored as 768, and block() divides by
    // 256 to get it back.
    void on(int32 key, int32 frame, float velocity = 0.8F) {
        input.pushEvent(midi::noteEvent(frame * 256, 0, key, engine::NOTE_ON, velocity));
    }
    void off(int32 key, int32 frame) { input.pushEvent(midi::noteEvent(frame * 256, 0, key, engine::NOTE_OFF, 0.0F)); }
    void block(bool playing = false) {
        // Only the node runs under the real-time guard; collecting the output grows a vector and
        // so must stay outside.
        runRealtime([&] { node.processBlock(playing); });
        out.clear();
        const midi::NoteEventsView view(node.getOutport(0));
        for (uint32 i = 0; i < view.count(); ++i)
            out.push_back({view[i].getTime() / 256, view[i].getEventType(), view[i].getStoredKey()});
        // Without this the next block would see the same notes again, and a toggle would flip
        // back.
        input.clear();
    }
};

// Order counts too: a note off must come before the note on that replaces it, even at the same
// frame.
bool same(const std::vector<Note>& a, const std::vector<Note>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].frame != b[i].frame || a[i].type != b[i].type || a[i].key != b[i].key)
            return false;
    }
    return true;
}

constexpr int32 kOn = engine::NOTE_ON;
constexpr int32 kOff = engine::NOTE_OFF;

// All three keys are up after the first block, yet the chord stays latched. Key 62 therefore
// starts a new chord, and the old one ends at frame 5 ahead of it. No note off follows for 62, so
// it still counts as held when 65 arrives.
TEST(NoteLatch, ChordModeReplacesTheChordUnlessTheAnchorIsHeld) {
    LatchWorld world(NoteLatchComponentNode::kChord);
    world.on(60, 0);
    world.on(64, 1);
    world.on(67, 2);
    world.off(60, 10);
    world.off(64, 11);
    world.off(67, 12);
    world.block();
    EXPECT_TRUE(same(world.out, {{0, kOn, 60}, {1, kOn, 64}, {2, kOn, 67}})) << "note offs are held back";
    EXPECT_EQ(world.node.latchedCount(), 3);
    EXPECT_EQ(world.node.publishedCount(), 3);
    world.on(62, 5);
    world.block();
    EXPECT_TRUE(same(world.out, {{5, kOff, 60}, {5, kOff, 64}, {5, kOff, 67}, {5, kOn, 62}}));
    // Holding the anchor (62), a new key joins the chord.
    world.on(65, 7);
    world.block();
    EXPECT_TRUE(same(world.out, {{7, kOn, 65}}));
    EXPECT_EQ(world.node.latchedCount(), 2);
}

// Key 60 is still held when 64 arrives, which would normally extend the chord; mono replaces it
// instead.
TEST(NoteLatch, ChordModeWithMonoKeepsOneNote) {
    LatchWorld world(NoteLatchComponentNode::kChord, true);
    world.on(60, 0);
    world.on(64, 3);
    world.block();
    EXPECT_TRUE(same(world.out, {{0, kOn, 60}, {3, kOff, 60}, {3, kOn, 64}}));
    EXPECT_EQ(world.node.latchedCount(), 1);
}

TEST(NoteLatch, ToggleAndVelocityModes) {
    LatchWorld toggle(NoteLatchComponentNode::kToggle);
    toggle.on(60, 0);
    toggle.off(60, 4);
    toggle.block();
    EXPECT_TRUE(same(toggle.out, {{0, kOn, 60}}));
    // A second press of a latched key releases it. No note off comes before the third press, so
    // the note on alone flips the state.
    toggle.on(60, 2);
    toggle.block();
    EXPECT_TRUE(same(toggle.out, {{2, kOff, 60}}));
    toggle.on(60, 3);
    toggle.block();
    EXPECT_TRUE(same(toggle.out, {{3, kOn, 60}}));

    LatchWorld velocity(NoteLatchComponentNode::kVelocity);
    velocity.on(60, 0, 0.51F); // 64.77 on the 0-127 scale: latches
    velocity.on(62, 1, 0.5F);  // 63.5: releases, and 62 is not latched
    velocity.block();
    EXPECT_TRUE(same(velocity.out, {{0, kOn, 60}}));
    velocity.on(60, 4, 0.5F);
    velocity.block();
    EXPECT_TRUE(same(velocity.out, {{4, kOff, 60}}));
}

// It is the change from playing to stopped that releases; the toggle test runs stopped throughout
// and keeps its notes.
TEST(NoteLatch, StopReleaseRequestAndDisablingReleaseEverything) {
    LatchWorld world(NoteLatchComponentNode::kToggle);
    world.on(60, 0);
    world.block(true);
    world.block(false);
    EXPECT_TRUE(same(world.out, {{0, kOff, 60}})) << "a transport stop releases at the start of the block";

    world.on(61, 0);
    world.block();
    // The request is acted on in the next block, at frame 0.
    world.node.setArguments(NoteLatchComponentNode::kReleaseKey, nullptr);
    world.block();
    EXPECT_TRUE(same(world.out, {{0, kOff, 61}}));

    world.on(62, 0);
    world.block();
    std::unique_ptr<engine::Arguments> disable(engine::Arguments::ofBool(false));
    world.node.setArguments(NoteLatchComponentNode::kEnabledKey, disable.get());
    world.on(63, 9);
    world.block();
    EXPECT_TRUE(same(world.out, {{0, kOff, 62}, {9, kOn, 63}})) << "released, the input copied";
    // Key 63 was copied straight through, so it is not counted as a note the latch has published.
    EXPECT_EQ(world.node.publishedCount(), 0);
    world.on(64, 1);
    world.block();
    EXPECT_TRUE(same(world.out, {{1, kOn, 64}})) << "then the input passes through";
}

// 40 presses in one block fill the latch with keys 0 to 31; the other 8 get neither a slot nor a
// note on.
TEST(NoteLatch, AThirtyThirdNoteIsDropped) {
    LatchWorld world(NoteLatchComponentNode::kToggle);
    for (int32 key = 0; key < 40; ++key)
        world.on(key, 0);
    world.block();
    EXPECT_EQ(world.node.latchedCount(), NoteLatchComponentNode::kMaxNotes);
    EXPECT_EQ(world.out.size(), 32u);
}

// ---- pitch bend

TEST(PitchBendInput, MapsBendToItsRange) {
    struct Case {
        int32 data1;
        int32 data2;
        double range;
        double expected;
    };
    for (const Case& c : {Case{0x00, 0x40, 2.0, 0.0}, Case{0x7F, 0x7F, 2.0, 2.0 * 8191.0 / 8192.0},
                          Case{0x00, 0x00, 2.0, -2.0}, Case{0x00, 0x00, 12.0, -12.0}})
        EXPECT_DOUBLE_EQ(common_atoms::PitchBendInputProcessor::bendValue(c.data1, c.data2, c.range), c.expected);
}

TEST(PitchBendInput, TheOutputGlidesToTheBendOfTheFirstChannelAndHoldsIt) {
    engine::ProcessorConstructionRecord record(0, nullptr, engine::PortLayout({engine::kMidiEventCode}),
                                               engine::PortLayout({0}));
    common_atoms::PitchBendInputProcessor bend(record, 2.0F);
    engine::EventOutport input(engine::kMidiEventCode, 16);
    bend.connectInput(0, &input);
    engine::ProcessContext context;
    context.setFrames(128);
    context.setSampleRate(48000.0);
    auto& out = *static_cast<engine::AudioOutport*>(bend.getOutport(0))->buffer();

    engine::test::invokeRealtime(bend.getProcessCallback(), context);
    EXPECT_TRUE(out.isConstantValue(0.0F));
    // A bend on the second channel does nothing; one on the first moves the output towards -2.
    input.pushEvent(engine::MidiEvent{0, 0xE1});
    engine::test::invokeRealtime(bend.getProcessCallback(), context);
    EXPECT_TRUE(out.isConstantValue(0.0F));
    input.clear();
    input.pushEvent(engine::MidiEvent{0, 0xE0});
    engine::test::invokeRealtime(bend.getProcessCallback(), context);
    input.clear();
    EXPECT_LT(out.sample(127, 0), 0.0F);
    // 400 blocks of 128 frames are about 1.07 seconds at 48 kHz. The input is empty by now, so the
    // bend must be remembered, and the glide has to land on -2 exactly rather than only approach
    // it.
    for (int b = 0; b < 400; ++b)
        engine::test::invokeRealtime(bend.getProcessCallback(), context);
    EXPECT_TRUE(out.isConstantValue(-2.0F));
}

} // namespace
} // namespace vnl::core::test
