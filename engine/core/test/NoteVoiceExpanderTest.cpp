/*
 * Feeds note events to a voice expander and checks which voice each note takes and what is written
 * to that voice's output rows. A fake subclass supplies the voice hooks and logs their calls,
 * while the fixture owns the input port and decodes the rows for gates, notes, audio and stack
 * index. Each call of run replaces the input, clears the log and processes one block, so the logs
 * and the event rows describe the latest block, whereas voices and held notes carry over.
 * Polyphonic tests must call polyphonic() or set the voice limits first; otherwise one voice plays
 * everything.
 */
#include "base/core/Assert.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/processor/NoteVoiceExpanderProcessor.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace engine {
namespace {

constexpr int32 kFrames = 32;
constexpr int32 kVoices = 4;
/// Glide rate: a glide covers 1/64 of its distance per frame.
constexpr float kRate = 1.0f / 64.0f;

// Eleven rows per voice: row 0 holds gate records, rows 1 to 7 audio, row 8 note events, row 9 the
// int stack index and row 10 audio again. The expander refuses a layout that departs from this, so
// order matters as well as number.
ProcessorPortLayouts voiceLayouts() {
    const int32 gate = NoteVoiceExpanderProcessor::kGateRecordCode;
    const int32 audio = kMonoAudioCode;
    return ProcessorPortLayouts{
        0, PortLayout{kNoteEventCode},
        PortLayout{gate, audio, audio, audio, audio, audio, audio, audio, kNoteEventCode, kIntParameterCode, audio}};
}

/// Voice hooks over a voice state as the device's root module keeps it: 0 free, 1 playing, 3 released.
class FakeVoiceProcessor : public NoteVoiceExpanderProcessor {
public:
    // The base constructor runs before mState exists, so a refused layout throws before any voice
    // state is made.
    explicit FakeVoiceProcessor(uint32 voices, const ProcessorPortLayouts& layouts = voiceLayouts())
        : NoteVoiceExpanderProcessor(layouts, voices), mState(voices, 0) {}

    /// A released voice finished sounding.
    void finish(int32 voice) { mState[voice] = 0; }
    int32 state(int32 voice) const { return mState[voice]; }

