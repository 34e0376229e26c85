// The arpeggiator node driven block by block on a real-time thread (allocation trap armed) with a held chord: the
// keys and frames of its note ons are compared with hand-written tables per mode, and the release, enabling and
// bounds rules are checked on the events it writes.

#include "engine/core/core/Arguments.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/midi/ArpeggiatorComponentNode.h"
#include "engine/slave/model/midi/NoteEventStream.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::kOneBeat;
using engine::NoteEvent;
using engine::test::runRealtime;

constexpr int32 kFrames = 128;
/// Free-running clock: 1/1024 beat per frame, so a sixteenth (0.25 beat) is 256 frames, two blocks.
constexpr BeatTime kIncrement = kOneBeat / 1024;
constexpr int64 kStepFrames = 256;

// One event the node wrote, with its frame counted from the start of the world, so events of
// different blocks can be compared directly.
struct Played {
    int64 frame;
    int32 type;
    int32 key;
};

/// An arpeggiator with a note input the test fills, on a stopped (free-running) or playing time line.
struct ArpWorld {
    engine::EventOutport input{engine::kNoteEventCode, 64};
    NoteSourceArpeggiatorComponentNode node;
    int64 frame = 0;
    // The tests switch this between calls of blocks(); the node sees a start or stop at the next
    // block.
    bool playing = false;
    BeatTime position = 0;
    std::vector<Played> played;

    explicit ArpWorld(NoteSourceArpeggiatorSettings settings) : node(nullptr, settings) {
        node.connectInput(0, &input);
    }
    // Only the enabling, mode and octaves are set. The rate keeps its default of a quarter beat,
    // on which the 256-frame step grid of these tests depends.
    static NoteSourceArpeggiatorSettings enabled(int32 mode, int32 octaves = 0) {
        NoteSourceArpeggiatorSettings settings;
        settings.mEnabled = true;
        settings.mMode = mode;
        settings.mOctaves = octaves;
        return settings;
    }
    // The frame is relative to the next block and has to be below kFrames. Times are in 1/256 of a
    // frame, hence the factor: frame 3 becomes time 768.
    void press(int32 key, int32 frameInBlock = 0, float velocity = 0.8F) {
        input.pushEvent(midi::noteEvent(frameInBlock * 256, 0, key, engine::NOTE_ON, velocity));
    }
    void release(int32 key, int32 frameInBlock = 0) {
        input.pushEvent(midi::noteEvent(frameInBlock * 256, 0, key, engine::NOTE_OFF, 0.0F));
    }
    // Runs the node and collects its events in absolute frames. The input is emptied after each
    // block, so presses and releases reach exactly one block.
    void blocks(int count) {
        for (int b = 0; b < count; ++b) {
            MidiTransportFrames frames;
            frames.mFrames = kFrames;
            frames.mPlaying = playing;
            frames.mPosition = position;
            // A stopped transport has no increment of its own; the steps then run on the stopped
            // increment, which is set in both cases.
            frames.mIncrement = playing ? kIncrement : 0;
            frames.mStoppedIncrement = kIncrement;
            runRealtime([&] { node.processFrames(frames); });
            const midi::NoteEventsView out(node.getOutport(0));
            for (uint32 i = 0; i < out.count(); ++i)
                played.push_back({frame + out[i].getTime() / 256, out[i].getEventType(), out[i].getStoredKey()});
            input.clear();
            frame += kFrames;
            // The position moves only while playing, by 128 / 1024 = 1/8 beat per block, so it
            // lines up with the frames the node has just rendered.
            if (playing)
                position += kIncrement * kFrames;
        }
    }
    std::vector<int32> onKeys() const {
        std::vector<int32> keys;
        for (const Played& p : played) {
            if (p.type == engine::NOTE_ON)
                keys.push_back(p.key);
        }
        return keys;
    }
    // Lists the same note ons as onKeys() in the same order, so entry i of both belongs to one
    // note.
    std::vector<int64> onFrames() const {
        std::vector<int64> frames;
        for (const Played& p : played) {
            if (p.type == engine::NOTE_ON)
                frames.push_back(p.frame);
        }
        return frames;
    }
};

