/*
 * Feeds packed MIDI words to a note converter and compares the events it writes with expected
 * ones. A block runs in a fixed order: bind the output and context, convert the messages in time
 * order, end the block, then copy the events out of the output's buffer. The fixture's converter
 * lives on between blocks, so a later block shows what it carried over: sounding keys, stored
 * channel values, ramps still to finish and note-offs still owed. Event times count 256 units to a
 * frame, so 512 is frame 2, and further tests reach the converter's direct calls and a full or
 * bufferless output.
 */
#include "engine/core/processor/MidiToNoteConverter.h"

#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace engine {
namespace {

constexpr int32 kFrames = 128;
// Expected in the ramp column of an expression sent to a key that already sounds; an expression
// sent along with a note on has ramp 0 instead.
constexpr int32 kRamp = 960; // 20 ms at 48 kHz

ProcessContext blockContext(int32 frames = kFrames) {
    ProcessContext context;
    context.setFrames(frames);
    context.setSampleRate(48000.0);
    return context;
}

/// A short message word: status, two data bytes and a kind in bits 24-30.
constexpr int32 word(int32 status, int32 d1, int32 d2, int32 kind = 0) {
    // For example word(0x92, 60, 127) is 0x92 | 0x3C00 | 0x7F0000 = 0x7F3C92. A kind of 127 is the
    // largest that leaves the sign bit clear.
    return status | (d1 << 8) | (d2 << 16) | (kind << 24);
}

// Copies the events out, so the result stays valid when the same output is bound and written again
// in a later block. The port must have a buffer, as the pointer is dereferenced unchecked.
std::vector<NoteEvent> eventsOf(const EventOutport& port) {
    std::vector<NoteEvent> out;
    const EventBufferBase& buffer = *port.buffer();
    for (uint32 i = 0; i < buffer.count(); ++i) {
        NoteEvent event;
        // The slot is read as raw bytes, which needs NoteEvent to be trivially copyable.
        std::memcpy(&event, buffer.slot(i), sizeof(event));
        out.push_back(event);
    }
    return out;
}

/// What one written event should hold.
struct Expected {
    // In 1/256 frames from the start of the block, so an event at frame 36 has time 9216.
    EventTime time;
    int32 type;
    int32 channel;
    int32 key;
    float value;
    int32 noteId; ///< ramp frames for expressions
    int32 midi;   ///< the wrapped message, else 0
};

/// One block of `converter` converting `messages` into `output`; returns what was written.
std::vector<NoteEvent> runBlock(MidiToNoteConverter& converter, EventOutport& output,
                                const std::vector<MidiEvent>& messages, int32 frames = kFrames) {
    // An empty message list is still a real block: binding and ending it can write events on their
    // own, such as the exact value after a ramp or owed note-offs. The output is therefore read
    // only after endBlock.
    const ProcessContext context = blockContext(frames);
    converter.bind(output, context);
    for (const MidiEvent& message : messages) {
        converter.convert(output, message);
    }
    converter.endBlock(context);
    return eventsOf(output);
}

class MidiToNoteTest : public ::testing::Test {
protected:
    /// One block converting `messages`; returns what was written.
    std::vector<NoteEvent> block(const std::vector<MidiEvent>& messages, int32 frames = kFrames) {
        return runBlock(converter, output, messages, frames);
    }

    MidiToNoteConverter converter;
    // Shared by the cases of the table test as well, so a block must begin with an emptied output
    // or the event counts would add up.
    EventOutport output{kNoteEventCode, 64};
};

void expectEvents(const std::vector<NoteEvent>& events, const std::vector<Expected>& expected,
                  const std::string& name) {
    // A fatal assertion in a helper leaves the helper alone, and the calling test goes on. It is
    // fatal here because the loop indexes both lists by the same i.
    ASSERT_EQ(events.size(), expected.size()) << name;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const NoteEvent& e = events[i];
        const Expected& x = expected[i];
        EXPECT_EQ(e.getTime(), x.time) << name << " event " << i;
        EXPECT_EQ(e.getEventType(), x.type) << name << " event " << i;
        EXPECT_EQ(e.getChannel(), x.channel) << name << " event " << i;
        EXPECT_EQ(e.getKey(), x.key) << name << " event " << i;
        EXPECT_FLOAT_EQ(e.getValue(), x.value) << name << " event " << i;
        EXPECT_EQ(e.getNoteId(), x.noteId) << name << " event " << i;
        EXPECT_EQ(e.getMidiMessage(), x.midi) << name << " event " << i;
        // The marker is expected to be 1 for notes, expressions and wrapped messages alike, so it
        // has no column in Expected.
        EXPECT_EQ(e.getMarker(), 1) << name << " event " << i;
    }
}