    /// Voices passed to startVoice and releaseVoice since the last clearLog(); fixed capacity, no allocation.
    int32 starts[64] = {};
    int32 startCount = 0;
    int32 releases[64] = {};
    int32 releaseCount = 0;
    void clearLog() { startCount = releaseCount = 0; }

protected:
    void startVoice(int32 voice) override {
        mState[voice] = 1;
        // Calls beyond 64 still change the voice state but are no longer logged, so the counters
        // stop at 64.
        if (startCount < 64) {
            starts[startCount++] = voice;
        }
    }
    void releaseVoice(EventTime, int32 voice) override {
        mState[voice] = 3;
        if (releaseCount < 64) {
            releases[releaseCount++] = voice;
        }
    }
    bool isVoiceReleased(int32 voice) override { return mState[voice] == 3; }
    // Playing and released voices are both in use; only state 0 makes a voice free for a new note.
    bool isVoiceInUse(int32 voice) override { return mState[voice] != 0; }
    bool isVoicePlaying(int32 voice) override { return mState[voice] == 1; }

private:
    std::vector<int32> mState;
};

// The type comes first here and the channel near the end, unlike in the NoteEvent constructor. The
// last argument goes into the slot that holds the note id of a note.
NoteEvent note(int32 type, EventTime time, int32 key, float value = 1.0f, int32 channel = 0, int32 noteId = 0) {
    return NoteEvent(time, channel, key, type, value, noteId);
}

class NoteVoiceExpanderTest : public ::testing::Test {
protected:
    void SetUp() override {
        context.setFrames(kFrames);
        context.setSampleRate(48000.0);
        voices->connectInput(0, &input);
    }
    /// Polyphonic with `limit` playing voices.
    void polyphonic(int32 limit = kVoices) {
        // Four voices may be used at all, while `limit` bounds how many of them play at the same
        // time.
        voices->setUserRequestedVoices(kVoices);
        voices->setSoftVoiceLimit(limit);
    }
    /// Runs one block over `events`.
    void run(std::initializer_list<NoteEvent> events) {
        input.clear();
        for (const NoteEvent& event : events) {
            input.pushEvent(event);
        }
        voices->clearLog();
        // Only the block itself runs in the realtime section; filling the input and clearing the
        // log stay outside it.
        test::runRealtime([&] { voices->processBlock(context, kRate); });
    }
    EventBufferBase& row(uint32 voice, uint32 r) {
        // polyphonicOutport takes the row before the voice, the reverse of this helper's own
        // arguments.
        return *static_cast<EventOutport*>(voices->polyphonicOutport(r, voice))->buffer();
    }
    std::vector<GateRecord> gates(uint32 voice) {
        std::vector<GateRecord> out;
        EventBufferBase& buffer = row(voice, NoteVoiceExpanderProcessor::kGateRow);
        for (uint32 i = 0; i < buffer.count(); ++i) {
            GateRecord record;
            // Copies the bytes out of the slot, so the returned records stay valid after a later
            // block has rewritten the row.
            std::memcpy(&record, buffer.slot(i), sizeof(record));
            out.push_back(record);
        }
        return out;
    }
    std::vector<NoteEvent> notes(uint32 voice) {
        std::vector<NoteEvent> out;
        EventBufferBase& buffer = row(voice, NoteVoiceExpanderProcessor::kNoteEventRow);
        for (uint32 i = 0; i < buffer.count(); ++i) {
            NoteEvent event;
            std::memcpy(&event, buffer.slot(i), sizeof(event));
            out.push_back(event);
        }
        return out;
    }
    float audio(uint32 voice, uint32 r, int32 frame = 0) {
        return static_cast<AudioOutport*>(voices->polyphonicOutport(r, voice))->buffer()->sample(frame, 0);
    }
    int32 stackValue(uint32 voice) {
        IntEvent event;
        // Reads the last event in the row, which has to hold at least one. It does so even before
        // the first block, since the row starts out with a carried-over 0.
        std::memcpy(&event, row(voice, NoteVoiceExpanderProcessor::kStackIndexRow).lastSlot(), sizeof(event));
        return event.mValue;
    }

