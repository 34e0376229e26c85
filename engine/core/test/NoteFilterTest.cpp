/*
 * Runs NoteFilterProcessor through its process callback, one block at a time, and checks what
 * leaves output 0. A Harness connects an outport as the filter's input; run() refills it, invokes
 * the callback and copies the output. The filter remembers each note it let through by channel and
 * key until its note-off or an ALL_NOTES_OFF, so results depend on the blocks run before on the
 * same Harness. OctaveUp overrides the note-on hook to show that later events leave with the
 * changed key.
 */
#include "engine/core/processor/NoteFilterProcessor.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

namespace engine {
namespace {

ProcessorPortLayouts noteLayouts() {
    return ProcessorPortLayouts{0, PortLayout{kNoteEventCode}, PortLayout{kNoteEventCode}};
}

NoteEvent note(int32 type, int32 key, float value = 1.0f, int32 channel = 0, EventTime time = 0) {
    return NoteEvent(time, channel, key, type, value, 0);
}

/// A subclass that moves every key up by an octave, as the transposing note atoms do.
class OctaveUp : public NoteFilterProcessor {
public:
    using NoteFilterProcessor::NoteFilterProcessor;

protected:
    // Changes only the key of a copy; channel, value and time stay. The keys sent through it in
    // these tests are below 116, so key + 12 remains a valid key.
    NoteEvent transformNoteOn(const NoteEvent& event) override {
        NoteEvent out = event;
        out.setKey(event.getKey() + 12);
        return out;
    }
};

// Keeps one filter alive over several blocks, so passed notes carry over from one run() to the
// next. A test case that needs an empty filter makes a new Harness.
template <typename Filter = NoteFilterProcessor> class Harness {
public:
    // Both members are initialised before this body runs, although they are declared further down.
    Harness() { filter->connectInput(0, &input); }
    /// Runs one block over `events`; returns what left output 0.
    std::vector<NoteEvent> run(std::initializer_list<NoteEvent> events) {
        // Events left from the block before would otherwise be processed a second time.
        input.clear();
        for (const NoteEvent& event : events) {
            input.pushEvent(event);
        }
        ProcessContext context;
        context.setFrames(32);
        test::invokeRealtime(filter->getProcessCallback(), context);
        std::vector<NoteEvent> out;
        // The cast is unchecked; it holds because noteLayouts() gives output 0 an event port.
        EventBufferBase& buffer = *static_cast<EventOutport*>(filter->getOutport(0))->buffer();
        for (uint32 i = 0; i < buffer.count(); ++i) {
            NoteEvent event;
            // The base buffer hands out untyped slots, which may be wider than an event, so just
            // sizeof(event) bytes are copied.
            std::memcpy(&event, buffer.slot(i), sizeof(event));
            out.push_back(event);
        }
        return out;
    }

    std::unique_ptr<Filter> filter = std::make_unique<Filter>(noteLayouts());
    // More room than the 64 events of the filter's output, so the overflow tests reach the limit
    // there and not here.
    EventOutport input{kNoteEventCode, 512};
};

TEST(NoteFilterTest, RangesDecideWhichNotesPass) {
    struct Case {
        int32 minKey, maxKey, minVelocity, maxVelocity;
        int32 key;
        float velocity;
        bool passes;
    };
    // Both ends of a range are included: 36 and 48 pass, 35 and 49 do not. Velocity is the value
    // times 127, so 0.5 gives 63.5 and counts as 63. A value of -1 counts as 0 and passes the
    // range 0 to 0.
    const Case cases[] = {
        {0, 127, 0, 127, 0, 0.0f, true},   {0, 127, 0, 127, 127, 1.0f, true},  {36, 48, 0, 127, 35, 1.0f, false},
        {36, 48, 0, 127, 36, 1.0f, true},  {36, 48, 0, 127, 48, 1.0f, true},   {36, 48, 0, 127, 49, 1.0f, false},
        {0, 127, 63, 127, 60, 0.5f, true}, {0, 127, 64, 127, 60, 0.5f, false}, // 0.5 is 63, truncated
        {0, 127, 0, 62, 60, 0.5f, false},  {0, 127, 100, 127, 60, 1.5f, true}, // limited to 127
        {0, 127, 0, 0, 60, -1.0f, true},
    };
    for (const Case& c : cases) {
        Harness<> h;
        h.filter->setKeyRange(c.minKey, c.maxKey);
        h.filter->setVelocityRange(c.minVelocity, c.maxVelocity);
        const auto on = h.run({note(NOTE_ON, c.key, c.velocity)});
        // Ranges are tested on the note-on alone. This note-off has velocity 0 and still passes
        // where the minimum is 63 or 100, since its note passed.
        const auto rest = h.run({note(PRESSURE, c.key, 0.3f), note(NOTE_OFF, c.key, 0.0f)});
        const size_t expected = c.passes ? 1u : 0u;
        EXPECT_EQ(on.size(), expected) << c.key << " " << c.velocity;
        // The later events of a note follow its note on.
        EXPECT_EQ(rest.size(), 2 * expected) << c.key << " " << c.velocity;
        // Zero in both cases: a refused note was never remembered, and a passed one was removed by
        // its note-off.
        EXPECT_EQ(h.filter->passedNoteCount(), 0u);
    }
}

TEST(NoteFilterTest, ChannelsKeepNotesApart) {
    Harness<> h;
    h.run({note(NOTE_ON, 60, 1.0f, 0)});
    // A note off of the same key on another channel belongs to no passed note.
    EXPECT_TRUE(h.run({note(NOTE_OFF, 60, 0.0f, 1), note(PRESSURE, 60, 0.5f, 1)}).empty());
    EXPECT_EQ(h.run({note(NOTE_OFF, 60, 0.0f, 0)}).size(), 1u);
}

TEST(NoteFilterTest, RepeatedNotesNeedTheirOwnNoteOffs) {
    Harness<> h;
    EXPECT_EQ(h.run({note(NOTE_ON, 60), note(NOTE_ON, 60)}).size(), 2u);
    // Two entries now exist for key 60. The value goes to the earlier one, which is also the one
    // findPassed() returns; the entry left after the first note-off therefore still has 0.
    h.filter->setPassedNoteValue(60, 4.5);
    ASSERT_EQ(h.filter->passedNoteCount(), 2u);
    ASSERT_NE(h.filter->findPassed(60, 0), nullptr);
    EXPECT_EQ(h.filter->findPassed(60, 0)->value, 4.5);
    EXPECT_EQ(h.run({note(NOTE_OFF, 60)}).size(), 1u);
    // The first note off removed the earlier entry.
    ASSERT_EQ(h.filter->passedNoteCount(), 1u);
    EXPECT_EQ(h.filter->findPassed(60, 0)->value, 0.0);
    EXPECT_EQ(h.run({note(NOTE_OFF, 60)}).size(), 1u);
    EXPECT_TRUE(h.run({note(NOTE_OFF, 60)}).empty());
}

TEST(NoteFilterTest, AllNotesOffAndWrappedMidiAlwaysPass) {
    Harness<> h;
    h.filter->setKeyRange(100, 101);
    // Key 60 lies outside 100 to 101, so the note-on is stopped, while the ALL_NOTES_OFF with the
    // same key is not tested against the range.
    const auto out = h.run({note(NOTE_ON, 60), NoteEvent::wrappedMidi(0, 0x4001B3), note(ALL_NOTES_OFF, 60)});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].getEventType(), WRAPPED_MIDI_EVENT);
    EXPECT_EQ(out[0].getMidiMessage(), 0x4001B3);
    EXPECT_EQ(out[1].getEventType(), ALL_NOTES_OFF);
}

