// The pitch atoms: diatonic transposition (in and out of the scale, folding, negative roots and degrees), the
// fractional note shift with its pitch expression, the pitch-class mapping directions, the vibrato triangle, and
// the panel-only node.

#include "engine/core/core/Arguments.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/notes/PitchAtoms.h"
#include "engine/slave/model/notes/PitchProcessors.h"
#include "engine/slave/test/DynamicsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace vnl::common_atoms {
namespace {

using engine::NoteEvent;
using engine::test::Signal;
using namespace vnl::common_atoms::test;

constexpr int32 kMajor[7] = {2, 2, 1, 2, 2, 2, 1};

std::vector<NoteEvent> notesOut(engine::Processor& processor) {
    const auto* buffer = static_cast<engine::EventOutport*>(processor.getOutport(0))->buffer();
    std::vector<NoteEvent> result(buffer->count());
    for (uint32 i = 0; i < buffer->count(); ++i) {
        std::memcpy(&result[i], buffer->slot(i), sizeof(NoteEvent));
    }
    return result;
}

NoteEvent on(int32 key, int32 frame = 0, int32 channel = 0) {
    return NoteEvent(frame * 256, channel, key, engine::NOTE_ON, 0.8f, 0);
}
NoteEvent off(int32 key, int32 frame = 0, int32 channel = 0) {
    return NoteEvent(frame * 256, channel, key, engine::NOTE_OFF, 0.5f, 0);
}

TEST(NotePitchAtomsTest, DiatonicTranspositionTable) {
    struct Case {
        int32 key;
        int32 root;
        int32 mode;
        int64 degrees;
        int32 expected;
    };
    const Case cases[] = {
        {64, 0, 0, 1, 65},   // E up a degree: F
        {64, 0, 0, -1, 62},  // E down a degree: D
        {60, 0, 0, 7, 72},   // an octave of degrees
        {60, 0, 0, -8, 47},  // an octave and a degree down
        {61, 0, 2, 0, 62},   // C sharp snaps to D
        {61, 0, 2, 1, 64},   // ... then moves a degree
        {61, 0, 1, 3, 61},   // passed unchanged
        {61, 0, 0, 1, -1},   // dropped
        {61, 0, 7, 1, -1},   // an unknown mode drops
        {127, 0, 0, 2, 119}, // 131 folds to 119
        {0, 0, 0, -2, 9},    // -3 folds to 9
        {62, -12, 0, 1, 64}, // a negative root is taken modulo 12
    };
    for (const Case& c : cases) {
        EXPECT_EQ(diatonicTranspose(c.key, c.root, kMajor, c.mode, c.degrees), c.expected)
            << c.key << " root " << c.root << " mode " << c.mode << " by " << c.degrees;
    }
    // Huge transpositions cost nothing extra and fall outside the keys: dropped.
    EXPECT_EQ(diatonicTranspose(64, 0, kMajor, 0, 2000000000), -1);
    EXPECT_EQ(diatonicTranspose(64, 0, kMajor, 0, -2000000000), -1);
    // A key in the scale whose degree the search does not find (a step sum passes it) has degree -1: the steps
    // below and above it are taken modulo 7 from the top of the scale, never before the table.
    const int32 wide[7] = {13, 2, 2, 2, 2, 3, 1};
    EXPECT_EQ(diatonicTranspose(1, 0, wide, 0, -1), 10); // 1 - 3 = -2, folded up
    EXPECT_EQ(diatonicTranspose(1, 0, wide, 0, 1), 2);   // 1 + the last step
}

TEST(NotePitchAtomsTest, DiatonicProcessorKeepsTheMappingForNoteOffs) {
    DiatonicNoteTransposeAtomProcessor processor(
        record({engine::kNoteEventCode, engine::kIntEventCode, 0, 0, 0, 0, 0, 0, 0, engine::kIntEventCode,
                engine::kIntEventCode},
               {engine::kNoteEventCode}));
    EventSource<NoteEvent> notes(engine::kNoteEventCode);
    EventSource<engine::IntEvent> root(engine::kIntEventCode);
    EventSource<engine::IntEvent> mode(engine::kIntEventCode);
    EventSource<engine::IntEvent> degrees(engine::kIntEventCode);
    std::vector<std::unique_ptr<Signal>> steps;
    processor.connectInput(0, &notes.mPort);
    processor.connectInput(1, &root.mPort);
    for (int32 i = 0; i < 7; ++i) {
        steps.push_back(std::make_unique<Signal>(1));
        steps.back()->setConstant(static_cast<float>(kMajor[i]));
        processor.connectInput(2 + i, steps.back()->port());
    }
    processor.connectInput(9, &mode.mPort);
    processor.connectInput(10, &degrees.mPort);
    root.set({engine::IntEvent{0, 0}});
    mode.set({engine::IntEvent{0, 2}});
    degrees.set({engine::IntEvent{0, 2}});
    notes.set({on(64), on(61, 1)});
    auto block = context();
    run(processor, block);
    auto out = notesOut(processor);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].getKey(), 67); // E + two degrees: G
    EXPECT_EQ(out[1].getKey(), 65); // C sharp snapped to D + two degrees: F
    degrees.set({engine::IntEvent{0, 0}});
    notes.set({off(64), off(61, 2)});
    run(processor, block);
    out = notesOut(processor);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].getKey(), 67);
    EXPECT_EQ(out[1].getKey(), 65);
}