    // Held by pointer so that a test can put in an expander with another number of voices; the
    // replacement has to be connected to `input` again.
    std::unique_ptr<FakeVoiceProcessor> voices = std::make_unique<FakeVoiceProcessor>(kVoices);
    EventOutport input{kNoteEventCode, 256};
    ProcessContext context;
};

TEST_F(NoteVoiceExpanderTest, RefusesALayoutThatIsNotTheVoiceRows) {
    ProcessorPortLayouts bad = voiceLayouts();
    // Row 3 is one of the audio rows, and a stereo code there is enough to refuse the whole
    // layout.
    bad.mOutputs.setCode(3, kStereoAudioCode);
    EXPECT_THROW(std::make_unique<FakeVoiceProcessor>(2, bad), std::invalid_argument);
    ProcessorPortLayouts noInput = voiceLayouts();
    noInput.mInputs = PortLayout{};
    EXPECT_THROW(std::make_unique<FakeVoiceProcessor>(2, noInput), std::invalid_argument);
    ProcessorPortLayouts short_ = voiceLayouts();
    // The two rows given are right in themselves; the layout is refused because the other nine are
    // absent.
    short_.mOutputs = PortLayout{NoteVoiceExpanderProcessor::kGateRecordCode, kMonoAudioCode};
    EXPECT_THROW(std::make_unique<FakeVoiceProcessor>(2, short_), std::invalid_argument);
    // Row 9 starts with the carried-over stack index 0.
    EXPECT_EQ(stackValue(0), 0);
}

TEST_F(NoteVoiceExpanderTest, PolyphonicNotesTakeFreeVoicesInOrder) {
    polyphonic();
    voices->setGlideOff(true);
    run({note(NOTE_ON, 0, 60), note(NOTE_ON, 256, 62), note(NOTE_ON, 512, 64)});
    for (int32 v = 0; v < 3; ++v) {
        EXPECT_EQ(voices->voiceNoteKey(v), 60 + 2 * v);
        ASSERT_FALSE(gates(v).empty());
        // The last gate record in the row is the start of the new note.
        const GateRecord start = gates(v).back();
        EXPECT_EQ(start.mOn, 1);
        EXPECT_EQ(start.mKey, 60 + 2 * v);
        EXPECT_EQ(start.mTime, 256 * v);
        EXPECT_EQ(notes(v).back().getEventType(), NOTE_ON);
        // Read at frame 0, although voice 2's note only starts at time 512: the audio rows show
        // the new note from the beginning of the block, and the exact start is told by the gate
        // record alone.
        EXPECT_FLOAT_EQ(audio(v, NoteVoiceExpanderProcessor::kPitchRow), 60.0f + 2.0f * v);
        EXPECT_FLOAT_EQ(audio(v, NoteVoiceExpanderProcessor::kVelocityRow), 1.0f);
    }
    // -1 stands for a voice without a note.
    EXPECT_EQ(voices->voiceNoteKey(3), -1);
    EXPECT_FALSE(voices->isVoiceBusy(3));
}

TEST_F(NoteVoiceExpanderTest, AFifthNoteStealsTheOldestPlayingVoice) {
    polyphonic(4);
    run({note(NOTE_ON, 0, 60), note(NOTE_ON, 0, 62), note(NOTE_ON, 0, 64), note(NOTE_ON, 0, 65)});
    run({note(NOTE_ON, 0, 67)});
    // Voice 0 is the oldest; all are busy, so the voice after the last chosen one (3) takes the note: voice 0.
    ASSERT_EQ(voices->releaseCount, 1);
    EXPECT_EQ(voices->releases[0], 0);
    EXPECT_EQ(voices->voiceNoteKey(0), 67);
    EXPECT_EQ(voices->activeNoteCount(), 5u); // the stolen note is still held, without a voice

    // A voice whose note ended but that still sounds is stolen before any voice with a note.
    run({note(NOTE_OFF, 0, 62)});
    // The voice has lost its note but is still in state 3, so it is not free yet.
    EXPECT_EQ(voices->voiceNoteKey(1), -1);
    run({note(NOTE_ON, 0, 69)});
    ASSERT_EQ(voices->releaseCount, 1);
    EXPECT_EQ(voices->releases[0], 1);
    EXPECT_EQ(voices->voiceNoteKey(1), 69);

    // Once a released voice has finished it is free again and taken first.
    run({note(NOTE_OFF, 0, 64)});
    // The fake voice is freed first, and the empty block then lets the expander notice it before
    // the next note asks for a voice.
    voices->finish(2);
    run({});
    EXPECT_FALSE(voices->isVoiceBusy(2));
    run({note(NOTE_ON, 0, 71)});
    EXPECT_EQ(voices->voiceNoteKey(2), 71);
}

TEST_F(NoteVoiceExpanderTest, SameKeyStrikeReleasesTheHeldNoteThenTheVoice) {
    polyphonic();
    run({note(NOTE_ON, 0, 60)});
    run({note(NOTE_ON, 512, 60, 0.5f)});
    const std::vector<GateRecord> first = gates(0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].mOn, 0);
    // A stop record for a released voice has key 0. The note-off in the note row still names the
    // key.
    EXPECT_EQ(first[0].mKey, 0);
    EXPECT_EQ(first[0].mVelocity, 64); // the new note-on's velocity as release velocity
    ASSERT_EQ(notes(0).size(), 1u);
    EXPECT_EQ(notes(0)[0].getEventType(), NOTE_OFF);
    EXPECT_EQ(voices->releaseCount, 1);
    EXPECT_EQ(voices->releases[0], 0);
    // Voice 0 was only just released and still sounds, so the new strike takes the next free
    // voice. The old note is no longer held, which keeps the count at 1.
    EXPECT_EQ(voices->voiceNoteKey(1), 60);
    EXPECT_EQ(voices->activeNoteCount(), 1u);
}

