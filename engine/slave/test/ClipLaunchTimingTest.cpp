// A launcher track inside a project, run through the document's root node with the transport playing: launches
// and stops of every launch quantization, and follow actions of every kind, land on the frames computed from the
// transport's exact 32.32 advance at several tempos and sample rates (at 120 beats per minute and 48 kHz every
// sixteenth falls on a frame, at the others between frames), for block sizes that put the launch points mid-block
// and on block starts. The launched note clips' notes leave the track's note
// lane at their frames. Every block runs on a real-time thread with the allocation trap armed. Arrangement clips
// are also played through a project engine, in an offline render and in a real-time bounce.

#include "engine/slave/test/MixerTestSupport.h"

#include "engine/core/media/SampleData.h"
#include "engine/core/media/WaveSampleFile.h"
#include "engine/core/test/EngineFakes.h"
#include "engine/core/test/FakeIoDevice.h"

#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/clip/TrackSequencers.h"
#include "engine/slave/model/launcher/MatrixSlots.h"
#include "engine/slave/model/launcher/QueuedMatrixActions.h"
#include "engine/slave/model/mixer/TrackMixerModule.h"
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"
#include "engine/slave/model/sequencer/DecimalValueEvent.h"
#include "engine/slave/model/sequencer/FloatAutomationEventTimeline.h"
#include "engine/slave/model/sequencer/SequencerIdling.h"
#include "engine/slave/model/sequencer/Timelines.h"
#include "engine/slave/model/track/AutomationLane.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/model/transport/TimeSignatureValueAtom.h"
#include "engine/slave/model/transport/Transport.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "engine/slave/test/ClipLaunchProbe.h"
#include "engine/slave/test/ClipNodesTestSupport.h"
#include "engine/slave/test/RenderingProjectSupport.h"
#include "schema/vantel_core/Enums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace vnl::core::test {
namespace {

using Command = engine::ClipEvent;

/// A tempo and a sample rate the tables run at: 120 beats per minute at 48 kHz puts every sixteenth on a frame, the
/// others put the grid between frames.
struct Rate {
    double mTempo;
    double mSampleRate;
};
constexpr Rate kRates[] = {{120.0, 48000.0}, {137.0, 48000.0}, {97.3, 48000.0},
                           {120.0, 44100.0}, {137.0, 44100.0}, {97.3, 44100.0}};
/// The rate of the case being run.
Rate gRate = kRates[0];

/// Runs `run` at every rate, with the rate in the trace.
template <class Run> void forEachRate(Run&& run) {
    for (const Rate& rate : kRates) {
        gRate = rate;
        SCOPED_TRACE(std::to_string(rate.mTempo) + " beats per minute at " + std::to_string(rate.mSampleRate) + " Hz");
        run();
    }
    gRate = kRates[0];
}

/// The transport advances by the tempo in 32.32 beats per minute over the frames per minute for each frame, the
/// remainder carried: frame n is at floor(n * beats / frames). The tempo is the tempo atom's, a float.
__int128 beatsPerMinute() {
    return static_cast<int64>(static_cast<double>(static_cast<float>(gRate.mTempo)) * 4294967296.0);
}
__int128 framesPerMinute() {
    return static_cast<int64>(gRate.mSampleRate) * 60;
}

/// num/den beats in 32.32.
constexpr BeatTime at(int64 num, int64 den = 1) {
    return clipBeats(num, den);
}

/// The first frame (from the transport's start) whose position reaches `position`.
int64 frameReaching(BeatTime position) {
    const __int128 scaled = static_cast<__int128>(position) * framesPerMinute();
    return static_cast<int64>((scaled + beatsPerMinute() - 1) / beatsPerMinute());
}

/// The position of frame `frame` (from the transport's start).
BeatTime positionOf(int64 frame) {
    return static_cast<BeatTime>(static_cast<__int128>(frame) * beatsPerMinute() / framesPerMinute());
}

struct Seen {
    int64 mFrame = 0; // from the transport's start
    Command mCommand;
};

struct Note {
    int64 mFrame = 0;
    int32 mType = 0;
    int32 mKey = 0;
};

/// One track of a project with a launcher column built from `layout` (a letter: a slot holding a one-beat looped
/// note clip with one short note at its start, on a key of its own; '.': an empty slot).
class LauncherTrack {
public:
    /// `decorate` sees each clip before it enters its slot.
    LauncherTrack(int32 block, const std::string& layout, const ClipShape& shape = ClipShape{},
                  bool arrangementActive = false,
                  const std::function<void(LauncherTrack&, char, TestClip&)>& decorate = {}, bool master = false)
        : mBlock(block) {
        ensureModules();
        mProject = makeTestProject(gRate.mTempo);
        mProject.trackGroup->ChannelBase::setActive(true);
        mTrack = make<Track>();
        mTrack->ChannelBase::setActive(true);
        mTrack->TrackBase::setIsArrangementActive(arrangementActive);
        mTrack->ChannelBase::setFilterNoteChannel(-1);
        mTrack->ChannelBase::setOverrideNoteChannel(-1);
        storeMember(mTrack->getMixerRelationship(), makeStrip(1.0, 0.0, false).get());
        mSlots = make<MatrixTrackSlots>();
        for (std::size_t i = 0; i < layout.size(); ++i)
            mSlots->insertSlot(make<MatrixSlot>().get(), static_cast<int32>(i));
        storeMember(mTrack->getMatrixSlotsRelationship(), mSlots.get());
        if (master)
            storeMember(mProject.trackGroup->getMasterTrackRelationship(), mTrack.get());
        else
            mProject.trackGroup->TrackGroupBase::insertOwnedMainTrack(mTrack.get(), 0);
        mLane.initialize();

        mWorld.mContext.setFrames(block);
        mWorld.mContext.setSampleRate(gRate.mSampleRate);
        {
            // The nodes take the running engine's sample rate.
            engine::test::FakeProjectEngine rate(nullptr);
            rate.context().setSampleRate(gRate.mSampleRate);
            mWorld.setRoot(mProject.document.get());
        }
        mNode = static_cast<TrackNode*>(mTrack->getNode());
        mNode->sequencers().setArrangementLane(&mLane);
        giveNotePlayers(mNode->sequencers().noteLane());
        for (std::size_t i = 0; i < layout.size(); ++i) {
            if (layout[i] == '.')
                continue;
            const int32 key = 60 + static_cast<int32>(layout[i] - 'A');
            ClipShape clipShape = shape;
            mClips[layout[i]] = std::make_unique<TestClip>(
                true, 0, clipShape, std::vector<PlaybackRecord>{noteOn(0, 0, key), noteOff(at(1, 8), 0, key)});
            if (decorate)
                decorate(*this, layout[i], *mClips[layout[i]]);
            slotNode(static_cast<int32>(i))->setContent(mClips[layout[i]]->node());
        }
        mCommands.reserve(4096);
        mVoices.reserve(4096);
        mLoops.reserve(4096);
        mAudioPlaying.reserve(4096);
        mNotes.reserve(16384);
        mWorld.runBlocks(1);
        mWorld.change([&] { mProject.transport->transportReadyToStart(); });
    }
    ~LauncherTrack() { mWorld.tick(); }

    Track& track() const { return *mTrack; }
    const TestProject& project() const { return mProject; }
    /// The node of the strip's volume.
    EngineObjectNode* volumeNode() const { return mTrack->getMixer()->getVolume()->getNode(); }
    /// Automates the strip's volume from the arrangement points `points` ({beat, value}); from then on every
    /// frame's volume is kept in mVolumes.
    void automateVolume(const std::vector<std::pair<double, double>>& points) {
        mTrack->getMixer()->getVolume()->ValueAtomBase::setAllowAutomation(true);
        mEvents = make<FloatAutomationEventTimeline>();
        for (const auto& [beat, value] : points) {
            auto event = make<DecimalValueEvent>();
            event->setTime(beat);
            event->DecimalValueEventBase::setValue(value);
            mEvents->insertEvent(event.get(), mEvents->getEventsCount());
            mPoints.push_back(event);
        }
        mTimeline = make<ArrangementAutomationTimeline>();
        mTimeline->setAutomationEventTimeline(mEvents.get());
        mAutomationLane = make<PermanentAutomationLane>();
        mAutomationLane->PermanentAutomationLaneBase::setIsEnabled(true);
        mVolumes.reserve(1 << 21);
        // The strip runs its volume only while it has signal.
        mSource.setFrames(mBlock, [](int32, int32) { return 0.25F; });
        mNode->connectInput(0, mSource.port());
        change([&] {
            mTrack->insertAutomationLane(mAutomationLane.get(), 0);
            mAutomationLane->setValueAtom(mTrack->getMixer()->getVolume());
            mAutomationLane->setArrangementTrackAutomationTimeline(mTimeline.get());
        });
        mVolumeLane = mAutomationLane.get();
    }

    /// Puts `clip` on the arrangement's clip lane (between blocks).
    /// At `index` in the lane's start order.
    void addArrangementClip(TestClip& clip, int64 index = 0) { mLane.addChild(0, clip.release(), index); }
    /// Moves an arrangement clip to `start` as a change of its time does (between blocks).
    void moveArrangementClip(TestClip& clip, BeatTime start) {
        clip.node()->setStart(start);
        mLane.notifyEventChanged(clip.node(), false);
    }

    MatrixSlotNode* slotNode(int32 index) const {
        return static_cast<MatrixSlotNode*>(mSlots->getSlot(index)->getNode());
    }
    ClipEventNode* clip(char name) const { return name == '-' ? nullptr : mClips.at(name)->node(); }
    char nameOf(const engine::EngineObjectNode* node) const {
        for (const auto& [name, clip] : mClips) {
            if (clip->node() == node)
                return name;
        }
        return '-';
    }
    LaunchProbe sequencer() const { return LaunchProbe(mNode->sequencers()); }
    TrackSequencers& sequencers() const { return mNode->sequencers(); }
    /// A change of the model, applied before the next block.
    void change(const std::function<void()>& change) { mWorld.change(change); }
    void removeSlot(int32 index) {
        change([&] { mSlots->removeSlot(mSlots->getSlot(index), index, true); });
    }
    /// The document's post-recording action (an ordinal) and its time in beats.
    void setPostRecordingAction(int32 ordinal, double beats) {
        VantelDocument* document = mProject.document.get();
        auto* values =
            document->getClassDefinition()->getClipLauncherPostRecordingActionDefinition()->getEnumDefinition();
        document->setClipLauncherPostRecordingAction(
            static_cast<ClipLauncherPostRecordingAction*>(values->findValueByOrdinal(ordinal)->getValue()));
        document->setClipLauncherPostRecordingActionTime(beats);
    }
    void replaceClip(char name, bool instrument, const ClipShape& shape, std::vector<PlaybackRecord> records) {
        for (int32 i = 0; i < mSlots->getSlotsCount(); ++i) {
            if (slotNode(i)->content() == clip(name)) {
                mClips[name] = std::make_unique<TestClip>(instrument, 0, shape, std::move(records));
                slotNode(i)->setContent(mClips[name]->node());
            }
        }
    }

