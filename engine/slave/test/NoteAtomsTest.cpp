// The note generator, the note range filter and the note trigger: notes from gates, ranges from inputs, triggers
// from note ons only.

#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/notes/NoteProcessors.h"
#include "engine/slave/test/DynamicsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vnl::common_atoms {
namespace {

using engine::NoteEvent;
using engine::test::Signal;
using namespace vnl::common_atoms::test;

// Drives three note processors one block at a time and checks the events they write to output 0. A
// test connects event sources or a signal to the inputs, sets their events, calls run and then
// reads the output, for notes as copies in a vector that is empty when nothing was written. The
// processors live on between blocks, so a later block shows what was remembered from an earlier
// one, such as the key that is sounding.
std::vector<NoteEvent> notesOut(engine::Processor& processor) {
    const auto* buffer = static_cast<engine::EventOutport*>(processor.getOutport(0))->buffer();
    std::vector<NoteEvent> result(buffer->count());
    for (uint32 i = 0; i < buffer->count(); ++i) {
        std::memcpy(&result[i], buffer->slot(i), sizeof(NoteEvent));
    }
    return result;
}

TEST(NoteAtomsTest, GeneratorMakesOneNotePerOpenGate) {
    NoteGeneratorAtomProcessor generator(
        record({engine::kBoolParameterCode, engine::kIntParameterCode, 0}, {engine::kNoteEventCode}));
    EventSource<engine::BoolEvent> gate(engine::kBoolParameterCode);
    EventSource<engine::IntEvent> key(engine::kIntParameterCode);
    Signal velocity(1);
    generator.connectInput(0, &gate.mPort);
    generator.connectInput(1, &key.mPort);
    generator.connectInput(2, velocity.port());
    velocity.setConstant(0.7f);
    key.set({engine::IntEvent{0, 60 + 128}}); // masked to 7 bits
    auto block = context();
    // The false at time 0 finds no sounding key, so it makes no note off. The true at 256 opens
    // the gate, and the true at 512 finds it open already, which leaves exactly one note.
    gate.set({engine::BoolEvent{0, false}, engine::BoolEvent{256, true}, engine::BoolEvent{512, true}});
    run(generator, block);
    auto notes = notesOut(generator);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].getEventType(), engine::NOTE_ON);
    EXPECT_EQ(notes[0].getTime(), 256);
    // 60 + 128 is 188, and 188 & 127 gives 60 again.
    EXPECT_EQ(notes[0].getKey(), 60);
    EXPECT_FLOAT_EQ(notes[0].getValue(), 0.7f);
    EXPECT_EQ(notes[0].getMarker(), 1);
    // A changed key waits for the next note on: the note off names the playing key.
    key.set({engine::IntEvent{0, 64}});
    // The first false closes the gate; the second finds nothing left to end and must not give
    // another note off.
    gate.set({engine::BoolEvent{1024, false}, engine::BoolEvent{2048, false}});
    run(generator, block);
    notes = notesOut(generator);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].getEventType(), engine::NOTE_OFF);
    EXPECT_EQ(notes[0].getKey(), 60);
    EXPECT_EQ(notes[0].getChannel(), 0);
    // The note off has its own fixed value of 0.5, although the velocity input still holds 0.7.
    EXPECT_FLOAT_EQ(notes[0].getValue(), 0.5f);
    EXPECT_EQ(generator.playingKey(), -1);
}

