// A track node plays the clips of its arrangement lane through its own sequencers: the arrangement starts with the
// transport, the note clip's notes leave the note lane at their frames and an audio clip in raw mode comes out of
// the track's mixer strip as its file's frames. Every block runs on a real-time thread with the allocation trap
// armed.

#include "engine/slave/test/MixerTestSupport.h"

#include "base/core/RealtimeAllocationTrap.h"
#include "engine/slave/model/clip/NoteLaneSequencerChain.h"
#include "engine/slave/model/clip/TrackSequencers.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/test/ClipNodesTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace vnl::core::test {
namespace {

constexpr int32 kBlock = 64;
/// An exact tempo: 1/64 beat per frame.
constexpr BeatTime kBeatsPerFrame = (BeatTime{1} << 32) / 64;

struct ClipTrackWorld {
    ClipTrackWorld() {
        ensureModules();
        world.mContext.setFrames(kBlock);
        world.mContext.setSampleRate(kMixRate);
        world.mContext.mBlockCounter = 1;
        track = make<Track>();
        track->ChannelBase::setActive(true);
        track->TrackBase::setIsArrangementActive(true);
        track->ChannelBase::setFilterNoteChannel(-1);
        track->ChannelBase::setOverrideNoteChannel(-1);
        storeMember(track->getMixerRelationship(), makeStrip(1.0, 0.0, false).get());
        lane.initialize();
    }
    ~ClipTrackWorld() {
        track = nullptr;
        world.tick();
        delete node;
    }
    void build() {
        node = static_cast<TrackNode*>(track->getOrCreateNode());
        node->attachSettingsNode();
        node->attachDocument(nullptr);
        node->sequencers().setArrangementLane(&lane);
    }
    /// One playing block at the exact tempo.
    void block() {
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
    }

