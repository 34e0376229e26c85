// A track node plays the clips of its arrangement lane through its own sequencers: the arrangement starts with the
// transport, the note clip's notes leave the note lane at their frames and an audio clip in raw mode comes out of
// the track's mixer strip as its file's frames. Every block runs on a real-time thread with the allocation trap
// armed.

#include "engine/slave/test/MixerTestSupport.h"

#include "base/core/RealtimeAllocationTrap.h"
#include "engine/slave/model/NotePort.h"
#include "engine/slave/model/NoteTriggerPort.h"
#include "engine/slave/model/clip/NoteLaneSequencerChain.h"
#include "engine/slave/model/clip/TrackSequencerProcessor.h"
#include "engine/slave/model/clip/TrackSequencers.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/launcher/LauncherSlots.h"
#include "engine/slave/model/launcher/MatrixSlots.h"
#include "engine/slave/model/sequencer/ClipEventTimeline.h"
#include "engine/slave/model/sequencer/NoteClipEvents.h"
#include "engine/slave/model/notes/NoteAtoms.h"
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

/// A built-in instrument's voice in miniature: its stereo output holds the velocity of the newest note-on from that
/// note's frame until its note-off.
class NoteLevelProcessor : public engine::Processor {
public:
    NoteLevelProcessor(const engine::ProcessorConstructionRecord&, engine::ProcessorVoice) : mOutput(2, kBlock) {}
    engine::Outport* getOutport(uint32 index) override { return index == 0 ? &mOutput : nullptr; }
    engine::Inport* inport(uint32 index) override { return index == 0 ? &mNotes : nullptr; }
    bool isInputOptional(uint32) const override { return true; }
    uint32 inportCount() const override { return 1; }
    uint32 outportCount() const override { return 1; }
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&NoteLevelProcessor::process>(this);
    }
    void process(engine::ProcessContext& context) {
        engine::AudioBuffer* out = mOutput.buffer();
        out->setConstant(false);
        uint32 next = 0;
        for (int32 f = 0; f < context.mFrames; ++f) {
            for (; next < mNotes.eventCount() && mNotes.eventAt(next) <= f * 256; ++next) {
                const auto& note = *static_cast<const engine::NoteEvent*>(mNotes.eventSlot(next));
                if (note.getEventType() == engine::NOTE_ON)
                    mLevel = note.getValue();
                else if (note.getEventType() == engine::NOTE_OFF)
                    mLevel = 0.0F;
            }
            out->samples()[f * out->frameStride()] = mLevel;
            out->samples()[f * out->frameStride() + 1] = mLevel;
        }
    }

private:
    engine::EventInport mNotes;
    engine::AudioOutport mOutput;
    float mLevel = 0.0F;
};

class NoteLevelAtom : public Atom {
public:
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override {
        return &engine::ProcessorCreatorSingleton<NoteLevelProcessor>::instance();
    }
};