    /// Runs until `beat` beats after the transport's start; `request` runs on the audio thread after the block that
    /// holds the frame of request beat `requestAt`, so the request takes effect from the next block on.
    void runTo(BeatTime beat, BeatTime requestAt = -1, const std::function<void()>& request = {}) {
        const int64 requestFrame = requestAt >= 0 ? frameReaching(requestAt) : -1;
        const int64 last = frameReaching(beat);
        while (!mStarted || mNext - mStart < last) {
            // Up to a few thousand blocks per audio thread; the model thread's tick between them.
            const int64 left = mStarted ? (last - (mNext - mStart)) / mBlock + 1 : 1;
            mWorld.runBlocks(static_cast<int>(std::min<int64>(left, 2000)), [&] {
                const auto& context = static_cast<VantelDocumentNode*>(mWorld.mRootNode)->documentContext();
                if (!mStarted && context.mAdvancing) {
                    mStarted = true;
                    mStart = mNext;
                    mStartPosition = context.mPosition;
                }
                collect();
                mNext += mBlock;
                if (request && mStarted && requestFrame >= mNext - mBlock - mStart && requestFrame < mNext - mStart)
                    request();
            });
            mWorld.tick();
        }
        ASSERT_EQ(mStartPosition, 0) << "the transport starts from 0 at the start of a block";
    }

    std::vector<Seen> mCommands;      // the track sequencer's
    std::vector<Seen> mVoices;        // the clip sequencer's
    std::vector<Seen> mLoops;         // the clip sequencer's loop restarts
    /// The frame of every event of the clip sequencer's audio-playing output in a block that changes it, and how
    /// many the block holds.
    std::vector<std::pair<int64, uint32>> mAudioPlaying;
    std::vector<Note> mNotes;         // the note lane's
    std::vector<float> mVolumes;      // the strip volume of every frame from the transport's start
    bool mKeepLaneAudio = false;      // keep the note lane's left channel of every frame in mLaneAudio
    std::vector<float> mLaneAudio;
    int64 mSignatureChangeFrame = -1; // the first frame the transport counts in a signature other than 4/4
    std::function<void()> mAfterBlock; // called after every block, on the audio thread

private:
    void collect() {
        const int64 blockStart = mNext - mStart;
        const auto take = [&](const engine::EventOutport& port, std::vector<Seen>& into) {
            const engine::EventBufferBase* buffer = port.buffer();
            for (uint32 i = 0; i < buffer->count(); ++i) {
                Seen seen;
                std::memcpy(&seen.mCommand, buffer->slot(i), sizeof(seen.mCommand));
                seen.mFrame = blockStart + (seen.mCommand.mTime >> 8);
                into.push_back(seen);
            }
        };
        const LaunchProbe probe(mNode->sequencers());
        take(probe.commands(), mCommands);
        take(probe.voices(), mVoices);
        take(probe.loops(), mLoops);
        if (probe.audioPlaying().hasChangeInBlock()) {
            const engine::EventBufferBase* states = probe.audioPlaying().buffer();
            for (uint32 i = 0; i < states->count(); ++i)
                mAudioPlaying.push_back({blockStart + (states->timeAt(i) >> 8), states->count()});
        }
        if (mVolumeLane != nullptr)
            ++mWorld.mContext.mBlockCounter; // as the engine counts its blocks: ramps carry on across them
        if (mVolumeLane != nullptr && mStarted) {
            const auto* volume = static_cast<const DecimalValueAtomNode*>(volumeNode());
            for (int32 f = 0; f < mBlock; ++f)
                mVolumes.push_back(sampleOf(volume->output(), f, 0));
        }
        if (mSignatureChangeFrame < 0 && mStarted) {
            const TimeSignature* signatures = static_cast<VantelDocumentNode*>(mWorld.mRootNode)
                                                  ->transportNode()
                                                  ->blockState()
                                                  .mTimeSignaturePerFrame;
            for (int32 f = 0; f < mBlock && mSignatureChangeFrame < 0; ++f) {
                if (signatures[f].mCode != engine::GridCode())
                    mSignatureChangeFrame = blockStart + f;
            }
        }
        const engine::EventBufferBase* notes = mNode->sequencers().noteOutport().buffer();
        for (uint32 i = 0; i < notes->count(); ++i) {
            engine::NoteEvent e;
            std::memcpy(&e, notes->slot(i), sizeof(e));
            mNotes.push_back({blockStart + (e.getTime() >> 8), e.getEventType(), e.getKey()});
        }
        if (mKeepLaneAudio && mStarted) {
            const auto* lane = static_cast<const engine::AudioOutport*>(mNode->sequencers().noteLane().getOutport(0));
            for (int32 f = 0; f < mBlock; ++f)
                mLaneAudio.push_back(sampleOf(*lane->buffer(), f, 0));
        }
        if (mAfterBlock)
            mAfterBlock();
    }

    const int32 mBlock;
    std::map<char, std::unique_ptr<TestClip>> mClips;
    TestWorld mWorld;
    TestProject mProject;
    SmartPtr<Track> mTrack;
    SmartPtr<MatrixTrackSlots> mSlots;
    ClipEventTimelineNode mLane{nullptr};
    SmartPtr<FloatAutomationEventTimeline> mEvents;
    std::vector<SmartPtr<DecimalValueEvent>> mPoints;
    SmartPtr<ArrangementAutomationTimeline> mTimeline;
    SmartPtr<PermanentAutomationLane> mAutomationLane;
    PermanentAutomationLane* mVolumeLane = nullptr;
    engine::test::Signal mSource{2};
    TrackNode* mNode = nullptr;
    bool mStarted = false;
    int64 mStart = 0;
    int64 mNext = 0;
    BeatTime mStartPosition = -1;
};

/// Block sizes: 128 and 37 put the sixteenth points mid-block, 100 puts them on block starts.
constexpr int32 kBlocks[] = {128, 100, 37};

std::vector<int32> kindsOf(const std::vector<Seen>& seen) {
    std::vector<int32> kinds;
    for (const Seen& s : seen)
        kinds.push_back(s.mCommand.mKind);
    return kinds;
}

struct QuantizationCase {
    const char* mName;
    int32 mQuantization;    // the clip's
    int32 mDocumentDefault; // the document's (also what a stop of the track waits for)
    BeatTime mLaunchRequest;
    BeatTime mLaunchAt; // -1: the start of the next block
    BeatTime mStopRequest;
    BeatTime mStopAt;
};

const QuantizationCase kQuantizations[] = {
    // A stop of the track has no clip of its own: with the document's "off" it waits for the next grid tick.
    {"off", kQuantizeOff, kQuantizeOff, at(41, 10), -1, at(51, 10), at(21, 4)},
    {"sixteenth", kQuantizeSixteenth, kQuantizeSixteenth, at(41, 10), at(17, 4), at(87, 20), at(9, 2)},
    {"above sixteenth", 42, 42, at(41, 10), at(17, 4), at(87, 20), at(9, 2)},
    {"eighth", kQuantizeEighth, kQuantizeEighth, at(41, 10), at(9, 2), at(46, 10), at(5)},
    {"quarter", kQuantizeQuarter, kQuantizeQuarter, at(41, 10), at(5), at(51, 10), at(6)},
    {"half", kQuantizeHalf, kQuantizeHalf, at(41, 10), at(6), at(61, 10), at(8)},
    {"bar", kQuantizeBar, kQuantizeBar, at(81, 10), at(12), at(121, 10), at(16)},
    {"2 bars", kQuantizeBars2, kQuantizeBars2, at(161, 10), at(24), at(241, 10), at(32)},
    {"4 bars", kQuantizeBars4, kQuantizeBars4, at(321, 10), at(48), at(481, 10), at(64)},
    {"8 bars", kQuantizeBars8, kQuantizeBars8, at(321, 10), at(64), at(641, 10), at(96)},
    {"default (eighth)", kQuantizeDefault, kQuantizeEighth, at(41, 10), at(9, 2), at(46, 10), at(5)},
    {"default of default (bar)", kQuantizeDefault, kQuantizeDefault, at(81, 10), at(12), at(121, 10), at(16)},
};

/// The start of the first block after the one holding `request` (the request takes effect there).
int64 nextBlockStart(BeatTime request, int32 block) {
    return (frameReaching(request) / block + 1) * block;
}

TEST(ClipLaunchTiming, LaunchesAndStopsLandOnTheLaunchPointsOfEveryQuantization) {
    forEachRate([&] {
        for (const int32 block : kBlocks) {
            for (const QuantizationCase& c : kQuantizations) {
                SCOPED_TRACE(std::string(c.mName) + ", blocks of " + std::to_string(block));
                ClipShape shape;
                shape.mLength = at(1);
                shape.mLoopLength = at(1);
                shape.mPlayStop = at(1);
                shape.mSettings.mLaunchQuantization = c.mQuantization;
                LauncherTrack t(block, "A", shape);
                VantelDocument::setCurrentLaunchQuantization(c.mDocumentDefault);
                t.runTo(c.mStopRequest - at(1, 100), c.mLaunchRequest, [&] { t.sequencer().launch(t.clip('A')); });
                t.runTo(c.mStopAt + at(1, 2), c.mStopRequest, [&] { t.sequencer().launch(nullptr); });

                const int64 launchFrame =
                    c.mLaunchAt >= 0 ? frameReaching(c.mLaunchAt) : nextBlockStart(c.mLaunchRequest, block);
                const int64 stopFrame = frameReaching(c.mStopAt);
                ASSERT_EQ(kindsOf(t.mCommands), (std::vector<int32>{Command::kStart, Command::kStop}));
                EXPECT_EQ(t.mCommands[0].mFrame, launchFrame);
                // A quantized launch starts the clip at its launch point, which may lie before the frame's position.
                const BeatTime launchPosition = c.mLaunchAt >= 0 ? c.mLaunchAt : positionOf(launchFrame);
                EXPECT_EQ(t.mCommands[0].mCommand.mPosition, launchPosition);
                EXPECT_EQ(t.mCommands[0].mCommand.mNode, t.clip('A'));
                EXPECT_EQ(t.mCommands[0].mCommand.mTimelinePosition, 0);
                EXPECT_EQ(t.mCommands[1].mFrame, stopFrame);
                EXPECT_EQ(t.mCommands[1].mCommand.mNode, t.clip('A'));

                // The clip's note at the start of every loop pass, from the launch up to the stop.
                std::vector<Note> expected;
                for (int64 pass = 0;; ++pass) {
                    const int64 on = frameReaching(launchPosition + at(pass));
                    if (on >= stopFrame)
                        break;
                    expected.push_back({on, engine::NOTE_ON, 60});
                    expected.push_back({std::min(frameReaching(launchPosition + at(pass) + at(1, 8)), stopFrame),
                                        engine::NOTE_OFF, 60});
                }
                ASSERT_EQ(t.mNotes.size(), expected.size());
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    EXPECT_EQ(t.mNotes[i].mFrame, expected[i].mFrame) << i;
                    EXPECT_EQ(t.mNotes[i].mType, expected[i].mType) << i;
                    EXPECT_EQ(t.mNotes[i].mKey, expected[i].mKey) << i;
                }
            }
        }
        VantelDocument::setCurrentLaunchQuantization(kQuantizeDefault);
    });
}