TEST_F(MidiToNoteTest, MessagesBecomeNoteEvents) {
    struct Case {
        const char* name;
        std::vector<MidiEvent> messages;
        std::vector<Expected> expected;
    };
    // (64 - 1) / 126 = 0.5. The lowest velocity that still starts a note, 1, maps to 0, and 127
    // maps to 1.
    const float v64 = 63.0f * 0.007936508f;
    // Values of kinds 1, 4 and 5 have 14 bits, d1 + 128 * d2. Transpose is signed, in 1/128
    // semitone: 0x3FFF is -1, hence -1/128, and d2 = 12 gives 1536 / 128 = 12. Timbre is centred
    // on 8192: 16383 gives 8191 / 8192. A channel expression goes to the sounding keys of its
    // channel in ascending key order, so key 60 comes before 64 though 64 started first. A
    // repeated note on first ends the sounding note at the same time.
    const std::vector<Case> cases = {
        {"note on, velocity 127", {{256, word(0x92, 60, 127)}}, {{256, NOTE_ON, 2, 60, 1.0f, 0, 0}}},
        {"note on, velocity 1", {{0, word(0x90, 61, 1)}}, {{0, NOTE_ON, 0, 61, 0.0f, 0, 0}}},
        {"note on, velocity 64", {{0, word(0x90, 62, 64)}}, {{0, NOTE_ON, 0, 62, v64, 0, 0}}},
        {"note off of a sounding key",
         {{0, word(0x95, 40, 100)}, {512, word(0x85, 40, 64)}},
         {{0, NOTE_ON, 5, 40, 99.0f / 126.0f, 0, 0}, {512, NOTE_OFF, 5, 40, v64, 0, 0}}},
        {"velocity-0 note on ends the note",
         {{0, word(0x90, 40, 100)}, {512, word(0x90, 40, 0)}},
         {{0, NOTE_ON, 0, 40, 99.0f / 126.0f, 0, 0}, {512, NOTE_OFF, 0, 40, 0.0f, 0, 0}}},
        {"note off of a silent key", {{0, word(0x80, 40, 64)}}, {}},
        {"note off on another channel",
         {{0, word(0x90, 40, 127)}, {8, word(0x81, 40, 0)}},
         {{0, NOTE_ON, 0, 40, 1.0f, 0, 0}}},
        {"second note on of a sounding key",
         {{0, word(0x90, 50, 127)}, {1024, word(0x90, 50, 127)}},
         {{0, NOTE_ON, 0, 50, 1.0f, 0, 0}, {1024, NOTE_OFF, 0, 50, 1.0f, 0, 0}, {1024, NOTE_ON, 0, 50, 1.0f, 0, 0}}},
        {"sustain controller",
         {{300, word(0xB3, 64, 127)}},
         {{300, WRAPPED_MIDI_EVENT, 3, 0, 0.0f, 0, word(0xB3, 64, 127)}}},
        {"pitch bend", {{0, word(0xEF, 0, 64)}}, {{0, WRAPPED_MIDI_EVENT, 15, 0, 0.0f, 0, word(0xEF, 0, 64)}}},
        {"channel pressure", {{0, word(0xD1, 90, 0)}}, {{0, WRAPPED_MIDI_EVENT, 1, 0, 0.0f, 0, word(0xD1, 90, 0)}}},
        {"program change", {{0, word(0xC4, 7, 0)}}, {{0, WRAPPED_MIDI_EVENT, 4, 0, 0.0f, 0, word(0xC4, 7, 0)}}},
        {"system messages", {{0, word(0xF8, 0, 0)}, {0, word(0xF2, 1, 2)}, {0, word(0xFF, 0, 0)}}, {}},
        {"no status byte", {{0, word(0x40, 60, 100)}}, {}},
        {"unknown kinds", {{0, word(0x90, 60, 100, 2)}, {0, word(0x00, 1, 1, 3)}, {0, word(0xB0, 1, 1, 127)}}, {}},
        {"poly pressure of a sounding key",
         {{0, word(0x90, 60, 127)}, {256, word(0xA0, 60, 127)}},
         {{0, NOTE_ON, 0, 60, 1.0f, 0, 0}, {256, PRESSURE, 0, 60, 1.0f, kRamp, 0}}},
        {"poly pressure of a silent key", {{0, word(0xA0, 60, 100)}}, {}},
        {"channel transpose 0x3FFF",
         {{0, word(0x90, 60, 127)}, {0, word(0x00, 0x7F, 0x7F, 1)}},
         {{0, NOTE_ON, 0, 60, 1.0f, 0, 0}, {0, TRANSPOSE, 0, 60, -1.0f / 128.0f, kRamp, 0}}},
        {"channel transpose +12 on both keys of the channel",
         {{0, word(0x93, 64, 127)}, {0, word(0x93, 60, 127)}, {0, word(0x90, 70, 127)}, {0, word(0x03, 0, 12, 1)}},
         {{0, NOTE_ON, 3, 64, 1.0f, 0, 0},
          {0, NOTE_ON, 3, 60, 1.0f, 0, 0},
          {0, NOTE_ON, 0, 70, 1.0f, 0, 0},
          {0, TRANSPOSE, 3, 60, 12.0f, kRamp, 0},
          {0, TRANSPOSE, 3, 64, 12.0f, kRamp, 0}}},
        {"channel timbre 8192 is 0",
         {{0, word(0x90, 60, 127)}, {0, word(0x00, 0, 64, 4)}},
         {{0, NOTE_ON, 0, 60, 1.0f, 0, 0}, {0, TIMBRE, 0, 60, 0.0f, kRamp, 0}}},
        {"channel timbre full",
         {{0, word(0x90, 60, 127)}, {0, word(0x00, 0x7F, 0x7F, 4)}},
         {{0, NOTE_ON, 0, 60, 1.0f, 0, 0}, {0, TIMBRE, 0, 60, 8191.0f / 8192.0f, kRamp, 0}}},
        {"channel pressure full",
         {{0, word(0x92, 60, 127)}, {0, word(0x02, 0x7F, 0x7F, 5)}},
         {{0, NOTE_ON, 2, 60, 1.0f, 0, 0}, {0, PRESSURE, 2, 60, 16383.0f * 6.1038882e-05f, kRamp, 0}}},
    };
    for (const Case& c : cases) {
        // A new converter for each case, since a key left sounding by one case would add events to
        // the next.
        MidiToNoteConverter fresh;
        expectEvents(runBlock(fresh, output, c.messages), c.expected, c.name);
    }
}

