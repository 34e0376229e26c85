// The direct MIDI output's conversion of a note stream into short messages, run on a real-time thread: velocities,
// retriggered keys, wrapped messages on their channel, ordering within a frame, channel override, pressure, and
// notes whose stored key lies outside the MIDI range (dropped, never an impossible state).

#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/routing/NoteMidiSender.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::NoteEvent;
using engine::test::runRealtime;

// Turns note events into short MIDI messages and compares them, byte by byte and in order, with
// what is expected. World ties one note stream, one sender and one recorder together: push fills
// the stream, and run sends it as a block of 64 frames, then empties the stream and the record.
// The sender is kept between runs, so held keys and pressure carry over into the next block. Tests
// use that by running several blocks on one World.
constexpr int32 kFrames = 64;

struct Sent {
    int32 status;
    int32 data1;
    int32 data2;
    int32 frame;
    bool operator==(const Sent&) const = default;
};

// The test library prints a failed comparison with this operator, which it finds because it stands
// in the namespace of Sent. The status is in hex; std::dec switches back before the data bytes.
std::ostream& operator<<(std::ostream& out, const Sent& sent) {
    return out << std::hex << "{0x" << sent.status << ", " << std::dec << sent.data1 << ", " << sent.data2 << " @"
               << sent.frame << "}";
}

/// Records into preallocated room, so the real-time scope sees no allocation.
class Recorder final : public NoteMidiOutput {
public:
    Recorder() { mSent.reserve(256); }
    void sendShortMessage(int32 message, int32 frame) noexcept override {
        // The size check keeps push_back within the reserved room, so it does not allocate on the
        // real-time thread. The bytes come lowest first: 0x643C93 becomes status 0x93, data 60 and
        // 100.
        if (mSent.size() < mSent.capacity())
            mSent.push_back({message & 0xFF, (message >> 8) & 0xFF, (message >> 16) & 0xFF, frame});
    }
    std::vector<Sent> take() {
        // A copy, not a move: moving would give the reserved room away, and later messages would
        // find no capacity to be recorded in.
        std::vector<Sent> sent = mSent;
        mSent.clear();
        return sent;
    }

private:
    std::vector<Sent> mSent;
};

struct World {
    engine::EventOutport notes{engine::kNoteEventCode, 64};
    std::unique_ptr<NoteMidiSender> sender = std::make_unique<NoteMidiSender>();
    Recorder recorder;

    void push(int32 frame, int32 channel, int32 key, int32 type, float value) {
        notes.pushEvent(NoteEvent(frame * 256, channel, key, type, value, 0));
    }
    void pushWrapped(int32 frame, int32 message) { notes.pushEvent(NoteEvent::wrappedMidi(frame * 256, message)); }
    std::vector<Sent> run(int32 channelOverride = -1) {
        // Just the sending runs in the real-time scope. Copying the record allocates, so take
        // stays outside. An override of -1 leaves the channels of the events in force.
        runRealtime([&] { sender->send(*notes.buffer(), channelOverride, kFrames, recorder); });
        notes.clear();
        return recorder.take();
    }
};

TEST(NoteDestinationMidiSenderTest, VelocitiesFollowTheNoteValue) {
    struct Case {
        float value;
        int32 velocity;
    };
    // The values fit 1 + 126 times the note value: 0.25 gives 32.5, rounded to 33. Zero has to
    // give 1, because MIDI reads a note on with velocity 0 as a note off.
    for (const Case& c : {Case{0.0F, 1}, Case{1.0F, 127}, Case{0.5F, 64}, Case{0.25F, 33}}) {
        EXPECT_EQ(NoteMidiSender::velocityOf(c.value), c.velocity) << c.value;
    }
    // Pressure is signed and keeps 0 as 0, unlike velocity.
    for (const auto& [value, byte] : std::array<std::pair<float, int32>, 4>{
             {{1.0F, 127}, {0.5F, 64}, {-1.0F, -128}, {0.0F, 0}}}) {
        EXPECT_EQ(NoteMidiSender::pressureByteOf(value), byte) << value;
    }
}