struct ArrangementStartCase {
    const char* mName;
    bool mInstrument;
    BeatTime mStart; // of the clip on the arrangement
};

const ArrangementStartCase kArrangementStarts[] = {
    // 17/7 beats lies between frames at every rate; 5/2 lies on a frame at 120 beats per minute and 48 kHz.
    {"note clip from 17/7 beats", true, at(17, 7)},
    {"note clip from 5/2 beats", true, at(5, 2)},
    {"audio clip from 17/7 beats", false, at(17, 7)},
    {"audio clip from 5/2 beats", false, at(5, 2)},
};

/// The samples of an arrangement audio clip's two events: the first one's frames count up from a small level, the
/// second is loud from its start.
const int kFirstSample = 0;
const int kSecondSample = 0;
/// Where a row's clip has its second note or audio event, in beats from its start.
constexpr BeatTime kSecondEvent = at(2, 3);

/// The row's clip: a two-beat one-shot with notes at its start, at kSecondEvent and 3/2 beats in, or with audio
/// events at its start and at kSecondEvent.
std::unique_ptr<TestClip> arrangementClip(const ArrangementStartCase& c) {
    ClipShape once;
    once.mLoop = false;
    once.mLength = at(2);
    once.mPlayStop = at(2);
    std::vector<PlaybackRecord> records;
    if (c.mInstrument) {
        records = {noteOn(0, 0, 60),         noteOff(at(1, 4), 0, 60), noteOn(kSecondEvent, 0, 61),
                   noteOff(at(5, 4), 0, 61), noteOn(at(3, 2), 0, 62),  noteOff(at(7, 4), 0, 62)};
    } else {
        const auto secondsPerBeat = static_cast<float>(60.0 / gRate.mTempo);
        records = {audioStart(0, 0, &kFirstSample, 0.0f, secondsPerBeat),
                   audioStart(kSecondEvent, 1, &kSecondSample, 0.0f, secondsPerBeat)};
    }
    auto clip = std::make_unique<TestClip>(c.mInstrument, c.mStart, once, std::move(records));
    if (!c.mInstrument) {
        const auto frames = static_cast<std::size_t>(gRate.mSampleRate * 4);
        std::vector<std::vector<float>> ramp(2, std::vector<float>(frames));
        for (std::size_t f = 0; f < frames; ++f)
            ramp[0][f] = ramp[1][f] = static_cast<float>(f + 1) * 1e-7f;
        clip->addSource(&kFirstSample,
                        std::make_unique<engine::InMemorySampleSource>(ramp, static_cast<float>(gRate.mSampleRate)));
        clip->addSource(&kSecondSample, std::make_unique<engine::InMemorySampleSource>(
                                            std::vector<std::vector<float>>(2, std::vector<float>(frames, 0.5f)),
                                            static_cast<float>(gRate.mSampleRate)));
    }
    return clip;
}

/// The first of `samples` that `sounds` holds for (-1: none).
int64 firstFrameWhere(const std::vector<float>& samples, const std::function<bool(float)>& sounds) {
    const auto found = std::find_if(samples.begin(), samples.end(), sounds);
    return found == samples.end() ? int64{-1} : static_cast<int64>(found - samples.begin());
}

/// Every note or audio event of the row's clip sounds on the first frame whose position reaches it: `notes` and
/// `laneAudio` (the note lane's left channel) count their frames from the frame at `from`.
void expectEveryEventOnItsFrame(const ArrangementStartCase& c, BeatTime from, const std::vector<Note>& notes,
                                const std::vector<float>& laneAudio) {
    const auto frameOf = [&](BeatTime offset) { return frameReaching(c.mStart + offset - from); };
    if (c.mInstrument) {
        const std::vector<Note> expected = {
            {frameOf(0), engine::NOTE_ON, 60},
            {frameOf(at(1, 4)), engine::NOTE_OFF, 60},
            {frameOf(kSecondEvent), engine::NOTE_ON, 61},
            {frameOf(at(5, 4)), engine::NOTE_OFF, 61},
            {frameOf(at(3, 2)), engine::NOTE_ON, 62},
            {frameOf(at(7, 4)), engine::NOTE_OFF, 62},
        };
        ASSERT_EQ(notes.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(notes[i].mFrame, expected[i].mFrame) << i;
            EXPECT_EQ(notes[i].mType, expected[i].mType) << i;
            EXPECT_EQ(notes[i].mKey, expected[i].mKey) << i;
        }
        return;
    }
    const int64 start = frameOf(0);
    ASSERT_EQ(firstFrameWhere(laneAudio, [](float x) { return x != 0.0f; }), start);
    // The first sample plays from its own first frame.
    EXPECT_FLOAT_EQ(laneAudio[static_cast<std::size_t>(start)], 1e-7f);
    EXPECT_EQ(firstFrameWhere(laneAudio, [](float x) { return x > 0.25f; }), frameOf(kSecondEvent));
}

/// `position` in beats.
double beatsOf(BeatTime position) {
    return static_cast<double>(position) / 4294967296.0;
}

/// The rows' tracks in a project engine on a device of the rate and block size of the case, rendered offline and
/// bounced in real time: what each track's note lane puts out in every block of the range is kept, from the
/// range's first frame on.
class RenderedArrangementTracks : public RenderingProjectTest {
public:
    /// How the range is played.
    enum class Path { kOffline, kBounce };

    explicit RenderedArrangementTracks(int32 block) : RenderingProjectTest("clip-launch-timing"), mBlock(block) {
        mTempo = gRate.mTempo;
        SetUp();
        ensureModules();
        mProject.trackGroup->setActive(true);
        mLanes.resize(std::size(kArrangementStarts));
        for (Lane& lane : mLanes) {
            lane.mTrack = make<Track>();
            lane.mTrack->ChannelBase::setActive(true);
            lane.mTrack->TrackBase::setIsArrangementActive(true);
            lane.mTrack->ChannelBase::setFilterNoteChannel(-1);
            lane.mTrack->ChannelBase::setOverrideNoteChannel(-1);
            storeMember(lane.mTrack->getMixerRelationship(), makeStrip(1.0, 0.0, false).get());
            storeMember(lane.mTrack->getMatrixSlotsRelationship(), make<MatrixTrackSlots>().get());
            mProject.trackGroup->insertOwnedMainTrack(lane.mTrack.get(), 0);
        }
        // The action's end makes the tracks' nodes.
        mManager->endAction();
        mManager->beginAction();
        for (std::size_t row = 0; row < mLanes.size(); ++row) {
            const ArrangementStartCase& c = kArrangementStarts[row];
            Lane& lane = mLanes[row];
            lane.mNode = static_cast<TrackNode*>(lane.mTrack->getNode());
            lane.mTimeline = std::make_unique<ClipEventTimelineNode>(nullptr);
            lane.mTimeline->initialize();
            lane.mTimeline->addChild(0, arrangementClip(c)->release(), 0);
            lane.mNode->sequencers().setArrangementLane(lane.mTimeline.get());
            giveNotePlayers(lane.mNode->sequencers().noteLane());
            lane.mNotes.reserve(4096);
            lane.mAudio.reserve(static_cast<std::size_t>(frameReaching(kRangeEnd - kRangeStart)) + 4096);
        }
        mDriven->mBeforeBlock = [this] {
            if (mCollectOnDriver.load())
                collect();
        };
        // The device runs throughout: an offline render stops it and resumes it after.
        mDriven->startDriver();
    }
    ~RenderedArrangementTracks() override {
        mDriven->stopDriver();
        TearDown();
        mLanes.clear();
    }
    void TestBody() override {}

    /// Plays the range along `path`; false with a failure when the render did not succeed.
    bool play(Path path) {
        for (Lane& lane : mLanes) {
            lane.mNotes.clear();
            lane.mAudio.clear();
        }
        mStarted = false;
        const std::string file = this->path("track.wav");
        SmartPtr<ObservedSubTask> output = makeSubTask(file);
        storeMember(output->getSourceObjectRelationship(), mLanes[kWrittenRow].mTrack.get());
        SmartPtr<ObservedTask> task =
            makeRenderTask(beatsOf(kRangeStart), beatsOf(kRangeEnd), {output}, &SampleBitDepth::FLOAT32);
        auto* transport = static_cast<VantelDocumentNode*>(mProject.document->getNode())->transportNode();
        if (path == Path::kOffline) {
            task->renderOffline(transport, [this] {
                collect();
                return false;
            });
        } else {
            mCollectOnDriver.store(true);
            task->renderRealtime(transport, {});
            mCollectOnDriver.store(false);
            // A block that saw the flag before it went down has ended once two more have.
            mDriven->waitForDriverBlocks(mDriven->driverBlocks(), 2);
        }
        EXPECT_EQ(task->mAnswers.size(), 1u);
        if (task->mAnswers.empty() || !task->mAnswers[0].first) {
            ADD_FAILURE() << "the render failed: " << (task->mAnswers.empty() ? "" : task->mAnswers[0].second);
            return false;
        }
        EXPECT_EQ(mStartPosition, kRangeStart) << "the range starts at the start of a block";
        engine::WaveSampleFile wave;
        wave.open(base::core::String(file.c_str()), 0, engine::SampleFileRead);
        const int64 frames = wave.getFrameCount();
        SmartPtr<engine::SampleData> data(new engine::SampleData(frames, 2));
        wave.readFrames(0, frames, *data);
        wave.close();
        mWritten.assign(data->getChannel(0), data->getChannel(0) + frames);
        return true;
    }

    /// The row whose track the render writes to its file: the first audio clip's.
    static constexpr std::size_t kWrittenRow = 2;
    /// The left channel of the file the last render wrote.
    const std::vector<float>& written() const { return mWritten; }

    const std::vector<Note>& notes(std::size_t row) const { return mLanes[row].mNotes; }
    const std::vector<float>& laneAudio(std::size_t row) const { return mLanes[row].mAudio; }

    /// The range rendered: the clips start a few blocks into it, and their last events lie before its end.
    static constexpr BeatTime kRangeStart = at(2);
    static constexpr BeatTime kRangeEnd = at(9, 2);

private:
    /// A device whose driver thread hands each block's start to the test, before the engine runs it.
    class DrivenDevice : public engine::test::FakeIoDevice {
    public:
        using FakeIoDevice::FakeIoDevice;
        void beforeProcessBlock() override {
            FakeIoDevice::beforeProcessBlock();
            if (mBeforeBlock)
                mBeforeBlock();
        }
        std::function<void()> mBeforeBlock;
    };

    struct Lane {
        SmartPtr<Track> mTrack;
        TrackNode* mNode = nullptr;
        std::unique_ptr<ClipEventTimelineNode> mTimeline;
        std::vector<Note> mNotes;
        std::vector<float> mAudio;
    };

    engine::IoDevice* createDevice() override {
        engine::test::FakeIoDeviceConfig config{gRate.mSampleRate, mBlock};
        config.mDriverPaced = false;
        mDriven = new DrivenDevice(config);
        return mDriven;
    }