struct PitchRig {
    PitchRig() : mProcessor(record({engine::kNoteEventCode, 0}, {engine::kNoteEventCode})) {
        mProcessor.connectInput(0, &mNotes.mPort);
        mProcessor.connectInput(1, mShift.port());
    }
    std::vector<NoteEvent> run(std::initializer_list<NoteEvent> events) {
        mNotes.set(events);
        test::run(mProcessor, mBlock);
        return notesOut(mProcessor);
    }
    NotePitchAtomProcessor mProcessor;
    EventSource<NoteEvent> mNotes{engine::kNoteEventCode};
    Signal mShift{1};
    engine::ProcessContext mBlock = context();
};

TEST(NotePitchAtomsTest, NotePitchMovesTheKeyAndSendsTheRemainder) {
    struct Case {
        float shift;
        int32 key;
        int32 outKey;
        float expression; ///< 0: none sent
    };
    for (const Case& c : {Case{2.3f, 60, 62, 0.3f}, Case{2.5f, 60, 63, -0.5f}, Case{10.0f, 120, 118, 0.0f},
                          Case{-10.0f, 3, 5, 0.0f}, Case{0.0f, 60, 60, 0.0f}}) {
        PitchRig rig;
        rig.mShift.setConstant(c.shift);
        const auto out = rig.run({on(c.key, 4)});
        ASSERT_EQ(out.size(), c.expression != 0.0f ? 2u : 1u) << c.shift;
        EXPECT_EQ(out[0].getEventType(), engine::NOTE_ON);
        EXPECT_EQ(out[0].getKey(), c.outKey) << c.shift;
        if (c.expression != 0.0f) {
            EXPECT_EQ(out[1].getEventType(), engine::TRANSPOSE);
            EXPECT_EQ(out[1].getTime(), 4 * 256);
            EXPECT_EQ(out[1].getKey(), c.outKey);
            EXPECT_NEAR(out[1].getValue(), c.expression, 1e-5f);
        }
        // The note off leaves with the key the note left with.
        const auto ends = rig.run({off(c.key, 1)});
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].getKey(), c.outKey);
    }
}

TEST(NotePitchAtomsTest, NotePitchRetunesHeldNotesWhenTheShiftChanges) {
    PitchRig rig;
    rig.mShift.setConstant(2.0f);
    rig.run({on(60)});
    rig.mShift.setConstant(2.5f);
    auto out = rig.run({});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].getEventType(), engine::TRANSPOSE);
    EXPECT_EQ(out[0].getKey(), 62);
    EXPECT_NEAR(out[0].getValue(), 0.5f, 1e-6f);
    // An upstream tuning of the note adds to the remainder, now and at the next change.
    out = rig.run({NoteEvent(0, 0, 60, engine::TRANSPOSE, 0.25f, 0)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].getValue(), 0.75f, 1e-6f);
    rig.mShift.setConstant(3.0f);
    out = rig.run({});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].getValue(), 1.25f, 1e-6f);
    // A change of 0.01 or less sends nothing.
    rig.mShift.setConstant(3.005f);
    EXPECT_TRUE(rig.run({}).empty());
}