TEST(NoteFilterTest, LaterEventsLeaveWithTheKeyTheirNoteLeftWith) {
    Harness<OctaveUp> h;
    const auto on = h.run({note(NOTE_ON, 60, 1.0f, 2)});
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].getKey(), 72);
    EXPECT_EQ(h.filter->outKeyOf(60), 72);
    EXPECT_EQ(h.filter->keyOffsetOf(60), 12);
    // No passed note has key 61, so it maps to itself with an offset of 0, even though this filter
    // would move it.
    EXPECT_EQ(h.filter->outKeyOf(61), 61);
    EXPECT_EQ(h.filter->keyOffsetOf(61), 0);
    const auto rest = h.run({note(TIMBRE, 60, 2.0f, 2), note(NOTE_OFF, 60, 0.0f, 2)});
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].getKey(), 72);
    EXPECT_EQ(rest[0].getValue(), 2.0f);
    EXPECT_EQ(rest[1].getKey(), 72);
    EXPECT_EQ(rest[1].getChannel(), 2);

    // The range applies to the key as it leaves.
    h.filter->setKeyRange(70, 80);
    // 50 leaves as 62, outside 70 to 80. 60 leaves as 72 and passes, although 60 itself is outside
    // the range.
    EXPECT_TRUE(h.run({note(NOTE_ON, 50)}).empty());
    EXPECT_EQ(h.run({note(NOTE_ON, 60)}).size(), 1u);
}