    /// Keeps what the block just run put out: offline after each block, bounced before the next (on the audio
    /// thread, into the capacity reserved).
    void collect() {
        const engine::ProcessContext& context =
            static_cast<VantelDocumentNode*>(mProject.document->getNode())->documentContext();
        if (!context.mAdvancing)
            return;
        if (!mStarted) {
            mStarted = true;
            mStartPosition = context.mPosition;
            mBlockStart = 0;
        }
        for (Lane& lane : mLanes) {
            const engine::EventBufferBase* notes = lane.mNode->sequencers().noteOutport().buffer();
            for (uint32 i = 0; i < notes->count() && lane.mNotes.size() < lane.mNotes.capacity(); ++i) {
                engine::NoteEvent e;
                std::memcpy(&e, notes->slot(i), sizeof(e));
                lane.mNotes.push_back({mBlockStart + (e.getTime() >> 8), e.getEventType(), e.getKey()});
            }
            const auto* audio =
                static_cast<const engine::AudioOutport*>(lane.mNode->sequencers().noteLane().getOutport(0));
            for (int32 f = 0; f < mBlock && lane.mAudio.size() < lane.mAudio.capacity(); ++f)
                lane.mAudio.push_back(sampleOf(*audio->buffer(), f, 0));
        }
        mBlockStart += mBlock;
    }

    const int32 mBlock;
    DrivenDevice* mDriven = nullptr; // the engine's
    std::vector<Lane> mLanes;
    std::vector<float> mWritten;
    std::atomic<bool> mCollectOnDriver{false}; // a bounce plays: the driver's blocks are kept
    bool mStarted = false;
    BeatTime mStartPosition = -1;
    int64 mBlockStart = 0;
};

TEST(ClipLaunchTiming, EveryNoteAndAudioEventOfAnArrangementClipSoundsOnItsFrameWhereverTheClipStarts) {
    // A clip of the arrangement starts where the playing arrangement reaches it; its first note or audio event lies
    // at the clip's start, the others inside it. Each sounds on the first frame whose position reaches it, through
    // the document's root node, in an offline render and in a real-time bounce.
    forEachRate([&] {
        for (const int32 block : kBlocks) {
            for (const ArrangementStartCase& c : kArrangementStarts) {
                SCOPED_TRACE(std::string(c.mName) + ", blocks of " + std::to_string(block) + ", the root node");
                LauncherTrack t(block, "", ClipShape{}, true);
                const std::unique_ptr<TestClip> clip = arrangementClip(c);
                t.mKeepLaneAudio = !c.mInstrument;
                t.mLaneAudio.reserve(static_cast<std::size_t>(frameReaching(at(5))) + 4096);
                t.addArrangementClip(*clip);
                t.runTo(c.mStart + at(5, 2));
                expectEveryEventOnItsFrame(c, 0, t.mNotes, t.mLaneAudio);
            }
            // Each row is a track of one project.
            using Path = RenderedArrangementTracks::Path;
            RenderedArrangementTracks rendered(block);
            for (const Path path : {Path::kOffline, Path::kBounce}) {
                const char* name = path == Path::kOffline ? "offline" : "bounced";
                if (!rendered.play(path))
                    continue;
                for (std::size_t row = 0; row < std::size(kArrangementStarts); ++row) {
                    const ArrangementStartCase& c = kArrangementStarts[row];
                    SCOPED_TRACE(std::string(c.mName) + ", blocks of " + std::to_string(block) + ", " + name);
                    expectEveryEventOnItsFrame(c, RenderedArrangementTracks::kRangeStart, rendered.notes(row),
                                               rendered.laneAudio(row));
                }
                // The file starts at the range's start: the written track's clip sounds from the same frame.
                const ArrangementStartCase& c = kArrangementStarts[RenderedArrangementTracks::kWrittenRow];
                ASSERT_FALSE(c.mInstrument);
                EXPECT_EQ(firstFrameWhere(rendered.written(), [](float x) { return x != 0.0f; }),
                          frameReaching(c.mStart - RenderedArrangementTracks::kRangeStart))
                    << name;
                EXPECT_EQ(firstFrameWhere(rendered.written(), [](float x) { return x > 0.1f; }),
                          frameReaching(c.mStart + kSecondEvent - RenderedArrangementTracks::kRangeStart))
                    << name;
            }
        }
    });
}

TEST(ClipLaunchTiming, AnArrangementAudioClipGoesOnFrameByFrameWhileItsTrackMovesIntoAndOutOfAGroup) {
    // A move takes the track out of its group and into another in one batch; the group it enters tells it to run,
    // and its sequencers find their place on the arrangement again, a position between frames at most rates. The
    // clip must go on with the file's frame on every frame, as the project opened with the track in its new place
    // plays it.
    forEachRate([&] {
        for (const int32 block : kBlocks) {
            SCOPED_TRACE("blocks of " + std::to_string(block));
            LauncherTrack t(block, "", ClipShape{}, true);
            TrackGroup& top = *t.project().trackGroup;
            SmartPtr<TrackGroup> nested = make<TrackGroup>();
            nested->ChannelBase::setActive(true);
            t.change([&] { top.insertOwnedMainTrack(nested.get(), 1); });
            ClipShape once;
            once.mLoop = false;
            once.mLength = at(2);
            once.mPlayStop = at(2);
            const auto secondsPerBeat = static_cast<float>(60.0 / gRate.mTempo);
            TestClip clip(false, 0, once, {audioStart(0, 0, &kFirstSample, 0.0f, secondsPerBeat)});
            const auto frames = static_cast<std::size_t>(gRate.mSampleRate * 4);
            std::vector<std::vector<float>> ramp(2, std::vector<float>(frames));
            for (std::size_t f = 0; f < frames; ++f)
                ramp[0][f] = ramp[1][f] = static_cast<float>(f + 1) * 1e-7f;
            clip.addSource(&kFirstSample,
                           std::make_unique<engine::InMemorySampleSource>(ramp, static_cast<float>(gRate.mSampleRate)));
            t.mKeepLaneAudio = true;
            t.mLaneAudio.reserve(frames);
            t.addArrangementClip(clip);
            t.runTo(at(2, 3));
            t.change([&] {
                top.removeOwnedMainTrack(&t.track(), 0, false);
                nested->insertOwnedMainTrack(&t.track(), 0);
            });
            t.runTo(at(4, 3));
            t.change([&] {
                nested->removeOwnedMainTrack(&t.track(), 0, false);
                top.insertOwnedMainTrack(&t.track(), 0);
            });
            t.runTo(at(5, 2));
            const auto end = static_cast<std::size_t>(frameReaching(at(2)));
            ASSERT_GE(t.mLaneAudio.size(), end);
            for (std::size_t f = 0; f < end; ++f)
                ASSERT_EQ(t.mLaneAudio[f], ramp[0][f]) << "frame " << f;
        }
    });
}

TEST(ClipLaunchTiming, AnAudioClipIsDecidedOneGridStepEarlySoThatItsStartFallsOnTheLaunchPoint) {
    forEachRate([&] {
        for (const int32 block : kBlocks) {
            SCOPED_TRACE(block);
            LauncherTrack t(block, "A");
            ClipShape shape;
            shape.mSettings.mLaunchQuantization = kQuantizeBar;
            t.replaceClip('A', false, shape, {});
            t.runTo(at(13), at(81, 10), [&] { t.sequencer().launch(t.clip('A')); });
            // The grid step before the bar at beat 12: the command carries the pre-roll and the rest of the step as
            // lead-in, and starts the clip that far before its start.
            ASSERT_EQ(kindsOf(t.mCommands), std::vector<int32>{Command::kStart});
            const Command& launch = t.mCommands[0].mCommand;
            EXPECT_EQ(t.mCommands[0].mFrame, frameReaching(at(47, 4)));
            EXPECT_EQ(launch.mPreRoll, kLaunchPreRoll);
            EXPECT_EQ(launch.mLeadIn, at(1, 4) - kLaunchPreRoll);
            EXPECT_EQ(launch.mTimelinePosition, -at(1, 4));
            // The clip sequencer starts the voice at once, a quarter beat before the loop end (the start folds into
            // the four-beat loop); at the bar the loop wraps to the clip's start and the clip starts sounding.
            ASSERT_EQ(kindsOf(t.mVoices), (std::vector<int32>{Command::kStart, Command::kStopLoopVoice,
                                                              Command::kStartLoopVoice, Command::kStartSounding}));
            EXPECT_EQ(t.mVoices[0].mFrame, frameReaching(at(47, 4)));
            EXPECT_EQ(t.mVoices[0].mCommand.mTimelinePosition, at(15, 4));
            for (std::size_t i = 1; i < t.mVoices.size(); ++i)
                EXPECT_EQ(t.mVoices[i].mFrame, frameReaching(at(12))) << i;
            EXPECT_EQ(t.mVoices[2].mCommand.mTimelinePosition, 0);
        }
    });
}

struct ActionCase {
    const char* mName;
    bool mPlayFirst;                                   // A plays (launched at 1/4 beat) before the request
    std::function<void(LauncherTrack&)> mRequest;      // at 8.1 beats
    std::vector<std::pair<int32, BeatTime>> mExpected; // commands from the request on: kind, beat
    BeatTime mTimelinePosition;                        // of the play command, when there is one
};

