#include "base/core/BlockPool.h"
#include "engine/slave/EngineSettings.h"
#include "engine/slave/test/ClipTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vnl::core::test {
namespace {

using engine::ClipEvent;
using engine::NoteEvent;

constexpr int32 kBlock = 512;

/// A note lane chain fed by a hand-written command port, block by block.
class NoteLaneChainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { base::core::BlockPool::initializeAll(); }

    NoteLaneChainTest() : mChain(48000.0f, kBlock) {
        giveNotePlayers(mChain);
        mChain.connectInput(0, mCommands.port());
        mChain.setTransport(&mTransport.state());
    }

    static ClipEvent voice(int32 kind, EventTime time, ClipEventNode* clip, BeatTime timelinePosition = 0, int32 slot = 0) {
        ClipEvent e;
        e.mKind = kind;
        e.mTime = time;
        e.mNode = clip;
        e.mTimelinePosition = timelinePosition;
        e.mSlot = slot;
        return e;
    }

    /// Runs `blocks` blocks; `commands(block index)` pushes the commands of a block.
    template <typename F> void run(int32 blocks, F&& commands) {
        for (int32 b = 0; b < blocks; ++b) {
            engine::ProcessContext& context = mTransport.block(kBlock);
            mCommands.clear();
            commands(b, context);
            engine::test::runRealtime([&] { mChain.process(context); });
            collectNotes(mChain.noteOutport(), mTransport.blockStart(), mNotes);
            const engine::AudioBuffer& audio = *mChain.audioOutport().buffer();
            for (int32 f = 0; f < kBlock; ++f) {
                mLeft.push_back(audio.sample(f, 0));
                mRight.push_back(audio.sample(f, 1));
            }
        }
    }

    TestTransport mTransport;
    VoicePort mCommands;
    /// Clips whose samples the players' engines still point at until the chain goes.
    std::vector<std::unique_ptr<TestClip>> mClips;
    NoteLaneSequencerChain mChain;
    std::vector<Played<NoteEvent>> mNotes;
    std::vector<float> mLeft;
    std::vector<float> mRight;
};

const std::vector<BeatTime>& positions() {
    static const std::vector<BeatTime> table = framePositions(200000, [](int64) { return 120.0; });
    return table;
}

TEST_F(NoteLaneChainTest, NotesOfAClipPlayAtTheFramesOfTheirPositions) {
    ClipShape shape;
    shape.mLoop = false;
    TestClip clip(true, 0, shape,
                  {noteOn(beats(1), 0, 60), noteOff(beats(2), 0, 60), noteOn(beats(5, 2), 3, 64, 0.5f),
                   noteOff(beats(3), 3, 64)});
    // Launched at frame 100 from its start: clip position 0 at frame 100.
    run(150, [&](int32 b, engine::ProcessContext& c) {
        if (b == 0) {
            ClipEvent e = voice(ClipEvent::kStart, 100 << 8, clip.node());
            e.mPosition = c.positionAtFrame(100);
            mCommands.push(e);
        }
    });
    const BeatTime at = positions()[100];
    ASSERT_EQ(mNotes.size(), 4u);
    const struct {
        BeatTime mPosition;
        int32 mType;
        int32 mChannel;
        int32 mKey;
        float mValue;
    } expected[] = {{beats(1), engine::NOTE_ON, 0, 60, 0.8f},
                    {beats(2), engine::NOTE_OFF, 0, 60, 0.25f},
                    {beats(5, 2), engine::NOTE_ON, 3, 64, 0.5f},
                    {beats(3), engine::NOTE_OFF, 3, 64, 0.25f}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const int64 frame = firstFrameReaching(positions(), at + expected[i].mPosition);
        EXPECT_EQ(mNotes[i].mFrame, frame);
        EXPECT_EQ(mNotes[i].mRecord.getEventType(), expected[i].mType);
        EXPECT_EQ(mNotes[i].mRecord.getChannel(), expected[i].mChannel);
        EXPECT_EQ(mNotes[i].mRecord.getKey(), expected[i].mKey);
        EXPECT_FLOAT_EQ(mNotes[i].mRecord.getValue(), expected[i].mValue);
    }
}