TEST(NoteFilterTest, DefaultRangesPassEveryNoteUnchanged) {
    Harness<> h;
    const NoteEvent on(512, 5, 64, NOTE_ON, 0.25f, 77);
    const auto out = h.run({on});
    ASSERT_EQ(out.size(), 1u);
    // Compares the whole record, including time, note id and reserved bytes. This works bytewise
    // because the packed struct has no padding with undefined contents.
    EXPECT_EQ(std::memcmp(&out[0], &on, sizeof(on)), 0);
}

TEST(NoteFilterTest, RefusesPortsThatCarryNoNotes) {
    // Either port is enough to be refused: first a MIDI input with a note output, then a note
    // input with a default output layout.
    EXPECT_THROW(NoteFilterProcessor(ProcessorPortLayouts{0, PortLayout{kMidiEventCode}, PortLayout{kNoteEventCode}}),
                 std::invalid_argument);
    EXPECT_THROW(NoteFilterProcessor(ProcessorPortLayouts{0, PortLayout{kNoteEventCode}, PortLayout{}}),
                 std::invalid_argument);
}

TEST(NoteFilterTest, ProcessingAllocatesNothingAndRemembersOnlyTheNotesThatLeft) {
    Harness<> h;
    h.input.clear();
    for (int32 i = 0; i < 200; ++i) {
        // Keys 0 to 127 go to channel 0 and the remaining 72 to channel 1, so no pair of channel
        // and key repeats.
        h.input.pushEvent(note(NOTE_ON, i % 128, 1.0f, i / 128));
    }
    ProcessContext context;
    context.setFrames(32);
    const ProcessCallback callback = h.filter->getProcessCallback();
    test::invokeRealtime(callback, context);
    // The output holds 64 events: only the notes that left are remembered.
    EXPECT_EQ(static_cast<EventOutport*>(h.filter->getOutport(0))->buffer()->count(), EventOutport::kDefaultCapacity);
    // A note-on that found no room must not be remembered, or later events would pass for a note
    // that never left. Of 200 notes 64 are remembered and 136 counted as dropped.
    EXPECT_EQ(h.filter->passedNoteCount(), EventOutport::kDefaultCapacity);
    EXPECT_EQ(h.filter->droppedEvents(), 200u - EventOutport::kDefaultCapacity);

    // With room in the output every note passes: each channel and key keeps its own state, so nothing fills.
    Harness<> wide;
    EventBufferBase& output = *static_cast<EventOutport*>(wide.filter->getOutport(0))->buffer();
    output.reserve(2048);
    // The input has to grow too, since it was made for 512 events. 2048 is 16 channels times 128
    // keys, one note for each pair.
    wide.input.buffer()->reserve(2048);
    wide.input.clear();
    for (int32 i = 0; i < 2048; ++i) {
        wide.input.pushEvent(note(NOTE_ON, i % 128, 1.0f, i / 128));
    }
    const ProcessCallback wideCallback = wide.filter->getProcessCallback();
    test::invokeRealtime(wideCallback, context);
    EXPECT_EQ(output.count(), 2048u);
    EXPECT_EQ(wide.filter->passedNoteCount(), 2048u);
    EXPECT_EQ(wide.filter->droppedEvents(), 0u);
}