TEST(NoteAtomsTest, RangeFilterTakesItsBoundsFromItsInputs) {
    NoteRangeFilterAtomProcessor filter(
        record({engine::kNoteEventCode, 13, 13, 13, 13}, {engine::kNoteEventCode}));
    EventSource<NoteEvent> notes(engine::kNoteEventCode);
    EventSource<engine::IntEvent> bounds[4] = {EventSource<engine::IntEvent>(13), EventSource<engine::IntEvent>(13),
                                               EventSource<engine::IntEvent>(13), EventSource<engine::IntEvent>(13)};
    filter.connectInput(0, &notes.mPort);
    for (uint32 i = 0; i < 4; ++i) {
        // Inputs 1 to 4 take low key, high key, low velocity and high velocity, in the order of
        // the fields of Case.
        filter.connectInput(1 + i, &bounds[i].mPort);
    }
    struct Case {
        int32 lowKey, highKey, lowVelocity, highVelocity;
        std::vector<int32> passed;
    };
    // Both ends of a range are included, so 60..60 passes key 60, while a low key above the high
    // key passes nothing. On a scale to 127 the values 0.2, 0.3 and 0.9 are about 25, 38 and 114,
    // so with a lowest velocity of 64 just key 62 gets through.
    const Case cases[] = {
        {60, 60, 0, 127, {60}},
        {61, 60, 0, 127, {}},
        {0, 127, 64, 127, {62}},
        {0, 127, 0, 127, {59, 60, 62}},
    };
    auto block = context();
    for (const Case& c : cases) {
        bounds[0].set({engine::IntEvent{0, c.lowKey}});
        bounds[1].set({engine::IntEvent{0, c.highKey}});
        bounds[2].set({engine::IntEvent{0, c.lowVelocity}});
        bounds[3].set({engine::IntEvent{0, c.highVelocity}});
        notes.set({NoteEvent(0, 0, 59, engine::NOTE_ON, 0.2f, 0), NoteEvent(0, 0, 60, engine::NOTE_ON, 0.3f, 0),
                   NoteEvent(0, 0, 62, engine::NOTE_ON, 0.9f, 0)});
        run(filter, block);
        std::vector<int32> keys;
        for (const NoteEvent& event : notesOut(filter)) {
            keys.push_back(event.getKey());
        }
        EXPECT_EQ(keys, c.passed) << c.lowKey << ".." << c.highKey;
        // End every note: only those that passed leave.
        notes.set({NoteEvent(0, 0, 59, engine::NOTE_OFF, 0.0f, 0), NoteEvent(0, 0, 60, engine::NOTE_OFF, 0.0f, 0),
                   NoteEvent(0, 0, 62, engine::NOTE_OFF, 0.0f, 0)});
        run(filter, block);
        // The note offs carry the value 0, below the bound of 64 in the third case, and still one
        // of them leaves. A note off therefore has to follow what happened to its note on, not the
        // velocity range. Ending the notes here also lets the next case start with none held, as
        // one filter serves all cases.
        EXPECT_EQ(notesOut(filter).size(), c.passed.size());
    }
}

TEST(NoteAtomsTest, TriggerFollowsNoteOnsOnly) {
    NoteTriggerAtomProcessor trigger(record({}, {}));
    // The record lists no ports, yet the processor has one input and one output, which the code
    // below relies on.
    EXPECT_EQ(trigger.inportCount(), 1u);
    EXPECT_EQ(trigger.outportCount(), 1u);
    EventSource<NoteEvent> notes(engine::kNoteEventCode);
    trigger.connectInput(0, &notes.mPort);
    // The wrapped message 0x403C90 holds the bytes 0x90, 60 and 64, a MIDI note on, but inside a
    // wrapped event it must not trigger. The last note on is on another channel and does trigger.
    notes.set({NoteEvent(256, 0, 60, engine::NOTE_ON, 0.5f, 0), NoteEvent(512, 0, 60, engine::NOTE_OFF, 0.5f, 0),
               NoteEvent(600, 0, 60, engine::TRANSPOSE, 1.0f, 0), NoteEvent::wrappedMidi(700, 0x403C90),
               NoteEvent(900, 1, 62, engine::NOTE_ON, 0.5f, 0)});
    auto block = context();
    run(trigger, block);
    const auto* buffer = static_cast<engine::EventOutport*>(trigger.getOutport(0))->buffer();
    ASSERT_EQ(buffer->count(), 2u);
    EXPECT_EQ(buffer->timeAt(0), 256);
    EXPECT_EQ(buffer->timeAt(1), 900);
}

} // namespace
} // namespace vnl::common_atoms
