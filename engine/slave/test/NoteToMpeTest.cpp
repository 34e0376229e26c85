// The note-to-MPE component: pass-through while off, the configuration messages, member-channel allocation, pitch
// bend, timbre and pressure per note, held-key retriggers, wrapped messages and refused inputs.

#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/notes/NoteToMpeMidiComponent.h"
#include "engine/slave/test/DynamicsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace vnl::common_atoms {
namespace {

using engine::NoteEvent;
using namespace vnl::common_atoms::test;

/// One MIDI message as it left: frame, status, data bytes.
struct Message {
    int32 frame;
    int32 status;
    int32 data1;
    int32 data2;
    bool operator==(const Message&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Message& m) {
    return stream << "{" << m.frame << ", 0x" << std::hex << m.status << std::dec << ", " << m.data1 << ", "
                  << m.data2 << "}";
}

struct MpeRig {
    MpeRig() : mNode(std::make_unique<NoteToMpeMidiComponentNode>(nullptr)) {
        mNode->connectInput(0, &mNotes.mPort);
        mNode->connectInput(1, &mEnable.mPort);
        mNode->connectInput(2, &mRange.mPort);
        mEnable.set({engine::BoolEvent{0, true}});
        mRange.set({engine::IntEvent{0, 48}});
    }
    std::vector<NoteEvent> runRaw(std::initializer_list<NoteEvent> events) {
        mNotes.set(events);
        test::run(*mNode, mBlock);
        const auto* buffer = static_cast<engine::EventOutport*>(mNode->getOutport(0))->buffer();
        std::vector<NoteEvent> result(buffer->count());
        for (uint32 i = 0; i < buffer->count(); ++i) {
            std::memcpy(&result[i], buffer->slot(i), sizeof(NoteEvent));
        }
        return result;
    }
    /// The block's messages, configuration messages left out.
    std::vector<Message> run(std::initializer_list<NoteEvent> events, bool withConfiguration = false) {
        std::vector<Message> messages;
        for (const NoteEvent& event : runRaw(events)) {
            EXPECT_EQ(event.getEventType(), engine::WRAPPED_MIDI_EVENT);
            const int32 word = event.getMidiMessage();
            const Message m{event.getTime() >> 8, word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF};
            const bool configuration = (m.status & 0xF0) == 0xB0 && m.data1 != 74;
            if (withConfiguration || !configuration) {
                messages.push_back(m);
            }
        }
        return messages;
    }