TEST(Arpeggiator, EveryModePlaysItsOrderOnTheStepGrid) {
    // The press order differs from the key order so that Flow, which follows the presses, can be
    // told from Up. UpDown plays its end keys once per turn, UpThenDown twice; the Thumb modes
    // return to one end key between the others and the Pinky modes to the opposite one.
    struct Case {
        ArpeggiatorStepOrder mode;
        std::vector<int32> keys;
    };
    // Held 60 64 67 72 (pressed in the order 67 60 72 64), no added octave.
    const Case cases[] = {
        {ArpeggiatorStepOrder::Up, {60, 64, 67, 72, 60, 64}},
        {ArpeggiatorStepOrder::Down, {72, 67, 64, 60, 72, 67}},
        {ArpeggiatorStepOrder::UpDown, {60, 64, 67, 72, 67, 64, 60, 64}},
        {ArpeggiatorStepOrder::UpThenDown, {60, 64, 67, 72, 72, 67, 64, 60, 60}},
        {ArpeggiatorStepOrder::DownUp, {72, 67, 64, 60, 64, 67, 72, 67}},
        {ArpeggiatorStepOrder::DownThenUp, {72, 67, 64, 60, 60, 64, 67, 72, 72}},
        {ArpeggiatorStepOrder::Flow, {67, 60, 72, 64, 67}},
        {ArpeggiatorStepOrder::ConvergeUp, {60, 72, 64, 67, 60}},
        {ArpeggiatorStepOrder::ConvergeDown, {72, 60, 67, 64, 72}},
        {ArpeggiatorStepOrder::DivergeUp, {64, 67, 60, 72, 64}},
        {ArpeggiatorStepOrder::DivergeDown, {67, 64, 72, 60, 67}},
        {ArpeggiatorStepOrder::ThumbUp, {60, 64, 60, 67, 60, 72, 60}},
        {ArpeggiatorStepOrder::ThumbDown, {72, 67, 72, 64, 72, 60, 72}},
        {ArpeggiatorStepOrder::PinkyUp, {60, 72, 64, 72, 67, 72, 60}},
        {ArpeggiatorStepOrder::PinkyDown, {72, 60, 67, 60, 64, 60, 72}},
    };
    for (const Case& c : cases) {
        ArpWorld world(ArpWorld::enabled(static_cast<int32>(c.mode)));
        world.blocks(1); // the mode is taken at the start of a block
        for (int32 key : {67, 60, 72, 64})
            world.press(key);
        // Two blocks per expected key. Six keys take twelve blocks, frames 128 to 1663, holding
        // the steps at 256 to 1536; a seventh at 1792 is outside, so the key lists can be compared
        // whole.
        world.blocks(static_cast<int>(c.keys.size()) * 2);
        EXPECT_EQ(world.onKeys(), c.keys) << static_cast<int32>(c.mode);
        // The first step falls at 256, the grid line after the press at 128, and note i at 256 *
        // (i + 1). The loop checks nothing on an empty list, but the key comparison above already
        // fails then.
        const std::vector<int64> frames = world.onFrames();
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(frames[i], kStepFrames + static_cast<int64>(i) * kStepFrames) << static_cast<int32>(c.mode);
    }
}

TEST(Arpeggiator, OctavesExtendThePatternAndFoldTheTopKeys) {
    struct Case {
        ArpeggiatorStepOrder mode;
        std::vector<int32> held;
        std::vector<int32> keys;
    };
    // One added octave turns 60 64 67 into six notes up to 79. For 120 the added key would be 132,
    // above the highest key 127, so it comes back down an octave and 120 is played again.
    const Case cases[] = {
        {ArpeggiatorStepOrder::Up, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 60}},
        {ArpeggiatorStepOrder::UpDown, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 76, 72, 67, 64, 60}},
        {ArpeggiatorStepOrder::Up, {120}, {120, 120, 120}},
    };
    for (const Case& c : cases) {
        ArpWorld world(ArpWorld::enabled(static_cast<int32>(c.mode), 1));
        world.blocks(1);
        for (int32 key : c.held)
            world.press(key);
        world.blocks(static_cast<int>(c.keys.size()) * 2);
        EXPECT_EQ(world.onKeys(), c.keys);
    }
}

