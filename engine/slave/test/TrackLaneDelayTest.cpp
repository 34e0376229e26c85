// A track delays its clips: their audio by its delay at input less its track sequencer delay, after the note lane
// has delayed it by the track sequencer delay, so an arrangement audio clip in raw mode comes out of the strip the
// delay at input late (the sequencer's delay when that is larger); their notes by the delay at input. Both hold
// from the node's first block and after a change of a delay (whose storage the track makes on the model thread).
// An armed track with an input gives way to the clip while it plays, from the frame the clip starts to the frame it
// ends. Every block runs on a real-time thread with
// the allocation trap armed.

#include "engine/slave/test/MixerTestSupport.h"

#include "base/core/RealtimeAllocationTrap.h"
#include "engine/slave/model/clip/NoteLaneSequencerChain.h"
#include "engine/slave/model/clip/TrackSequencers.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/routing/AudioSourceNodes.h"
#include "engine/slave/model/routing/EngineHardwareAudioSource.h"
#include "engine/slave/model/routing/IoBusSelectors.h"
#include "engine/slave/model/routing/SourceSelectorNode.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/stretch/StretchSampleSource.h"
#include "engine/slave/test/ClipNodesTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <thread>
#include <vector>

namespace vnl::core::test {
namespace {

constexpr int32 kBlock = 64;
/// An exact tempo: 1/64 beat per frame.
constexpr BeatTime kBeatsPerFrame = (BeatTime{1} << 32) / 64;
constexpr int32 kFileFrames = 4096;

float fileSample(int64 frame, int32 channel) {
    const float x = static_cast<float>(frame) * 1e-4F;
    return channel == 0 ? x : -x;
}

/// A track at unity gain playing a raw audio clip of kFileFrames frames from the arrangement's start.
struct LaneWorld {
    enum class Clip { kAudio, kNotes };

    /// With `selectedInput` an armed track hears the hardware input of `hardwareInput` through its input selector;
    /// else an armed track has input 0 (added to the clips). The clip starts at `start`.
    LaneWorld(int32 atInput, int32 sequencer, bool armed = false, Clip kind = Clip::kAudio, BeatTime start = 0,
              bool selectedInput = false) {
        ensureModules();
        world.mContext.setFrames(kBlock);
        world.mContext.setSampleRate(kMixRate);
        world.mContext.mBlockCounter = 1;
        track = make<Track>();
        track->ChannelBase::setActive(true);
        track->TrackBase::setIsArrangementActive(true);
        track->ChannelBase::setFilterNoteChannel(-1);
        track->ChannelBase::setOverrideNoteChannel(-1);
        track->TrackBase::setDelayAtInputRelativeToSequencer(atInput);
        track->TrackBase::setTrackSequencerDelay(sequencer);
        track->TrackBase::setArm(armed);
        track->TrackBase::setAutoMonitor(armed);
        storeMember(track->getMixerRelationship(), makeStrip(1.0, 0.0, false).get());
        if (armed && selectedInput)
            storeMember(track->getTrackSourceRelationship(), makeCoreObject<SourceSelector>("source_selector").get());
        lane.initialize();
        std::vector<std::vector<float>> channels(2, std::vector<float>(kFileFrames));
        for (int32 f = 0; f < kFileFrames; ++f) {
            channels[0][static_cast<size_t>(f)] = fileSample(f, 0);
            channels[1][static_cast<size_t>(f)] = fileSample(f, 1);
        }
        ClipShape shape;
        shape.mLoop = false;
        shape.mLength = clipBeats(32);
        shape.mPlayStop = clipBeats(32);
        std::unique_ptr<TestClip> clip;
        if (kind == Clip::kAudio) {
            clip = std::make_unique<TestClip>(
                false, start, shape, std::vector<PlaybackRecord>{audioStart(0, 0, &item, 0.0F, 64.0F / 48000.0F)});
            clip->addSource(&item, std::make_unique<engine::InMemorySampleSource>(channels, 48000.0F));
        } else {
            // Notes at beats 1 and 5 (frames 64 and 320), through an empty chain that passes them.
            storeMember(track->getDeviceChainRelationship(), make<DeviceChain>().get());
            clip = std::make_unique<TestClip>(true, start, shape,
                                              std::vector<PlaybackRecord>{noteOn(clipBeats(1), 0, 60),
                                                                          noteOff(clipBeats(2), 0, 60),
                                                                          noteOn(clipBeats(5), 0, 62)});
        }
        lane.addChild(0, clip->release(), 0);
        node = static_cast<TrackNode*>(track->getOrCreateNode());
        node->attachSettingsNode();
        node->attachDocument(nullptr);
        node->sequencers().setArrangementLane(&lane);
        giveNotePlayers(node->sequencers().noteLane());
        if (armed && selectedInput) {
            hardwareInput = makeCoreObject<EngineHardwareAudioSource>("engine_hardware_audio_source");
            hardwareInput->setAudioBusType(&AudioBusType::STEREO);
            hardwareNode.reset(hardwareInput->getOrCreateNode());
            auto* hardware = static_cast<EngineHardwareAudioSourceNode*>(hardwareNode.get());
            static_cast<engine::AudioOutport*>(hardware->audioOutport())
                ->buffer()
                ->fillConstantPair(kInputLevel, kInputLevel);
            node->inputSelector()->select(hardware, true);
        } else if (armed) {
            node->connectInput(0, input.port()); // an audio input: the monitoring rule gives way to clips
        }
    }
    ~LaneWorld() {
        track = nullptr;
        world.tick();
        delete node;
    }

