/*
 * Pins down the byte layout of NoteEvent and the limits it puts on its fields. Some tests copy an
 * event to raw bytes and read fixed offsets; others write a key straight into those bytes, past
 * the constructor's masking, to reach the range check in getKey(). That check depends on a
 * process-wide flag, so the test that turns it off must turn it on again.
 */
#include "engine/core/include/engine/event/NoteEvent.h"

#include "base/core/Assert.h"
#include "engine/core/include/engine/event/EventBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace engine {
namespace {

// Copies with memcpy instead of casting the pointer, because a byte array gives no alignment for
// T. The caller keeps offset + sizeof(T) inside the array.
template <typename T> T readAt(const unsigned char* bytes, int offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
}

TEST(NoteEventTest, PackedLayoutPlacesEveryFieldAtItsOffset) {
    NoteEvent event(0x1234, 5, 60, NOTE_ON, 0.75f, 77);
    unsigned char bytes[NoteEvent::kSize];
    std::memcpy(bytes, &event, sizeof(bytes));

    // 50 is no multiple of 4, so a record with int32 fields has this size only when packed.
    EXPECT_EQ(sizeof(NoteEvent), 50u);
    EXPECT_EQ(sizeof(NoteEvent[2]), 100u);
    EXPECT_EQ(readAt<int32>(bytes, 0), 0x1234);
    EXPECT_EQ(readAt<int32>(bytes, 4), NOTE_ON);
    EXPECT_EQ(readAt<int32>(bytes, 8), 5);
    EXPECT_EQ(readAt<int32>(bytes, 12), 60);
    EXPECT_EQ(readAt<float>(bytes, 16), 0.75f);
    EXPECT_EQ(readAt<int32>(bytes, 20), 77);
    EXPECT_EQ(readAt<int32>(bytes, 24), 0);
    for (int offset = 28; offset < 48; ++offset) {
        EXPECT_EQ(bytes[offset], 0) << "reserved byte " << offset;
    }
    EXPECT_EQ(readAt<int16>(bytes, 48), 1);
}

TEST(NoteEventTest, RampFramesShareTheNoteIdField) {
    NoteEvent event(0, 0, 64, GAIN, 1.0f, 0);
    // The ramp length goes into the same four bytes as the note id, so an event can carry only one
    // of them.
    event.setRampFrames(480);
    unsigned char bytes[NoteEvent::kSize];
    std::memcpy(bytes, &event, sizeof(bytes));
    EXPECT_EQ(readAt<int32>(bytes, 20), 480);
    EXPECT_EQ(event.getNoteId(), 480);
}

TEST(NoteEventTest, EventBuffersStoreNoteEventsIn56ByteSlots) {
    EventBuffer<NoteEvent> buffer(4);
    // 56 is 50 rounded up to a multiple of 8, so slots are spaced wider than sizeof(NoteEvent).
    EXPECT_EQ(buffer.eventSize(), 56u);
    ASSERT_TRUE(buffer.pushNoteEvent(NoteEvent(256, 1, 61, NOTE_OFF, 0.5f, 9)));
    EXPECT_EQ(buffer[0].getKey(), 61);
    EXPECT_EQ(buffer.timeAt(0), 256);
}

TEST(NoteEventTest, ConstructorLimitsValueToTheRangeOfItsType) {
    const float nan = std::nanf("");
    struct Case {
        int32 type;
        float value;
        float expected;
    };
    // NaN must end at the lower limit. It compares false with every number, so a limit written as
    // plain comparisons could let it through. Note-on and note-off values stay unlimited.
    const Case cases[] = {
        {GAIN, -0.5f, 0.0f},         {GAIN, 12.0f, 10.0f},          {NOTE_ON, 12.0f, 12.0f},
        {TRANSPOSE, 200.0f, 128.0f}, {TRANSPOSE, -300.0f, -128.0f}, {PRESSURE, -0.5f, 0.0f},
        {NOTE_ON, 5.0f, 5.0f},       {PAN, -2.0f, -1.0f},           {PAN, nan, -1.0f},
        {TIMBRE, 11.0f, 10.0f},      {TIMBRE, -11.0f, -10.0f},      {PRESSURE, 0.25f, 0.25f},
        {NOTE_OFF, -3.0f, -3.0f},
    };
    for (const Case& c : cases) {
        NoteEvent event(0, 0, 60, c.type, c.value, 0);
        EXPECT_EQ(event.getValue(), c.expected) << "type " << c.type << " value " << c.value;
    }
}

TEST(NoteEventTest, ConstructorMasksChannelAndKey) {
    // Masking wraps instead of clamping: 17 & 15 is 1 and 200 & 127 is 72.
    NoteEvent event(0, 17, 200, NOTE_ON, 1.0f, 3);
    EXPECT_EQ(event.getChannel(), 1);
    EXPECT_EQ(event.getKey(), 72);
    EXPECT_EQ(event.getMidiMessage(), 0);
    EXPECT_EQ(event.getMarker(), 1);
}

TEST(NoteEventTest, WrappedMidiEventTakesChannelFromStatusExceptForSystemMessages) {
    struct Case {
        int32 message;
        int32 channel;
    };
    // The status is the lowest byte: 0x7F3C93 has status 0x93, hence channel 3. From 0xF0 up the
    // low four bits name the message, so 0xF8 gives channel 0, not 8.
    const Case cases[] = {{0x7F3C93, 3}, {0x0000B0, 0}, {0x0000BF, 15}, {0x0000F0, 0}, {0x0000F8, 0}, {0x0000FF, 0}};
    for (const Case& c : cases) {
        NoteEvent event = NoteEvent::wrappedMidi(512, c.message);
        EXPECT_EQ(event.getEventType(), WRAPPED_MIDI_EVENT);
        EXPECT_EQ(event.getChannel(), c.channel) << std::hex << c.message;
        EXPECT_EQ(event.getMidiMessage(), c.message);
        EXPECT_EQ(event.getKey(), 0);
        EXPECT_EQ(event.getValue(), 0.0f);
        EXPECT_EQ(event.getTime(), 512);
    }
}

/// A record as it might arrive byte for byte from elsewhere, with an out-of-range key.
NoteEvent withRawKey(int32 type, int32 key) {
    NoteEvent event(0, 0, 0, type, 0.0f, 0);
    // Offset 12 is the key field. The constructor would have turned 200 into 72.
    std::memcpy(reinterpret_cast<unsigned char*>(&event) + 12, &key, sizeof(key));
    return event;
}

TEST(NoteEventDeathTest, OutOfRangeKeyIsFatalUnlessWrappedMidi) {
    NoteEvent wrapped = withRawKey(WRAPPED_MIDI_EVENT, 200);
    EXPECT_EQ(wrapped.getKey(), 200);

    NoteEvent note = withRawKey(NOTE_ON, 200);
    // The pattern is matched against what the dying process prints, so rewording the asserted
    // condition breaks this test.
    EXPECT_DEATH(note.getKey(), "_key >= 0 && _key < 128");
}

TEST(NoteEventTest, KeyCheckIsSkippedWhileAssertionsAreOff) {
    NoteEvent note = withRawKey(NOTE_ON, 130);
    base::core::gAssertionsEnabled = false;
    // The key goes into a local so that the flag is on again before the expectation runs.
    int32 key = note.getKey();
    base::core::gAssertionsEnabled = true;
    EXPECT_EQ(key, 130);
}

} // namespace
} // namespace engine