TEST(Arpeggiator, AllPlaysTheChordAndRandomStaysInThePattern) {
    ArpWorld chord(ArpWorld::enabled(static_cast<int32>(ArpeggiatorStepOrder::All)));
    chord.blocks(1);
    for (int32 key : {60, 64, 67})
        chord.press(key);
    // Four blocks from frame 128 contain the steps at 256 and 512, so the full chord sounds twice.
    chord.blocks(4);
    EXPECT_EQ(chord.onKeys(), (std::vector<int32>{60, 64, 67, 60, 64, 67}));

    ArpWorld random(ArpWorld::enabled(static_cast<int32>(ArpeggiatorStepOrder::Random)));
    random.blocks(1);
    for (int32 key : {60, 64, 67})
        random.press(key);
    // Sixty blocks are thirty steps with one note each. The order is not predictable, so only the
    // count and the choice of keys are checked.
    random.blocks(60);
    ASSERT_EQ(random.onKeys().size(), 30u);
    for (int32 key : random.onKeys())
        EXPECT_TRUE(key == 60 || key == 64 || key == 67) << key;
}

TEST(Arpeggiator, GateLengthOverlapAndTermination) {
    // The note starts at 256. A gate of 0.5 ends it at 256 + 128 = 384; 2.0 gives 768 with overlap
    // and is cut to one step, 512, without.
    struct Case {
        double gate;
        bool overlap;
        bool terminate;
        int64 firstOff; // frame of the first note's note off
    };
    // Pressed at frame 128, the first step falls on the grid line at 256 (steps of 256 frames): the note lasts
    // half a step, a whole step (capped), two steps, or until the key's release at 320.
    for (const Case& c : {Case{0.5, true, false, 256 + 128}, Case{2.0, false, false, 256 + 256},
                          Case{2.0, true, false, 256 + 512}, Case{2.0, true, true, 320}}) {
        NoteSourceArpeggiatorSettings settings = ArpWorld::enabled(static_cast<int32>(ArpeggiatorStepOrder::Up));
        settings.mGateLength = c.gate;
        settings.mOverlappingNotes = c.overlap;
        settings.mTerminateNoteImmediately = c.terminate;
        ArpWorld world(settings);
        world.blocks(1);
        world.press(60);
        // The second key takes the step at 512, so 60 is not struck again before 768 and its first
        // note off belongs to its first note.
        world.press(64);
        world.blocks(1);
        // Two blocks have run by now, so frame 64 of the next one is frame 320, inside the note
        // that starts at 256 in that same block.
        if (c.terminate)
            world.release(60, 64);
        world.blocks(8);
        // Stays -1 if the note never ends, which matches none of the expected frames.
        int64 firstOff = -1;
        for (const Played& p : world.played) {
            if (p.type == engine::NOTE_OFF && p.key == 60) {
                firstOff = p.frame;
                break;
            }
        }
        EXPECT_EQ(firstOff, c.firstOff) << c.gate << " " << c.overlap << " " << c.terminate;
    }
}

TEST(Arpeggiator, PlayingTransportAlignsTheFirstNoteToTheGrid) {
    // A sixteenth is 256 frames; a note 1/64 beat (16 frames) after a boundary sounds at once, one 1/16 beat
    // (64 frames) after it waits for the next boundary.
    struct Case {
        int32 pressFrame;
        int64 firstOn;
    };
    for (const Case& c : {Case{16, 16}, Case{64, 256}}) {
        ArpWorld world(ArpWorld::enabled(static_cast<int32>(ArpeggiatorStepOrder::Up)));
        // The transport plays from position 0 without a block beforehand, so the press frame is
        // also the distance from a grid line.
        world.playing = true;
        world.press(60, c.pressFrame);
        // Four blocks reach frame 511, past the grid line at 256 that the late note waits for.
        world.blocks(4);
        ASSERT_FALSE(world.onFrames().empty()) << c.pressFrame;
        EXPECT_EQ(world.onFrames().front(), c.firstOn) << c.pressFrame;
    }
}

