// The arpeggiator atom: its node driven block by block on a real-time thread (allocation trap armed) with a held
// chord and parameter inputs the test writes. The note ons, their keys, velocities and lengths and the step-index
// output are compared with hand-written tables; the port kinds, the rate and step-count bounds and the model hook
// are checked directly.

#include "engine/core/core/Arguments.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/midi/ArpeggiatorAtom.h"
#include "engine/slave/model/midi/NoteEventStream.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace vnl::common_atoms::test {
namespace {

using engine::kOneBeat;
using engine::test::runRealtime;
using vnl::core::BeatTime;
using vnl::core::MidiTransportFrames;
using N = ArpeggiatorAtomNode;
using base::core::int64;

constexpr int32 kFrames = 128;
/// Free-running clock: 1/1024 beat per frame, so at the default 4 steps per beat a step is 256 frames.
constexpr BeatTime kIncrement = kOneBeat / 1024;
// One step is two blocks of kFrames, which is why the tests write their block counts as 2 * steps.
constexpr int64 kStepFrames = 256;

// One event the node wrote. The frame counts from the start of the world, not of the block; the
// value is the velocity when the type is a note on.
struct Played {
    int64 frame;
    int32 type;
    int32 key;
    float value;
};

/// An arpeggiator atom node with a note input and parameter sources the test sets.
struct AtomWorld {
    engine::EventOutport notes{engine::kNoteEventCode, 64};
    N node{nullptr};
    // Ports are made on first use, so an input the test never sets stays unconnected and the node
    // works with its default. They are held by pointer because the node is given their address,
    // which must not change as the map grows.
    std::map<int32, std::unique_ptr<engine::AudioOutport>> signals;
    std::map<int32, std::unique_ptr<engine::DiscreteParameterOutport>> events;
    int64 frame = 0;
    std::vector<Played> played;
    std::vector<int32> steps;

    AtomWorld() { node.connectInput(N::kNotesInput, &notes); }