/// A native instrument: the device's notes (its second proxy in port) play a NoteLevelAtom into its audio output,
/// or with `monophonicVoice` the pitch output of a monophonic note voice (the key from the note's frame on).
struct InstrumentDevice {
    explicit InstrumentDevice(bool monophonicVoice = false) {
        registeredModel(); // the voice is a class of the common-atoms module
        contents = make<DeviceContents>();
        contents->setAllocatedVoices(1);
        contents->setSleepLevelThreshold(-1000.0); // notes, not signal, keep it awake
        audioIn = make<ProxyInPortComponent>();
        audioIn->setPort(stereoPort().get());
        audioIn->setSettings(settingsOf({}, false).get());
        notesIn = make<ProxyInPortComponent>();
        notesIn->setPort(make<NotePort>().get());
        notesIn->setSettings(settingsOf({}, false).get());
        if (monophonicVoice) {
            SmartPtr<common_atoms::MonophonicNoteVoiceAtom> mono = make<common_atoms::MonophonicNoteVoiceAtom>();
            mono->setKeytrack(true);
            voice = mono;
            voice->insertInPort(make<NotePort>().get(), 0);
            voice->insertOutPort(make<NoteTriggerPort>().get(), 0);
            for (int32 i = 1; i <= 6; ++i) {
                SmartPtr<AudioPort> port = make<AudioPort>();
                port->setChannelCount(&ChannelCount::MONO);
                voice->insertOutPort(port.get(), i);
            }
        } else {
            voice = make<NoteLevelAtom>();
            voice->insertInPort(make<NotePort>().get(), 0);
            voice->insertOutPort(stereoPort().get(), 0);
        }
        voice->setSettings(settingsOf({notesIn.get()}, false).get());
        out = make<ProxyOutPortComponent>();
        out->setPort(stereoPort().get());
        SmartPtr<ComponentSettings> outSettings = settingsOf({voice.get()}, false);
        if (monophonicVoice)
            outSettings->getInportConnection(0)->setEngineOutportIndex(1); // the pitch
        out->setSettings(outSettings.get());
        contents->insertProxyInPort(audioIn.get(), 0);
        contents->insertProxyInPort(notesIn.get(), 1);
        contents->insertChildComponent(voice.get(), 0);
        contents->insertProxyOutPort(out.get(), 0);
        contents->setAudioProxyInPort(audioIn.get());
        contents->setNoteProxyInPort(notesIn.get());
        contents->setAudioProxyOutPort(out.get());
        int32 index = 0;
        for (Component* component : {static_cast<Component*>(audioIn.get()), static_cast<Component*>(notesIn.get()),
                                     static_cast<Component*>(voice.get()), static_cast<Component*>(out.get())})
            contents->insertComponentToExecute(component, index++);
        device = make<NativeDevice>();
        enabled = make<DeviceEnabledValueAtom>();
        enabled->setValue(true);
        storeFixedTarget(device->getEnabledRelationship(), device.get(), enabled.get());
        device->setHasNoteInput(true);
        device->setHasAudioOutput(true);
        device->setEffectiveActive(true);
        device->setDeviceContents(contents.get());
    }

