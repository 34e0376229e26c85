/*
 * Drives a note tracker, a note mute and a note switch with hand-built events and compares what
 * they write, block by block. The source classes own the outports that feed a processor, runBlock
 * processes 64 frames, and summary turns the output buffer into comparable values. The tracker's
 * record of sounding keys, sustain pedals and owed note-offs is the state behind nearly every
 * expectation, since the mute and the switch release from it. Both fixtures run one block during
 * set-up, because connecting an input requests a release that the next block carries out.
 */
#include "engine/core/core/Arguments.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/processor/NoteMuteProcessor.h"
#include "engine/core/processor/NoteSwitchProcessor.h"
#include "engine/core/processor/NoteTracker.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

namespace engine {
namespace {

/// One expected output event.
struct Seen {
    int32 type;
    int32 channel;
    int32 key;
    EventTime time;
    // The defaulted comparison covers all four fields, so a wrong time fails a case just as a
    // wrong type does.
    friend bool operator==(const Seen&, const Seen&) = default;
};

// GoogleTest finds this operator through the type's namespace and uses it to print both lists when
// a comparison fails.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{type " << s.type << " ch " << s.channel << " key " << s.key << " t " << s.time << "}";
}

// The helpers take channel and key first and the time last, while the NoteEvent constructor takes
// the time first.
NoteEvent on(int32 channel, int32 key, EventTime time = 0, float velocity = 0.5f) {
    return NoteEvent(time, channel, key, NOTE_ON, velocity, 0);
}
NoteEvent off(int32 channel, int32 key, EventTime time = 0) {
    return NoteEvent(time, channel, key, NOTE_OFF, 0.5f, 0);
}
NoteEvent expression(int32 type, int32 channel, int32 key) {
    return NoteEvent(0, channel, key, type, 0.5f, 0);
}
/// A wrapped short MIDI message.
NoteEvent midi(int32 status, int32 data1, int32 data2) {
    // Packs the status into the low byte and the data bytes above it: midi(0xB3, 64, 127) gives
    // 0x7F40B3.
    return NoteEvent::wrappedMidi(0, status | (data1 << 8) | (data2 << 16));
}
/// `event` with its key field written as stored bytes, as a writer that bypasses setKey could leave it.
NoteEvent withStoredKey(NoteEvent event, int32 key) {
    // Relies on the key being stored 12 bytes into NoteEvent; if the fields move, this offset has
    // to move with them. The event is a by-value copy, so the caller's event keeps its key.
    std::memcpy(reinterpret_cast<char*>(&event) + 12, &key, sizeof(key));
    return event;
}

std::vector<NoteEvent> eventsOf(const EventBufferBase& buffer) {
    std::vector<NoteEvent> events;
    for (uint32 i = 0; i < buffer.count(); ++i) {
        events.push_back(NoteTracker::readEvent(buffer, i));
    }
    return events;
}

std::vector<Seen> summary(const EventBufferBase& buffer) {
    std::vector<Seen> seen;
    for (const NoteEvent& e : eventsOf(buffer)) {
        // Takes the stored key rather than a checked one, so a value such as 4096 shows up
        // unchanged in the result.
        seen.push_back({e.getEventType(), e.getChannel(), NoteTracker::storedKey(e), e.getTime()});
    }
    return seen;
}

/// A source of note events.
class NoteSource {
public:
    void set(std::initializer_list<NoteEvent> events) {
        // Nothing here empties the port after a block, so a source offers the same events again
        // until the next call of set.
        mPort.clear();
        for (const NoteEvent& e : events) {
            mPort.buffer()->pushNoteEvent(e);
        }
    }
    void push(const NoteEvent& event) { mPort.buffer()->pushNoteEvent(event); }
    EventOutport* port() { return &mPort; }

private:
    // The fullest block pushed through a source in these tests has 44 events, which stays below
    // the 64 given here.
    EventOutport mPort{kNoteEventCode, 64};
};

/// A source of bool control events.
class BoolSource {
public:
    void set(std::initializer_list<BoolEvent> events) {
        mPort.clear();
        for (const BoolEvent& e : events) {
            mPort.pushEvent(e);
        }
    }
    // The carried-over time marks the value as one that already held before the block, not as a
    // change within it. The switch tells the two apart: only the change makes it release its
    // notes.
    void hold(bool value) { set({{kCarriedOverTime, value}}); }
    DiscreteParameterOutport* port() { return &mPort; }

private:
    DiscreteParameterOutport mPort{kBoolParameterCode, 8};
};

void runBlock(Processor& processor) {
    ProcessContext context;
    context.setFrames(64);
    // A failing ASSERT in a helper leaves only the helper, so the calling test goes on to its own
    // checks. It also requires this function to return void.
    ASSERT_TRUE(test::invokeRealtime(processor.getProcessCallback(), context));
}

const EventBufferBase& outputOf(Processor& processor) {
    // Returns the processor's live buffer, not a copy. The next block rewrites it, so results
    // needed later must be copied out first, as eventsOf and summary do.
    return *static_cast<EventOutport*>(processor.getOutport(0))->chainEndEventBuffer();
}

// ---- Tracking filter

TEST(NoteTrackerTest, FiltersEventsByWhatSounds) {
    struct Case {
        const char* name;
        std::vector<NoteEvent> in;
        std::vector<Seen> out;
    };
    // In the first case the second note-on finds key 60 sounding, so a note-off at time 20 is
    // written ahead of the new note-on at 20. The second case spells its types as bare 0 and 1,
    // and so also fixes the numeric values of note-on and note-off. In the last case channel 3
    // comes from the status byte 0xB3, and key 4096 passes because the range check does not apply
    // to wrapped events.
    const Case cases[] = {
        {"repeated note-on ends the first",
         {on(2, 60, 10), on(2, 60, 20, 0.9f)},
         {{NOTE_ON, 2, 60, 10}, {NOTE_OFF, 2, 60, 20}, {NOTE_ON, 2, 60, 20}}},
        {"note-off of a silent key is dropped", {off(0, 61), on(0, 62), off(0, 62)}, {{0, 0, 62, 0}, {1, 0, 62, 0}}},
        {"same key on another channel is another note", {on(0, 40), off(1, 40)}, {{NOTE_ON, 0, 40, 0}}},
        {"expressions only for sounding keys",
         {expression(TRANSPOSE, 0, 50), expression(PRESSURE, 0, 50), on(0, 50), expression(PRESSURE, 0, 50),
          expression(42, 0, 50), off(0, 50), expression(GAIN, 0, 50)},
         {{NOTE_ON, 0, 50, 0}, {PRESSURE, 0, 50, 0}, {42, 0, 50, 0}, {NOTE_OFF, 0, 50, 0}}},
        {"wrapped MIDI and all-notes-off always pass",
         {midi(0x90, 64, 100), NoteEvent(0, 5, 0, ALL_NOTES_OFF, 0.0f, 0)},
         {{WRAPPED_MIDI_EVENT, 0, 0, 0}, {ALL_NOTES_OFF, 5, 0, 0}}},
        {"keys outside 0-127 are dropped",
         {withStoredKey(on(0, 0), 128), withStoredKey(on(0, 0), 200), withStoredKey(on(0, 0), -1),
          withStoredKey(off(0, 0), 128), withStoredKey(expression(PAN, 0, 0), 1000)},
         {}},
        {"a wrapped event's key field is not used",
         {withStoredKey(midi(0xB3, 64, 127), 4096)},
         {{WRAPPED_MIDI_EVENT, 3, 4096, 0}}},
    };
    for (const Case& c : cases) {
        // A new tracker for each case keeps notes apart: the channel case ends with key 40 still
        // sounding, which would otherwise change what later cases let through.
        NoteTracker tracker(true);
        EventBuffer<NoteEvent> output(32);
        for (const NoteEvent& e : c.in) {
            tracker.filter(e, output);
        }
        EXPECT_EQ(summary(output), c.out) << c.name;
    }
}

TEST(NoteTrackerTest, RepeatedNoteOffCarriesTheNewVelocity) {
    NoteTracker tracker(false);
    EventBuffer<NoteEvent> output(8);
    tracker.filter(on(1, 70, 0, 0.3f), output);
    tracker.filter(on(1, 70, 256, 0.8f), output);
    const std::vector<NoteEvent> out = eventsOf(output);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].getEventType(), NOTE_OFF);
    // The inserted note-off has the value 0.8 of the note-on that caused it, not the 0.3 of the
    // note it ends, and it takes that note-on's time as well.
    EXPECT_EQ(out[1].getValue(), 0.8f);
    EXPECT_EQ(out[1].getTime(), 256);
    // The restart ends and begins the key in one call, so it must still count as sounding
    // afterwards.
    EXPECT_TRUE(tracker.isActive(1, 70));
}