TEST(ClipLaunchTiming, LaunchesFromABeatTimeReturnsToTheArrangementAndRecordingsLandOnTheirTicks) {
    forEachRate([&] {
        // The document launches on bars; clip A on bars too, B at every tick.
        const ActionCase cases[] = {
            {"from beat 1, quantized: the clip's beat 0 falls on the bar",
             false,
             [](LauncherTrack& t) { t.sequencer().launchFromBeatTime(t.clip('A'), at(1), true); },
             {{Command::kStart, at(9)}},
             at(1)},
            {"from beat 1, unquantized: at the next tick",
             false,
             [](LauncherTrack& t) { t.sequencer().launchFromBeatTime(t.clip('A'), at(1), false); },
             {{Command::kStart, at(33, 4)}},
             at(1)},
            {"back to the arrangement: at the next tick",
             true,
             [](LauncherTrack& t) { t.sequencer().launchArrangement(); },
             {{Command::kStop, at(33, 4)},
              {Command::kStartArrangement, at(33, 4)},
              {Command::kArrangementTakenOver, at(33, 4)}},
             0},
            {"record into the empty slot: on the document's bar",
             true,
             [](LauncherTrack& t) { t.sequencer().recordIntoSlot(t.slotNode(2)); },
             {{Command::kStop, at(12)}, {Command::kRecordIntoSlot, at(12)}},
             0},
            {"launch over a playing clip: stop and start on the same tick",
             true,
             [](LauncherTrack& t) { t.sequencer().launch(t.clip('B')); },
             {{Command::kStop, at(33, 4)}, {Command::kStart, at(33, 4)}},
             0},
        };
        for (const int32 block : kBlocks) {
            for (const ActionCase& c : cases) {
                SCOPED_TRACE(std::string(c.mName) + ", blocks of " + std::to_string(block));
                ClipShape shape;
                shape.mSettings.mLaunchQuantization = kQuantizeBar;
                LauncherTrack t(block, "AB.", shape);
                ClipShape everyTick = shape;
                everyTick.mSettings.mLaunchQuantization = kQuantizeSixteenth;
                t.replaceClip('B', true, everyTick, {noteOn(0, 0, 61), noteOff(at(1, 8), 0, 61)});
                VantelDocument::setCurrentLaunchQuantization(kQuantizeBar);
                if (c.mPlayFirst)
                    t.replaceClip('A', true, everyTick, {noteOn(0, 0, 60), noteOff(at(1, 8), 0, 60)});
                t.runTo(at(8), at(1, 10), [&] {
                    if (c.mPlayFirst)
                        t.sequencer().launch(t.clip('A'));
                });
                const std::size_t before = t.mCommands.size();
                ASSERT_EQ(before, c.mPlayFirst ? 1u : 0u);
                t.runTo(at(14), at(81, 10), [&] { c.mRequest(t); });
                ASSERT_EQ(t.mCommands.size() - before, c.mExpected.size());
                for (std::size_t i = 0; i < c.mExpected.size(); ++i) {
                    const Seen& seen = t.mCommands[before + i];
                    EXPECT_EQ(seen.mCommand.mKind, c.mExpected[i].first) << i;
                    EXPECT_EQ(seen.mFrame, frameReaching(c.mExpected[i].second)) << i;
                    if (seen.mCommand.mKind == Command::kStart) {
                        EXPECT_EQ(seen.mCommand.mTimelinePosition, c.mTimelinePosition) << i;
                    }
                    if (seen.mCommand.mKind == Command::kRecordIntoSlot) {
                        EXPECT_EQ(seen.mCommand.mNode, t.slotNode(2));
                        EXPECT_EQ(t.sequencer().mode(), LauncherMode::kRecording);
                        EXPECT_EQ(t.sequencer().recordingSlot(), t.slotNode(2));
                    }
                }
            }
        }
        VantelDocument::setCurrentLaunchQuantization(kQuantizeDefault);
    });
}

TEST(ClipLaunchTiming, QueuedActionRecordsReachThePendingActionAndAForgottenClipStops) {
    forEachRate([&] {
        for (const int32 block : kBlocks) {
            ClipShape shape;
            shape.mSettings.mLaunchQuantization = kQuantizeBar;
            SCOPED_TRACE("blocks of " + std::to_string(block));
            LauncherTrack t(block, "AB", shape);
            VantelDocument::setCurrentLaunchQuantization(kQuantizeBar);
            // The records as the track hands them to its node (made on the model thread).
            const std::unique_ptr<engine::Arguments> launchA(engine::Arguments::ofPointer(t.clip('A')));
            const std::unique_ptr<engine::Arguments> launchB(engine::Arguments::ofPointer(t.clip('B')));
            const std::unique_ptr<engine::Arguments> none(new engine::Arguments);
            TrackSequencers& sequencers = t.sequencers();
            bool wrongRecordTaken = true;
            t.runTo(at(4), at(1, 10), [&] { sequencers.queueAction(kLaunchClipQuantizedKey, launchA.get()); });
            // A stop queued and withdrawn in the same block leaves A playing; a record without the beat time is
            // refused.
            t.runTo(at(8), at(41, 10), [&] {
                sequencers.queueAction(kStopTrackKey, none.get());
                sequencers.queueAction(kNoQueuedActionKey, none.get());
                wrongRecordTaken = sequencers.queueAction(kLaunchClipFromBeatTimeKey, launchB.get());
            });
            EXPECT_FALSE(wrongRecordTaken);
            t.runTo(at(12), at(81, 10), [&] { sequencers.queueAction(kLaunchClipQuantizedKey, launchB.get()); });
            t.runTo(at(13), at(121, 10), [&] { sequencers.forgetClip(t.clip('B')); });

            ASSERT_EQ(kindsOf(t.mCommands),
                      (std::vector<int32>{Command::kStart, Command::kStop, Command::kStart, Command::kStop}));
            EXPECT_EQ(t.mCommands[0].mFrame, frameReaching(at(4)));
            EXPECT_EQ(t.mCommands[0].mCommand.mNode, t.clip('A'));
            EXPECT_EQ(t.mCommands[1].mFrame, frameReaching(at(12)));
            EXPECT_EQ(t.mCommands[1].mCommand.mNode, t.clip('A'));
            EXPECT_EQ(t.mCommands[2].mFrame, frameReaching(at(12)));
            EXPECT_EQ(t.mCommands[2].mCommand.mNode, t.clip('B'));
            // The forgotten clip stops at the start of the next block, and the track forgets it.
            EXPECT_EQ(t.mCommands[3].mFrame, nextBlockStart(at(121, 10), block));
            ASSERT_FALSE(t.mVoices.empty());
            EXPECT_EQ(t.mVoices.back().mCommand.mKind, Command::kStop);
            EXPECT_EQ(t.mVoices.back().mFrame, nextBlockStart(at(121, 10), block));
            EXPECT_EQ(t.sequencer().clipInSlot(0), nullptr);
            EXPECT_EQ(t.sequencer().mode(), LauncherMode::kStopped);
            EXPECT_EQ(t.sequencer().currentClip(), nullptr);
            EXPECT_EQ(t.sequencer().previousClip(), t.clip('A'));
        }
        VantelDocument::setCurrentLaunchQuantization(kQuantizeDefault);
    });
}

struct PostRecordingCase {
    const char* mName;
    int32 mAction; // "clip_launcher_post_recording_action" ordinal
    const char* mLayout;
    std::vector<std::pair<int32, BeatTime>> mExpected; // commands from the request on: kind, beat
    std::vector<int32> mRecordSlots;                   // the slots of the record commands, in order
    LauncherMode mModeAfter;
};

TEST(ClipLaunchTiming, AfterRecordingIntoASlotThePostRecordingActionFollowsOnItsBeat) {
    forEachRate([&] {
        // Recording into slot 1 starts on the document's bar (beat 12); the action follows two beats later.
        const PostRecordingCase cases[] = {
            {"record into the next free slot",
             2,
             "A..",
             {{Command::kRecordIntoSlot, at(12)},
              {Command::kStopRecording, at(14)},
              {Command::kRecordIntoSlot, at(14)},
              {Command::kStopRecording, at(16)}},
             {1, 2},
             LauncherMode::kStopped},
            {"the next slot is taken: recording stops",
             2,
             "A.B",
             {{Command::kRecordIntoSlot, at(12)}, {Command::kStopRecording, at(14)}},
             {1},
             LauncherMode::kStopped},
            {"play what was recorded",
             1,
             "AB",
             {{Command::kRecordIntoSlot, at(12)}, {Command::kStopRecording, at(14)}, {Command::kStart, at(14)}},
             {1},
             LauncherMode::kLauncherClip},
            {"stop",
             3,
             "A.",
             {{Command::kRecordIntoSlot, at(12)}, {Command::kStopRecording, at(14)}},
             {1},
             LauncherMode::kStopped},
            {"off: recording goes on", 0, "A.", {{Command::kRecordIntoSlot, at(12)}}, {1}, LauncherMode::kRecording},
        };
        for (const int32 block : kBlocks) {
            for (const PostRecordingCase& c : cases) {
                SCOPED_TRACE(std::string(c.mName) + ", blocks of " + std::to_string(block));
                LauncherTrack t(block, c.mLayout);
                t.setPostRecordingAction(c.mAction, 2.0);
                VantelDocument::setCurrentLaunchQuantization(kQuantizeBar);
                t.runTo(at(18), at(81, 10), [&] { t.sequencer().recordIntoSlot(t.slotNode(1)); });
                ASSERT_EQ(t.mCommands.size(), c.mExpected.size());
                std::vector<int32> recordSlots;
                for (std::size_t i = 0; i < c.mExpected.size(); ++i) {
                    const Seen& seen = t.mCommands[i];
                    EXPECT_EQ(seen.mCommand.mKind, c.mExpected[i].first) << i;
                    EXPECT_EQ(seen.mFrame, frameReaching(c.mExpected[i].second)) << i;
                    const auto slotCount = static_cast<int32>(std::string(c.mLayout).size());
                    for (int32 slot = 0; seen.mCommand.mKind == Command::kRecordIntoSlot && slot < slotCount; ++slot) {
                        if (seen.mCommand.mNode == t.slotNode(slot))
                            recordSlots.push_back(slot);
                    }
                    if (seen.mCommand.mKind == Command::kStart) {
                        EXPECT_EQ(seen.mCommand.mNode, t.clip('B'));
                    }
                }
                EXPECT_EQ(recordSlots, c.mRecordSlots);
                EXPECT_EQ(t.sequencer().mode(), c.mModeAfter);
            }
        }
        LauncherTrack reset(128, "A");
        reset.setPostRecordingAction(0, 4.0);
        VantelDocument::setCurrentLaunchQuantization(kQuantizeDefault);
    });
}

TEST(ClipLaunchTiming, ASlotThatLeavesTheColumnIsNoLongerRecordedInto) {
    forEachRate([&] {
        VantelDocument::setCurrentLaunchQuantization(kQuantizeBar);
        for (const int32 block : kBlocks) {
            {
                SCOPED_TRACE("a pending recording into it is dropped, blocks of " + std::to_string(block));
                LauncherTrack t(block, "A..");
                t.runTo(at(9), at(81, 10), [&] { t.sequencer().recordIntoSlot(t.slotNode(1)); });
                ASSERT_TRUE(t.sequencer().hasPendingAction());
                t.removeSlot(1);
                t.runTo(at(14));
                EXPECT_TRUE(t.mCommands.empty());
                EXPECT_FALSE(t.sequencer().hasPendingAction());
                EXPECT_EQ(t.sequencer().mode(), LauncherMode::kStopped);
            }
            {
                SCOPED_TRACE("a recording into it ends with its post-recording action, blocks of " +
                             std::to_string(block));
                LauncherTrack t(block, "AB.");
                t.setPostRecordingAction(1, 2.0); // play what was recorded, two beats on
                t.runTo(at(13), at(81, 10), [&] { t.sequencer().recordIntoSlot(t.slotNode(1)); });
                ASSERT_EQ(kindsOf(t.mCommands), std::vector<int32>{Command::kRecordIntoSlot});
                t.removeSlot(1);
                t.runTo(at(15));
                EXPECT_EQ(t.sequencer().recordingSlot(), nullptr);
                // Nothing recorded is left to play: the recording stops when the action falls due.
                ASSERT_EQ(kindsOf(t.mCommands),
                          (std::vector<int32>{Command::kRecordIntoSlot, Command::kStopRecording}));
                EXPECT_EQ(t.mCommands[1].mFrame, frameReaching(at(14)));
                EXPECT_EQ(t.sequencer().mode(), LauncherMode::kStopped);
                t.setPostRecordingAction(0, 4.0);
            }
        }
        VantelDocument::setCurrentLaunchQuantization(kQuantizeDefault);
    });
}