    /// What the hardware input carries.
    static constexpr float kInputLevel = 0.25F;
    /// One playing block; returns the strip's left channel.
    std::array<float, kBlock> block() {
        engine::ProcessContext& c = world.mContext;
        spans[0] = 0;
        for (int32 f = 0; f < kBlock; ++f) {
            positions[static_cast<size_t>(f)] = position + f * kBeatsPerFrame;
            increments[static_cast<size_t>(f)] = kBeatsPerFrame;
            spans[static_cast<size_t>(f + 1)] = (f + 1) * kBeatsPerFrame;
            tempos[static_cast<size_t>(f)] = kMixRate * 60.0 / 64.0;
        }
        c.mPositionTable = positions.data();
        c.mSpanTable = spans.data();
        c.mBeatsPerFrameTable = increments.data();
        c.mTempo = tempos.data();
        c.mPosition = position;
        c.mBlockSpan = kBlock * kBeatsPerFrame;
        c.mAdvancing = true;
        std::thread audio([&] {
            base::core::RealtimeScope realtime;
            world.mManager.applyBatches();
            node->processCallback().invoke(c);
        });
        audio.join();
        ++c.mBlockCounter;
        position += kBlock * kBeatsPerFrame;
        world.tick();
        if (node->deviceChainNode() != nullptr) {
            const auto* events =
                static_cast<engine::EventOutport*>(node->deviceChainNode()->getOutport(1))->chainEndEventBuffer();
            for (uint32 i = 0; events != nullptr && i < events->count(); ++i) {
                const auto& e = *static_cast<const engine::NoteEvent*>(events->slot(i));
                notes.emplace_back(blockStart + (e.getTime() >> 8), e.getStoredKey());
            }
        }
        blockStart += kBlock;
        std::array<float, kBlock> left{};
        const engine::AudioBuffer& out = seen(node->getOutport(0));
        for (int32 f = 0; f < kBlock; ++f)
            left[static_cast<size_t>(f)] = sampleOf(out, f, 0);
        return left;
    }

