/*
 * Checks that a note-off which finds its output buffer full is remembered and written in a later
 * block, so that no note is left sounding. PendingNoteOffs is first driven directly: push either
 * writes an event, keeps it if it is a note-off, or reports it lost, and flush writes what is
 * owed. The same promise is then tested through two processors that copy notes from input to
 * output, over a series of blocks that overfills the output and then lets it drain.
 */
#include "engine/core/include/engine/event/PendingNoteOffs.h"

#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/processor/EventResamplerProcessor.h"
#include "engine/core/processor/EventSwitchProcessor.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace engine {
namespace {

using test::invokeRealtime;

/// (type, channel, key, time) of every event of `buffer`.
using Seen = std::tuple<int32, int32, int32, EventTime>;

// Reduces a buffer to comparable tuples. The slots are read as NoteEvent without a check, so the
// buffer must hold that type.
std::vector<Seen> seen(const EventBufferBase& buffer) {
    std::vector<Seen> out;
    for (uint32 i = 0; i < buffer.count(); ++i) {
        const NoteEvent& event = *static_cast<const NoteEvent*>(buffer.slot(i));
        out.emplace_back(event.getEventType(), event.getChannel(), event.getStoredKey(), event.getTime());
    }
    return out;
}

NoteEvent on(int32 key, EventTime time = 0, int32 channel = 0) {
    return NoteEvent(time, channel, key, NOTE_ON, 1.0f, 0);
}

NoteEvent off(int32 key, EventTime time = 0, int32 channel = 0) {
    return NoteEvent(time, channel, key, NOTE_OFF, 0.5f, 0);
}

TEST(PendingNoteOffsTest, KeepsOnlyNoteOffsThatDidNotFitAndWritesThemFirstNextTime) {
    PendingNoteOffs pending;
    // The single slot is taken at once, so pushes into this buffer cannot fit, and the result
    // tells whether the event was kept or lost.
    EventBuffer<NoteEvent> full(1);
    full.push(on(1));
    EXPECT_FALSE(pending.push(on(60), full)) << "a note-on that does not fit is lost";
    EXPECT_FALSE(pending.push(NoteEvent::wrappedMidi(0, 0x0101B0), full));
    EXPECT_TRUE(pending.push(off(60, 256, 3), full)) << "a note-off that does not fit is kept";
    EXPECT_TRUE(pending.push(off(61, 256, 3), full));
    NoteEvent outOfRange = off(0, 256);
    const int32 key200 = 200;
    // Writes the key at byte 12 of the event, so this line depends on the field layout of
    // NoteEvent and has to follow if the fields move.
    std::memcpy(reinterpret_cast<char*>(&outOfRange) + 12, &key200, sizeof(key200)); // the key field, unmasked
    EXPECT_FALSE(pending.push(outOfRange, full)) << "a key outside 0-127 cannot be kept";
    EXPECT_TRUE(pending.isPending(3, 60));
    // 19 & 15 is 3, the channel the note-off was pushed with.
    EXPECT_TRUE(pending.isPending(19, 61)) << "channels are masked to 4 bits";
    EXPECT_FALSE(pending.isPending(0, 60));

    // A new note of a key whose note-off is owed ends that key first.
    EventBuffer<NoteEvent> room(8);
    EXPECT_TRUE(pending.push(on(61, 512, 3), room));
    // The owed note-off takes the time of the new note, 512, and not its own 256, so the two stay
    // in order. That pays the debt for key 61, and the flush below finds only key 60.
    EXPECT_EQ(seen(room), (std::vector<Seen>{{NOTE_OFF, 3, 61, 512}, {NOTE_ON, 3, 61, 512}}));
    room.clear();
    EXPECT_TRUE(pending.flush(room));
    // Only channel and key are remembered; a flushed note-off is written at time 0 of the new
    // block.
    EXPECT_EQ(seen(room), (std::vector<Seen>{{NOTE_OFF, 3, 60, 0}}));
    EXPECT_FALSE(pending.hasPending());

    // A flush that does not fit keeps the rest; clear() forgets it.
    pending.push(off(62), full);
    pending.push(off(63), full);
    EventBuffer<NoteEvent> one(1);
    EXPECT_FALSE(pending.flush(one));
    EXPECT_EQ(one.count(), 1u);
    EXPECT_TRUE(pending.hasPending());
    pending.clear();
    EXPECT_FALSE(pending.hasPending());
}

/// A processor that passes a note stream from its input 0 to its output 0, with the sources it reads.
struct PassThrough {
    std::unique_ptr<DynamicPortsProcessor> processor;
    /// The note input; room for every event a test pushes.
    EventOutport notes{kNoteEventCode, 256};
    /// The gate of the event switch (unused by the resampler).
    DiscreteParameterOutport gate{kBoolParameterCode, 8};
    /// How the processor moves event times.
    EventTime scale = 1;
};

// One processor to test. build creates it, connects inputs other than the notes and sets scale;
// the loop below connects the notes to input 0.
struct PassThroughCase {
    const char* name;
    std::function<void(PassThrough&)> build;
};

TEST(PendingNoteOffsTest, NoteStreamsThroughAFullOutputLoseNoNoteOff) {
    const PassThroughCase cases[] = {
        {"event switch",
         [](PassThrough& p) {
             p.processor = std::make_unique<EventSwitchProcessor>(
                 ProcessorPortLayouts{0, PortLayout{kNoteEventCode, kBoolParameterCode}, PortLayout{kNoteEventCode}});
             p.processor->connectInput(1, &p.gate);
         }},
        {"event resampler",
         [](PassThrough& p) {
             auto resampler = std::make_unique<EventResamplerProcessor>(
                 ProcessorPortLayouts{0, PortLayout{kNoteEventCode}, PortLayout{kNoteEventCode}});
             // A difference of 1 doubles event times, which is why scale is 2.
             resampler->setOrderDifference(1);
             p.scale = 2;
             p.processor = std::move(resampler);
         }},
    };
    for (const PassThroughCase& c : cases) {
        PassThrough p;
        c.build(p);
        p.processor->connectInput(0, &p.notes);
        // Opens the switch from the start of the block. The resampler never connects the gate, so
        // there the event has no reader.
        p.gate.pushEvent(BoolEvent{kCarriedOverTime, true});
        ProcessContext context;
        context.setFrames(32);
        const ProcessCallback callback = p.processor->getProcessCallback();
        const EventBufferBase& out = *static_cast<EventOutport*>(p.processor->getOutport(0))->buffer();
        ASSERT_EQ(out.capacity(), EventOutport::kDefaultCapacity) << c.name;

        for (int32 key = 40; key < 64; ++key) {
            p.notes.pushEvent(on(key));
        }
        invokeRealtime(callback, context);
        ASSERT_EQ(out.count(), 24u) << c.name;

        // 60 controller messages and 24 note-offs: 84 events for an output of 64.
        p.notes.clear();
        for (int32 i = 0; i < 60; ++i) {
            p.notes.pushEvent(NoteEvent::wrappedMidi(0, 0xB0 | (1 << 8) | (i << 16)));
        }
        // The controllers take 60 of the 64 slots, so the note-offs of keys 40 to 43 still fit and
        // the 20 for keys 44 to 63 are owed.
        for (int32 key = 40; key < 64; ++key) {
            p.notes.pushEvent(off(key, 256));
        }
        invokeRealtime(callback, context);
        ASSERT_EQ(out.count(), EventOutport::kDefaultCapacity) << c.name;
        EXPECT_EQ(out.capacity(), EventOutport::kDefaultCapacity) << c.name << ": grew while written";

        // The gate closes: what it let through is still owed, what comes now stays out.
        p.notes.clear();
        p.notes.pushEvent(on(90, 512));
        p.gate.clear();
        p.gate.pushEvent(BoolEvent{kCarriedOverTime, false});
        invokeRealtime(callback, context);
        std::vector<Seen> expected;
        for (int32 key = 44; key < 64; ++key) {
            expected.emplace_back(NOTE_OFF, 0, key, 0);
        }
        // Only the resampler passes the new note, since it has no gate to close; its time 512
        // becomes 1024.
        if (p.scale == 2) {
            expected.emplace_back(NOTE_ON, 0, 90, 1024);
        }
        EXPECT_EQ(seen(out), expected) << c.name << ": owed note-offs first, at time 0";

        p.notes.clear();
        // A further block without input shows that the owed note-offs are written once and then
        // forgotten.
        invokeRealtime(callback, context);
        EXPECT_TRUE(seen(out).empty()) << c.name;
    }
}

} // namespace
} // namespace engine