TEST_F(NoteVoiceExpanderTest, NoteOffsReachTheVoiceThatPlayedTheNote) {
    polyphonic();
    // With same-key stealing on, the second strike of key 60 could end the first. Turned off, two
    // notes of the same key stay held side by side, and the note-off must find its own.
    voices->setStealSameKey(false);
    run({note(NOTE_ON, 0, 60, 1.0f, 0, 11), note(NOTE_ON, 0, 60, 1.0f, 1, 12), note(NOTE_ON, 0, 64, 1.0f, 0, 13)});
    ASSERT_EQ(voices->voiceNoteKey(0), 60);
    ASSERT_EQ(voices->voiceNoteKey(1), 60);
    // Both held notes have key 60, so the key alone cannot decide. Channel 1 and note id 12 lead
    // to voice 1, and the gate keeps the note-off's time 256.
    run({note(NOTE_OFF, 256, 60, 0.25f, 1, 12)});
    EXPECT_TRUE(gates(0).empty());
    EXPECT_TRUE(gates(2).empty());
    ASSERT_EQ(gates(1).size(), 1u);
    EXPECT_EQ(gates(1)[0].mOn, 0);
    EXPECT_EQ(gates(1)[0].mChannel, 1);
    EXPECT_EQ(gates(1)[0].mTime, 256);
    ASSERT_EQ(notes(1).size(), 1u);
    EXPECT_EQ(notes(1)[0].getNoteId(), 12);
    EXPECT_EQ(voices->voiceNoteKey(1), -1);
    EXPECT_EQ(voices->voiceNoteKey(0), 60);

    // A note-off for a key that is not held does nothing.
    run({note(NOTE_OFF, 0, 61)});
    for (uint32 v = 0; v < kVoices; ++v) {
        EXPECT_TRUE(gates(v).empty());
    }
}