TEST(NoteTrackerTest, KeysOutsideTheRangeNeverCountAsSounding) {
    NoteTracker tracker(false);
    EventBuffer<NoteEvent> output(8);
    tracker.filter(withStoredKey(on(0, 0), 128), output);
    // In a table of 16 channels by 128 keys, key 191 on channel 15 would be slot 15 * 128 + 191 =
    // 2111, past the last slot 2047. Likewise key 128 on channel 0 would land on key 0 of channel
    // 1. The range check has to come before any lookup.
    tracker.filter(withStoredKey(on(15, 0), 191), output);
    EXPECT_TRUE(tracker.isClear());
    for (int32 key : {-1, 128, 191, 256, 1 << 20}) {
        EXPECT_FALSE(tracker.isActive(0, key)) << key;
    }
    // 127 is the highest key that counts. The final summary holds only its two events, which also
    // shows that the two bad note-ons wrote nothing.
    tracker.filter(on(0, 127), output);
    EXPECT_TRUE(tracker.isActive(0, 127));
    EXPECT_TRUE(tracker.releaseAll(output));
    EXPECT_EQ(summary(output), (std::vector<Seen>{{NOTE_ON, 0, 127, 0}, {NOTE_OFF, 0, 127, 0}}));
}

TEST(NoteTrackerTest, SustainFollowsControlChange64) {
    struct Case {
        NoteEvent event;
        uint32 sustained;
    };
    // The result is a mask with one bit per channel: status 0xB3 sets bit 3, giving 0x8, and 0xBF
    // sets bit 15, giving 0x8000. A value of 64 is the lowest that counts as pedal down and 63
    // counts as up. Controller 65, a wrapped note-on (0x93) and a system message (0xF8) leave the
    // mask alone even with the same data bytes.
    const Case cases[] = {
        {midi(0xB3, 64, 127), 0x8u},    {midi(0xB3, 64, 64), 0x8u},  {midi(0xB3, 64, 63), 0x0u},
        {midi(0xB0, 65, 127), 0x0u},    {midi(0x93, 64, 127), 0x0u}, {midi(0xF8, 64, 127), 0x0u},
        {midi(0xBF, 64, 100), 0x8000u},
    };
    for (const Case& c : cases) {
        NoteTracker tracker(true);
        EventBuffer<NoteEvent> output(4);
        tracker.filter(c.event, output);
        EXPECT_EQ(tracker.sustainedChannels(), c.sustained) << std::hex << c.event.getMidiMessage();
        // The message is passed on in every case, whether or not it changed the mask.
        EXPECT_EQ(output.count(), 1u);
    }
}