TEST_F(NoteLaneChainTest, StoppingReleasesEverySoundingNoteAtTheStopTime) {
    ClipShape shape;
    shape.mLoop = false;
    TestClip clip(true, 0, shape, {noteOn(0, 0, 60), noteOn(0, 1, 62), noteOff(beats(4), 0, 60), noteOff(beats(4), 1, 62)});
    run(4, [&](int32 b, engine::ProcessContext&) {
        if (b == 0)
            mCommands.push(voice(ClipEvent::kStart, 0, clip.node()));
        if (b == 2)
            mCommands.push(voice(ClipEvent::kStop, 200 << 8, nullptr));
    });
    ASSERT_EQ(mNotes.size(), 4u);
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(mNotes[i].mFrame, 2 * kBlock + 200);
        EXPECT_EQ(mNotes[i].mRecord.getEventType(), engine::NOTE_OFF);
        EXPECT_FLOAT_EQ(mNotes[i].mRecord.getValue(), 0.5f);
    }
    EXPECT_FALSE(mChain.player(0, 0).hasClip());
}

TEST_F(NoteLaneChainTest, AClipStartedAfterTheLaneRestedPlaysFromItsFrame) {
    // An idle lane skips its players: a start after blocks of rest, and after a stop and rest again, must still be
    // heard from its frame, and the stop must end the note.
    ClipShape shape;
    shape.mLoop = false;
    TestClip clip(true, 0, shape, {noteOn(0, 0, 60), noteOff(beats(8), 0, 60)});
    run(12, [&](int32 b, engine::ProcessContext&) {
        if (b == 3 || b == 9)
            mCommands.push(voice(ClipEvent::kStart, 100 << 8, clip.node()));
        if (b == 6)
            mCommands.push(voice(ClipEvent::kStop, 0, nullptr));
    });
    const struct {
        int64 mFrame;
        int32 mType;
    } expected[] = {{3 * kBlock + 100, engine::NOTE_ON}, {6 * kBlock, engine::NOTE_OFF}, {9 * kBlock + 100, engine::NOTE_ON}};
    ASSERT_EQ(mNotes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(mNotes[i].mFrame, expected[i].mFrame) << i;
        EXPECT_EQ(mNotes[i].mRecord.getEventType(), expected[i].mType) << i;
    }
    EXPECT_TRUE(mChain.player(0, 0).isSounding(0, 60));
}

TEST_F(NoteLaneChainTest, ALoopRestartOnTheSameKeyKeepsTheNoteSounding) {
    ClipShape shape;
    shape.mLoopLength = beats(1, 64);
    TestClip clip(true, 0, shape, {noteOn(0, 0, 60), noteOff(beats(1, 64), 0, 60)});
    // Loop voice commands as the clip sequencer sends them at the loop end: stop the pass, start the next.
    const int64 loopEnd = firstFrameReaching(positions(), beats(1, 64));
    ASSERT_LT(loopEnd, kBlock);
    run(1, [&](int32 b, engine::ProcessContext& c) {
        if (b != 0)
            return;
        mCommands.push(voice(ClipEvent::kStart, 0, clip.node()));
        ClipEvent stop = voice(ClipEvent::kStopLoopVoice, static_cast<EventTime>(loopEnd << 8), nullptr);
        stop.mPosition = c.positionAtFrame(static_cast<int32>(loopEnd));
        mCommands.push(stop);
        ClipEvent start = voice(ClipEvent::kStartLoopVoice, static_cast<EventTime>(loopEnd << 8), clip.node());
        start.mPosition = stop.mPosition;
        mCommands.push(start);
    });
    ASSERT_EQ(mNotes.size(), 1u);
    EXPECT_EQ(mNotes[0].mFrame, 0);
    EXPECT_EQ(mNotes[0].mRecord.getEventType(), engine::NOTE_ON);
    EXPECT_TRUE(mChain.player(0, 0).isSounding(0, 60));
}

PlaybackRecord expression(BeatTime position, int32 channel, int32 key, int32 kind, float value, float rate) {
    ClipRecord r;
    r.mPosition = position;
    r.mKind = ClipRecord::kExpression;
    r.mChannel = static_cast<uint8>(channel);
    r.mKey = static_cast<uint8>(key);
    r.mExpression = static_cast<uint8>(kind);
    r.mValue = value;
    r.mRate = rate;
    return ClipRecord::encode(r);
}