TEST_F(MidiToNoteTest, ChannelValuesWithoutSoundingKeysAreStoredForTheNextNoteOn) {
    // Transpose +2 semitones (256/128), timbre 0.5, pressure: nothing sounds, so nothing is written.
    EXPECT_TRUE(block({{0, word(0x01, 0, 2, 1)}, {0, word(0x01, 0, 96, 4)}, {0, word(0x01, 0x7F, 0x7F, 5)}}).empty());
    EXPECT_FLOAT_EQ(converter.channelTranspose(1), 2.0f);
    // d2 = 96 gives 96 * 128 = 12288, and (12288 - 8192) / 8192 = 0.5.
    EXPECT_FLOAT_EQ(converter.channelTimbre(1), 0.5f);
    EXPECT_GT(converter.channelPressure(1), 0.99f);
    // The next note on starts with transpose and timbre at once (ramp 0); pressure is not sent.
    expectEvents(
        block({{512, word(0x91, 60, 127)}}),
        {{512, NOTE_ON, 1, 60, 1.0f, 0, 0}, {512, TRANSPOSE, 1, 60, 2.0f, 0, 0}, {512, TIMBRE, 1, 60, 0.5f, 0, 0}},
        "note on after channel values");
    // Another channel is unaffected.
    expectEvents(block({{0, word(0x92, 60, 127)}}), {{0, NOTE_ON, 2, 60, 1.0f, 0, 0}}, "other channel");
}