    TestWorld world;
    engine::test::Signal input{2};
    SmartPtr<EngineHardwareAudioSource> hardwareInput;
    std::unique_ptr<EngineObjectNode> hardwareNode;
    SmartPtr<Track> track;
    TrackNode* node = nullptr;
    int item = 0;
    ClipEventTimelineNode lane{nullptr};
    std::array<BeatTime, kBlock> positions{};
    std::array<BeatTime, kBlock + 1> spans{};
    std::array<BeatTime, kBlock> increments{};
    std::array<double, kBlock> tempos{};
    BeatTime position = 0;
    int64 blockStart = 0;
    /// The notes the chain passed: global frame and key.
    std::vector<std::pair<int64, int32>> notes;
};

/// What the strip gives at `frame` with the clips' audio `delay` frames late.
float expected(int64 frame, int32 delay) {
    return frame < delay ? 0.0F : fileSample(frame - delay, 0) * panGains(0.0F).first;
}

TEST(TrackLaneDelay, TheClipsAudioArrivesTheDelayAtInputLate) {
    struct Case {
        int32 atInput;
        int32 sequencer;
        int32 laneDelay; // the track's own part
        int32 delay;     // in all, with the note lane's
    };
    for (const Case c : {Case{0, 0, 0, 0}, Case{40, 0, 40, 40}, Case{100, 30, 70, 100}, Case{10, 30, 0, 30}}) {
        LaneWorld w(c.atInput, c.sequencer);
        for (int32 b = 0; b < 4; ++b) {
            const std::array<float, kBlock> left = w.block();
            for (int32 f = 0; f < kBlock; ++f) {
                ASSERT_FLOAT_EQ(left[static_cast<size_t>(f)], expected(int64{b} * kBlock + f, c.delay))
                    << "at input " << c.atInput << ", sequencer " << c.sequencer << ", block " << b << " frame " << f;
            }
        }
        EXPECT_EQ(w.node->laneAudioDelay(), c.laneDelay);
    }
}

TEST(TrackLaneDelay, AChangedDelayTakesTheLineTheTrackMade) {
    LaneWorld w(0, 0);
    w.block();
    w.world.change([&] { w.track->setDelayAtInputRelativeToSequencer(24); });
    w.block(); // the new line starts empty: this block's clip audio comes out 24 frames later
    const std::array<float, kBlock> left = w.block();
    for (int32 f = 0; f < kBlock; ++f)
        ASSERT_FLOAT_EQ(left[static_cast<size_t>(f)], expected(2 * kBlock + f, 24)) << f;
    EXPECT_EQ(w.node->laneAudioDelay(), 24);
}

TEST(TrackLaneDelay, TheTrackRunsItsClipsDelaysExactlyWhileTheyExistThroughChangesMidRun) {
    // The track holds whether it runs the clips' delays (the lane audio delay's callback, the note delay, the
    // clip-state delay). Through delays set and set back to zero mid-run, every block's audio must be what a line
    // made or re-timed at the change gives: silent until it has filled, then the clip the delay late.
    struct Step {
        int32 atInput;
        int32 blocks;
    };
    LaneWorld w(0, 0);
    int64 frame = 0;
    int32 delay = 0;
    for (const Step step : {Step{0, 2}, Step{24, 3}, Step{0, 2}, Step{40, 3}, Step{0, 2}}) {
        if (step.atInput != delay)
            w.world.change([&] { w.track->setDelayAtInputRelativeToSequencer(step.atInput); });
        delay = step.atInput;
        const int64 changedAt = frame;
        for (int32 b = 0; b < step.blocks; ++b, frame += kBlock) {
            const std::array<float, kBlock> left = w.block();
            const bool delays = !w.node->laneAudioProcessor().processCallback().isEmpty() ||
                                w.node->laneNoteDelayProcessor() != nullptr ||
                                w.node->clipStateDelayProcessor() != nullptr;
            ASSERT_EQ(w.node->clipsDelayed(), delays) << "delay " << delay << ", frame " << frame;
            for (int32 f = 0; f < kBlock; ++f) {
                const int64 at = frame + f;
                const float want = delay == 0 || at - delay >= changedAt ? expected(at, delay) : 0.0F;
                ASSERT_FLOAT_EQ(left[static_cast<size_t>(f)], want) << "delay " << delay << ", frame " << at;
            }
        }
    }
}

TEST(TrackLaneDelay, AGainLineAnswersSilenceWhileItFillsAndPassesWithoutARing) {
    struct Case {
        const char* name;
        bool ring;
        int32 delay;
        std::vector<float> expected; // for the inputs 1, 2, 3, ...
    };
    const Case cases[] = {
        {"no delay", false, 0, {1, 2, 3, 4}},
        {"a delay of 2", true, 2, {0, 0, 1, 2, 3}},
        {"a delay without a ring passes undelayed", false, 2, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        LaneDelay line;
        LaneDelay::Ring ring = c.ring ? LaneDelay::makeRing() : nullptr;
        line.setDelay(c.delay, ring);
        EXPECT_EQ(line.hasRing(), c.ring) << c.name;
        EXPECT_EQ(ring, nullptr) << c.name << ": the line took the ring, or there was none";
        EXPECT_EQ(line.missingRings(), c.delay > 0 && !c.ring ? 1u : 0u) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(line.process(static_cast<float>(i + 1)), c.expected[i]) << c.name << " frame " << i;
    }
    // A change keeps the ring and starts empty: nothing written before it comes out.
    LaneDelay line;
    LaneDelay::Ring ring = LaneDelay::makeRing();
    line.setDelay(1, ring);
    for (int32 i = 0; i < 5; ++i)
        line.process(9.0F);
    line.setDelay(3);
    EXPECT_TRUE(line.hasRing());
    const float expected[] = {0, 0, 0, 1, 2};
    for (int32 i = 0; i < 5; ++i)
        EXPECT_EQ(line.process(static_cast<float>(i + 1)), expected[i]) << "after the change, frame " << i;
}

TEST(TrackLaneDelay, AChangedSequencerDelayBringsTheNotePlayersTheirGainLines) {
    LaneWorld w(0, 0);
    w.block();
    NoteLaneSequencerChain& lane = w.node->sequencers().noteLane();
    EXPECT_FALSE(lane.player(0, 0).gainDelay().hasRing()) << "an undelayed track holds no gain line";
    w.world.change([&] { w.track->setTrackSequencerDelay(30); });
    w.block();
    for (int32 slot = 0; slot < NoteLaneSequencerChain::kSlots; ++slot) {
        for (int32 i = 0; i < NoteLaneSequencerChain::kPlayersPerSlot; ++i) {
            const LaneDelay& line = lane.player(slot, i).gainDelay();
            EXPECT_TRUE(line.hasRing()) << slot << "/" << i;
            EXPECT_EQ(line.delay(), 30) << slot << "/" << i;
            EXPECT_EQ(line.missingRings(), 0u) << slot << "/" << i;
        }
    }
}

TEST(TrackLaneDelay, TheClipsNotesArriveTheDelayAtInputLate) {
    using Notes = std::vector<std::pair<int64, int32>>;
    {
        LaneWorld w(0, 0, false, LaneWorld::Clip::kNotes);
        for (int32 b = 0; b < 6; ++b)
            w.block();
        EXPECT_EQ(w.node->laneNoteDelayProcessor(), nullptr) << "no delay, no note delay";
        EXPECT_EQ(w.notes, (Notes{{64, 60}, {128, 60}, {320, 62}}));
    }
    {
        LaneWorld w(40, 10, false, LaneWorld::Clip::kNotes);
        for (int32 b = 0; b < 7; ++b)
            w.block();
        EXPECT_EQ(w.notes, (Notes{{104, 60}, {168, 60}, {360, 62}}));
    }
    {
        // Delayed from the fourth block on: the note delay the track made reaches the node then.
        LaneWorld w(0, 0, false, LaneWorld::Clip::kNotes);
        for (int32 b = 0; b < 3; ++b)
            w.block();
        w.world.change([&] { w.track->setDelayAtInputRelativeToSequencer(30); });
        for (int32 b = 3; b < 7; ++b)
            w.block();
        ASSERT_NE(w.node->laneNoteDelayProcessor(), nullptr);
        EXPECT_EQ(w.notes, (Notes{{64, 60}, {128, 60}, {350, 62}}));
    }
    {
        // Ten blocks late: the clip's end (frame 2048) ends its last note after the lane went quiet.
        LaneWorld w(640, 0, false, LaneWorld::Clip::kNotes);
        for (int32 b = 0; b < 46; ++b)
            w.block();
        EXPECT_TRUE(w.node->sequencers().noteLaneQuiet());
        EXPECT_EQ(w.notes, (Notes{{704, 60}, {768, 60}, {960, 62}, {2688, 62}}));
    }
}

TEST(TrackLaneDelay, AnArmedTrackWithAnInputStopsMonitoringWhileItsClipPlays) {
    LaneWorld w(0, 0, true);
    w.block();
    EXPECT_FALSE(w.node->monitoring()) << "the clip sequencer started the arrangement clip";
    // The clip ends after 32 beats (32 blocks): the armed track monitors its input again.
    for (int32 b = 1; b < 34; ++b)
        w.block();
    EXPECT_TRUE(w.node->monitoring());
}

TEST(TrackLaneDelay, WhileItsClipPlaysAnArmedTrackHearsEachChangeOfItsInputAndArmAfterQuietBlocks) {
    // Each row is a change before a block of the 32 the clip plays (or none), with the monitoring the block ends
    // with: the rule gives way to the clip only while the track has an input.
    LaneWorld w(0, 0, true);
    struct Row {
        const char* mWhat;
        std::function<void()> mChange;
        bool mMonitoring;
    };
    const std::vector<Row> rows = {
        {"the clip starts", [] {}, false},
        {"quiet", [] {}, false},
        {"quiet again", [] {}, false},
        {"the input goes", [&] { w.node->connectInput(0, nullptr); }, true},
        {"quiet", [] {}, true},
        {"quiet again", [] {}, true},
        {"the input comes back", [&] { w.node->connectInput(0, w.input.port()); }, false},
        {"quiet", [] {}, false},
        {"disarmed", [&] { w.world.change([&] { w.track->setArm(false); }); }, false},
        {"quiet", [] {}, false},
        {"the input goes, disarmed", [&] { w.node->connectInput(0, nullptr); }, false},
        {"quiet", [] {}, false},
        {"armed without an input", [&] { w.world.change([&] { w.track->setArm(true); }); }, true},
        {"quiet", [] {}, true},
    };
    for (const Row& row : rows) {
        row.mChange();
        w.block();
        EXPECT_EQ(w.node->monitoring(), row.mMonitoring) << row.mWhat;
    }
}

TEST(TrackLaneDelay, AnArmedTrackHearsItsClipInsteadOfItsInputFromTheClipsStartToItsEnd) {
    // The clip starts at beat 1.5, frame 32 of the second block, and plays 32 beats; the input's audio gives way to
    // the clip's from that frame and comes back at the frame the clip ends, inside block 33.
    LaneWorld w(0, 0, true, LaneWorld::Clip::kAudio, clipBeats(3, 2), true);
    ASSERT_TRUE(w.node->hasAudioInput());
    constexpr int64 kStart = 96;
    constexpr int64 kEnd = kStart + 32 * 64;
    const float g = panGains(0.0F).first;
    for (int32 b = 0; b < 35; ++b) {
        const std::array<float, kBlock> left = w.block();
        for (int32 f = 0; f < kBlock; ++f) {
            const int64 frame = int64{b} * kBlock + f;
            const float expected =
                frame >= kStart && frame < kEnd ? fileSample(frame - kStart, 0) * g : LaneWorld::kInputLevel * g;
            ASSERT_FLOAT_EQ(left[static_cast<size_t>(f)], expected) << "frame " << frame;
        }
    }
}

/// The track's audio as a block that reads every buffer makes it: the monitored input while the track monitors,
/// else the clips (through their delay while there is one), plus input 0 when it is connected.
float unheldTrackAudio(LaneWorld& w, const engine::AudioBuffer* monitored, const engine::AudioBuffer* input, int32 f,
                       int32 c) {
    auto& delay = const_cast<engine::FixedDelayProcessor&>(w.node->laneAudioProcessor());
    const engine::AudioBuffer* clips =
        w.node->clipsDelayed() ? static_cast<engine::AudioOutport*>(delay.getOutport(0))->chainEndAudioBuffer()
                               : w.node->sequencers().audioOutport().buffer();
    const engine::AudioBuffer& from = monitored != nullptr && w.node->monitoring() ? *monitored : *clips;
    return sampleOf(from, f, c) + (input != nullptr ? sampleOf(*input, f, c) : 0.0F);
}

TEST(TrackLaneDelay, TheTracksAudioIsWhatReadingEveryBufferGivesThroughQuietBlocksAndChangesMidRun) {
    // While its note lane stays quiet an undelayed track without an input keeps the silence it copied; every row
    // changes something before its blocks, and each block's audio must be what reading every buffer gives.
    struct Row {
        const char* mWhat;
        std::function<void()> mChange;
        int32 mBlocks;
    };
    // `input` is input 0's buffer while it is connected, as the rows change it.
    auto play = [](LaneWorld& w, const std::vector<Row>& rows, const engine::AudioBuffer* monitored,
                   const engine::AudioBuffer* const& input) {
        int32 block = 0;
        bool heard = false;
        for (const Row& row : rows) {
            row.mChange();
            for (int32 b = 0; b < row.mBlocks; ++b, ++block) {
                w.block();
                const engine::AudioBuffer& out = *w.node->trackAudio().buffer();
                for (int32 f = 0; f < kBlock; ++f) {
                    for (int32 c = 0; c < 2; ++c) {
                        ASSERT_EQ(sampleOf(out, f, c), unheldTrackAudio(w, monitored, input, f, c))
                            << row.mWhat << ", block " << block << " frame " << f << " channel " << c;
                        heard = heard || sampleOf(out, f, c) != 0.0F;
                    }
                }
            }
        }
        EXPECT_TRUE(heard);
    };
    {
        LaneWorld w(0, 0, false, LaneWorld::Clip::kAudio, clipBeats(8));
        const engine::AudioBuffer* input = nullptr;
        const std::vector<Row> rows = {
            {"quiet before the clip", [] {}, 2},
            {"input 0 comes, held",
             [&] {
                 w.input.setConstant({0.125F, -0.125F});
                 w.node->connectInput(0, w.input.port());
                 input = &w.input.buffer();
             },
             2},
            {"input 0 moves", [&] { w.input.setFrames(kBlock, [](int32 f, int32 c) { return 0.001F * f - c; }); }, 1},
            {"input 0 goes",
             [&] {
                 w.node->connectInput(0, nullptr);
                 input = nullptr;
             },
             2},
            // Ten blocks: the lane goes quiet while the line still plays the clip's end.
            {"a delay at input while quiet",
             [&] { w.world.change([&] { w.track->setDelayAtInputRelativeToSequencer(640); }); }, 1},
            {"the clip plays, delayed", [] {}, 32},
            {"its delayed end after the lane went quiet", [] {}, 12},
            {"the delay goes", [&] { w.world.change([&] { w.track->setDelayAtInputRelativeToSequencer(0); }); }, 2},
        };
        play(w, rows, nullptr, input);
        EXPECT_TRUE(w.node->sequencers().noteLaneQuiet()) << "the rows end quiet";
    }
    {
        // Armed, with a monitored hardware input and no input 0.
        LaneWorld w(0, 0, true, LaneWorld::Clip::kAudio, clipBeats(64), true);
        auto* hardware = static_cast<EngineHardwareAudioSourceNode*>(w.hardwareNode.get());
        engine::AudioBuffer& level = *static_cast<engine::AudioOutport*>(hardware->audioOutport())->buffer();
        const std::vector<Row> rows = {
            {"monitoring", [] {}, 2},
            {"the input's level changes", [&] { level.fillConstantPair(0.5F, -0.5F); }, 2},
            {"disarmed", [&] { w.world.change([&] { w.track->setArm(false); }); }, 2},
            {"the level changes while disarmed", [&] { level.fillConstantPair(0.375F, 0.25F); }, 1},
            {"armed", [&] { w.world.change([&] { w.track->setArm(true); }); }, 2},
        };
        const engine::AudioBuffer* none = nullptr;
        play(w, rows, &level, none);
    }
}

} // namespace
} // namespace vnl::core::test