struct FollowCase {
    int32 mCode;
    const char* mTargets; // the clips it may go to; "" stops the track; "^" returns to the arrangement
};

// Column "AB.CDE.F": blocks [A B], [C D E], [F]. B plays first, then D, whose follow action fires.
const FollowCase kFollowActions[] = {
    {kFollowStop, ""},
    {kFollowReturnToArrangement, "^"},
    {kFollowReturnToPreviousClip, "B"},
    {kFollowPlayNext, "E"},
    {kFollowPlayPrevious, "C"},
    {kFollowPlayFirst, "A"},
    {kFollowPlayLast, "F"},
    {kFollowPlayRandom, "ABCDEF"},
    {kFollowPlayOther, "ABCEF"},
    {kFollowRoundRobin, "E"},
    {kFollowPlayFirstInBlock, "C"},
    {kFollowPlayLastInBlock, "E"},
    {kFollowPlayRandomInBlock, "CDE"},
    {kFollowPlayOtherInBlock, "CE"},
    {kFollowRoundRobinInBlock, "E"},
    {kFollowPlayFirstInPreviousBlock, "A"},
    {kFollowPlayRandomInPreviousBlock, "AB"},
    {kFollowPlayFirstInNextBlock, "F"},
    {kFollowPlayRandomInNextBlock, "F"},
    {kFollowPlayFirstInOtherBlock, "AF"},
    {kFollowPlayRandomInOtherBlock, "ABF"},
};

TEST(ClipLaunchTiming, EveryFollowActionFiresOnItsFrameAndPlaysItsTarget) {
    forEachRate([&] {
        for (const int32 block : kBlocks) {
            for (const FollowCase& c : kFollowActions) {
                SCOPED_TRACE("follow action " + std::to_string(c.mCode) + ", blocks of " + std::to_string(block));
                // Launched at once; D's follow action comes 3/2 beats after its launch (its loop is one beat).
                ClipShape shape;
                shape.mLength = at(1);
                shape.mLoopLength = at(1);
                shape.mPlayStop = at(1);
                shape.mSettings.mLaunchQuantization = kQuantizeSixteenth;
                shape.mSettings.mFollowAction = c.mCode;
                shape.mSettings.mFollowActionDelay = 1.5;
                LauncherTrack t(block, "AB.CDE.F", shape);
                // B, played first, has no follow action of its own (a delay of 0 on a looped clip arms none).
                ClipShape plain = shape;
                plain.mSettings.mFollowActionDelay = 0.0;
                t.replaceClip('B', true, plain, {noteOn(0, 0, 61), noteOff(at(1, 8), 0, 61)});
                t.runTo(at(2), at(1, 10), [&] { t.sequencer().launch(t.clip('B')); });
                t.runTo(at(5), at(21, 10), [&] { t.sequencer().launch(t.clip('D')); });

                // B starts at 1/4 beat, D at 9/4; D's follow action fires 3/2 beats later.
                const std::string targets = c.mTargets;
                const int64 fire = frameReaching(at(9, 4) + at(3, 2));
                std::vector<Seen> fromD;
                for (const Seen& s : t.mCommands) {
                    if (s.mFrame >= fire)
                        fromD.push_back(s);
                }
                if (targets.empty()) {
                    ASSERT_EQ(kindsOf(fromD), std::vector<int32>{Command::kStop});
                    EXPECT_EQ(fromD[0].mFrame, fire);
                    EXPECT_EQ(t.sequencer().mode(), LauncherMode::kStopped);
                } else if (targets == "^") {
                    ASSERT_EQ(kindsOf(fromD), (std::vector<int32>{Command::kStop, Command::kStartArrangement,
                                                                  Command::kArrangementTakenOver}));
                    for (const Seen& s : fromD)
                        EXPECT_EQ(s.mFrame, fire);
                    EXPECT_EQ(t.sequencer().mode(), LauncherMode::kArrangement);
                } else {
                    ASSERT_GE(fromD.size(), 2u);
                    EXPECT_EQ(fromD[0].mCommand.mKind, Command::kStop);
                    EXPECT_EQ(fromD[0].mFrame, fire);
                    EXPECT_EQ(fromD[0].mCommand.mNode, t.clip('D'));
                    EXPECT_EQ(fromD[1].mCommand.mKind, Command::kStart);
                    EXPECT_EQ(fromD[1].mFrame, fire);
                    const char target = t.nameOf(fromD[1].mCommand.mNode);
                    EXPECT_NE(targets.find(target), std::string::npos) << "went to " << target;
                    // The target's note sounds at the frame the action fired.
                    bool heard = false;
                    for (const Note& n : t.mNotes)
                        heard =
                            heard || (n.mFrame == fire && n.mType == engine::NOTE_ON && n.mKey == 60 + (target - 'A'));
                    EXPECT_TRUE(heard) << target;
                }
            }
        }
    });
}

TEST(ClipLaunchTiming, AClipLaunchedOnTheMasterTrackHandsItsTimeSignatureToTheTransport) {
    forEachRate([&] {
        // Clip A's content is in 3/4. Launched on the bar at beat 4 on the master track, it makes the transport count
        // bars of 3 beats from there: B, asked for at beat 8.1 and launched on the bar, starts at beat 10 (in 4/4 it
        // would wait for beat 12). On another track the signature stays 4/4 and B starts at beat 12.
        const engine::GridCode threeFour = engine::GridCode::make(4, false, 2, 3);
        for (const bool master : {true, false}) {
            for (const int32 block : kBlocks) {
                SCOPED_TRACE(std::string(master ? "master" : "main") + ", blocks of " + std::to_string(block));
                ClipShape shape;
                shape.mSettings.mLaunchQuantization = kQuantizeBar;
                VantelDocument::setCurrentLaunchQuantization(kQuantizeBar);
                LauncherTrack t(
                    block, "AB", shape, false,
                    [&](LauncherTrack&, char name, TestClip& clip) {
                        if (name != 'A')
                            return;
                        std::unique_ptr<engine::Arguments> code(
                            engine::Arguments::ofInt(static_cast<int32>(threeFour.mCode)));
                        clip.content()->setArguments(ClipContentTimelineNode::kTimeSignatureKey, code.get());
                    },
                    master);
                t.runTo(at(6), at(21, 10), [&] { t.sequencer().launch(t.clip('A')); });
                const auto* signature =
                    static_cast<const TimeSignatureValueAtomNode*>(t.project().timeSignature->getNode());
                if (master) {
                    EXPECT_EQ(signature->current().mCode, threeFour);
                    EXPECT_EQ(signature->current().mStart, at(4));
                    EXPECT_EQ(signature->current().mStartMeasure, 1) << "the second bar (the first is bar 0)";
                    EXPECT_EQ(signature->current().mStartTicks, 0);
                    EXPECT_TRUE(signature->current().mFromLauncher);
                    // The transport counts in the new signature from the launch frame on, in the launch's own block.
                    EXPECT_EQ(t.mSignatureChangeFrame, frameReaching(at(4)));
                } else {
                    EXPECT_EQ(signature->current().mCode, engine::GridCode());
                }
                t.runTo(at(14), at(81, 10), [&] { t.sequencer().launch(t.clip('B')); });
                std::vector<int64> starts;
                for (const Seen& seen : t.mCommands) {
                    if (seen.mCommand.mKind == Command::kStart)
                        starts.push_back(seen.mFrame);
                }
                EXPECT_EQ(starts, (std::vector<int64>{frameReaching(at(4)), frameReaching(at(master ? 10 : 12))}));
            }
        }
        VantelDocument::setCurrentLaunchQuantization(kQuantizeDefault);
    });
}

TEST(ClipLaunchTiming, ALaunchedClipsAutomationMovesItsParameterAndTheArrangementTakesOverWhenTheClipStops) {
    forEachRate([&] {
        // The arrangement holds the volume at 0.5; clip A (a 2-beat loop, launched on the bar) ramps it from 0.2 at its
        // beat 0 to 0.8 at its beat 1 and holds it there to its loop end.
        const auto clipValue = [](BeatTime inClip) {
            const double x = static_cast<double>(inClip % at(2)) / static_cast<double>(at(1));
            return x < 1.0 ? 0.2 + 0.6 * x : 0.8;
        };
        for (const int32 block : kBlocks) {
            SCOPED_TRACE(block);
            ClipShape shape;
            shape.mLength = at(2);
            shape.mLoopLength = at(2);
            shape.mPlayStop = at(2);
            shape.mSettings.mLaunchQuantization = kQuantizeBar;
            VantelDocument::setCurrentLaunchQuantization(kQuantizeBar);
            LauncherTrack t(block, "A", shape, true, [](LauncherTrack& track, char, TestClip& clip) {
                addClipAutomation(clip, track.volumeNode(), ClipContentTimelineNode::kAbsoluteList,
                                  {{0, 0.2}, {at(1), 0.8}});
            });
            t.automateVolume({{0.0, 0.5}});
            t.runTo(at(6), at(21, 10), [&] { t.sequencer().launch(t.clip('A')); });
            t.runTo(at(14), at(61, 10), [&] { t.sequencer().launchArrangement(); });

            const int64 launch = frameReaching(at(4));
            // Back to the arrangement at the next grid tick (a sixteenth) after the request.
            const int64 back = frameReaching(at(25, 4));
            ASSERT_GE(t.mVolumes.size(), static_cast<std::size_t>(frameReaching(at(14))));
            for (int64 f = 0; f < launch; ++f)
                ASSERT_NEAR(t.mVolumes[static_cast<std::size_t>(f)], 0.5, 1e-6) << "frame " << f;
            for (int64 f = launch; f < back; ++f) {
                const double expected = clipValue(positionOf(f) - positionOf(launch));
                ASSERT_NEAR(t.mVolumes[static_cast<std::size_t>(f)], expected, 2e-4) << "frame " << f;
            }
            // The loop restarts the clip's automation at its loop end.
            EXPECT_NEAR(t.mVolumes[static_cast<std::size_t>(launch + frameReaching(at(2)))], 0.2, 1e-4);
            EXPECT_NEAR(t.mVolumes[static_cast<std::size_t>(launch + frameReaching(at(2)) - 1)], 0.8, 1e-6);
            for (int64 f = back; f < frameReaching(at(14)); ++f)
                ASSERT_NEAR(t.mVolumes[static_cast<std::size_t>(f)], 0.5, 1e-6) << "frame " << f;
        }
        VantelDocument::setCurrentLaunchQuantization(kQuantizeDefault);
    });
}

/// What a scripted run of a launcher track left: every command, voice command and loop restart (each with the name of
/// the node it names: a launcher clip's letter, 'R' for the arrangement clip, '0' for none, '?' for another), change
/// of the audio-playing state, note and strip volume.
struct IdleRun {
    std::vector<Seen> mCommands;
    std::vector<Seen> mVoices;
    std::vector<char> mCommandNodes;
    std::vector<char> mVoiceNodes;
    std::vector<Seen> mLoops;
    std::vector<char> mLoopNodes;
    std::vector<std::pair<int64, uint32>> mAudioPlaying;
    std::vector<Note> mNotes;
    std::vector<float> mVolumes;
};