TEST_F(NoteVoiceExpanderTest, TrueMonoReturnsToTheHighestHeldKey) {
    struct Case {
        bool retriggerOnRelease;
        size_t gatesOnReturn;
    };
    // Leaving key 64 writes a stop and a start record when retriggering on release is set, and
    // none when it is not. The pitch moves to key 60 either way.
    for (const Case& c : {Case{true, 2u}, Case{false, 0u}}) {
        SCOPED_TRACE(c.retriggerOnRelease);
        voices = std::make_unique<FakeVoiceProcessor>(1);
        // The connection made in SetUp belonged to the expander that has just been replaced.
        voices->connectInput(0, &input);
        voices->setRetrigger(true, c.retriggerOnRelease);
        voices->setGlideOff(true);
        run({note(NOTE_ON, 0, 60), note(NOTE_ON, 0, 55)});
        // The newest note sounds although 60 is higher. Height matters only when a note is
        // released and another held one has to take over.
        EXPECT_FLOAT_EQ(audio(0, NoteVoiceExpanderProcessor::kPitchRow, 0), 55.0f);
        voices->setGlideOff(false);
        run({note(NOTE_ON, 0, 64)});
        // Legato with retrigger on note-on: the old note stops, the new one starts, the pitch glides from 55.
        const std::vector<GateRecord> legato = gates(0);
        ASSERT_EQ(legato.size(), 2u);
        EXPECT_EQ(legato[0].mOn, 0);
        EXPECT_EQ(legato[0].mKey, 55);
        EXPECT_EQ(legato[1].mOn, 1);
        EXPECT_EQ(legato[1].mKey, 64);
        EXPECT_NEAR(audio(0, NoteVoiceExpanderProcessor::kPitchRow, 0), 55.0f + 9.0f / 64.0f, 1e-4f);
        // The glide is linear: each frame adds 9/64, so 32 frames cover half of the distance of 9
        // and end at 59.5.
        EXPECT_NEAR(audio(0, NoteVoiceExpanderProcessor::kPitchRow, kFrames - 1), 55.0f + 9.0f * 32 / 64.0f, 1e-3f);

        run({note(NOTE_OFF, 0, 64)});
        // Keys 60 and 55 are both still held; 60 wins as the higher one, although 55 was struck
        // later.
        EXPECT_EQ(voices->voiceNoteKey(0), 60);
        const std::vector<GateRecord> back = gates(0);
        ASSERT_EQ(back.size(), c.gatesOnReturn);
        if (c.retriggerOnRelease) {
            EXPECT_EQ(back[0].mOn, 0);
            EXPECT_EQ(back[1].mOn, 1);
            EXPECT_EQ(back[1].mKey, 60);
        }
        // The glide back starts where the voice was (59.5) and heads for 60.
        const float start = 55.0f + 9.0f * 32 / 64.0f;
        // The remaining distance is 0.5, so the first frame adds 0.5/64 and gives about 59.508.
        // Starting from 64 instead would make the pitch jump.
        EXPECT_NEAR(audio(0, NoteVoiceExpanderProcessor::kPitchRow, 0), start + std::fabs(60.0f - start) / 64.0f,
                    1e-3f);
        // The one voice keeps sounding through the return, so the release hook must not be called.
        EXPECT_EQ(voices->releaseCount, 0);
    }
}

TEST_F(NoteVoiceExpanderTest, GlideOffJumpsToTheKey) {
    voices->setGlideOff(true);
    run({note(NOTE_ON, 0, 60)});
    run({note(NOTE_ON, 0, 67)});
    EXPECT_FLOAT_EQ(audio(0, NoteVoiceExpanderProcessor::kPitchRow, 0), 67.0f);
    // Relative pitch is measured from the voice's own key, so it is 0 once the pitch has arrived.
    EXPECT_FLOAT_EQ(audio(0, NoteVoiceExpanderProcessor::kRelativePitchRow, 0), 0.0f);
}

TEST_F(NoteVoiceExpanderTest, TheSustainPedalHoldsNotesPerChannel) {
    polyphonic();
    // The bytes from low to high are status 0xB0, controller 0x40 (64) and value 0x7F (127).
    // Setting the lowest bit, as below, moves the message to channel 1.
    const int32 pedalDown = 0x7F40B0;
    const int32 pedalUp = 0x0040B0;
    run({NoteEvent::wrappedMidi(0, pedalDown), NoteEvent::wrappedMidi(0, pedalDown | 1), note(NOTE_ON, 0, 60),
         note(NOTE_ON, 0, 62, 1.0f, 1)});
    run({note(NOTE_OFF, 0, 60), note(NOTE_OFF, 0, 62, 1.0f, 1)});
    EXPECT_TRUE(gates(0).empty());
    EXPECT_TRUE(gates(1).empty());
    // Both keys have been let go, but under the pedal the notes still count as held and no gate is
    // written.
    EXPECT_EQ(voices->activeNoteCount(), 2u);

    // The pedal is not passed on; lifting channel 1's pedal ends only its note.
    run({NoteEvent::wrappedMidi(128, pedalUp | 1)});
    EXPECT_TRUE(notes(0).empty());
    ASSERT_EQ(gates(1).size(), 1u);
    EXPECT_EQ(gates(1)[0].mKey, 0);
    // The note-off had the value 1.0, which would map to 127. A note ended by lifting the pedal
    // gets 64 instead, so the earlier release value is not kept.
    EXPECT_EQ(gates(1)[0].mVelocity, 64);
    ASSERT_EQ(notes(1).size(), 1u);
    EXPECT_EQ(notes(1)[0].getEventType(), NOTE_OFF);
    EXPECT_EQ(notes(1)[0].getKey(), 62);

    run({NoteEvent::wrappedMidi(0, pedalUp)});
    ASSERT_EQ(gates(0).size(), 1u);
    ASSERT_EQ(notes(0).size(), 1u);
    EXPECT_EQ(notes(0)[0].getKey(), 60);
    EXPECT_EQ(voices->activeNoteCount(), 0u);
}