TEST_F(MidiToNoteTest, ARampedExpressionIsFollowedByItsExactValueAfterTheRamp) {
    // The key must sound first, because poly pressure on a silent key writes nothing.
    block({{0, word(0x90, 60, 127)}});
    const auto first = block({{100 * 256, word(0xA0, 60, 64)}});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].getRampFrames(), kRamp);
    // 100 + 960 = 1060 = 8 blocks of 128 (the one above is block 0) plus 36 frames.
    std::vector<NoteEvent> exact;
    // Blocks 1 to 7 reach up to frame 1023 and must stay empty. Block 8 starts at 1024, so the
    // ramp's end at 1060 falls on its frame 36. The loop stops at the first block that writes, so
    // an early event fails the check inside it.
    for (int32 b = 1; b <= 8 && exact.empty(); ++b) {
        exact = block({});
        if (b < 8) {
            EXPECT_TRUE(exact.empty()) << b;
        }
    }
    ASSERT_EQ(exact.size(), 1u);
    EXPECT_EQ(exact[0].getTime(), 36 * 256);
    EXPECT_EQ(exact[0].getEventType(), PRESSURE);
    EXPECT_EQ(exact[0].getRampFrames(), 0);
    EXPECT_FLOAT_EQ(exact[0].getValue(), 64.0f * 0.007874016f);
    // Pressure is the data byte over 127, here 64 / 127 = 0.5039, and the converter keeps the same
    // value for the key.
    EXPECT_FLOAT_EQ(converter.keyPressure(60), 64.0f * 0.007874016f);
}

TEST_F(MidiToNoteTest, PendingExactValuesAreWrittenBeforeLaterEvents) {
    // The 960-frame ramp ends inside this 2048-frame block, before the events at frames 1500 and 1600.
    const std::vector<NoteEvent> events = block({{0, word(0x90, 60, 127)},
                                                 {0, word(0xA0, 60, 127)},
                                                 {1500 * 256, word(0xB0, 1, 64)},
                                                 {1600 * 256, word(0x90, 61, 127)}},
                                                2048);
    // In order: note on, the ramped pressure, its exact value at frame 960, the wrapped controller
    // and the second note on. Readers rely on times that do not go backwards, so the exact value
    // cannot wait for the end of the block.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[2].getEventType(), PRESSURE);
    EXPECT_EQ(events[2].getTime(), kRamp * 256);
    EXPECT_EQ(events[3].getEventType(), WRAPPED_MIDI_EVENT);
    EXPECT_EQ(events[4].getEventType(), NOTE_ON);
    for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_LE(events[i - 1].getTime(), events[i].getTime()) << i;
    }
}

TEST_F(MidiToNoteTest, DirectCallsOutsideTheRangesAreIgnored) {
    const ProcessContext context = blockContext();
    converter.bind(output, context);
    // Channels run from 0 to 15 and keys from 0 to 127, so 16 and 128 are the first values
    // outside. The INT32 extremes would overflow an index computed ahead of the range check.
    for (auto [channel, key] : {std::pair{16, 60}, {-1, 60}, {0, 128}, {0, -1}, {0, 1000}, {INT32_MIN, INT32_MAX}}) {
        converter.noteOn(0, channel, key, 1.0f);
        converter.polyPressure(0, channel, key, 0.5f);
        converter.noteOff(0, channel, key, 0.0f);
        EXPECT_FALSE(converter.isKeyActive(channel, key));
    }
    converter.endBlock(context);
    EXPECT_TRUE(eventsOf(output).empty());
    // Looks at the whole key range, since a bad index could have landed on another key's value.
    for (int32 key = 0; key < 128; ++key) {
        EXPECT_EQ(converter.keyPressure(key), 0.0f);
    }
}

TEST_F(MidiToNoteTest, AFullOutputDropsAndCountsWithoutGrowingOnTheAudioThread) {
    EventOutport small(kNoteEventCode, 4);
    const ProcessContext context = blockContext();
    test::runRealtime([&] {
        converter.bind(small, context);
        for (int32 key = 0; key < 6; ++key) {
            converter.convert(small, {0, word(0x90, key, 127)});
        }
        converter.convert(small, {0, word(0xB0, 1, 1)});
        converter.endBlock(context);
    });
    // Six note-ons and one controller make 7 events for 4 slots, so 3 are dropped: keys 4 and 5
    // and the controller.
    EXPECT_EQ(small.buffer()->count(), 4u);
    EXPECT_EQ(small.buffer()->capacity(), 4u);
    EXPECT_EQ(converter.droppedEvents(), 3u);
}