// ---- Note mute

class NoteMuteTest : public ::testing::Test {
protected:
    void SetUp() override {
        mute.connectInput(0, notes.port());
        mute.connectInput(1, control.port());
        // With the default polarity a true control lets notes pass, so each test of this fixture
        // starts unmuted.
        control.hold(true);
        runBlock(mute); // the connection's release, with nothing sounding
    }
    void muteOnTrue(bool value) {
        std::unique_ptr<Arguments> arguments(Arguments::ofBool(value));
        mute.setArguments(NoteMuteProcessor::kMuteOnTrueKey, arguments.get());
    }

    NoteMuteProcessor mute;
    NoteSource notes;
    BoolSource control;
};

TEST_F(NoteMuteTest, MutingEndsEveryNoteAndReleasesThePedal) {
    notes.set({on(0, 60), on(0, 64), on(2, 67), midi(0xB2, 64, 127)});
    runBlock(mute);
    EXPECT_EQ(outputOf(mute).count(), 4u);

    // The control turns false at frame 30, yet the whole block is muted: the releases stand at
    // time 0 and the note-on for key 70 at the block's start is dropped.
    control.set({{frameToEventTime(30), false}});
    notes.set({on(0, 70)});
    runBlock(mute);
    const std::vector<NoteEvent> out = eventsOf(outputOf(mute));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(summary(outputOf(mute)),
              (std::vector<Seen>{
                  {NOTE_OFF, 0, 60, 0}, {NOTE_OFF, 0, 64, 0}, {NOTE_OFF, 2, 67, 0}, {WRAPPED_MIDI_EVENT, 2, 0, 0}}));
    // Note-offs made by a release are not copies of an input event. They carry the value 1.0, note
    // id 0 and marker 1.
    EXPECT_EQ(out[0].getValue(), 1.0f);
    EXPECT_EQ(out[0].getNoteId(), 0);
    EXPECT_EQ(out[0].getMarker(), 1);
    // The second data byte is zero, so 0x40B2 is controller 64 with value 0 on channel 2: the
    // pedal is lifted only on the channel where it was down.
    EXPECT_EQ(out[3].getMidiMessage(), 0xB2 | (64 << 8));
    EXPECT_TRUE(mute.tracker().isClear());

    // Still muted: nothing passes, nothing more to release.
    control.hold(false);
    // The source still offers the note-on for key 70, so an empty output here means it was held
    // back, not that there was no input.
    runBlock(mute);
    EXPECT_TRUE(outputOf(mute).isEmpty());
}