TEST(NoteFilterTest, AllNotesOffForgetsEveryNoteSoLaterNotesStillPass) {
    Harness<> h;
    for (int32 chord = 0; chord < 3; ++chord) {
        h.input.clear();
        for (int32 key = 0; key < 50; ++key) {
            // The chords use channels 0, 1 and 0 again. 50 notes fit in the output, so none is
            // dropped.
            h.input.pushEvent(note(NOTE_ON, 40 + key, 1.0f, chord % 2));
        }
        ProcessContext context;
        context.setFrames(32);
        test::invokeRealtime(h.filter->getProcessCallback(), context);
        EXPECT_EQ(h.filter->passedNoteCount(), 50u) << chord;
        // Sent on channel 5, yet it clears the notes of channels 0 and 1: it applies to all
        // channels.
        EXPECT_EQ(h.run({note(ALL_NOTES_OFF, 0, 0.0f, 5)}).size(), 1u);
        EXPECT_EQ(h.filter->passedNoteCount(), 0u) << chord;
    }
    // Notes ended that way have no note off to pass any more; new notes pass.
    EXPECT_TRUE(h.run({note(NOTE_OFF, 40)}).empty());
    EXPECT_EQ(h.run({note(NOTE_ON, 90)}).size(), 1u);
    EXPECT_EQ(h.run({note(NOTE_OFF, 90)}).size(), 1u);
}

TEST(NoteFilterTest, ANoteOffThatFindsTheOutputFullGoesOutNextBlock) {
    Harness<OctaveUp> h;
    h.input.clear();
    for (int32 key = 0; key < 40; ++key) {
        h.input.pushEvent(note(NOTE_ON, key));
    }
    ProcessContext context;
    context.setFrames(32);
    test::invokeRealtime(h.filter->getProcessCallback(), context);
    // 40 note-ons, then 40 note-offs behind 30 wrapped messages: 70 events for an output of 64.
    h.input.clear();
    for (int32 i = 0; i < 30; ++i) {
        h.input.pushEvent(NoteEvent::wrappedMidi(0, 0xB0 | (1 << 8)));
    }
    for (int32 key = 0; key < 40; ++key) {
        // At frame 3, so that a note-off sent late can be told apart by its new time.
        h.input.pushEvent(note(NOTE_OFF, key, 0.0f, 0, 3 * 256));
    }
    test::invokeRealtime(h.filter->getProcessCallback(), context);
    // After the 30 messages there is room for 34 note-offs, keys 0 to 33. Keys 34 to 39 stay
    // remembered, otherwise their notes would sound on with no note-off to follow.
    EXPECT_EQ(h.filter->passedNoteCount(), 6u) << "the 6 note-offs that did not fit keep their notes";
    const auto next = h.run({note(NOTE_ON, 100)});
    // The six waiting note-offs go out ahead of the new block's own events, then the note-on.
    ASSERT_EQ(next.size(), 7u);
    for (int32 i = 0; i < 6; ++i) {
        EXPECT_EQ(next[i].getEventType(), NOTE_OFF);
        EXPECT_EQ(next[i].getKey(), 34 + i + 12) << "with the key the note left with";
        // Frame 3 belonged to the block before, so the late note-offs are placed at the start of
        // this one.
        EXPECT_EQ(next[i].getTime(), 0);
    }
    EXPECT_EQ(next[6].getEventType(), NOTE_ON);
    // Just the new note is left, as sending the late note-offs removed their entries.
    EXPECT_EQ(h.filter->passedNoteCount(), 1u);
}

} // namespace
} // namespace engine
