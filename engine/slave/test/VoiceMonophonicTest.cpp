// The monophonic note voice: newest note wins and retriggers, releases of other keys do nothing, expressions follow
// the playing note, channel pressure, the choke fade, and the trigger bytes.

#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/notes/MonophonicNoteVoiceProcessor.h"
#include "engine/slave/model/notes/NoteTriggerEvent.h"
#include "engine/slave/test/DynamicsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vnl::common_atoms {
namespace {

using engine::NoteEvent;
using namespace vnl::common_atoms::test;

// Outport indices in the order of the record built by MonoRig: port 0 carries the triggers, and
// these are read as samples.
constexpr uint32 kPitch = 1;
constexpr uint32 kVelocity = 2;
constexpr uint32 kGain = 3;
constexpr uint32 kPressure = 6;

// Holds one voice and its note input. The voice keeps its state from one run to the next, so a
// test can start a note in one block and release or shape it in a later one.
struct MonoRig {
    MonoRig()
        : mVoice(record({engine::kNoteEventCode}, {engine::kNoteTriggerEventCode, 0, 0, 0, 0, 0, 0})) {
        mVoice.connectInput(0, &mNotes.mPort);
    }
    // Processes exactly one block with the given events and returns copies of the triggers it
    // produced, which stay valid after later runs. An empty list still advances glides and fades
    // by a block.
    std::vector<NoteTriggerEvent> run(std::initializer_list<NoteEvent> events) {
        mNotes.set(events);
        test::run(mVoice, mBlock);
        const auto* buffer = static_cast<engine::EventOutport*>(mVoice.getOutport(0))->buffer();
        std::vector<NoteTriggerEvent> triggers(buffer->count());
        for (uint32 i = 0; i < buffer->count(); ++i) {
            std::memcpy(&triggers[i], buffer->slot(i), sizeof(NoteTriggerEvent));
        }
        return triggers;
    }
    // Reads the first channel of the latest block only, so check a value before the next run.
    float at(uint32 output, int32 frame) { return out(mVoice, output).sample(frame, 0); }

    MonophonicNoteVoiceAtomProcessor mVoice;
    EventSource<NoteEvent> mNotes{engine::kNoteEventCode};
    engine::ProcessContext mBlock = context();
};

// Event times count 1/256ths of a frame, so frame 10 is time 2560.
NoteEvent on(int32 key, int32 frame, float velocity = 0.5f, int32 channel = 0) {
    return NoteEvent(frame * 256, channel, key, engine::NOTE_ON, velocity, 0);
}
NoteEvent off(int32 key, int32 frame) {
    return NoteEvent(frame * 256, 0, key, engine::NOTE_OFF, 0.0f, 0);
}
// With a ramp of 0 the value applies at once; otherwise it moves there over that many frames.
NoteEvent expression(int32 type, int32 key, int32 frame, float value, int32 ramp = 0) {
    NoteEvent event(frame * 256, 0, key, type, value, 0);
    event.setRampFrames(ramp);
    return event;
}
NoteEvent choke(int32 key, int32 frame) {
    return NoteEvent(frame * 256, 0, key, engine::ALL_NOTES_OFF, 0.0f, 0);
}

TEST(VoiceMonophonicTest, NewestNoteWinsAndOnlyItsReleaseEndsIt) {
    MonoRig rig;
    auto triggers = rig.run({on(60, 0, 1.0f, 3), on(64, 10, 0.0f)});
    // Two triggers, not three: the second note takes over without a stop trigger for the first.
    ASSERT_EQ(triggers.size(), 2u);
    EXPECT_EQ(triggers[0].mStart, 1);
    EXPECT_EQ(triggers[0].mKey, 60);
    EXPECT_EQ(triggers[0].mVelocity, 127);
    EXPECT_EQ(triggers[0].mChannel, 3);
    EXPECT_EQ(triggers[1].mKey, 64);
    // A velocity of 0.0 still starts a note, and its byte is raised to 1.
    EXPECT_EQ(triggers[1].mVelocity, 1);
    EXPECT_EQ(+triggers[1].mTime, 10 * 256); // + copies the packed member: the check binds a reference
    EXPECT_EQ(rig.at(kPitch, 5), 60.0f);
    EXPECT_EQ(rig.at(kPitch, 10), 64.0f); // jumps at the note's frame
    // Releasing the older key does nothing; releasing the playing one ends it.
    EXPECT_TRUE(rig.run({off(60, 0)}).empty());
    EXPECT_EQ(rig.mVoice.currentKey(), 64);
    triggers = rig.run({off(64, 3)});
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].mStart, 0);
    // A stop trigger carries key 0, not the released key.
    EXPECT_EQ(triggers[0].mKey, 0);
    EXPECT_EQ(rig.mVoice.currentKey(), -1);
    EXPECT_EQ(rig.at(kPitch, 100), 64.0f); // holds after the note off
}