TEST_F(NoteMuteTest, ControlAndPolarityDecideWhetherNotesPass) {
    struct Case {
        bool muteOnTrue;
        bool connected;
        bool hasEvent;
        bool value;
        bool passes;
    };
    // Each row follows one rule: notes pass when the control value differs from muteOnTrue, and a
    // control that is unconnected or has no event counts as true. For {true, false, false, false}
    // that compares true with true, so nothing passes.
    const Case cases[] = {
        {false, false, false, false, true}, {false, true, false, false, true}, {true, false, false, false, false},
        {false, true, true, true, true},    {false, true, true, false, false}, {true, true, true, true, false},
        {true, true, true, false, true},
    };
    for (const Case& c : cases) {
        NoteMuteProcessor processor;
        std::unique_ptr<Arguments> arguments(Arguments::ofBool(c.muteOnTrue));
        processor.setArguments(NoteMuteProcessor::kMuteOnTrueKey, arguments.get());
        EXPECT_EQ(processor.muteOnTrue(), c.muteOnTrue);
        NoteSource source;
        BoolSource values;
        processor.connectInput(0, source.port());
        if (c.connected) {
            processor.connectInput(1, values.port());
        }
        if (c.hasEvent) {
            values.hold(c.value);
        } else {
            values.set({});
        }
        source.set({on(0, 60)});
        // This is the first block after connecting, so it also shows that the requested release
        // writes nothing on an empty tracker and does not swallow the new note.
        runBlock(processor);
        EXPECT_EQ(outputOf(processor).count(), c.passes ? 1u : 0u)
            << c.muteOnTrue << c.connected << c.hasEvent << c.value;
    }
}

TEST_F(NoteMuteTest, ReconnectingTheNotesEndsTheEarlierNotes) {
    notes.set({on(0, 60)});
    runBlock(mute);
    NoteSource other;
    // The note-off for key 60 will never arrive from the old source once it is replaced, so the
    // next block has to end the note itself, ahead of the new source's events.
    mute.connectInput(0, other.port());
    other.set({on(1, 50, frameToEventTime(3))});
    runBlock(mute);
    EXPECT_EQ(summary(outputOf(mute)),
              (std::vector<Seen>{{NOTE_OFF, 0, 60, 0}, {NOTE_ON, 1, 50, frameToEventTime(3)}}));
    other.set({});
    runBlock(mute);
    // The release is done once; a second block must not repeat it.
    EXPECT_TRUE(outputOf(mute).isEmpty());
}