    // Writes only the first sample of the buffer. Nothing clears it between blocks, so a value
    // stays in force until the next call for the same input.
    void setSignal(int32 input, float value) {
        auto& port = signals[input];
        if (!port) {
            port = std::make_unique<engine::AudioOutport>(1, kFrames);
            node.connectInput(static_cast<uint32>(input), port.get());
        }
        port->buffer()->samples()[0] = value;
    }
    void setInt(int32 input, int32 value) {
        auto& port = eventPort(input, engine::kIntParameterCode);
        // Cleared first so that the port holds a single event, the latest value. blocks() leaves
        // it there, and the node meets the same event again in each following block.
        port.clear();
        port.pushEvent(engine::IntEvent{0, value});
    }
    void setBool(int32 input, bool value) {
        auto& port = eventPort(input, engine::kBoolParameterCode);
        port.clear();
        port.pushEvent(engine::BoolEvent{0, value});
    }
    // The code matters only on the first call for an input; later calls return the port already
    // made, whatever code they pass.
    engine::DiscreteParameterOutport& eventPort(int32 input, int32 code) {
        auto& port = events[input];
        if (!port) {
            port = std::make_unique<engine::DiscreteParameterOutport>(code, 4);
            node.connectInput(static_cast<uint32>(input), port.get());
        }
        return *port;
    }
    // Places the note on at the start of the next block. It is seen by that one block, but the key
    // stays held afterwards because no note off follows.
    void press(int32 key, float velocity = 0.8F) {
        notes.pushEvent(vnl::core::midi::noteEvent(0, 0, key, engine::NOTE_ON, velocity));
    }
    // Runs the node block by block and turns its output into absolute frames. Set inputs and press
    // keys before calling; the note input is emptied after each block, otherwise the same presses
    // would arrive again.
    void blocks(int count) {
        for (int b = 0; b < count; ++b) {
            MidiTransportFrames frames;
            frames.mFrames = kFrames;
            // The transport is stopped, so the steps are driven by the stopped increment alone.
            frames.mPlaying = false;
            frames.mStoppedIncrement = kIncrement;
            // Only the node's own call runs on the real-time thread. The bookkeeping below grows
            // vectors and would set off the allocation trap.
            runRealtime([&] { node.playFrames(frames); });
            const vnl::core::midi::NoteEventsView out(node.getOutport(0));
            for (uint32 i = 0; i < out.count(); ++i) {
                // Event times are in 1/256 of a frame, so a time of 768 is frame 3 of the block.
                played.push_back({frame + out[i].getTime() / 256, out[i].getEventType(), out[i].getStoredKey(),
                                  out[i].getValue()});
            }
            const engine::EventBufferBase* stepBuffer = node.stepOutport().buffer();
            // The step output must carry exactly one event per block, even when no step begins, so
            // that a reader always finds a current index.
            EXPECT_EQ(stepBuffer->count(), 1U);
            engine::IntEvent step{};
            // The slot is raw bytes, so the event is copied out instead of being read through a
            // cast pointer.
            std::memcpy(&step, stepBuffer->lastSlot(), sizeof(step));
            steps.push_back(step.mValue);
            notes.clear();
            frame += kFrames;
        }
    }
    std::vector<Played> ons() const {
        std::vector<Played> result;
        for (const Played& p : played) {
            if (p.type == engine::NOTE_ON)
                result.push_back(p);
        }
        return result;
    }
    /// The length in frames of each note, from its note on to the next note off of its key.
    std::vector<int64> lengths() const {
        // A note still sounding at the end adds no entry, so positions match those of ons() only
        // up to the first such note. A note on at 256 with its key's note off at 512 gives 256.
        std::vector<int64> result;
        for (size_t i = 0; i < played.size(); ++i) {
            if (played[i].type != engine::NOTE_ON)
                continue;
            // The search starts after the note on, so a note off left from an earlier note of the
            // same key is not taken for this one's end.
            for (size_t j = i + 1; j < played.size(); ++j) {
                if (played[j].type == engine::NOTE_OFF && played[j].key == played[i].key) {
                    result.push_back(played[j].frame - played[i].frame);
                    break;
                }
            }
        }
        return result;
    }
};

TEST(ArpeggiatorAtom, PortsHaveTheirKindsAndUnknownIndexesAreNoPorts) {
    N node(nullptr);
    // The indexes sit where the kind changes or the range ends: 40 is audio and 41 an integer, 56
    // an integer and 57 a boolean, 63 is still a port while 64 and -1 are not.
    const std::pair<int32, int32> kinds[] = {
        {0, engine::kNoteEventCode},       {1, engine::kBoolParameterCode},  {2, engine::kBoolParameterCode},
        {3, engine::kMonoAudioCode},       {4, engine::kIntParameterCode},   {6, engine::kIntParameterCode},
        {8, engine::kMonoAudioCode},       {9, engine::kMonoAudioCode},      {24, engine::kMonoAudioCode},
        {25, engine::kMonoAudioCode},      {40, engine::kMonoAudioCode},     {41, engine::kIntParameterCode},
        {56, engine::kIntParameterCode},   {57, engine::kBoolParameterCode}, {59, engine::kBoolParameterCode},
        {60, engine::kMonoAudioCode},      {61, engine::kBoolParameterCode}, {62, engine::kBoolParameterCode},
        {63, engine::kIntParameterCode},   {64, N::kNoPortCode},             {-1, N::kNoPortCode},
    };
    for (const auto& [index, code] : kinds)
        EXPECT_EQ(node.inportLayoutCode(index), code) << index;
    EXPECT_EQ(node.outportLayoutCode(1), engine::kIntEventCode);
    EXPECT_EQ(node.outportLayoutCode(0), engine::kNoteEventCode);
    EXPECT_EQ(node.outportLayoutCode(2), engine::kNoteEventCode);
    // Index 2 falls back to the note output; only index 1 reaches the step-index output.
    EXPECT_EQ(node.getOutport(0), node.getOutport(2));
    EXPECT_NE(node.getOutport(0), node.getOutport(1));
    EXPECT_FALSE(node.connectInput(64, nullptr));
    // Built with one step of a quarter beat and a step-index buffer already holding 0.
    EXPECT_EQ(node.stepIndex(), -1);
    EXPECT_EQ(node.stepCount(), 1);
    EXPECT_EQ(node.stepLengthInBeats(), 0.25);
    // The buffer is filled before the first block runs, so something reading it early finds an
    // event even though stepIndex() is still -1.
    ASSERT_EQ(node.stepOutport().buffer()->count(), 1U);
}

TEST(ArpeggiatorAtom, TheNoteInputNeverPassesThroughAndTheStepIndexCountsSteps) {
    AtomWorld world;
    world.setInt(N::kModeInput, 1); // up
    world.setInt(N::kStepCountInput, 3);
    // One block without keys starts the clock, which puts the following presses at frame 128,
    // between two grid lines.
    world.blocks(1);
    EXPECT_EQ(world.steps.back(), -1); // before the first step
    // The end of the chain is the node's own buffer: the note input is not forwarded even while
    // nothing is being played.
    EXPECT_EQ(world.node.getOutport(0)->chainEndBuffer(), world.node.ownOutport().buffer());
    world.press(60);
    world.press(64);
    // Thirteen blocks cover frames 128 to 1791. Steps fall at 256, 512 and so on to 1536, which
    // makes six; the next, at 1792, is just outside.
    world.blocks(1 + 2 * 6);
    const std::vector<Played> ons = world.ons();
    ASSERT_EQ(ons.size(), 6U);
    // Two held keys against three steps: the chord position and the step index advance together
    // but wrap separately, so the second 60 plays on step 2 and not on step 0.
    const int32 keys[] = {60, 64, 60, 64, 60, 64};
    for (size_t i = 0; i < ons.size(); ++i) {
        EXPECT_EQ(ons[i].key, keys[i]) << i;
        // Pressed 1/8 beat in: the first step waits for the next grid line.
        EXPECT_EQ(ons[i].frame, static_cast<int64>(i + 1) * kStepFrames) << i;
    }
    // Two blocks per step: the index each block ends with cycles through the three steps.
    const std::vector<int32> expected = {-1, -1, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2};
    EXPECT_EQ(world.steps, expected);
}

TEST(ArpeggiatorAtom, StepsTransposeAndScaleVelocity) {
    struct Case {
        bool transpose;
        std::vector<int32> keys;
    };
    // With transposition on, the keys are 60, 60 + 12 = 72, 60 + 127 held at 127, and then step 0
    // again. With it off, the key stays 60 while the step velocities still apply.
    const Case cases[] = {{true, {60, 72, 127, 60}}, {false, {60, 60, 60, 60}}};
    for (const Case& c : cases) {
        AtomWorld world;
        world.setInt(N::kModeInput, 1);
        world.setInt(N::kStepCountInput, 3);
        world.setInt(N::kFirstStepTransposeInput + 1, 12);
        world.setInt(N::kFirstStepTransposeInput + 2, 200); // capped at 127 semitones, then at key 127
        world.setBool(N::kTransposeInput, c.transpose);
        world.setSignal(N::kVelocityAmountInput, 0.5F);
        world.setSignal(N::kFirstStepVelocityInput + 1, 0.5F);
        world.setSignal(N::kFirstStepVelocityInput + 2, 3.0F); // clamped to 1
        world.press(60, 0.8F);
        // Eight blocks are 1024 frames, room for four steps only if the first sounds at frame 0: a
        // key pressed on a grid line does not wait for the next one.
        world.blocks(2 * 4);
        const std::vector<Played> ons = world.ons();
        ASSERT_EQ(ons.size(), 4U) << c.transpose;
        // Key velocity times amount times step velocity: 0.8 * 0.5 * 1 = 0.4, then 0.8 * 0.5 * 0.5
        // = 0.2, then 0.4 again from the clamped step. The first step's velocity is not set and
        // counts as 1.
        const float velocities[] = {0.4F, 0.2F, 0.4F, 0.4F};
        for (size_t i = 0; i < ons.size(); ++i) {
            EXPECT_EQ(ons[i].key, c.keys[i]) << c.transpose << " " << i;
            EXPECT_FLOAT_EQ(ons[i].value, velocities[i]) << i;
        }
    }
}

TEST(ArpeggiatorAtom, StepGateTimesGateAmountWithAndWithoutOverlap) {
    struct Case {
        bool overlap;
        int64 length;
    };
    // The gate asks for 3 * 1 = 3 steps. Without overlap a note is cut to one step, 256 frames;
    // with overlap it keeps all 768.
    const Case cases[] = {{false, kStepFrames}, {true, 3 * kStepFrames}};
    for (const Case& c : cases) {
        AtomWorld world;
        world.setInt(N::kModeInput, 1);
        world.setSignal(N::kGateAmountInput, 1.0F);
        // Setting the first step is enough, because the step count is left at its default of one
        // and each step uses this gate.
        world.setSignal(N::kFirstStepGateInput, 3.0F);
        world.setBool(N::kOverlapInput, c.overlap);
        // Three keys keep a given key from coming round again within the three-step length; with
        // fewer, a key would be struck again while its previous note still sounds.
        world.press(60);
        world.press(64);
        world.press(67);
        world.blocks(2 * 8);
        const std::vector<int64> lengths = world.lengths();
        ASSERT_GE(lengths.size(), 2U) << c.overlap;
        EXPECT_EQ(lengths[0], c.length) << c.overlap;
        EXPECT_EQ(lengths[1], c.length) << c.overlap;
    }
}

TEST(ArpeggiatorAtom, RateAndStepCountAreClamped) {
    struct Case {
        float rate;
        double stepLength;
    };
    // The rate counts steps per beat, so the length is 1 / rate, kept between 0.01 and 1000 beats.
    // Zero and negative rates give the longest step, which avoids a division by zero; 250 would
    // give 0.004 and is held at 0.01.
    const Case cases[] = {{0.0F, 1000.0}, {-3.0F, 1000.0}, {250.0F, 0.01}, {100.0F, 0.01}, {2.0F, 0.5}};
    for (const Case& c : cases) {
        AtomWorld world;
        world.setSignal(N::kRateInput, c.rate);
        world.blocks(1);
        EXPECT_DOUBLE_EQ(world.node.stepLengthInBeats(), c.stepLength) << c.rate;
    }
    // The count is kept between 1 and 16: zero or less becomes one step, 40 becomes 16.
    const std::pair<int32, int32> counts[] = {{0, 1}, {-5, 1}, {7, 7}, {40, 16}};
    for (const auto& [input, count] : counts) {
        AtomWorld world;
        world.setInt(N::kStepCountInput, input);
        world.blocks(1);
        EXPECT_EQ(world.node.stepCount(), count) << input;
    }
}

TEST(ArpeggiatorAtom, ModeAndOctavesComeFromTheirInputs) {
    AtomWorld world;
    world.setInt(N::kModeInput, 2); // down
    // Here 2 is the total number of octaves: 60 and 64 plus the same keys at 72 and 76. The octave
    // setting of NoteSourceArpeggiatorSettings instead counts added octaves, where 1 gives this
    // range.
    world.setInt(N::kOctavesInput, 2);
    world.press(60);
    world.press(64);
    // Four steps play the four-note pattern exactly once, so the second half begins at the top
    // again.
    world.blocks(2 * 4);
    world.setInt(N::kModeInput, 99); // no such mode: "down" stays
    world.blocks(2 * 4);
    std::vector<int32> keys;
    for (const Played& p : world.ons())
        keys.push_back(p.key);
    const std::vector<int32> expected = {76, 72, 64, 60, 76, 72, 64, 60};
    EXPECT_EQ(keys, expected);
}

TEST(ArpeggiatorAtom, AlignmentDelayAndReleaseArguments) {
    N node(nullptr);
    engine::Arguments* delay = engine::Arguments::ofInt(12);
    node.setArguments(N::kAlignmentDelayKey, delay);
    // The record is deleted right after the call, so the node has to have read the value by the
    // time setArguments returns.
    delete delay;
    node.setArguments(N::kAlignmentDelayKey, nullptr); // no record: ignored
    AtomWorld world;
    world.setInt(N::kModeInput, 1);
    world.press(60);
    world.blocks(2);
    // Makes sure the arpeggiator is running; otherwise the checks after the release would hold
    // without the release doing anything.
    ASSERT_FALSE(world.ons().empty());
    engine::Arguments release;
    world.node.setArguments(N::kReleaseKey, &release);
    world.blocks(1);
    EXPECT_EQ(world.node.heldCount(), 0);
    // Releasing also takes the step index back to its value before the first step.
    EXPECT_EQ(world.steps.back(), -1);
}

// Covers the atom without an engine behind it: setters must work before a node exists, and the
// node it creates belongs to the caller.
TEST(ArpeggiatorAtom, TheAtomBuildsItsNodeAndStoresTheDelayWithoutOne) {
    base::core::SmartPtr<solvane::core::ModelObject> object =
        vnl::core::test::allocateSchemaObject("vantel_common_atoms", "arpeggiator_atom");
    auto* atom = dynamic_cast<ArpeggiatorAtom*>(object.get());
    ASSERT_NE(atom, nullptr);
    atom->setTransportTimeAlignmentDelay(7); // no node: only the model changes
    EXPECT_EQ(atom->getTransportTimeAlignmentDelay(), 7);
    std::unique_ptr<vnl::core::EngineObjectNode> node(atom->createNode());
    auto* arpeggiator = dynamic_cast<N*>(node.get());
    ASSERT_NE(arpeggiator, nullptr);
    // The node is enabled as built, without any argument having been sent to it.
    EXPECT_TRUE(arpeggiator->enabled());
}

} // namespace
} // namespace vnl::common_atoms::test