TEST_F(NoteLaneChainTest, StartingTheTransportInsideNotesStartsTheLongOnesWithTheirExpressionsAtThatPosition) {
    engine::gPlayPartialNotes = true;
    ClipShape shape;
    shape.mLoop = false;
    TestClip clip(true, 0, shape,
                  {noteOn(0, 0, 60),                              // two beats: started
                   noteOn(0, 0, 61),                              // ends a fifth of a beat after the start: not started
                   expression(beats(1, 2), 0, 60, 0, 1.0f, 2.0f), // pitch 1 + 2 per beat: 2 at the start
                   expression(beats(1, 2), 0, 60, 3, 0.9f, 1.0f), // timbre 0.9 + 1 per beat: 1.4, out of range
                   noteOn(beats(9, 10), 0, 62),                   // a fifth of a beat long: not started
                   noteOff(beats(11, 10), 0, 62), noteOff(beats(6, 5), 0, 61), noteOff(beats(2), 0, 60)});
    mTransport.stop();
    run(3, [&](int32 b, engine::ProcessContext&) {
        if (b == 1)
            mTransport.start();
        if (b == 2) {
            ClipEvent start = voice(ClipEvent::kStart, 0, clip.node(), beats(1));
            mCommands.push(start);
        }
    });
    engine::gPlayPartialNotes = false;
    // At the start: the note, then its pitch at the start position and the pitch ramp's first step (the value 128
    // frames ahead); nothing of the timbre or of the short notes.
    std::vector<std::pair<int32, int32>> atStart; // type, key
    std::vector<float> pitches;
    for (const auto& n : mNotes) {
        if (n.mFrame != 2 * kBlock)
            continue;
        atStart.emplace_back(n.mRecord.getEventType(), n.mRecord.getKey());
        if (n.mRecord.getEventType() == 2)
            pitches.push_back(n.mRecord.getValue());
    }
    EXPECT_EQ(atStart, (std::vector<std::pair<int32, int32>>{{engine::NOTE_ON, 60}, {2, 60}, {2, 60}}));
    ASSERT_EQ(pitches.size(), 2u);
    EXPECT_FLOAT_EQ(pitches[0], 2.0f);
    EXPECT_NEAR(pitches[1], 2.0f + 2.0f * 128.0f / 24000.0f, 1e-5f);
    EXPECT_TRUE(mChain.player(0, 0).isSounding(0, 60));
    EXPECT_FALSE(mChain.player(0, 0).isSounding(0, 61));
}

TEST_F(NoteLaneChainTest, WithoutPartialNotesAStartInsideANoteStartsNothing) {
    ClipShape shape;
    shape.mLoop = false;
    TestClip clip(true, 0, shape, {noteOn(0, 0, 60), noteOff(beats(2), 0, 60)});
    mTransport.stop();
    run(3, [&](int32 b, engine::ProcessContext&) {
        if (b == 1)
            mTransport.start();
        if (b == 2)
            mCommands.push(voice(ClipEvent::kStart, 0, clip.node(), beats(1)));
    });
    EXPECT_TRUE(mNotes.empty());
}

TEST_F(NoteLaneChainTest, AnExpressionBeyondTheRampTableSetsItsValueWithoutRamping) {
    // 161 sounding notes, each with a moving pitch: one more than the table of 160 ramps holds. Blocks of 8
    // frames, and the pitches spread over two blocks, keep every block's events within the note output.
    constexpr int32 kSmall = 8;
    constexpr int32 kNotes = NoteLanePlayer::kRamps + 1;
    TestTransport transport;
    VoicePort commands;
    NoteLaneSequencerChain chain(48000.0f, kSmall);
    giveNotePlayers(chain);
    chain.connectInput(0, commands.port());
    chain.setTransport(&transport.state());
    std::vector<PlaybackRecord> records;
    for (int32 n = 0; n < kNotes; ++n)
        records.push_back(noteOn(0, n / 128, n % 128));
    // Frame 80 (block 10) for the first 100, frame 88 (block 11) for the rest.
    for (int32 n = 0; n < kNotes; ++n)
        records.push_back(expression(beats(n < 100 ? 80 : 88, 24000), n / 128, n % 128, 0, 0.5f, 1.0f));
    ClipShape shape;
    shape.mLoop = false;
    TestClip clip(true, 0, shape, std::move(records));
    std::vector<Played<NoteEvent>> notes;
    for (int32 b = 0; b < 60; ++b) {
        engine::ProcessContext& context = transport.block(kSmall);
        commands.clear();
        if (b == 0)
            commands.push(voice(ClipEvent::kStart, 0, clip.node()));
        engine::test::runRealtime([&] { chain.process(context); });
        collectNotes(chain.noteOutport(), transport.blockStart(), notes);
    }
    EXPECT_EQ(chain.player(0, 0).droppedNotes(), 0u);
    std::vector<int32> pitchEvents(kNotes, 0);
    for (const auto& n : notes) {
        if (n.mRecord.getEventType() == 2)
            ++pitchEvents[static_cast<std::size_t>(n.mRecord.getChannel() * 128 + n.mRecord.getKey())];
    }
    // A ramping pitch sends its value, then a step every 128 frames from there (four before frame 480); the one
    // without a ramp only its value.
    for (int32 n = 0; n + 1 < kNotes; ++n)
        EXPECT_EQ(pitchEvents[static_cast<std::size_t>(n)], 5) << n;
    EXPECT_EQ(pitchEvents[static_cast<std::size_t>(kNotes - 1)], 1);
}