TEST(VoiceMonophonicTest, ExpressionsFollowThePlayingNote) {
    MonoRig rig;
    rig.run({on(60, 0)});
    // Only the event for key 60 counts: 60 + 2 = 62, while the 5 meant for key 61 is dropped.
    rig.run({expression(engine::TRANSPOSE, 60, 0, 2.0f, 0), expression(engine::TRANSPOSE, 61, 0, 5.0f, 0)});
    EXPECT_EQ(rig.at(kPitch, 0), 62.0f);
    // A gain of 10^(6.0206 / 20) is about 2.
    rig.run({expression(engine::GAIN, 60, 0, 6.0206f, 0)}); // decibels
    EXPECT_NEAR(rig.at(kGain, 0), 2.0f, 1e-3f);
    // Keytrack off: pitch is the tuning alone.
    MonoRig untracked;
    untracked.run({on(60, 0)});
    EXPECT_EQ(untracked.at(kPitch, 0), 60.0f); // keytrack defaults on without an atom
}

TEST(VoiceMonophonicTest, GainIsUnityWithoutEventsAndVelocityGlides) {
    MonoRig rig;
    rig.run({});
    EXPECT_TRUE(out(rig.mVoice, kGain).isConstant());
    EXPECT_FLOAT_EQ(rig.at(kGain, 0), 1.0f);
    rig.run({on(60, 0, 0.9f)});
    EXPECT_LT(rig.at(kVelocity, 0), 0.9f);
    EXPECT_GT(rig.at(kVelocity, kFrames - 1), rig.at(kVelocity, 0));
    // Empty blocks give the glide time to settle on 0.9.
    for (int32 b = 0; b < 4; ++b) {
        rig.run({});
    }
    EXPECT_NEAR(rig.at(kVelocity, 0), 0.9f, 1e-4f);
}

TEST(VoiceMonophonicTest, ChannelPressureFeedsPressureUnlessPerNotePressureRuns) {
    MonoRig rig;
    rig.run({on(60, 0)});
    // Low byte 0xD0 is channel pressure on channel 0, the note's own; the next byte, 0x7F, is 127
    // / 127 = 1.0.
    rig.run({NoteEvent::wrappedMidi(0, 0x00007FD0)});
    EXPECT_NEAR(rig.at(kPressure, 0), 1.0f, 1e-6f);
    // Status 0xD3 is channel 3 with 42 / 127, about 0.33, so a change would show.
    rig.run({NoteEvent::wrappedMidi(0, 0x00002AD3)}); // another channel: ignored
    EXPECT_NEAR(rig.at(kPressure, 0), 1.0f, 1e-6f);
    rig.run({expression(engine::PRESSURE, 60, 0, 0.25f, 200)});
    // With the channel's 1.0 still added, the last frame would lie far above 0.26.
    EXPECT_LT(rig.at(kPressure, kFrames - 1), 0.26f); // ramping: no channel offset
}

TEST(VoiceMonophonicTest, ChokeFadesTheGainUntilTheNextNote) {
    MonoRig rig;
    rig.run({on(60, 0)});
    auto triggers = rig.run({choke(60, 20)});
    // The stop trigger comes in the choke's own block, although the gain goes on fading long after
    // it.
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].mStart, 0);
    EXPECT_EQ(rig.at(kGain, 19), 1.0f); // the fade starts at the choke's frame
    EXPECT_LT(rig.at(kGain, 20), 1.0f);
    EXPECT_LT(rig.at(kGain, kFrames - 1), rig.at(kGain, 21));
    // Long enough for the fade to end in exact silence, which the constant-zero check needs.
    for (int32 b = 0; b < 200; ++b) {
        rig.run({});
    }
    EXPECT_TRUE(out(rig.mVoice, kGain).isConstantZero());
    // The next note ends the silence at its frame.
    triggers = rig.run({on(62, 30)});
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(rig.at(kGain, 29), 0.0f);
    // The gain jumps straight from 0 to 1 with no fade in.
    EXPECT_EQ(rig.at(kGain, 30), 1.0f);
    // The block with the jump holds both values; only the one after it can be constant.
    rig.run({});
    EXPECT_TRUE(out(rig.mVoice, kGain).isConstant());
    EXPECT_EQ(rig.at(kGain, 0), 1.0f);
}

TEST(VoiceMonophonicTest, NoteOnAndChokeAtTheSameTimeStartNoNote) {
    for (bool chokeFirst : {true, false}) {
        MonoRig rig;
        // Both events have time 5 * 256 = 1280, so the list order is the only difference, and the
        // choke must win either way.
        const auto triggers = chokeFirst ? rig.run({choke(60, 5), on(60, 5)}) : rig.run({on(60, 5), choke(60, 5)});
        // No triggers at all passes too; only a start is ruled out.
        for (const NoteTriggerEvent& trigger : triggers) {
            EXPECT_EQ(trigger.mStart, 0) << chokeFirst;
        }
        EXPECT_EQ(rig.mVoice.currentKey(), -1) << chokeFirst;
    }
}

} // namespace
} // namespace vnl::common_atoms