TEST_F(MidiToNoteTest, ABusyBlockAllocatesNothing) {
    const ProcessContext context = blockContext();
    block({{0, word(0x90, 60, 127)}});
    test::runRealtime([&] {
        converter.bind(output, context);
        converter.convert(output, {0, word(0x90, 64, 100)});
        converter.convert(output, {256, word(0x00, 0, 70, 1)});
        converter.convert(output, {512, word(0x00, 0, 70, 4)});
        converter.convert(output, {768, word(0xA0, 64, 30)});
        converter.convert(output, {1024, word(0xB0, 7, 100)});
        converter.convert(output, {2048, word(0x80, 60, 0)});
        converter.endBlock(context);
    });
    // Keys 60 and 64 both sound, so transpose and timbre write two events apiece. With the note
    // on, the pressure, the controller and the note off that is 1 + 2 + 2 + 1 + 1 + 1 = 8. The
    // ramps end long after this 128-frame block and add nothing.
    EXPECT_EQ(output.buffer()->count(), 8u);
}

TEST_F(MidiToNoteTest, AnOutportWithoutABufferBindsNothing) {
    ProxyEventOutport proxy;
    const ProcessContext context = blockContext();
    converter.bind(proxy, context);
    converter.convert(proxy, {0, word(0x90, 60, 127)});
    converter.convert(proxy, {0, word(0xB0, 60, 127)});
    converter.endBlock(context);
    // Both messages count as dropped when there is no buffer to write to.
    EXPECT_EQ(converter.droppedEvents(), 2u);
    EXPECT_FALSE(converter.isKeyActive(0, 60)) << "a note that went nowhere does not sound";
}

TEST_F(MidiToNoteTest, NoteOffsThatFindTheOutputFullGoOutFirstInTheNextBlock) {
    EventOutport small(kNoteEventCode, 32);
    std::vector<MidiEvent> messages;
    for (int32 key = 40; key < 64; ++key) {
        messages.push_back({0, word(0x90, key, 100)});
    }
    ASSERT_EQ(runBlock(converter, small, messages).size(), 24u);
    // 20 controller messages and 24 note-offs in one block: 44 events for an output of 32.
    messages.clear();
    for (int32 i = 0; i < 20; ++i) {
        messages.push_back({0, word(0xB0, 1, i)});
    }
    for (int32 key = 40; key < 64; ++key) {
        messages.push_back({256, word(0x80, key, 0)});
    }
    // A note-on that finds no room never sounds: no expression reaches it and its note-off writes nothing.
    messages.push_back({512, word(0x90, 90, 100)});
    messages.push_back({512, word(0xA0, 90, 64)});
    ASSERT_EQ(runBlock(converter, small, messages).size(), 32u);
    EXPECT_FALSE(converter.isKeyActive(0, 90));
    EXPECT_EQ(converter.droppedEvents(), 1u) << "note-offs that wait are not lost";

    // The 20 controllers leave 12 of the 32 slots, which keys 40 to 51 take. Keys 52 to 63 are
    // owed, and go out with value 1 rather than the velocity 0 of their messages.
    std::vector<Expected> owed;
    for (int32 key = 52; key < 64; ++key) {
        owed.push_back({0, NOTE_OFF, 0, key, 1.0f, 0, 0});
    }
    owed.push_back({256, NOTE_ON, 0, 91, 1.0f, 0, 0});
    expectEvents(runBlock(converter, small, {{256, word(0x80, 90, 0)}, {256, word(0x90, 91, 127)}}), owed,
                 "owed note-offs first, at time 0");
    // An empty block proves that owed note-offs are written once and then forgotten.
    expectEvents(runBlock(converter, small, {}), {}, "nothing owed any more");
}

TEST(MidiToNoteVelocityTest, VelocityIsDataByteMinusOneOver126) {
    EXPECT_EQ(MidiToNoteConverter::velocityOf(0), 0.0f);
    EXPECT_EQ(MidiToNoteConverter::velocityOf(1), 0.0f);
    EXPECT_FLOAT_EQ(MidiToNoteConverter::velocityOf(127), 1.0f);
    // EXPECT_FLOAT_EQ would accept a result just above 1, which a rounded factor times 126 could
    // give, so the upper bound is checked on its own.
    EXPECT_LE(MidiToNoteConverter::velocityOf(127), 1.0f);
    EXPECT_FLOAT_EQ(MidiToNoteConverter::velocityOf(64), 63.0f / 126.0f);
}

} // namespace
} // namespace engine