/// An arrangement track with launcher clips A (automating the strip's volume), B (holding a note nearly through its
/// loop) and C (audio), and an arrangement clip from beat 3 to 5, through a script of everything that ends a rest of
/// its sequencers: the transport's start, launches and returns to the arrangement (one in the middle of a note), an
/// automation lane added while a clip plays, the track switched off and on, the transport's stop, an arrangement clip
/// added under the standing position, a jump while it stands, its restart, the track stopped, recording armed, and
/// the audio clip launched and stopped. With `idling` off every sequencer runs every block in full.
IdleRun runIdleScript(int32 block, bool idling) {
    setSequencerIdlingEnabled(idling);
    IdleRun run;
    {
        ClipShape shape;
        shape.mSettings.mLaunchQuantization = kQuantizeBar;
        VantelDocument::setCurrentLaunchQuantization(kQuantizeBar);
        LauncherTrack t(block, "ABC", shape, true, [](LauncherTrack& track, char name, TestClip& clip) {
            if (name == 'A')
                addClipAutomation(clip, track.volumeNode(), ClipContentTimelineNode::kAbsoluteList,
                                  {{0, 0.2}, {at(1), 0.8}});
        });
        t.replaceClip('B', true, shape, {noteOn(0, 0, 61), noteOff(at(39, 10), 0, 61)});
        t.replaceClip('C', false, shape, {});
        ClipShape once;
        once.mLoop = false;
        once.mLength = at(2);
        TestClip arrangementClip(true, at(3), once, {noteOn(at(1, 2), 0, 70), noteOff(at(1), 0, 70)});
        const ClipEventNode* arrangementNode = arrangementClip.node();
        t.addArrangementClip(arrangementClip);
        Transport* transport = t.project().transport;
        t.runTo(at(5), at(21, 10), [&] { t.sequencer().launch(t.clip('A')); });
        t.automateVolume({{0.0, 0.5}, {10.0, 0.9}, {11.0, 0.2}});
        t.runTo(at(9), at(81, 10), [&] { t.sequencer().launchArrangement(); });
        t.runTo(at(10));
        t.change([&] { t.track().setActive(false); });
        t.runTo(at(21, 2));
        t.change([&] { t.track().setActive(true); });
        t.runTo(at(12));
        t.change([&] { transport->requestTransportStop(); });
        t.runTo(at(13));
        // A clip that comes under the standing position after quiet blocks.
        TestClip underStop(true, at(11), once, {noteOn(at(1, 4), 0, 72), noteOff(at(1), 0, 72)});
        t.change([&] { t.addArrangementClip(underStop, 1); });
        t.runTo(at(14));
        t.change([&] { transport->setPlaybackStartTime(10.5); });
        t.runTo(at(15));
        t.change([&] { transport->transportReadyToStart(); });
        t.runTo(at(20), at(161, 10), [&] { t.sequencer().launch(t.clip('B')); });
        t.runTo(at(22), at(201, 10), [&] { t.sequencer().launchArrangement(); });
        t.runTo(at(25), at(221, 10), [&] { t.sequencer().launch(t.clip('A')); });
        t.runTo(at(28), at(251, 10), [&] { t.sequencer().launch(nullptr); });
        t.change([&] {
            t.track().TrackBase::setArm(true);
            transport->setRecord(true);
        });
        t.runTo(at(30));
        t.change([&] { transport->setRecord(false); });
        t.runTo(at(32), at(305, 10), [&] { t.sequencer().launchArrangement(); });
        t.runTo(at(38), at(325, 10), [&] { t.sequencer().launch(t.clip('C')); });
        t.runTo(at(44), at(385, 10), [&] { t.sequencer().launch(nullptr); });
        run.mCommands = t.mCommands;
        run.mVoices = t.mVoices;
        run.mLoops = t.mLoops;
        run.mAudioPlaying = t.mAudioPlaying;
        const auto name = [&](const engine::EngineObjectNode* node) {
            if (node == nullptr)
                return '0';
            if (node == arrangementNode)
                return 'R';
            return node == t.clip('A') || node == t.clip('B') || node == t.clip('C') ? t.nameOf(node) : '?';
        };
        for (const Seen& seen : run.mCommands)
            run.mCommandNodes.push_back(name(seen.mCommand.mNode));
        for (const Seen& seen : run.mVoices)
            run.mVoiceNodes.push_back(name(seen.mCommand.mNode));
        for (const Seen& seen : run.mLoops)
            run.mLoopNodes.push_back(name(seen.mCommand.mNode));
        run.mNotes = t.mNotes;
        run.mVolumes = t.mVolumes;
    }
    VantelDocument::setCurrentLaunchQuantization(kQuantizeDefault);
    setSequencerIdlingEnabled(true);
    return run;
}

void expectSameCommands(const std::vector<Seen>& got, const std::vector<char>& gotNodes,
                        const std::vector<Seen>& expected, const std::vector<char>& expectedNodes, const char* what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Command& g = got[i].mCommand;
        const Command& e = expected[i].mCommand;
        SCOPED_TRACE(std::string(what) + " " + std::to_string(i) + " at frame " + std::to_string(expected[i].mFrame));
        EXPECT_EQ(got[i].mFrame, expected[i].mFrame);
        EXPECT_EQ(g.mKind, e.mKind);
        EXPECT_EQ(g.mTime, e.mTime);
        EXPECT_EQ(g.mPosition, e.mPosition);
        EXPECT_EQ(g.mTimelinePosition, e.mTimelinePosition);
        EXPECT_EQ(g.mLeadIn, e.mLeadIn);
        EXPECT_EQ(g.mPreRoll, e.mPreRoll);
        EXPECT_EQ(g.mSlot, e.mSlot);
        EXPECT_EQ(gotNodes[i], expectedNodes[i]);
        EXPECT_EQ(g.mArrangement, e.mArrangement);
    }
}

TEST(ClipLaunchTiming, TheIdlingSwitchItsSetterWritesIsTheOneReadInAnotherFile) {
    // The switch is read inline in each reader's file: each must read the one the setter writes, not a copy of its own.
    setSequencerIdlingEnabled(false);
    const bool off = sequencerIdlingEnabled();
    setSequencerIdlingEnabled(true);
    EXPECT_FALSE(off);
    EXPECT_TRUE(sequencerIdlingEnabled());
}

TEST(ClipLaunchTiming, IdleSequencersSkipTheirBlocksAndEveryCauseIsHeardInItsBlock) {
    forEachRate([&] {
        for (const int32 block : kBlocks) {
            SCOPED_TRACE("blocks of " + std::to_string(block));
            const IdleRun full = runIdleScript(block, false);
            const IdleRun idling = runIdleScript(block, true);
            // The script reaches what it means to: the arrangement clip's and both launcher clips' notes, the
            // volume's ramp.
            std::set<int32> keys;
            for (const Note& n : full.mNotes)
                keys.insert(n.mKey);
            EXPECT_EQ(keys, (std::set<int32>{60, 61, 70, 72}));
            ASSERT_FALSE(full.mVolumes.empty());
            EXPECT_NE(*std::max_element(full.mVolumes.begin(), full.mVolumes.end()),
                      *std::min_element(full.mVolumes.begin(), full.mVolumes.end()));
            expectSameCommands(idling.mCommands, idling.mCommandNodes, full.mCommands, full.mCommandNodes, "command");
            expectSameCommands(idling.mVoices, idling.mVoiceNodes, full.mVoices, full.mVoiceNodes, "voice command");
            expectSameCommands(idling.mLoops, idling.mLoopNodes, full.mLoops, full.mLoopNodes, "loop restart");
            // The audio clip starts and stops, and each change is in its block alone.
            EXPECT_GE(full.mAudioPlaying.size(), 2U);
            EXPECT_EQ(idling.mAudioPlaying, full.mAudioPlaying);
            ASSERT_EQ(idling.mNotes.size(), full.mNotes.size());
            for (std::size_t i = 0; i < full.mNotes.size(); ++i) {
                EXPECT_EQ(idling.mNotes[i].mFrame, full.mNotes[i].mFrame) << "note " << i;
                EXPECT_EQ(idling.mNotes[i].mType, full.mNotes[i].mType) << "note " << i;
                EXPECT_EQ(idling.mNotes[i].mKey, full.mNotes[i].mKey) << "note " << i;
            }
            ASSERT_EQ(idling.mVolumes.size(), full.mVolumes.size());
            for (std::size_t f = 0; f < full.mVolumes.size(); ++f)
                ASSERT_EQ(idling.mVolumes[f], full.mVolumes[f]) << "volume at frame " << f;
        }
    });
}

/// A script of mid-run changes for a launcher track (clips A and B: one-beat loops with a note at their start).
struct HeldScript {
    const char* mName;
    bool mArrangementActive;
    std::function<void(LauncherTrack&)> mRun;
};

/// Every block of a held run: whether the sequencers' outputs and the note lane were left quiet, the clip
/// sequencer's arrangement position and whether it left a playing arrangement at rest.
struct HeldBlock {
    bool mOutputsQuiet = false;
    bool mLaneQuiet = false;
    BeatTime mPosition = 0;
    bool mPlaysOnAtRest = false;
};

struct HeldRun {
    IdleRun mRun;
    std::vector<HeldBlock> mBlocks;
};

HeldRun runHeldScript(int32 block, bool idling, const HeldScript& script) {
    setSequencerIdlingEnabled(idling);
    HeldRun run;
    {
        ClipShape shape;
        shape.mSettings.mLaunchQuantization = kQuantizeBar;
        VantelDocument::setCurrentLaunchQuantization(kQuantizeBar);
        LauncherTrack t(block, "AB", shape, script.mArrangementActive);
        run.mBlocks.reserve(1 << 16);
        t.mAfterBlock = [&] {
            TrackSequencers& sequencers = t.sequencers();
            const HeldBlock seen{sequencers.outputsQuiet(), sequencers.noteLaneQuiet(),
                                 t.sequencer().arrangementPosition(), t.sequencer().arrangementPlaysOnAtRest()};
            if (seen.mLaneQuiet) {
                // What the track may take from it without reading the outputs.
                ASSERT_EQ(sequencers.noteOutport().buffer()->count(), 0U);
                ASSERT_TRUE(sequencers.audioOutport().buffer()->isConstantZero());
            }
            if (run.mBlocks.size() < run.mBlocks.capacity())
                run.mBlocks.push_back(seen);
        };
        script.mRun(t);
        t.mAfterBlock = {};
        run.mRun.mCommands = t.mCommands;
        run.mRun.mVoices = t.mVoices;
        run.mRun.mLoops = t.mLoops;
        run.mRun.mAudioPlaying = t.mAudioPlaying;
        const auto name = [&](const engine::EngineObjectNode* node) { return node == nullptr ? '0' : t.nameOf(node); };
        for (const Seen& seen : run.mRun.mCommands)
            run.mRun.mCommandNodes.push_back(name(seen.mCommand.mNode));
        for (const Seen& seen : run.mRun.mVoices)
            run.mRun.mVoiceNodes.push_back(name(seen.mCommand.mNode));
        for (const Seen& seen : run.mRun.mLoops)
            run.mRun.mLoopNodes.push_back(name(seen.mCommand.mNode));
        run.mRun.mNotes = t.mNotes;
    }
    VantelDocument::setCurrentLaunchQuantization(kQuantizeDefault);
    setSequencerIdlingEnabled(true);
    return run;
}