TEST(NoteDestinationMidiSenderTest, ARetriggeredKeyIsEndedFirstAtTheSameFrame) {
    World w;
    w.push(0, 3, 60, engine::NOTE_ON, 1.0F);
    EXPECT_EQ(w.run(), (std::vector<Sent>{{0x93, 60, 127, 0}}));
    w.push(10, 3, 60, engine::NOTE_ON, 0.5F);
    w.push(20, 3, 60, engine::NOTE_OFF, 0.0F);
    // Key 60 is still on from the first run, so a note off with velocity 0 is put in before the
    // new note on at frame 10. The played note off at frame 20 has velocity 1, the result of
    // velocityOf for 0.0.
    EXPECT_EQ(w.run(), (std::vector<Sent>{{0x83, 60, 0, 10}, {0x93, 60, 64, 10}, {0x83, 60, 1, 20}}));
    EXPECT_FALSE(w.sender->isKeyOn(3, 60));
}

TEST(NoteDestinationMidiSenderTest, WrappedMessagesTakeTheChannelAndPrecedeNotesOfTheirFrame) {
    World w;
    w.push(4, 5, 64, engine::NOTE_ON, 1.0F);
    // Status 0xB3 becomes 0xB5 through the override of 5. 0xF8 is a system message without a
    // channel and has to stay as it is. Both were pushed after the note but leave before it.
    w.pushWrapped(4, 0xB3 | (7 << 8) | (100 << 16));
    w.pushWrapped(4, 0xF8);
    const std::vector<Sent> sent = w.run(5);
    EXPECT_EQ(sent, (std::vector<Sent>{{0xB5, 7, 100, 4}, {0xF8, 0, 0, 4}, {0x95, 64, 127, 4}}));
}

TEST(NoteDestinationMidiSenderTest, ChannelsComeFromTheEventsOrFromTheOverride) {
    World w;
    w.push(0, 2, 60, engine::NOTE_ON, 1.0F);
    w.push(1, 9, 61, engine::NOTE_ON, 1.0F);
    EXPECT_EQ(w.run(), (std::vector<Sent>{{0x92, 60, 127, 0}, {0x99, 61, 127, 1}}));
    w.push(0, 2, 62, engine::NOTE_ON, 1.0F);
    w.push(1, 9, 63, engine::NOTE_ON, 1.0F);
    EXPECT_EQ(w.run(4), (std::vector<Sent>{{0x94, 62, 127, 0}, {0x94, 63, 127, 1}}));
}

TEST(NoteDestinationMidiSenderTest, PressureOfAHeldKeyIsSentOnceItChanges) {
    World w;
    w.push(0, 1, 50, engine::NOTE_ON, 1.0F);
    w.push(0, 1, 50, engine::PRESSURE, 1.0F);
    w.run();
    // Nothing is pushed for this block: the pressure comes from what the sender remembered. The
    // block after it is empty because the value has not changed since.
    EXPECT_EQ(w.run(), (std::vector<Sent>{{0xA1, 50, 127, 0}}));
    EXPECT_TRUE(w.run().empty());
}

TEST(NoteDestinationMidiSenderTest, NotesWithKeysOutsideTheMidiRangeAreDropped) {
    World w;
    NoteEvent bad(0, 0, 0, engine::NOTE_ON, 1.0F, 0);
    const int32 key = 200;
    // The constructor was given key 0; this overwrites the stored key at byte offset 12. The
    // assertion below stops the test if the key is not stored there.
    std::memcpy(reinterpret_cast<char*>(&bad) + 12, &key, sizeof(key));
    ASSERT_EQ(bad.getStoredKey(), 200);
    EXPECT_FALSE(hasRoutableKey(bad));
    w.notes.pushEvent(bad);
    w.push(1, 0, 61, engine::NOTE_ON, 1.0F);
    EXPECT_EQ(w.run(), (std::vector<Sent>{{0x90, 61, 127, 1}}));
    // 200 & 127 is 72: the note must not be folded onto that key either.
    EXPECT_FALSE(w.sender->isKeyOn(0, 200 & 127));
}

} // namespace
} // namespace vnl::core::test