TEST(Arpeggiator, StopReleaseRequestAndDisablingReleaseHeldNotes) {
    ArpWorld world(ArpWorld::enabled(static_cast<int32>(ArpeggiatorStepOrder::Up)));
    world.playing = true;
    world.blocks(1);
    world.press(60);
    // The key is pressed at frame 128 and first sounds at 256, so it takes two blocks to have a
    // note running when the transport stops.
    world.blocks(2);
    world.playing = false;
    world.blocks(1);
    EXPECT_EQ(world.node.heldCount(), 0) << "a transport stop releases every held note";

    world.press(62);
    world.blocks(1);
    // Confirms that the key is held while stopped, so the zero after the request comes from the
    // request.
    EXPECT_EQ(world.node.heldCount(), 1);
    // The request runs under the allocation trap as well, and this key needs no argument record:
    // null is accepted and still acts.
    runRealtime([&] { world.node.setArguments(AbstractArpeggiatorComponentNode::kReleaseKey, nullptr); });
    world.blocks(1);
    EXPECT_EQ(world.node.heldCount(), 0) << "request_release_notes";

    world.press(64);
    // Two blocks are enough for a step to fire, which leaves 64 sounding at the moment of
    // disabling.
    world.blocks(2);
    world.played.clear();
    world.node.setEnabled(false);
    // Draining begins with the call itself, before a block has run; the next block then has a note
    // to end.
    EXPECT_TRUE(world.node.draining());
    world.press(70);
    world.blocks(1);
    // The sounding note ends and the input is copied in the draining block, then the input passes through.
    ASSERT_GE(world.played.size(), 2u);
    EXPECT_EQ(world.played[0].type, engine::NOTE_OFF);
    EXPECT_EQ(world.played[0].key, 64);
    EXPECT_EQ(world.played.back().key, 70);
    world.blocks(1);
    EXPECT_FALSE(world.node.draining());
    world.played.clear();
    // A press after draining must come out once and unchanged, with no steps added, which is why
    // exactly one event is expected.
    world.press(71);
    world.blocks(1);
    ASSERT_EQ(world.played.size(), 1u);
    EXPECT_EQ(world.played[0].key, 71) << "passes through";
}

TEST(Arpeggiator, UnheldNoteOffsAndOtherEventsPassThrough) {
    ArpWorld world(ArpWorld::enabled(static_cast<int32>(ArpeggiatorStepOrder::Up)));
    world.blocks(1);
    // Key 50 was never pressed, so its note off is none of the arpeggiator's own and has to keep
    // its time: frame 3 of the second block is frame 131.
    world.release(50, 3);
    // The three MIDI bytes are packed from the lowest up: status 0xB0, then 7, then 100, a control
    // change that has no part in the pattern.
    world.input.pushEvent(NoteEvent::wrappedMidi(5 * 256, 0xB0 | 7 << 8 | 100 << 16));
    world.blocks(1);
    ASSERT_EQ(world.played.size(), 2u);
    EXPECT_EQ(world.played[0].type, engine::NOTE_OFF);
    EXPECT_EQ(world.played[0].frame, kFrames + 3);
    EXPECT_EQ(world.played[1].type, engine::WRAPPED_MIDI_EVENT);
}

TEST(Arpeggiator, BadRatesOctavesAndTooManyNotesAreSafe) {
    // UpDown with three octaves below zero and a rate of 0: the constructor takes both as they
    // are, and the node has to cope with them while running.
    NoteSourceArpeggiatorSettings settings = ArpWorld::enabled(static_cast<int32>(ArpeggiatorStepOrder::UpDown), -3);
    settings.mRate = 0.0;
    ArpWorld world(settings);
    world.blocks(1);
    for (int32 key = 20; key < 60; ++key) // 40 keys: 32 are held
        world.press(key);
    world.blocks(4);
    // Keys past the limit are dropped and the earlier ones stay held, so a fixed-size store is
    // enough on the real-time thread.
    EXPECT_EQ(world.node.heldCount(), AbstractArpeggiatorComponentNode::kMaxHeldNotes);
    // The pattern counts the held keys times the octaves; the way back down in UpDown adds nothing
    // to it.
    EXPECT_EQ(world.node.patternSize(), 32) << "negative octaves count as none";
    EXPECT_TRUE(world.onKeys().empty()) << "a rate of 0 fires no step";

    // The test keeps ownership of the record and frees it at the end of the scope. A negative rate
    // behaves like 0: no step fires, and the held keys remain.
    std::unique_ptr<engine::Arguments> negative(engine::Arguments::ofDouble(-1.0));
    world.node.setArguments(NoteSourceArpeggiatorComponentNode::kRateKey, negative.get());
    world.blocks(4);
    EXPECT_TRUE(world.onKeys().empty());
    // The rate here is a step length in beats, 0.25 being 256 frames, unlike the atom's rate
    // input, which counts steps per beat.
    std::unique_ptr<engine::Arguments> sixteenth(engine::Arguments::ofDouble(0.25));
    world.node.setArguments(NoteSourceArpeggiatorComponentNode::kRateKey, sixteenth.get());
    // No key is pressed again: the notes that sound now are those held since the start, so the bad
    // rates did not lose them or stop the clock for good.
    world.blocks(4);
    EXPECT_FALSE(world.onKeys().empty());
}

} // namespace
} // namespace vnl::core::test