    std::unique_ptr<NoteToMpeMidiComponentNode> mNode;
    EventSource<NoteEvent> mNotes{engine::kNoteEventCode};
    EventSource<engine::BoolEvent> mEnable{engine::kBoolParameterCode};
    EventSource<engine::IntEvent> mRange{engine::kIntParameterCode};
    engine::ProcessContext mBlock = context();
};

NoteEvent on(int32 key, int32 frame, int32 channel = 0, float velocity = 1.0f) {
    return NoteEvent(frame * 256, channel, key, engine::NOTE_ON, velocity, 0);
}
NoteEvent off(int32 key, int32 frame, int32 channel = 0) {
    return NoteEvent(frame * 256, channel, key, engine::NOTE_OFF, 0.0f, 0);
}
NoteEvent expression(int32 type, int32 key, int32 frame, float value, int32 channel = 0) {
    return NoteEvent(frame * 256, channel, key, type, value, 0);
}

std::vector<Message> configuration(int32 range) {
    return {{0, 0xB0, 100, 6}, {0, 0xB0, 101, 0}, {0, 0xB0, 6, 15},    {0, 0xB0, 38, 0},
            {0, 0xB0, 100, 0}, {0, 0xB0, 101, 0}, {0, 0xB0, 6, range}, {0, 0xB0, 38, 0},
            {0, 0xB1, 100, 0}, {0, 0xB1, 101, 0}, {0, 0xB1, 6, range}, {0, 0xB1, 38, 0}};
}

TEST(NoteToMpeTest, DisabledPassesNotesUnchanged) {
    MpeRig rig;
    rig.mEnable.set({engine::BoolEvent{0, false}});
    const std::vector<NoteEvent> input = {on(60, 3, 2), expression(engine::TIMBRE, 60, 4, 0.5f, 2)};
    rig.mNotes.set({input[0], input[1]});
    const auto out = rig.runRaw({input[0], input[1]});
    ASSERT_EQ(out.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(std::memcmp(&out[i], &input[i], sizeof(NoteEvent)), 0) << i;
    }
    // Unlinked enable: the same.
    rig.mNode->connectInput(1, nullptr);
    EXPECT_EQ(rig.runRaw({input[0]}).size(), 1u);
}

TEST(NoteToMpeTest, ConfigurationIsSentFirstAndAgainForANewRange) {
    MpeRig rig;
    EXPECT_EQ(rig.run({}, true), configuration(48));
    EXPECT_TRUE(rig.run({}, true).empty());
    rig.mRange.set({engine::IntEvent{0, 24}});
    EXPECT_EQ(rig.run({}, true), configuration(24));
    // Off and on again with the same range: nothing resent.
    rig.mEnable.set({engine::BoolEvent{0, false}});
    rig.run({});
    rig.mEnable.set({engine::BoolEvent{0, true}});
    EXPECT_TRUE(rig.run({}, true).empty());
}

TEST(NoteToMpeTest, NotesTakeMemberChannelsWithTheirOwnPitchBend) {
    MpeRig rig;
    rig.run({});
    // Source channel 0 goes to member 1; source channel 5 (free) to member 5.
    auto messages = rig.run({on(60, 0, 0, 0.0f), on(64, 0, 5, 1.0f)});
    EXPECT_EQ(messages, (std::vector<Message>{{0, 0x91, 60, 1}, {0, 0x95, 64, 127}}));
    // Each note's tuning bends only its own channel.
    messages = rig.run({expression(engine::TRANSPOSE, 60, 0, 48.0f), expression(engine::TRANSPOSE, 64, 0, -48.0f, 5)});
    EXPECT_TRUE(messages.empty()); // the targets apply at the next block's update
    messages = rig.run({});
    EXPECT_EQ(messages, (std::vector<Message>{{0, 0xE1, 0x7F, 0x7F}, {0, 0xE5, 0, 0}}));
    // Timbre and pressure.
    rig.run({expression(engine::TIMBRE, 60, 0, -1.0f), expression(engine::PRESSURE, 60, 0, 0.5f)});
    messages = rig.run({});
    EXPECT_EQ(messages, (std::vector<Message>{{0, 0xB1, 74, 0}, {0, 0xD1, 64, 0}}));
    // A note end frees the channel; its next note first resets bend, timbre and pressure.
    messages = rig.run({off(60, 2)});
    EXPECT_EQ(messages, (std::vector<Message>{{2, 0x81, 60, 1}}));
    EXPECT_EQ(rig.mNode->converter().assignedKey(1), NoteToMidiConverter::kFree);
    messages = rig.run({on(62, 7)});
    EXPECT_EQ(messages, (std::vector<Message>{{7, 0xE1, 0, 64}, {7, 0xB1, 74, 64}, {7, 0xD1, 0, 0}, {7, 0x91, 62, 127}}));
}

TEST(NoteToMpeTest, AFullChordOnReusedChannelsSendsEveryNote) {
    MpeRig rig;
    rig.run({});
    // Fifteen notes, one per member channel, ended and played again: each new note first resets its channel's
    // bend, timbre and pressure, four messages a note in one block.
    const auto chord = [&](int32 type) {
        rig.mNotes.mPort.clear();
        for (int32 i = 0; i < 15; ++i)
            rig.mNotes.mPort.pushEvent(NoteEvent(0, i + 1, 60 + i, type, 1.0f, 0));
        test::run(*rig.mNode, rig.mBlock);
        const auto* buffer = static_cast<engine::EventOutport*>(rig.mNode->getOutport(0))->buffer();
        int32 noteOns = 0;
        for (uint32 i = 0; i < buffer->count(); ++i) {
            NoteEvent event;
            std::memcpy(&event, buffer->slot(i), sizeof(NoteEvent));
            noteOns += (event.getMidiMessage() & 0xF0) == 0x90 ? 1 : 0;
        }
        return noteOns;
    };
    EXPECT_EQ(chord(engine::NOTE_ON), 15);
    chord(engine::NOTE_OFF);
    EXPECT_EQ(chord(engine::NOTE_ON), 15);
    EXPECT_EQ(rig.mNode->converter().droppedMessages(), 0u);
}

TEST(NoteToMpeTest, SixteenthNoteKeepsItsChannelAndSendsNoExpression) {
    MpeRig rig;
    rig.run({});
    std::vector<NoteEvent> notes;
    for (int32 i = 0; i < 16; ++i) {
        notes.push_back(on(40 + i, 0));
    }
    rig.mNotes.mPort.clear();
    for (const NoteEvent& note : notes) {
        rig.mNotes.mPort.pushEvent(note);
    }
    run(*rig.mNode, rig.mBlock);
    const auto* buffer = static_cast<engine::EventOutport*>(rig.mNode->getOutport(0))->buffer();
    ASSERT_EQ(buffer->count(), 16u);
    NoteEvent last;
    std::memcpy(&last, buffer->slot(15), sizeof(last));
    EXPECT_EQ(last.getMidiMessage() & 0xFF, 0x90); // the sixteenth keeps channel 0
    auto messages = rig.run({expression(engine::TRANSPOSE, 55, 0, 2.0f)});
    messages = rig.run({});
    EXPECT_TRUE(messages.empty());
}

TEST(NoteToMpeTest, HeldKeyRetriggersAndWrappedMessagesAreRetagged) {
    MpeRig rig;
    rig.run({});
    rig.run({on(60, 0)});
    // The same key again from the same source: same member channel, note off first.
    auto messages = rig.run({on(60, 3, 0, 0.5f)});
    EXPECT_EQ(messages, (std::vector<Message>{{3, 0x81, 60, 0}, {3, 0x91, 60, 64}}));
    messages = rig.run({NoteEvent::wrappedMidi(5 * 256, 0x403C90 | 0x3), NoteEvent::wrappedMidi(6 * 256, 0xF8)});
    ASSERT_EQ(messages.size(), 2u);
    // Grouped by source channel: the system message (channel 0) before the note of channel 3.
    EXPECT_EQ(messages[0], (Message{6, 0xF8, 0, 0}));
    EXPECT_EQ(messages[1], (Message{5, 0x93, 0x3C, 0x40}));
}

TEST(NoteToMpeTest, UnknownPortsAndKeysAreRefused) {
    MpeRig rig;
    EXPECT_EQ(rig.mNode->inportLayoutCode(0), engine::kNoteEventCode);
    EXPECT_EQ(rig.mNode->inportLayoutCode(1), engine::kBoolParameterCode);
    EXPECT_EQ(rig.mNode->inportLayoutCode(2), engine::kIntParameterCode);
    EXPECT_EQ(rig.mNode->inportLayoutCode(3), NoteToMpeMidiComponentNode::kNoPortCode);
    EXPECT_EQ(rig.mNode->inportLayoutCode(-1), NoteToMpeMidiComponentNode::kNoPortCode);
    EXPECT_FALSE(rig.mNode->connectInput(7, nullptr));
    rig.run({});
    // A record written byte by byte with key 200: ignored, and the block goes on.
    NoteEvent bad = on(60, 0);
    const int32 key = 200;
    std::memcpy(reinterpret_cast<char*>(&bad) + 12, &key, sizeof(key));
    EXPECT_EQ(rig.run({bad, on(61, 1)}), (std::vector<Message>{{1, 0x91, 61, 127}}));
    // Without the note input linked there is no callback.
    rig.mNode->connectInput(0, nullptr);
    EXPECT_TRUE(rig.mNode->getProcessCallback().isEmpty());
}

} // namespace
} // namespace vnl::common_atoms