TEST_F(NoteLaneChainTest, RecordsOutsideTheChannelAndKeyTablesAreIgnored) {
    ClipShape shape;
    shape.mLoop = false;
    // Channel 16 and key 128 (and beyond) would index past the 16 x 128 note tables.
    TestClip clip(true, 0, shape,
                  {noteOn(0, 16, 5), noteOn(0, 255, 255), noteOn(0, 2, 128), noteOn(0, 15, 127), noteOff(beats(1, 64), 16, 5),
                   noteOff(beats(1, 64), 2, 200)});
    run(2, [&](int32 b, engine::ProcessContext&) {
        if (b == 0)
            mCommands.push(voice(ClipEvent::kStart, 0, clip.node()));
    });
    ASSERT_EQ(mNotes.size(), 1u);
    EXPECT_EQ(mNotes[0].mRecord.getChannel(), 15);
    EXPECT_EQ(mNotes[0].mRecord.getKey(), 127);
}

/// A stereo file of 100,000 frames: frame f holds f / 1e5 on the left, its negation on the right.
std::vector<std::vector<float>> rampFile() {
    std::vector<std::vector<float>> channels(2, std::vector<float>(100000));
    for (std::size_t f = 0; f < 100000; ++f) {
        channels[0][f] = static_cast<float>(f) * 1e-5f;
        channels[1][f] = -static_cast<float>(f) * 1e-5f;
    }
    return channels;
}

TEST_F(NoteLaneChainTest, AnAudioClipInRawModePlaysItsFilesFrames) {
    const std::vector<std::vector<float>> channels = rampFile();
    static const int kItem = 0;
    ClipShape shape;
    shape.mLoop = false;
    shape.mLength = beats(8);
    shape.mPlayStop = beats(8);
    // A stop and a start before one block (the application locating the playing transport) play that block from
    // its first frame: rendering nothing there left the clip a block behind.
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "stopped and started before the first block" : "playing");
        mLeft.clear();
        mRight.clear();
        // 120 bpm: half a second of the file per beat plays it at its own rate.
        mClips.push_back(
            std::make_unique<TestClip>(false, 0, shape, std::vector{audioStart(0, 0, &kItem, 0.0f, 0.5f)}));
        TestClip& clip = *mClips.back();
        clip.addSource(&kItem, std::make_unique<engine::InMemorySampleSource>(channels, 48000.0f));
        if (restarted) {
            mTransport.stop();
            mTransport.start();
        }
        run(8, [&](int32 b, engine::ProcessContext&) {
            if (b == 0)
                mCommands.push(voice(ClipEvent::kStart, 0, clip.node()));
        });
        run(1, [&](int32, engine::ProcessContext&) { mCommands.push(voice(ClipEvent::kStop, 0, nullptr)); });
        ASSERT_EQ(mLeft.size(), static_cast<std::size_t>(9 * kBlock));
        for (std::size_t f = 0; f < 8 * kBlock; ++f) {
            ASSERT_EQ(mLeft[f], static_cast<float>(f) * 1e-5f) << f;
            ASSERT_EQ(mRight[f], -static_cast<float>(f) * 1e-5f) << f;
        }
    }
}