TEST_F(NoteVoiceExpanderTest, AllNotesOffStandsAloneAtItsTime) {
    polyphonic();
    run({note(NOTE_ON, 0, 60)});
    // Being listed before or after the all-notes-off makes no difference: the shared time 256 is
    // what rules out 62 and 64.
    run({note(NOTE_ON, 256, 62), note(ALL_NOTES_OFF, 256, 60, 0.0f), note(NOTE_ON, 256, 64), note(NOTE_ON, 512, 65)});
    // 62 and 64 share the all-notes-off's time and are skipped; 60 ends; 65 comes later and plays.
    EXPECT_EQ(voices->releaseCount, 1);
    EXPECT_EQ(voices->releases[0], 0);
    EXPECT_EQ(voices->voiceNoteKey(0), -1);
    // Key 62 was skipped and took no voice, so voice 1 is still the next free one when 65 arrives.
    EXPECT_EQ(voices->voiceNoteKey(1), 65);
    EXPECT_EQ(voices->activeNoteCount(), 1u);
}

TEST_F(NoteVoiceExpanderTest, StackedNotesSpreadOverTheirVoices) {
    voices->setUserRequestedVoices(3);
    voices->setSoftVoiceLimit(3);
    voices->setVoiceStacking(3);
    // One note-on fills three voices. Their places are spread evenly from -1 to 1, so index 1 of 0
    // to 2 sits at 0.
    run({note(NOTE_ON, 0, 60)});
    const float spread[] = {-1.0f, 0.0f, 1.0f};
    for (int32 v = 0; v < 3; ++v) {
        EXPECT_EQ(voices->voiceNoteKey(v), 60);
        EXPECT_EQ(gates(v).back().mStackIndex, v);
        EXPECT_EQ(stackValue(v), v);
        EXPECT_FLOAT_EQ(audio(v, NoteVoiceExpanderProcessor::kSpreadRow), spread[v]);
    }
    // Each stacked copy counts as a note of its own, so one held key gives 3.
    EXPECT_EQ(voices->activeNoteCount(), 3u);
}

TEST_F(NoteVoiceExpanderTest, GateVelocityMapsToOneToHundredTwentySeven) {
    struct Case {
        float velocity;
        int32 gate;
    };
    // Zero maps to 1 rather than 0, as a MIDI note-on with velocity 0 would mean a note-off. Half
    // gives 64, values above 1 stop at 127, and a value that is not a number falls to the lower
    // end.
    const Case cases[] = {
        {1.0f, 127}, {0.0f, 1}, {0.5f, 64}, {2.0f, 127}, {std::numeric_limits<float>::quiet_NaN(), 1}};
    polyphonic();
    for (const Case& c : cases) {
        run({note(NOTE_ON, 0, 60, c.velocity)});
        ASSERT_EQ(voices->voiceNoteKey(0), 60);
        EXPECT_EQ(gates(0).back().mVelocity, c.gate) << c.velocity;
        run({note(NOTE_OFF, 0, 60)});
        // Frees voice 0 before the next case; otherwise the next note would go to another voice
        // and the check for voice 0 would fail.
        voices->finish(0);
        run({});
    }
}