TEST_F(NoteMuteTest, AQuietBlockAfterEventsEmptiesTheOutput) {
    struct Case {
        const char* what;
        bool mutes;
        std::vector<NoteEvent> events;
        uint32 out;
    };
    const Case cases[] = {
        {"a note started and ended in one block", false, {on(0, 60), off(0, 60, frameToEventTime(9))}, 2},
        {"a control change", false, {midi(0xB0, 7, 100)}, 1},
        {"the release of a muted note", true, {on(0, 62)}, 1},
    };
    for (const Case& c : cases) {
        NoteMuteProcessor processor;
        NoteSource source;
        BoolSource values;
        processor.connectInput(0, source.port());
        processor.connectInput(1, values.port());
        values.hold(true);
        runBlock(processor);
        source.set({});
        for (const NoteEvent& event : c.events) {
            source.push(event);
        }
        // For the muting case this block only starts the note, and the counted output is that of
        // the muted block below. For the other two cases it is the block that gets counted.
        runBlock(processor);
        if (c.mutes) {
            // Muting releases what the last block let through; the tracker then holds nothing.
            values.hold(false);
            source.set({});
            runBlock(processor);
        }
        ASSERT_EQ(outputOf(processor).count(), c.out) << c.what;
        ASSERT_TRUE(processor.tracker().isClear()) << c.what;
        source.set({});
        // The first quiet block must clear what the busy one left in the output, and the second
        // shows that it stays empty although nothing sounds and nothing is owed.
        for (int32 block = 0; block < 2; ++block) {
            runBlock(processor);
            EXPECT_TRUE(outputOf(processor).isEmpty()) << c.what << ", quiet block " << block;
        }
        // Quiet blocks must not stop later input from being handled. In the muting case the
        // control is still false, so the count stays 0.
        source.set({on(1, 64)});
        runBlock(processor);
        EXPECT_EQ(outputOf(processor).count(), c.mutes ? 0u : 1u) << c.what << ": the next note";
    }
}

TEST_F(NoteMuteTest, ReleaseLargerThanTheOutputFinishesInLaterBlocks) {
    // 100 keys in blocks of 20, so the output never has to grow.
    for (int32 block = 0; block < 5; ++block) {
        notes.set({});
        for (int32 i = 0; i < 20; ++i) {
            // Spreads 100 notes over two channels so that no key repeats: n = 63 is key 63 on
            // channel 0, n = 64 is key 0 on channel 1. A repeat would add note-offs to the output.
            const int32 n = block * 20 + i;
            notes.push(on(n / 64, n % 64));
        }
        runBlock(mute);
    }
    ASSERT_EQ(outputOf(mute).capacity(), NoteMuteProcessor::kOutputCapacity);
    control.hold(false);
    std::vector<uint32> counts;
    // Reserving here keeps push_back from allocating inside the realtime section.
    counts.reserve(4);
    test::runRealtime([&] {
        for (int32 block = 0; block < 4; ++block) {
            runBlock(mute);
            counts.push_back(outputOf(mute).count());
        }
    });
    // 100 owed note-offs leave through an output of 32 events: 32 + 32 + 32 + 4. What does not fit
    // stays in the tracker and is taken up by the next block.
    EXPECT_EQ(counts, (std::vector<uint32>{32, 32, 32, 4}));
    EXPECT_TRUE(mute.tracker().isClear());
}

TEST_F(NoteMuteTest, NoteOffsThatFindTheOutputFullGoOutNextBlockAndNoNoteStaysSounding) {
    notes.set({});
    for (int32 key = 0; key < 24; ++key) {
        notes.push(on(0, 40 + key));
    }
    runBlock(mute);
    ASSERT_EQ(outputOf(mute).count(), 24u);
    // 20 controller messages and 24 note-offs in one block: 44 events for an output of 32.
    notes.set({});
    for (int32 i = 0; i < 20; ++i) {
        notes.push(midi(0xB0, 1, i));
    }
    for (int32 key = 0; key < 24; ++key) {
        notes.push(off(0, 40 + key, frameToEventTime(10)));
    }
    runBlock(mute);
    ASSERT_EQ(outputOf(mute).count(), NoteMuteProcessor::kOutputCapacity);
    EXPECT_FALSE(mute.tracker().isClear()) << "the note-offs that did not fit are still owed";

    notes.set({on(1, 90, frameToEventTime(5))});
    runBlock(mute);
    std::vector<Seen> expected;
    // The 20 controller messages took 20 of the 32 places, leaving 12 for the note-offs of keys 40
    // to 51. Keys 52 to 63 are therefore owed and come first in this block.
    for (int32 key = 52; key < 64; ++key) {
        expected.push_back({NOTE_OFF, 0, key, 0});
    }
    expected.push_back({NOTE_ON, 1, 90, frameToEventTime(5)});
    EXPECT_EQ(summary(outputOf(mute)), expected) << "owed note-offs first, at time 0";

    // Muting later ends the one note still sounding, and nothing else is left over.
    notes.set({});
    control.hold(false);
    runBlock(mute);
    EXPECT_EQ(summary(outputOf(mute)), (std::vector<Seen>{{NOTE_OFF, 1, 90, 0}}));
    EXPECT_TRUE(mute.tracker().isClear());
}