TEST_F(NoteLaneChainTest, AnAudioClipStoppedInsideABlockLeavesNoStaleSamplesInLaterBlocks) {
    std::vector<std::vector<float>> channels(2, std::vector<float>(100000));
    for (std::size_t f = 0; f < 100000; ++f) {
        channels[0][f] = static_cast<float>(f + 1) * 1e-5f;
        channels[1][f] = -static_cast<float>(f + 1) * 1e-5f;
    }
    static const int kItem = 0;
    ClipShape shape;
    shape.mLoop = false;
    shape.mLength = beats(8);
    shape.mPlayStop = beats(8);
    mClips.push_back(std::make_unique<TestClip>(false, 0, shape, std::vector{audioStart(0, 0, &kItem, 0.0f, 0.5f)}));
    TestClip& clip = *mClips.back();
    clip.addSource(&kItem, std::make_unique<engine::InMemorySampleSource>(channels, 48000.0f));
    // Started inside the first block, stopped inside the second; the players write only part of those blocks.
    constexpr int32 kStartFrame = 100;
    constexpr int32 kStopFrame = kBlock + 188;
    run(5, [&](int32 b, engine::ProcessContext&) {
        if (b == 0)
            mCommands.push(voice(ClipEvent::kStart, kStartFrame << 8, clip.node()));
        if (b == 1)
            mCommands.push(voice(ClipEvent::kStop, (kStopFrame - kBlock) << 8, nullptr));
    });
    ASSERT_EQ(mLeft.size(), static_cast<std::size_t>(5 * kBlock));
    for (int32 f = 0; f < kStartFrame; ++f)
        ASSERT_EQ(mLeft[static_cast<std::size_t>(f)], 0.0f) << f;
    for (int32 f = kStartFrame; f < kStopFrame; ++f)
        ASSERT_EQ(mLeft[static_cast<std::size_t>(f)], static_cast<float>(f - kStartFrame + 1) * 1e-5f) << f;
    for (std::size_t f = 2 * kBlock; f < mLeft.size(); ++f) {
        ASSERT_EQ(mLeft[f], 0.0f) << f;
        ASSERT_EQ(mRight[f], 0.0f) << f;
    }
}

TEST_F(NoteLaneChainTest, ClipGainsScaleTheFileExactlyWhileHeldAndAlongTheirSlopeWhileRamping) {
    // A held gain takes a shorter path than a ramping one; held gains must scale every frame by the same float as
    // the frame-by-frame path does, across changes inside a block and after a ramp.
    const std::vector<std::vector<float>> channels = rampFile();
    static const int kItem = 0;
    struct Gain {
        int64 frame; // 120 bpm: 24,000 frames a beat; multiples of 375 are whole beat units, inside blocks
        float value;
        float perBeat;
    };
    const std::vector<Gain> gains = {{0, 1.0f, 0.0f}, {3000, 0.5f, 0.0f}, {6375, 0.25f, 0.0f},
                                     {9375, 0.25f, 0.5f}, {15750, 0.75f, 0.0f}};
    std::vector<PlaybackRecord> records{audioStart(0, 0, &kItem, 0.0f, 0.5f)};
    for (const Gain& g : gains) {
        ClipRecord r;
        r.mPosition = clipBeats(g.frame, 24000);
        r.mKind = ClipRecord::kClipGain;
        r.mValue = g.value;
        r.mRate = g.perBeat;
        records.push_back(ClipRecord::encode(r));
    }
    ClipShape shape;
    shape.mLoop = false;
    shape.mLength = beats(8);
    shape.mPlayStop = beats(8);
    mClips.push_back(std::make_unique<TestClip>(false, 0, shape, records));
    TestClip& clip = *mClips.back();
    clip.addSource(&kItem, std::make_unique<engine::InMemorySampleSource>(channels, 48000.0f));
    run(40, [&](int32 b, engine::ProcessContext&) {
        if (b == 0)
            mCommands.push(voice(ClipEvent::kStart, 0, clip.node()));
    });
    for (std::size_t i = 0; i < gains.size(); ++i) {
        const Gain& g = gains[i];
        const int64 end = i + 1 < gains.size() ? gains[i + 1].frame : 20000;
        for (int64 f = g.frame; f < end; ++f) {
            const auto at = static_cast<std::size_t>(f);
            if (g.perBeat == 0.0f) {
                ASSERT_EQ(mLeft[at], channels[0][at] * g.value) << f;
                ASSERT_EQ(mRight[at], channels[1][at] * g.value) << f;
            } else {
                const double gain = g.value + g.perBeat * static_cast<double>(f - g.frame) / 24000.0;
                ASSERT_NEAR(mLeft[at], channels[0][at] * gain, 1e-6) << f;
                ASSERT_NEAR(mRight[at], channels[1][at] * gain, 1e-6) << f;
            }
        }
    }
}