TEST(NotePitchAtomsTest, PitchClassMappingDirections) {
    PitchClassMappingAtomProcessor processor(record(
        {engine::kNoteEventCode, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13}, {engine::kNoteEventCode}));
    EventSource<engine::IntEvent> root(engine::kIntEventCode);
    EventSource<engine::IntEvent> direction(engine::kIntEventCode);
    std::vector<std::unique_ptr<EventSource<engine::IntEvent>>> targets;
    processor.connectInput(1, &root.mPort);
    processor.connectInput(2, &direction.mPort);
    for (int32 i = 0; i < 12; ++i) {
        targets.push_back(std::make_unique<EventSource<engine::IntEvent>>(engine::kIntEventCode));
        targets.back()->set({engine::IntEvent{0, i}});
        processor.connectInput(3 + i, &targets.back()->mPort);
    }
    targets[0]->set({engine::IntEvent{0, 7}}); // C to G
    targets[6]->set({engine::IntEvent{0, 0}}); // F sharp to C
    targets[11]->set({engine::IntEvent{0, 1}}); // B to C sharp
    root.set({engine::IntEvent{0, 0}});
    struct Case {
        int32 direction;
        int32 key;
        int32 expected;
    };
    const Case cases[] = {
        {0, 60, 55}, {0, 66, 72}, {0, 71, 73}, {1, 60, 67}, {2, 60, 55}, {1, 66, 72}, {2, 66, 60},
        {0, 62, 62}, {1, 126, 120}, {0, 0, 7},
    };
    auto block = context();
    for (const Case& c : cases) {
        direction.set({engine::IntEvent{0, c.direction}});
        run(processor, block);
        EXPECT_EQ(processor.mapKey(c.key), c.expected) << "direction " << c.direction << " key " << c.key;
    }
    // Root 2: the classes are counted from D; a root given as a large or negative word uses its low byte.
    root.set({engine::IntEvent{0, 0x102}});
    direction.set({engine::IntEvent{0, 1}});
    run(processor, block);
    EXPECT_EQ(processor.mapKey(62), 69);
    root.set({engine::IntEvent{0, -1}});
    run(processor, block);
    EXPECT_GE(processor.mapKey(60), 0);
    EXPECT_LE(processor.mapKey(60), 127);
}

TEST(NotePitchAtomsTest, VibratoTriangleAndGlideBack) {
    VibratoDelaytimeModulationAtomProcessor vibrato(record({0, 0}, {0}));
    Signal rate(1);
    Signal depth(1);
    vibrato.connectInput(0, rate.port());
    vibrato.connectInput(1, depth.port());
    rate.setConstant(5.0f);
    depth.setConstant(1.0f);
    auto block = context(kFrames, 1000.0);
    const float slope = std::exp2(1.0f / 24.0f) - std::exp2(-1.0f / 24.0f);
    const double amplitude = std::min(0.5 / 5.0 * slope, 0.05);
    float lowest = 0.0f;
    float highest = 0.0f;
    for (int32 b = 0; b < 4; ++b) {
        run(vibrato, block);
        for (int32 f = 0; f < kFrames; ++f) {
            lowest = std::min(lowest, out(vibrato).sample(f, 0));
            highest = std::max(highest, out(vibrato).sample(f, 0));
        }
    }
    EXPECT_NEAR(highest, amplitude / 2.0, slope / 1000.0 * 1.01);
    EXPECT_NEAR(lowest, -amplitude / 2.0, slope / 1000.0 * 1.01);
    // Depth 0: the offset glides back to 0 and stays there, then the output is constant.
    depth.setConstant(0.0f);
    for (int32 b = 0; b < 200 && !out(vibrato).isConstant(); ++b) {
        run(vibrato, block);
    }
    EXPECT_TRUE(out(vibrato).isConstantZero());
    // Rate 0 with a depth: the maximum range, which the atom's key sets.
    std::unique_ptr<engine::Arguments> range(engine::Arguments::ofDouble(0.002));
    vibrato.setArguments(VibratoDelaytimeModulationAtomProcessor::kTimeRangeKey, range.get());
    EXPECT_EQ(vibrato.maximumRange(), 0.002);
    rate.setConstant(0.0f);
    depth.setConstant(12.0f);
    highest = 0.0f;
    for (int32 b = 0; b < 8; ++b) {
        run(vibrato, block);
        for (int32 f = 0; f < kFrames; ++f) {
            highest = std::max(highest, out(vibrato).sample(f, 0));
        }
    }
    EXPECT_NEAR(highest, 0.001, 0.0007);
}

TEST(NotePitchAtomsTest, PanelOnlyNodeHasNoPortsAndNoProcessing) {
    PanelOnlyComponentDummyNode node(nullptr);
    EXPECT_EQ(node.inportLayoutCode(0), 30);
    EXPECT_EQ(node.outportLayoutCode(5), 30);
    EXPECT_EQ(node.getOutport(0), nullptr);
    EXPECT_FALSE(node.connectInput(0, nullptr));
    EXPECT_TRUE(node.getProcessCallback().isEmpty());
}

} // namespace
} // namespace vnl::common_atoms