TEST_F(NoteVoiceExpanderTest, ExpressionsShapeTheirRows) {
    polyphonic();
    run({note(NOTE_ON, 0, 60)});
    // The wrapped message is channel pressure (0xD0) with the value 0x40, hence 64/127 below. It
    // belongs to the channel, not to a key, and still reaches the voice.
    run({note(TRANSPOSE, 0, 60, 2.0f), note(GAIN, 0, 60, 2.0f), note(PAN, 0, 60, -0.5f), note(TIMBRE, 0, 60, 3.0f),
         NoteEvent::wrappedMidi(0, 0x0040D0), note(GAIN, 0, 61, 5.0f)});
    EXPECT_FLOAT_EQ(audio(0, NoteVoiceExpanderProcessor::kPitchRow), 62.0f);
    EXPECT_FLOAT_EQ(audio(0, NoteVoiceExpanderProcessor::kRelativePitchRow), 2.0f);
    // Pan and timbre show up as sent, but a gain of 2 reaches its row as 8: this row does not hold
    // the plain event value.
    EXPECT_FLOAT_EQ(audio(0, NoteVoiceExpanderProcessor::kGainRow), 8.0f);
    EXPECT_FLOAT_EQ(audio(0, NoteVoiceExpanderProcessor::kPanRow), -0.5f);
    EXPECT_FLOAT_EQ(audio(0, NoteVoiceExpanderProcessor::kTimbreRow), 3.0f);
    EXPECT_FLOAT_EQ(audio(0, NoteVoiceExpanderProcessor::kPressureRow), 64.0f / 127.0f);
    EXPECT_FLOAT_EQ(voices->channelPressure(), 64.0f / 127.0f);
    // Four expressions of the note and the channel pressure reach the voice; key 61's gain does not.
    EXPECT_EQ(notes(0).size(), 5u);

    // A ramped expression moves per frame.
    run({note(PAN, 0, 60, 0.5f, 0, 99)});
    // The pan moves from -0.5 towards 0.5 within the block, so frame 0 must lie below frame 31.
    // The 99 in the event's last argument is what makes this one a ramp; the expressions above
    // leave it at 0.
    EXPECT_LT(audio(0, NoteVoiceExpanderProcessor::kPanRow, 0), audio(0, NoteVoiceExpanderProcessor::kPanRow, 31));

    // After the note-off the voice holds the note's last values.
    run({note(NOTE_OFF, 0, 60)});
    EXPECT_FLOAT_EQ(audio(0, NoteVoiceExpanderProcessor::kGainRow), 8.0f);
    EXPECT_FLOAT_EQ(audio(0, NoteVoiceExpanderProcessor::kPitchRow), 62.0f);
}

TEST_F(NoteVoiceExpanderTest, KeysOutsideTheKeySetsAreIgnored) {
    polyphonic();
    NoteEvent bad = note(NOTE_ON, 0, 0);
    const int32 key = 200;
    // Writes key 200 straight into the stored field, 12 bytes into the event.
    std::memcpy(reinterpret_cast<unsigned char*>(&bad) + 12, &key, sizeof(key));
    // Assertions are off for this one block, so the handling of the bad key itself is tested. The
    // flag is global and is set back at once for the tests that follow.
    base::core::gAssertionsEnabled = false;
    run({bad});
    base::core::gAssertionsEnabled = true;
    EXPECT_EQ(voices->activeNoteCount(), 0u);
    EXPECT_TRUE(gates(0).empty());
}