TEST_F(NoteLaneChainTest, AnAudioLoopWithAQuarterBeatFadeCrossfadesItsPlayersWithSCurveGains) {
    // The file is a ramp (frame f holds f / 1e5), played in raw mode at its own rate; the clip loops over one beat
    // (24,000 frames) with a loop fade of a quarter beat (6,000 frames).
    const std::vector<std::vector<float>> channels = rampFile();
    static const int kItem = 0;
    ClipShape shape;
    shape.mLength = beats(4);
    shape.mLoopLength = beats(1);
    shape.mLoopFade = beats(1, 4);
    mClips.push_back(std::make_unique<TestClip>(false, 0, shape, std::vector{audioStart(0, 0, &kItem, 0.0f, 0.5f)}));
    TestClip& clip = *mClips.back();
    clip.addSource(&kItem, std::make_unique<engine::InMemorySampleSource>(channels, 48000.0f));
    // The clip sequencer's commands: the start, the crossfade voice a quarter beat before the loop end (from a
    // quarter beat before the loop start), and the end of the pass at the loop end.
    constexpr int64 kFade = 18000;
    constexpr int64 kLoopEnd = 24000;
    run(60, [&](int32 b, engine::ProcessContext& c) {
        if (b == 0)
            mCommands.push(voice(ClipEvent::kStart, 0, clip.node()));
        if (b == kFade / kBlock) {
            ClipEvent e = voice(ClipEvent::kStartLoopVoice, static_cast<EventTime>((kFade % kBlock) << 8), clip.node(),
                                -beats(1, 4));
            e.mPosition = c.positionAtFrame(static_cast<int32>(kFade % kBlock));
            e.mCrossfadeLength = beats(1, 4);
            e.mCrossfade = true;
            mCommands.push(e);
        }
        if (b == kLoopEnd / kBlock) {
            ClipEvent e = voice(ClipEvent::kStopLoopVoice, static_cast<EventTime>((kLoopEnd % kBlock) << 8), nullptr);
            e.mCrossfade = true;
            mCommands.push(e);
        }
    });
    const auto S = [](double x) {
        x = std::clamp(x, 0.0, 1.0);
        return (3.0 - 2.0 * x) * x * x;
    };
    for (int64 f = 0; f < 30000; ++f) {
        const double x = static_cast<double>(f - kFade) / 6000.0;
        double expected = static_cast<double>(f) * 1e-5; // the first pass
        if (f >= kFade && f < kLoopEnd)
            expected *= S(1.0 - x); // fading out; the new pass is silent until its start at the loop end
        else if (f >= kLoopEnd)
            expected = static_cast<double>(f - kLoopEnd) * 1e-5 * S(x); // the new pass, faded in by now
        ASSERT_NEAR(mLeft[static_cast<std::size_t>(f)], expected, 2e-6) << f;
        ASSERT_NEAR(mRight[static_cast<std::size_t>(f)], -expected, 2e-6) << f;
    }
    // The old pass stopped when its crossfade ended.
    EXPECT_FALSE(mChain.player(0, 0).hasClip());
}

TEST_F(NoteLaneChainTest, AFadeOutWithoutPreRollChangesNothing) {
    ClipShape shape;
    TestClip clip(true, 0, shape, {noteOn(0, 0, 60)});
    run(1, [&](int32, engine::ProcessContext&) {
        mCommands.push(voice(ClipEvent::kStart, 0, clip.node()));
        ClipEvent fade = voice(ClipEvent::kStopWarning, 10 << 8, nullptr);
        fade.mLeadIn = beats(1);
        fade.mPreRoll = 0;
        mCommands.push(fade);
    });
    EXPECT_EQ(mChain.player(0, 0).fade(), 1.0);
    EXPECT_EQ(mChain.player(0, 0).fadeSlope(), 0.0);
}

} // namespace
} // namespace vnl::core::test