TEST(NoteTrackerTest, RecordsOnlyWhatWasWritten) {
    NoteTracker tracker(true);
    EventBuffer<NoteEvent> full(1);
    // With its single place taken, this buffer refuses every further event.
    full.push(on(0, 1));
    // A note-on that does not fit never sounds; a pedal message that does not fit changes nothing.
    tracker.filter(on(0, 60), full);
    tracker.filter(midi(0xB3, 64, 127), full);
    EXPECT_TRUE(tracker.isClear());
    EXPECT_FALSE(tracker.hasPending());

    EventBuffer<NoteEvent> room(8);
    tracker.filter(on(2, 61), room);
    // A refused note-off is treated unlike a refused note-on: the listener downstream still hears
    // the note, so the key stays active and the note-off is remembered until flushPending finds
    // room.
    tracker.filter(off(2, 61), full);
    EXPECT_TRUE(tracker.isActive(2, 61));
    EXPECT_TRUE(tracker.hasPending());
    // Drops the note-on of key 61, so the summary shows only what the flush writes.
    room.clear();
    EXPECT_TRUE(tracker.flushPending(room));
    EXPECT_EQ(summary(room), (std::vector<Seen>{{NOTE_OFF, 2, 61, 0}}));
    EXPECT_TRUE(tracker.isClear());
    EXPECT_FALSE(tracker.hasPending());
}

TEST(NoteTrackerTest, QuietAndPendingAnswersFollowTheTables) {
    // The gates ask every block whether anything sounds or waits: the answers must agree with the keys and
    // pedals themselves through restarts, repeated and unmatched note-offs, outputs that run full, releases and
    // flushes, on both halves of the key range and on several channels.
    NoteTracker tracker(true);
    // Recomputes the answer of isClear the slow way, key by key and then over the pedals, without
    // relying on any count the tracker may keep.
    auto soundingNothing = [&tracker] {
        for (int32 channel = 0; channel < NoteTracker::kChannels; ++channel) {
            for (int32 key = 0; key < NoteTracker::kKeys; ++key) {
                if (tracker.isActive(channel, key)) {
                    return false;
                }
            }
        }
        return tracker.sustainedChannels() == 0;
    };
    auto somethingWaits = [&tracker] {
        // Flushing changes the tracker, so the question is put to a copy and the one under test
        // goes on undisturbed. The room of 4096 exceeds one event for each of 16 * 128 keys plus
        // 16 pedals, 2064 in all.
        NoteTracker copy = tracker;
        EventBuffer<NoteEvent> room(4096);
        copy.flushPending(room);
        return room.count() > 0;
    };
    // Both ends of the key range and the neighbours 63 and 64, where its two halves meet.
    const int32 keys[] = {0, 5, 63, 64, 100, 127};
    // A fixed seed makes every run take the same 4000 steps, so a reported step number can be
    // reached again.
    uint32 seed = 12345;
    auto next = [&seed](uint32 range) {
        seed = seed * 1664525u + 1013904223u;
        // The lowest bits of such a generator repeat after very few steps (the last one simply
        // alternates), so they are shifted away before the remainder is taken.
        return (seed >> 8) % range;
    };
    EventBuffer<NoteEvent> room(4096);
    EventBuffer<NoteEvent> full(1);
    full.push(on(0, 1));
    for (int32 step = 0; step < 4000; ++step) {
        room.clear();
        // About one step in four writes to the full buffer. It is never cleared, so each of those
        // writes is refused and builds up owed events.
        EventBufferBase& output = next(4) == 0 ? static_cast<EventBufferBase&>(full) : room;
        // Gives channels 0, 7 and 14. With six keys that makes 18 notes, few enough for restarts
        // and matching note-offs to come up often.
        const int32 channel = static_cast<int32>(next(3)) * 7;
        const int32 key = keys[next(6)];
        // Of eight draws three are note-ons, two note-offs, one a pedal and one a flush. The last
        // leads to releaseAll only one time in four, so state can build up between releases.
        switch (next(8)) {
        case 0:
        case 1:
        case 2: tracker.filter(on(channel, key), output); break;
        case 3:
        case 4: tracker.filter(off(channel, key), output); break;
        case 5: tracker.filter(midi(0xB0 | channel, 64, next(2) == 0 ? 0 : 127), output); break;
        case 6: tracker.flushPending(output); break;
        default:
            if (next(4) == 0) {
                tracker.releaseAll(output);
            }
            break;
        }
        ASSERT_EQ(tracker.isClear(), soundingNothing()) << "step " << step;
        ASSERT_EQ(tracker.hasPending(), somethingWaits()) << "step " << step;
    }
    room.clear();
    tracker.releaseAll(room);
    tracker.flushPending(room);
    EXPECT_TRUE(tracker.isClear());
    EXPECT_FALSE(tracker.hasPending());
}