void setTempo(LauncherTrack& t, double bpm) {
    t.change([&t, bpm] { t.project().transport->getTempo()->setValue(bpm); });
}

/// Commands, voice commands, loop restarts, notes and every block's quiet states and position alike.
void expectSameHeldRuns(const HeldRun& held, const HeldRun& full) {
    expectSameCommands(held.mRun.mCommands, held.mRun.mCommandNodes, full.mRun.mCommands,
                       full.mRun.mCommandNodes, "command");
    expectSameCommands(held.mRun.mVoices, held.mRun.mVoiceNodes, full.mRun.mVoices, full.mRun.mVoiceNodes,
                       "voice command");
    expectSameCommands(held.mRun.mLoops, held.mRun.mLoopNodes, full.mRun.mLoops, full.mRun.mLoopNodes,
                       "loop restart");
    ASSERT_EQ(held.mRun.mNotes.size(), full.mRun.mNotes.size());
    for (std::size_t i = 0; i < full.mRun.mNotes.size(); ++i) {
        EXPECT_EQ(held.mRun.mNotes[i].mFrame, full.mRun.mNotes[i].mFrame) << "note " << i;
        EXPECT_EQ(held.mRun.mNotes[i].mKey, full.mRun.mNotes[i].mKey) << "note " << i;
        EXPECT_EQ(held.mRun.mNotes[i].mType, full.mRun.mNotes[i].mType) << "note " << i;
    }
    ASSERT_EQ(held.mBlocks.size(), full.mBlocks.size());
    for (std::size_t b = 0; b < full.mBlocks.size(); ++b) {
        ASSERT_EQ(held.mBlocks[b].mOutputsQuiet, full.mBlocks[b].mOutputsQuiet) << "block " << b;
        ASSERT_EQ(held.mBlocks[b].mLaneQuiet, full.mBlocks[b].mLaneQuiet) << "block " << b;
        ASSERT_EQ(held.mBlocks[b].mPosition, full.mBlocks[b].mPosition) << "block " << b;
    }
}

/// Runs every script with idling off (every block in full) and on, at blocks of 128 and 37 frames, and compares the
/// two; `reaches` checks that a script reaches what it is there for.
void expectHeldRunsAsFull(std::span<const HeldScript> scripts,
                          const std::function<void(const HeldRun& held, const HeldRun& full)>& reaches) {
    for (const int32 block : {128, 37}) {
        for (const HeldScript& script : scripts) {
            SCOPED_TRACE(std::string(script.mName) + ", blocks of " + std::to_string(block));
            const HeldRun full = runHeldScript(block, false, script);
            const HeldRun held = runHeldScript(block, true, script);
            reaches(held, full);
            expectSameHeldRuns(held, full);
        }
    }
}

TEST(ClipLaunchTiming, HeldRestsOfTheSequencersAndTheNoteLaneFollowEveryMidRunChangeAsFullBlocksDo) {
    // Each script goes from quiet blocks into a change and back: with idling off every block runs in full, so
    // whatever a held rest missed shows as a command, voice, note or quiet block of its own.
    const HeldScript scripts[] = {
        {"a clip starts, loops with its notes and stops, then the other", false,
         [](LauncherTrack& t) {
             t.runTo(at(3), at(21, 10), [&] { t.sequencer().launch(t.clip('A')); });
             t.runTo(at(9), at(61, 10), [&] { t.sequencer().launch(nullptr); });
             t.runTo(at(14), at(101, 10), [&] { t.sequencer().launch(t.clip('B')); });
             t.runTo(at(17), at(151, 10), [&] { t.sequencer().launch(nullptr); });
             t.runTo(at(20));
         }},
        {"the tempo changes while quiet and while a clip plays", false,
         [](LauncherTrack& t) {
             t.runTo(at(2));
             setTempo(t, 140.0);
             t.runTo(at(5), at(31, 10), [&] { t.sequencer().launch(t.clip('A')); });
             setTempo(t, 90.0);
             t.runTo(at(10), at(71, 10), [&] { t.sequencer().launch(nullptr); });
             setTempo(t, 120.0);
             t.runTo(at(13));
         }},
        {"the transport jumps while a clip plays and while quiet", false,
         [](LauncherTrack& t) {
             t.runTo(at(4), at(11, 10), [&] { t.sequencer().launch(t.clip('B')); });
             t.change([&] { t.project().transport->setPlaybackStartTime(9.5); });
             t.runTo(at(7), at(51, 10), [&] { t.sequencer().launch(nullptr); });
             t.runTo(at(9));
             t.change([&] { t.project().transport->setPlaybackStartTime(2.25); });
             t.runTo(at(12), at(101, 10), [&] { t.sequencer().launch(t.clip('A')); });
         }},
        {"a clip is removed while it plays, then a launch after quiet blocks", false,
         [](LauncherTrack& t) {
             t.runTo(at(4), at(11, 10), [&] { t.sequencer().launch(t.clip('A')); });
             t.removeSlot(0);
             t.runTo(at(8));
             t.runTo(at(12), at(81, 10), [&] { t.sequencer().launch(t.clip('B')); });
         }},
        {"the arrangement plays a clip's notes, stops, is switched off and on, and starts again", true,
         [](LauncherTrack& t) {
             ClipShape once;
             once.mLoop = false;
             once.mLength = at(2);
             TestClip clip(true, at(3), once, {noteOn(at(1, 2), 0, 70), noteOff(at(1), 0, 70)});
             t.addArrangementClip(clip);
             t.runTo(at(6));
             t.change([&] { t.project().transport->requestTransportStop(); });
             t.runTo(at(7));
             t.change([&] { t.track().setActive(false); });
             t.runTo(at(8));
             t.change([&] { t.track().setActive(true); });
             t.runTo(at(9));
             t.change([&] {
                 t.project().transport->setPlaybackStartTime(2.0);
                 t.project().transport->transportReadyToStart();
             });
             t.runTo(at(14));
         }},
    };
    expectHeldRunsAsFull(scripts, [](const HeldRun&, const HeldRun& full) {
        // The script reaches both kinds of block and notes.
        EXPECT_FALSE(full.mRun.mNotes.empty());
        EXPECT_NE(std::count_if(full.mBlocks.begin(), full.mBlocks.end(), [](const HeldBlock& b) { return b.mLaneQuiet; }), 0);
        EXPECT_NE(std::count_if(full.mBlocks.begin(), full.mBlocks.end(), [](const HeldBlock& b) { return !b.mLaneQuiet; }), 0);
    });
}

TEST(ClipLaunchTiming, APlayingArrangementRestsBetweenItsClipsAndEveryChangeThatBringsOneIntoReachEndsTheRest) {
    // An arrangement track plays one note clip (two beats, a note half a beat in); each script changes what lies
    // ahead while the arrangement plays on with nothing in reach. With idling off every block runs in full.
    const auto once = [] {
        ClipShape shape;
        shape.mLoop = false;
        shape.mLength = at(2);
        return shape;
    };
    const auto note = [&](BeatTime start) {
        return std::make_shared<TestClip>(true, start, once(), std::vector<PlaybackRecord>{noteOn(at(1, 2), 0, 70),
                                                                                            noteOff(at(1), 0, 70)});
    };
    // The arrangement holds a clip at `clipAt`; `change` comes two beats in.
    const auto script = [&](BeatTime clipAt, std::function<void(LauncherTrack&, TestClip&)> change) {
        return [=](LauncherTrack& t) {
            const auto clip = note(clipAt);
            t.addArrangementClip(*clip);
            t.runTo(at(2));
            change(t, *clip);
        };
    };
    const HeldScript scripts[] = {
        {"a clip is added ahead of the position", true, script(at(40), [&](LauncherTrack& t, TestClip&) {
             const auto added = note(at(5));
             t.addArrangementClip(*added);
             t.runTo(at(9));
         })},
        {"a clip far ahead is moved into reach", true, script(at(40), [](LauncherTrack& t, TestClip& clip) {
             t.moveArrangementClip(clip, at(4));
             t.runTo(at(9));
         })},
        {"the arrangement loop is set around a clip and cleared", true, script(at(3), [](LauncherTrack& t, TestClip&) {
             t.change([&] {
                 t.project().loopRegion->setTime(2.0);
                 t.project().loopRegion->setDuration(3.0);
                 t.project().cueTimeline->setIsLoopEnabled(true);
             });
             t.runTo(at(11));
             t.change([&] { t.project().cueTimeline->setIsLoopEnabled(false); });
             t.runTo(at(14));
         })},
        {"the transport jumps past a clip and back before it", true, script(at(6), [](LauncherTrack& t, TestClip&) {
             t.change([&] { t.project().transport->setPlaybackStartTime(9.0); });
             t.runTo(at(4));
             t.change([&] { t.project().transport->setPlaybackStartTime(3.0); });
             t.runTo(at(10));
         })},
        {"the tempo changes before a clip", true, script(at(6), [](LauncherTrack& t, TestClip&) {
             setTempo(t, 200.0);
             t.runTo(at(4));
             setTempo(t, 61.0);
             t.runTo(at(9));
         })},
        {"the armed track records and stops recording before a clip", true,
         script(at(7), [](LauncherTrack& t, TestClip&) {
             t.change([&] {
                 t.track().TrackBase::setArm(true);
                 t.project().transport->setRecord(true);
             });
             t.runTo(at(4));
             t.change([&] { t.project().transport->setRecord(false); });
             t.runTo(at(10));
         })},
        {"the track's group is switched off and on before a clip (a resync)", true,
         script(at(6), [](LauncherTrack& t, TestClip&) {
             t.change([&] { t.project().trackGroup->ChannelBase::setActive(false); });
             t.runTo(at(3));
             t.change([&] { t.project().trackGroup->ChannelBase::setActive(true); });
             t.runTo(at(9));
         })},
        {"a clip is added behind the position and the track is switched off and on", true,
         script(at(6), [&](LauncherTrack& t, TestClip&) {
             const auto behind = note(at(1));
             t.addArrangementClip(*behind, 0);
             t.runTo(at(3));
             t.change([&] { t.track().setActive(false); });
             t.runTo(at(4));
             t.change([&] { t.track().setActive(true); });
             t.runTo(at(10));
         })},
    };
    expectHeldRunsAsFull(scripts, [](const HeldRun& held, const HeldRun& full) {
        // The held run rests in a playing arrangement, and the script reaches a note.
        EXPECT_FALSE(full.mRun.mNotes.empty());
        EXPECT_NE(std::count_if(held.mBlocks.begin(), held.mBlocks.end(),
                                [](const HeldBlock& b) { return b.mPlaysOnAtRest; }),
                  0);
    });
}

} // namespace
} // namespace vnl::core::test