TEST_F(NoteVoiceExpanderTest, TheBlockAllocatesNothingAndDropsWhatDoesNotFit) {
    polyphonic(2);
    voices->setVoiceStacking(2);
    input.clear();
    for (int32 i = 0; i < 70; ++i) {
        input.pushEvent(note(NOTE_ON, i * 8, 40 + i, 0.7f, i % 16));
        // Controller 1 goes to the voices' note rows, where 70 such messages are already more than
        // the 64 places of a row.
        input.pushEvent(NoteEvent::wrappedMidi(i * 8, 0x1001B0));
    }
    for (int32 i = 0; i < 40; ++i) {
        input.pushEvent(note(PRESSURE, 600 + i, 40, 0.3f, 0, 64));
    }
    // The pedal is on channel 0, while key 41 was played on channel 1, so its note-off at 1000 is
    // not held back. Key 40 is on channel 0, and its note-off comes after the pedal has been
    // lifted.
    input.pushEvent(NoteEvent::wrappedMidi(900, 0x7F40B0));
    input.pushEvent(note(NOTE_OFF, 1000, 41, 0.2f, 1));
    input.pushEvent(NoteEvent::wrappedMidi(1100, 0x0040B0));
    input.pushEvent(note(NOTE_OFF, 1200, 40, 0.2f, 0));
    const uint64 before = voices->droppedEvents();
    test::runRealtime([&] { voices->processBlock(context, kRate); });
    // 70 notes stacked twice need 140 records: the last are refused, as are events past a full row.
    EXPECT_GT(voices->droppedEvents(), before);
    for (uint32 v = 0; v < kVoices; ++v) {
        EXPECT_LE(row(v, NoteVoiceExpanderProcessor::kNoteEventRow).count(), EventOutport::kDefaultCapacity);
    }
    // The input was not cleared, so the same events run again, this time against voices and held
    // notes left over from the overfull block.
    test::runRealtime([&] { voices->processBlock(context, kRate); });
}

TEST_F(NoteVoiceExpanderTest, AStopAndNoteOffThatFindTheirRowsFullGoOutFirstInTheNextBlock) {
    // True mono: every note-on on the sounding voice writes a stop and a start gate record, and a note-off and a
    // note-on in row 8: 32 of them fill both rows of 64, the last record in each being the start of key 72.
    run({note(NOTE_ON, 0, 40)});
    input.clear();
    for (int32 key = 41; key <= 72; ++key) {
        input.pushEvent(note(NOTE_ON, 256, key));
    }
    // Releasing the waiting notes writes nothing; releasing key 72 ends the voice, and neither row has room.
    for (int32 key = 40; key <= 72; ++key) {
        // Keys go up in order, so the sounding key 72 is let go last. Until then each release
        // removes a waiting note and the voice has no reason to change.
        input.pushEvent(note(NOTE_OFF, 512, key, 0.5f));
    }
    test::runRealtime([&] { voices->processBlock(context, kRate); });
    ASSERT_EQ(gates(0).size(), EventOutport::kDefaultCapacity);
    ASSERT_EQ(notes(0).size(), EventOutport::kDefaultCapacity);
    EXPECT_EQ(gates(0).back().mOn, 1);
    EXPECT_EQ(notes(0).back().getEventType(), NOTE_ON);
    EXPECT_TRUE(voices->hasPendingStop(0));
    // Taken after the overfull block, so the later comparison covers only the delivery of the kept
    // events.
    const uint64 dropped = voices->droppedEvents();

    run({});
    const std::vector<GateRecord> stop = gates(0);
    ASSERT_EQ(stop.size(), 1u);
    // The note-off came at 512 of the block before. That time has passed, so the kept stop goes
    // out at the earliest one, 0.
    EXPECT_EQ(stop[0].mTime, 0);
    EXPECT_EQ(stop[0].mOn, 0);
    const std::vector<NoteEvent> off = notes(0);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].getEventType(), NOTE_OFF);
    EXPECT_EQ(off[0].getKey(), 72);
    EXPECT_EQ(off[0].getTime(), 0);
    EXPECT_FALSE(voices->hasPendingStop(0));
    EXPECT_EQ(voices->droppedEvents(), dropped) << "what was kept was not counted as lost";
    // The kept stop is sent once; a second empty block must leave both rows empty.
    run({});
    EXPECT_TRUE(gates(0).empty());
    EXPECT_TRUE(notes(0).empty());
}

} // namespace
} // namespace engine