    SmartPtr<DeviceContents> contents;
    SmartPtr<ProxyInPortComponent> audioIn;
    SmartPtr<ProxyInPortComponent> notesIn;
    SmartPtr<Atom> voice;
    SmartPtr<ProxyOutPortComponent> out;
    SmartPtr<NativeDevice> device;
    SmartPtr<DeviceEnabledValueAtom> enabled;
};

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
        giveNotePlayers(node->sequencers().noteLane());
    }
    /// One playing block at the exact tempo, or at `step` beats a frame.
    /// One block of the transport; `listed` false leaves the node out of it, as a track in no group is in no
    /// executor's list. With `tickDuring` the block's batches are applied as the engine applies them and the model
    /// thread's tick comes between that and the track's run, as it may while the engine's block runs.
    void block(BeatTime step = kBeatsPerFrame, bool listed = true, bool tickDuring = false) {
        engine::ProcessContext& c = world.mContext;
        spans[0] = 0;
        for (int32 f = 0; f < kBlock; ++f) {
            positions[static_cast<size_t>(f)] = position + f * step;
            increments[static_cast<size_t>(f)] = step;
            spans[static_cast<size_t>(f + 1)] = (f + 1) * step;
            tempos[static_cast<size_t>(f)] = kMixRate * 60.0 * static_cast<double>(step) / 0x1p32;
        }
        c.mPositionTable = positions.data();
        c.mSpanTable = spans.data();
        c.mBeatsPerFrameTable = increments.data();
        c.mTempo = tempos.data();
        c.mPosition = position;
        c.mBlockSpan = kBlock * step;
        c.mAdvancing = true;
        if (tickDuring) {
            std::thread apply([&] {
                base::core::RealtimeScope realtime;
                world.mManager.applyBatchesForBlock();
            });
            apply.join();
            world.tick();
        }
        std::thread audio([&] {
            base::core::RealtimeScope realtime;
            if (!tickDuring)
                world.mManager.applyBatches();
            if (listed)
                node->processCallback().invoke(c);
        });
        audio.join();
        ++c.mBlockCounter;
        position += kBlock * step;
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

TEST(ClipTrackNode, ANoteInTheFirstBlockOfTheTracksInstrumentSoundsFromItsFrame) {
    for (const bool monophonicVoice : {false, true}) {
        SCOPED_TRACE(monophonicVoice ? "a monophonic voice's pitch" : "the note's level");
        ClipTrackWorld w;
        InstrumentDevice instrument(monophonicVoice);
        SmartPtr<DeviceChain> chain = make<DeviceChain>();
        chain->insertDevice(instrument.device.get(), 0);
        chain->insertPlaybackDevice(instrument.device.get(), 0);
        storeMember(w.track->getDeviceChainRelationship(), chain.get());
        ClipShape shape;
        shape.mLoop = false;
        shape.mLength = clipBeats(4);
        // A note a quarter beat into the arrangement: frame 16 of the instrument's very first block.
        TestClip clip(true, 0, shape, {noteOn(clipBeats(1, 4), 0, 60, 0.5F), noteOff(clipBeats(3), 0, 60)});
        w.lane.addChild(0, clip.release(), 0);
        w.build();
        std::vector<float> left;
        for (int32 b = 0; b < 2; ++b) {
            w.block();
            const engine::AudioBuffer& out = seen(w.node->getOutport(0));
            for (int32 f = 0; f < kBlock; ++f)
                left.push_back(sampleOf(out, f, 0));
        }
        const float g = panGains(0.0F).first;
        const float level = monophonicVoice ? 60.0F : 0.5F;
        for (int32 f = 16; f < 2 * kBlock; ++f)
            ASSERT_FLOAT_EQ(left[static_cast<std::size_t>(f)], level * g) << "frame " << f;
        for (int32 f = 0; f < 16 && !monophonicVoice; ++f)
            ASSERT_FLOAT_EQ(left[static_cast<std::size_t>(f)], 0.0F) << "frame " << f;
    }
}

/// A raw audio clip of `beats` beats of a 4096-frame file (frame f holds f / 10,000 left, its negative right) on the
/// lane from beat 0; its node, which the lane holds.
ClipEventNode* addRawAudioClip(ClipTrackWorld& w, int32 beats = 8) {
    std::vector<std::vector<float>> channels(2, std::vector<float>(4096));
    for (std::size_t f = 0; f < channels[0].size(); ++f) {
        channels[0][f] = static_cast<float>(f) * 1e-4f;
        channels[1][f] = -static_cast<float>(f) * 1e-4f;
    }
    static const int kItem = 0;
    ClipShape shape;
    shape.mLoop = false;
    shape.mLength = clipBeats(beats);
    shape.mPlayStop = clipBeats(beats);
    // 64 frames per beat at 48 kHz: 64 / 48000 s of the file per beat plays it at its own rate.
    auto* clip = new TestClip(false, 0, shape, {audioStart(0, 0, &kItem, 0.0f, 64.0f / 48000.0f)});
    clip->addSource(&kItem, std::make_unique<engine::InMemorySampleSource>(channels, 48000.0f));
    ClipEventNode* node = clip->release();
    w.lane.addChild(0, node, 0);
    delete clip;
    return node;
}

TEST(ClipTrackNode, AnArrangementAudioClipInRawModeComesOutOfTheStripAsItsFilesFrames) {
    ClipTrackWorld w;
    addRawAudioClip(w);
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

TEST(ClipTrackNode, WhileTheTrackDoesNotRunItsArrangementClipPlaysOnInPlaceAndLetsGoOfAClipThatGoes) {
    // A raw audio clip plays its file's frames from the arrangement's start. Switched off for two blocks and on
    // again, the track sounds the frames where the transport now is, as a track that ran throughout. Switched off
    // again, the clip leaves the lane and its node (with its sample) is freed, as once the batch is back: no player
    // may still hold the clip or its sample.
    ClipTrackWorld w;
    ClipEventNode* going = addRawAudioClip(w, 16);
    w.build();
    const float g = panGains(0.0F).first;
    const auto expectFileFrames = [&](int32 block) {
        const engine::AudioBuffer& out = seen(w.node->getOutport(0));
        for (int32 f = 0; f < kBlock; ++f)
            ASSERT_FLOAT_EQ(sampleOf(out, f, 0), static_cast<float>(block * kBlock + f) * 1e-4f * g)
                << "block " << block << ", frame " << f;
    };
    int32 block = 0;
    for (; block < 2; ++block) {
        w.block();
        expectFileFrames(block);
    }
    w.world.change([&] { w.track->setActive(false); });
    for (; block < 4; ++block)
        w.block();
    w.world.change([&] { w.track->setActive(true); });
    for (; block < 6; ++block) {
        w.block();
        expectFileFrames(block);
    }

    w.world.change([&] { w.track->setActive(false); });
    w.block();
    w.lane.removeChild(0, going, 0);
    w.block();
    NoteLaneSequencerChain& lane = w.node->sequencers().noteLane();
    for (int32 p = 0; p < 4; ++p)
        EXPECT_FALSE(lane.player(p / 2, p % 2).hasClip()) << "player " << p;
    delete going;
    for (int32 b = 0; b < 2; ++b)
        w.block();
}

TEST(ClipTrackNode, AnArrangementClipDeletedWhilePlayingOutlivesTheBlockThatStopsIt) {
    // A raw audio clip plays from the lane; a change set takes it out and deletes it. The block that applies the
    // batch ends the clip and stops its player on the clip's sample, while the model thread's tick may come: the
    // clip's node, its records and its sample must still be there, and the track falls silent.
    ClipTrackWorld w;
    std::vector<std::vector<float>> channels(2, std::vector<float>(48000, 0.5F));
    static const int kItem = 0;
    SmartPtr<AudioNoteClipEvent> held = make<AudioNoteClipEvent>();
    held->setDuration(8.0);
    auto* going = static_cast<ClipEventNode*>(held->getOrCreateNode());
    ClipShape shape;
    shape.mLoop = false;
    shape.mLength = shape.mPlayStop = clipBeats(8);
    TestClip made(false, 0, shape, {audioStart(0, 0, &kItem, 0.0f, 64.0f / 48000.0f)});
    made.addSource(&kItem, std::make_unique<engine::InMemorySampleSource>(channels, 48000.0f));
    NoteClipContentTimelineNode* content = made.content();
    made.node()->forgetChild(content);
    going->setContentTimelineNode(content);
    w.lane.addChild(0, going, 0);
    w.build();
    for (int32 b = 0; b < 3; ++b)
        w.block();
    ASSERT_NE(sampleOf(seen(w.node->getOutport(0)), 10, 0), 0.0F) << "the clip sounds";

    w.world.change([&] {
        w.world.mManager.removeChild(&w.lane, 0, going, 0);
        held = nullptr;
    });
    ASSERT_FALSE(w.world.mManager.pendingDeletions().empty()) << "the clip's node goes with this batch";
    w.block(kBeatsPerFrame, true, true);
    NoteLaneSequencerChain& lane = w.node->sequencers().noteLane();
    for (int32 p = 0; p < 4; ++p)
        EXPECT_FALSE(lane.player(p / 2, p % 2).hasClip()) << "player " << p;
    for (int32 b = 0; b < 3; ++b)
        w.block();
    EXPECT_TRUE(w.world.mManager.pendingDeletions().empty()) << "the clip went once its block had run";
    EXPECT_EQ(sampleOf(seen(w.node->getOutport(0)), 10, 0), 0.0F);
}

TEST(ClipTrackNode, AClipPlaysOnThroughAMoveBetweenGroupsAndTakesTheGridsPlaceAfterMissedBlocks) {
    // The first block steps at half the tempo, as the transport's first block may: from then on the grid is 32
    // frames behind a raw clip that has played since beat 0. A track that leaves one group and joins another
    // between two blocks runs on, and so does its clip; one that misses blocks finds its place on the grid.
    struct Case {
        const char* mName;
        int32 mMissedBlocks;
        int32 mLagAfter; // frames the clip's audio is behind the file's frames once the track runs again
    };
    const Case cases[] = {
        {"moved between two blocks", 0, 0},
        {"out of every group for two blocks", 2, 32},
    };
    const float g = panGains(0.0F).first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        ClipTrackWorld w;
        addRawAudioClip(w);
        w.build();
        const auto setParentsActive = [&](bool active) {
            std::thread([&] {
                base::core::RealtimeScope realtime;
                w.node->setParentsActive(active);
            }).join();
        };
        const auto check = [&](int32 block, int32 lag) {
            const engine::AudioBuffer& out = seen(w.node->getOutport(0));
            for (int32 f = 0; f < kBlock; ++f) {
                const int32 frame = block * kBlock + f;
                ASSERT_FLOAT_EQ(sampleOf(out, f, 0), static_cast<float>(frame - lag) * 1e-4f * g) << "frame " << frame;
            }
        };
        w.block(kBeatsPerFrame / 2);
        check(0, 0);
        for (int32 b = 1; b < 3; ++b) {
            w.block();
            check(b, 0);
        }
        setParentsActive(false);
        for (int32 b = 0; b < c.mMissedBlocks; ++b)
            w.block(kBeatsPerFrame, false);
        setParentsActive(true);
        for (int32 b = 3 + c.mMissedBlocks; b < 6 + c.mMissedBlocks; ++b) {
            w.block();
            check(b, c.mLagAfter);
        }
    }
}

struct ClipStateCase {
    const char* mName;
    int32 mAtInput;
    int32 mSequencer;
    /// The delays arrive by a change after the node is built (key 20) instead of with the track.
    bool mChanged;
    /// The input holds its value in the constant form instead of frame by frame.
    bool mHeldInput = false;
};

TEST(ClipTrackNode, WhileAnAudioClipPlaysTheChainTakesTheClipsAudioAloneFromItsDelayedState) {
    // An input of 0.25 and an audio clip from beat 1 to beat 3 (frames 64 to 192). The note lane delays the clip by
    // the track sequencer delay; the clip state reaches the chain delayed by as much, so the chain switches to the
    // clip's audio on the frame the clip's audio arrives, and back when it ends.
    const ClipStateCase cases[] = {
        {"no delay", 0, 0, false},
        {"delays of the track", 16, 16, false},
        {"delays set later", 24, 24, true},
        {"held input", 0, 0, false, true},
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
        if (c.mHeldInput)
            input.setConstant({0.25F, 0.25F});
        else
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

/// The commands the track's launcher wrote in the last block: kind and clip node.
std::vector<std::pair<int32, engine::EngineObjectNode*>> launcherCommands(TrackSequencerProcessor& launcher) {
    const engine::EventBufferBase* commands = static_cast<engine::EventOutport*>(launcher.getOutport(0))->buffer();
    std::vector<std::pair<int32, engine::EngineObjectNode*>> seen;
    for (uint32 i = 0; i < commands->count(); ++i) {
        engine::ClipEvent e;
        std::memcpy(&e, commands->slot(i), sizeof(e));
        seen.emplace_back(e.mKind, e.mNode);
    }
    return seen;
}

/// Gives `clip`'s node the content the model would resolve for a looping audio clip: a one-beat loop that starts a
/// second of a constant 0.5 sample.
void giveLoopingSample(ClipEventNode* clip) {
    static const int kItem = 0;
    std::vector<std::vector<float>> channels(2, std::vector<float>(48000, 0.5F));
    ClipShape shape;
    shape.mLength = shape.mLoopLength = shape.mPlayStop = clipBeats(1);
    TestClip made(false, 0, shape, {audioStart(0, 0, &kItem, 0.0f, 64.0f / 48000.0f)});
    made.addSource(&kItem, std::make_unique<engine::InMemorySampleSource>(channels, 48000.0f));
    NoteClipContentTimelineNode* content = made.content();
    made.node()->forgetChild(content);
    clip->setContentTimelineNode(content);
}

struct GoingClipCase {
    const char* mName;
    /// The application announced the removal first ("about_to_remove_launcher_clip").
    bool mAnnounced;
    enum How { kReplaced, kEmptied, kSlotDeleted } mHow;
};

TEST(ClipTrackNode, APlayingLauncherClipWhoseNodeGoesIsStoppedAndForgottenInThatBatchAnnouncedOrNot) {
    // A looping audio clip plays a sample from the track's only launcher slot; then the clip's node goes with a
    // change set (the clip replaced, emptied or deleted with its slot), with or without the application's
    // announcement. The clip's content, its records and the sample are freed once that batch is back: the block
    // that applies it must already stop the clip, and no later block may read it.
    const GoingClipCase cases[] = {
        {"replaced", false, GoingClipCase::kReplaced},
        {"emptied", false, GoingClipCase::kEmptied},
        {"deleted with its slot", false, GoingClipCase::kSlotDeleted},
        {"replaced, announced", true, GoingClipCase::kReplaced},
        {"emptied, announced", true, GoingClipCase::kEmptied},
        {"deleted with its slot, announced", true, GoingClipCase::kSlotDeleted},
    };
    using Seen = std::vector<std::pair<int32, engine::EngineObjectNode*>>;
    for (const GoingClipCase& c : cases) {
        SCOPED_TRACE(c.mName);
        ClipTrackWorld w;
        SmartPtr<MatrixTrackSlots> slots = make<MatrixTrackSlots>();
        SmartPtr<MatrixSlot> slot = make<MatrixSlot>();
        slots->insertSlot(slot.get(), 0);
        // The slot holds the clip's only reference; the track starts playing it.
        AudioNoteClipEvent* clip = nullptr;
        {
            SmartPtr<AudioNoteClipEvent> made = make<AudioNoteClipEvent>();
            clip = made.get();
            slot->MatrixSlotBase::setClip(clip);
            w.track->TrackBase::setActiveMatrixClip(clip);
        }
        w.track->TrackBase::setIsArrangementActive(false);
        storeMember(w.track->getMatrixSlotsRelationship(), slots.get());
        w.build();
        w.track->TrackBase::setActiveMatrixClip(nullptr);
        auto* going = static_cast<ClipEventNode*>(clip->getNode());
        ASSERT_NE(going, nullptr);
        giveLoopingSample(going);

        TrackSequencerProcessor& launcher = w.node->sequencers().trackSequencer();
        w.block();
        ASSERT_EQ(launcherCommands(launcher), (Seen{{engine::ClipEvent::kStart, going}}));
        for (int32 b = 0; b < 3; ++b)
            w.block();
        ASSERT_EQ(launcher.currentClip(), going);
        ASSERT_TRUE(launcher.isPlaying());
        ASSERT_NE(sampleOf(seen(w.node->getOutport(0)), 10, 0), 0.0F) << "the clip sounds";

        SmartPtr<InstrumentNoteClipEvent> next = make<InstrumentNoteClipEvent>();
        w.world.change([&] {
            if (c.mAnnounced)
                w.track->aboutToRemoveLauncherClip(clip);
            if (c.mHow == GoingClipCase::kReplaced)
                slot->setClip(next.get());
            else if (c.mHow == GoingClipCase::kEmptied)
                slot->setClip(nullptr);
            else
                slots->removeSlot(slot.get(), 0, true);
            slot = nullptr;
        });
        ASSERT_FALSE(w.world.mManager.pendingDeletions().empty()) << "the clip's node goes with this batch";
        // The block that applies the batch stops the clip; the tick after it frees the clip and its node.
        w.block();
        EXPECT_EQ(launcherCommands(launcher), (Seen{{engine::ClipEvent::kStop, nullptr}}));
        EXPECT_EQ(launcher.currentClip(), nullptr);
        EXPECT_FALSE(launcher.isPlaying());
        EXPECT_EQ(w.node->launcherSlots().clipAt(0), c.mHow == GoingClipCase::kReplaced ? next->getNode() : nullptr);
        // Nothing of the freed clip is read in the blocks after it, and the track falls silent.
        for (int32 b = 0; b < 3; ++b)
            w.block();
        EXPECT_TRUE(launcherCommands(launcher).empty());
        EXPECT_EQ(sampleOf(seen(w.node->getOutport(0)), 10, 0), 0.0F);

        w.world.change([&] {
            if (slots->getSlotsCount() > 0)
                slots->removeSlot(slots->getSlot(0), 0, true);
            next = nullptr;
        });
        w.block();
    }
}

struct ClearedClipsCase {
    const char* mName;
    /// The track's launcher slots are cleared; otherwise its arrangement's clip list.
    bool mLauncher;
    /// One of the two clips plays when the list is cleared; otherwise neither sounds.
    bool mPlaying;
};

TEST(ClipTrackNode, ClearingAListOfClipsDeletesEveryClipsNodeWithThatBatchPlayingOrStanding) {
    // Two looping audio clips held only by the list the application clears (one in each of two launcher slots, or
    // the arrangement's clip list), one of them playing or neither. The clear deletes what the list held: every
    // clip's node, with its content, records and sample, goes through the node manager once that batch is back, no
    // later block reads it, and the manager is left holding nothing for no one.
    const ClearedClipsCase cases[] = {
        {"launcher slots, a clip playing", true, true},
        {"launcher slots, standing", true, false},
        {"arrangement clips, a clip playing", false, true},
        {"arrangement clips, standing", false, false},
    };
    for (const ClearedClipsCase& c : cases) {
        SCOPED_TRACE(c.mName);
        ClipTrackWorld w;
        SmartPtr<MatrixTrackSlots> slots = make<MatrixTrackSlots>();
        SmartPtr<ClipEventTimeline> arrangement = make<ClipEventTimeline>();
        std::array<AudioNoteClipEvent*, 2> clips{};
        for (int32 i = 0; i < 2; ++i) {
            SmartPtr<AudioNoteClipEvent> clip = make<AudioNoteClipEvent>();
            clips[static_cast<std::size_t>(i)] = clip.get();
            if (c.mLauncher) {
                SmartPtr<MatrixSlot> slot = make<MatrixSlot>();
                slot->MatrixSlotBase::setClip(clip.get());
                slots->insertSlot(slot.get(), i);
            } else {
                // The one that plays from beat 0; the other far ahead.
                clip->setTime(c.mPlaying && i == 0 ? 0.0 : 1000.0 + 16.0 * i);
                clip->setDuration(8.0);
                arrangement->insertEvent(clip.get(), i);
            }
        }
        w.track->TrackBase::setIsArrangementActive(!c.mLauncher);
        if (c.mLauncher && c.mPlaying)
            w.track->TrackBase::setActiveMatrixClip(clips[0]);
        storeMember(w.track->getMatrixSlotsRelationship(), slots.get());
        w.build();
        w.track->TrackBase::setActiveMatrixClip(nullptr);
        EngineObjectNode* lane = arrangement->getOrCreateNode();
        if (!c.mLauncher)
            w.node->sequencers().setArrangementLane(static_cast<EventTimelineNode*>(lane));
        for (AudioNoteClipEvent* clip : clips)
            giveLoopingSample(static_cast<ClipEventNode*>(clip->getOrCreateNode()));
        for (int32 b = 0; b < 4; ++b)
            w.block();
        ASSERT_EQ(sampleOf(seen(w.node->getOutport(0)), 10, 0) != 0.0F, c.mPlaying);

        DeletionRecorder recorder;
        w.world.mManager.addDeleteListener(&recorder);
        w.world.change([&] {
            if (c.mLauncher)
                slots->clearSlots();
            else
                arrangement->clearEvents();
        });
        for (int32 b = 0; b < 4; ++b)
            w.block();
        w.world.mManager.removeDeleteListener(&recorder);
        if (c.mLauncher) {
            EXPECT_FALSE(w.node->sequencers().trackSequencer().isPlaying()) << "the launcher stops";
        }
        EXPECT_EQ(sampleOf(seen(w.node->getOutport(0)), 10, 0), 0.0F) << "the track falls silent";
        for (std::size_t i = 0; i < clips.size(); ++i)
            EXPECT_TRUE(recorder.heard(clips[i])) << "clip " << i << ": its node went with the batch";
        EXPECT_TRUE(w.world.mManager.pendingDeletions().empty());
        EXPECT_TRUE(w.world.mManager.removedNodes().empty()) << "no node is kept for an object that went";
        w.node->sequencers().setArrangementLane(&w.lane);
        arrangement = nullptr;
        delete lane;
    }
}

} // namespace
} // namespace vnl::core::test