    TestWorld world;
    SmartPtr<Track> track;
    TrackNode* node = nullptr;
    ClipEventTimelineNode lane{nullptr};
    std::array<BeatTime, kBlock> positions{};
    std::array<BeatTime, kBlock + 1> spans{};
    std::array<BeatTime, kBlock> increments{};
    std::array<double, kBlock> tempos{};
    BeatTime position = 0;
};

TEST(ClipTrackNode, AnArrangementNoteClipPlaysItsNotesThroughTheTracksNoteLane) {
    ClipTrackWorld w;
    ClipShape shape;
    shape.mLoop = false;
    shape.mLength = clipBeats(2);
    // From beat 1 on the arrangement, its notes at 1/2 and 1 beat into the clip.
    TestClip clip(true, clipBeats(1), shape, {noteOn(clipBeats(1, 2), 0, 60), noteOff(clipBeats(1), 0, 60)});
    w.lane.addChild(0, clip.release(), 0);
    w.build();
    std::vector<std::pair<int64, engine::NoteEvent>> notes;
    for (int32 b = 0; b < 4; ++b) {
        w.block();
        const engine::EventBufferBase* buffer = w.node->sequencers().noteLane().noteOutport().buffer();
        for (uint32 i = 0; i < buffer->count(); ++i) {
            engine::NoteEvent e;
            std::memcpy(&e, buffer->slot(i), sizeof(e));
            notes.emplace_back(int64{b} * kBlock + (e.getTime() >> 8), e);
        }
    }
    // 64 frames per beat: the clip starts at frame 64, its notes at 96 and 128.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].first, 96);
    EXPECT_EQ(notes[0].second.getEventType(), engine::NOTE_ON);
    EXPECT_EQ(notes[1].first, 128);
    EXPECT_EQ(notes[1].second.getEventType(), engine::NOTE_OFF);
}

TEST(ClipTrackNode, AnArrangementAudioClipInRawModeComesOutOfTheStripAsItsFilesFrames) {
    ClipTrackWorld w;
    std::vector<std::vector<float>> channels(2, std::vector<float>(4096));
    for (std::size_t f = 0; f < channels[0].size(); ++f) {
        channels[0][f] = static_cast<float>(f) * 1e-4f;
        channels[1][f] = -static_cast<float>(f) * 1e-4f;
    }
    static const int kItem = 0;
    ClipShape shape;
    shape.mLoop = false;
    shape.mLength = clipBeats(8);
    shape.mPlayStop = clipBeats(8);
    // 64 frames per beat at 48 kHz: 64 / 48000 s of the file per beat plays it at its own rate.
    auto* clip = new TestClip(false, 0, shape, {audioStart(0, 0, &kItem, 0.0f, 64.0f / 48000.0f)});
    clip->addSource(&kItem, std::make_unique<engine::InMemorySampleSource>(channels, 48000.0f));
    w.lane.addChild(0, clip->release(), 0);
    delete clip;
    w.build();
    std::vector<float> left;
    std::vector<float> right;
    for (int32 b = 0; b < 6; ++b) {
        w.block();
        const engine::AudioBuffer& out = seen(w.node->getOutport(0));
        for (int32 f = 0; f < kBlock; ++f) {
            left.push_back(sampleOf(out, f, 0));
            right.push_back(sampleOf(out, f, 1));
        }
    }
    const float g = panGains(0.0F).first;
    for (std::size_t f = 0; f < left.size(); ++f) {
        ASSERT_FLOAT_EQ(left[f], static_cast<float>(f) * 1e-4f * g) << f;
        ASSERT_FLOAT_EQ(right[f], -static_cast<float>(f) * 1e-4f * g) << f;
    }
}

struct ClipStateCase {
    const char* mName;
    int32 mAtInput;
    int32 mSequencer;
    /// The delays arrive by a change after the node is built (key 20) instead of with the track.
    bool mChanged;
};

TEST(ClipTrackNode, WhileAnAudioClipPlaysTheChainTakesTheClipsAudioAloneFromItsDelayedState) {
    // An input of 0.25 and an audio clip from beat 1 to beat 3 (frames 64 to 192). The note lane delays the clip by
    // the track sequencer delay; the clip state reaches the chain delayed by as much, so the chain switches to the
    // clip's audio on the frame the clip's audio arrives, and back when it ends.
    const ClipStateCase cases[] = {
        {"no delay", 0, 0, false},
        {"delays of the track", 16, 16, false},
        {"delays set later", 24, 24, true},
    };
    std::vector<std::vector<float>> channels(2, std::vector<float>(4096));
    for (std::size_t f = 0; f < channels[0].size(); ++f) {
        channels[0][f] = static_cast<float>(f + 1) * 1e-4f;
        channels[1][f] = -static_cast<float>(f + 1) * 1e-4f;
    }
    static const int kItem = 0;
    for (const ClipStateCase& c : cases) {
        SCOPED_TRACE(c.mName);
        ClipTrackWorld w;
        SmartPtr<DeviceChain> chain = make<DeviceChain>();
        chain->DeviceChainBase::setPositionOfFirstInstrument(-1); // no instrument
        storeMember(w.track->getDeviceChainRelationship(), chain.get());
        if (!c.mChanged) {
            w.track->TrackBase::setDelayAtInputRelativeToSequencer(c.mAtInput);
            w.track->TrackBase::setTrackSequencerDelay(c.mSequencer);
        }
        ClipShape shape;
        shape.mLoop = false;
        shape.mLength = clipBeats(2);
        shape.mPlayStop = clipBeats(2);
        auto* clip = new TestClip(false, clipBeats(1), shape, {audioStart(0, 0, &kItem, 0.0f, 64.0f / 48000.0f)});
        clip->addSource(&kItem, std::make_unique<engine::InMemorySampleSource>(channels, 48000.0f));
        w.lane.addChild(0, clip->release(), 0);
        delete clip;
        engine::test::Signal input{2};
        input.setFrames(kBlock, [](int32, int32) { return 0.25F; });
        w.build();
        w.node->connectInput(0, input.port());
        if (c.mChanged) {
            w.world.change([&] {
                w.track->setDelayAtInputRelativeToSequencer(c.mAtInput);
                w.track->setTrackSequencerDelay(c.mSequencer);
            });
        }
        std::vector<float> left;
        for (int32 b = 0; b < 5; ++b) {
            w.block();
            const engine::AudioBuffer& out = seen(w.node->getOutport(0));
            for (int32 f = 0; f < kBlock; ++f)
                left.push_back(sampleOf(out, f, 0));
        }
        const float g = panGains(0.0F).first;
        const int64 start = 64 + c.mSequencer;
        const int64 end = 192 + c.mSequencer;
        for (int64 f = 0; f < static_cast<int64>(left.size()); ++f) {
            const float expected = f >= start && f < end ? static_cast<float>(f - start + 1) * 1e-4f * g : 0.25F * g;
            ASSERT_FLOAT_EQ(left[static_cast<std::size_t>(f)], expected) << "frame " << f;
        }
    }
}

} // namespace
} // namespace vnl::core::test