TEST_F(NoteMuteTest, ProcessingAllocatesNothing) {
    // Covers a restart, an expression, the pedal and a note-off in one block. Afterwards only
    // channel 0's pedal is down, which leaves the muted second block a pedal to release.
    notes.set({on(0, 60), on(0, 60), expression(GAIN, 0, 60), midi(0xB0, 64, 127), off(0, 60)});
    test::runRealtime([&] {
        runBlock(mute);
        control.hold(false);
        runBlock(mute);
    });
}

// ---- Note switch

ProcessorPortLayouts switchLayouts() {
    // Inputs 0 and 1 carry notes and input 2 the bool selector; the single output carries notes.
    // The fixture connects its sources in this order.
    return ProcessorPortLayouts{0, PortLayout{kNoteEventCode, kNoteEventCode, kBoolParameterCode},
                                PortLayout{kNoteEventCode}};
}

class NoteSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        noteSwitch.connectInput(0, first.port());
        noteSwitch.connectInput(1, second.port());
        noteSwitch.connectInput(2, selector.port());
        selector.set({});
        runBlock(noteSwitch); // the connections' release, with nothing sounding
    }

    NoteSwitchProcessor noteSwitch{switchLayouts()};
    NoteSource first;
    NoteSource second;
    BoolSource selector;
};

TEST_F(NoteSwitchTest, WithoutSelectorEventsTheSecondInputPasses) {
    first.set({on(0, 10)});
    second.set({on(0, 20)});
    runBlock(noteSwitch);
    // A selector without events counts as true, and true chooses input 1. False chooses input 0.
    EXPECT_EQ(summary(outputOf(noteSwitch)), (std::vector<Seen>{{NOTE_ON, 0, 20, 0}}));
    EXPECT_TRUE(noteSwitch.isReady());
}

TEST_F(NoteSwitchTest, SwitchingEndsTheNotesAtTimeZeroAndPassesTheOtherInputWholeBlock) {
    second.set({on(3, 20), on(4, 21)});
    runBlock(noteSwitch);
    first.set({on(0, 10, frameToEventTime(2))});
    second.set({off(3, 20)});
    // Although the selector changes at frame 40, input 0 is used from the start of the block, so
    // its note-on at frame 2 passes. Both earlier notes end at time 0 through the release; the
    // note-off waiting on input 1 plays no part.
    selector.set({{frameToEventTime(40), false}});
    runBlock(noteSwitch);
    EXPECT_EQ(summary(outputOf(noteSwitch)),
              (std::vector<Seen>{{NOTE_OFF, 3, 20, 0}, {NOTE_OFF, 4, 21, 0}, {NOTE_ON, 0, 10, frameToEventTime(2)}}));
    // The note-off that came through the unchosen input does not reach the tracker.
    EXPECT_TRUE(noteSwitch.tracker().isActive(0, 10));
    EXPECT_FALSE(noteSwitch.tracker().isActive(3, 20));
}

TEST_F(NoteSwitchTest, SelectorEventWithTheSameValueStillReleases) {
    selector.hold(true);
    second.set({on(0, 20), on(1, 21)});
    runBlock(noteSwitch);
    // The value is true as before, but the event has a time within the block, and that alone
    // triggers the release. The note-offs are written at time 0, not at frame 5.
    selector.set({{frameToEventTime(5), true}});
    second.set({});
    runBlock(noteSwitch);
    EXPECT_EQ(summary(outputOf(noteSwitch)), (std::vector<Seen>{{NOTE_OFF, 0, 20, 0}, {NOTE_OFF, 1, 21, 0}}));
    // A carried-over selector is no change.
    selector.hold(true);
    second.set({on(0, 22)});
    runBlock(noteSwitch);
    EXPECT_EQ(summary(outputOf(noteSwitch)), (std::vector<Seen>{{NOTE_ON, 0, 22, 0}}));
}

TEST_F(NoteSwitchTest, ReconnectingANoteInputReleasesAndWrappedSustainIsNotTracked) {
    second.set({on(0, 20), midi(0xB0, 64, 127)});
    runBlock(noteSwitch);
    // The pedal message passes but is not recorded, unlike in the mute. The release below
    // therefore has one note-off and no message that lifts the pedal.
    EXPECT_EQ(noteSwitch.tracker().sustainedChannels(), 0u);
    NoteSource other;
    // Input 0 is not the chosen one, yet reconnecting it still requests a release. connectInput
    // only sets the request; the note-off is written, and the request cleared, by the next block.
    noteSwitch.connectInput(0, other.port());
    EXPECT_TRUE(noteSwitch.isResetPending());
    second.set({});
    runBlock(noteSwitch);
    EXPECT_EQ(summary(outputOf(noteSwitch)), (std::vector<Seen>{{NOTE_OFF, 0, 20, 0}}));
    EXPECT_FALSE(noteSwitch.isResetPending());
}

TEST_F(NoteSwitchTest, UnconnectedChosenInputPassesNothing) {
    NoteSwitchProcessor lonely(switchLayouts());
    BoolSource choice;
    lonely.connectInput(2, choice.port());
    // False chooses input 0, which has no source here. The block has to cope with that and leave
    // the output empty.
    choice.hold(false);
    runBlock(lonely);
    EXPECT_TRUE(outputOf(lonely).isEmpty());
}

TEST(NoteSwitchLayoutTest, RefusesLayoutsWithoutNoteAndSelectorPorts) {
    // In order: no selector port, audio in place of the second note input, an int selector instead
    // of a bool one, and no output. Each differs from the accepted layout in one respect.
    const ProcessorPortLayouts bad[] = {
        {0, PortLayout{kNoteEventCode, kNoteEventCode}, PortLayout{kNoteEventCode}},
        {0, PortLayout{kNoteEventCode, kStereoAudioCode, kBoolParameterCode}, PortLayout{kNoteEventCode}},
        {0, PortLayout{kNoteEventCode, kNoteEventCode, kIntParameterCode}, PortLayout{kNoteEventCode}},
        {0, PortLayout{kNoteEventCode, kNoteEventCode, kBoolParameterCode}, PortLayout{}},
    };
    for (const ProcessorPortLayouts& layouts : bad) {
        EXPECT_THROW(NoteSwitchProcessor{layouts}, std::invalid_argument);
    }
}

TEST_F(NoteSwitchTest, ProcessingAllocatesNothing) {
    // The repeated note-on takes the restart path and key 300 the path that drops an event, so
    // both run inside the realtime section. The second block then switches inputs with key 20
    // still sounding.
    second.set({on(0, 20), on(0, 20), expression(TIMBRE, 0, 20), withStoredKey(on(0, 0), 300)});
    test::runRealtime([&] {
        runBlock(noteSwitch);
        selector.set({{0, false}});
        runBlock(noteSwitch);
    });
}

} // namespace
} // namespace engine
