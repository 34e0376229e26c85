// A project's mix as the test device hears it: four tracks (three in the main group, one in a nested group) take
// hardware inputs through their input summation points, a return track takes the first track's send through its
// summation point, and every track's post-fader output feeds a hardware output pair of its own. For a table of
// mute, solo, solo-as-cue, send-tap and inactive-group cases, every frame the device is handed is compared with the
// mix computed by hand from the inputs of the same block, serially and on the parallel executor. A track's input
// selector is heard exactly while the track monitors, and metered while it is armed. Tracks that settle skip their
// blocks and give the same outputs, meters and mute states in every block as with every block run, through a
// script of changes that wake them. The device runs every block under the allocation trap.

#include "engine/slave/test/MixerTestSupport.h"

#include "base/core/ThreadPool.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/test/FakeIoDevice.h"
#include "engine/slave/model/EngineDocumentObjectManager.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/analysis/VuMeterAtom.h"
#include "engine/slave/model/mixer/SendModuleNode.h"
#include "engine/slave/model/routing/EngineHardwareAudioDestination.h"
#include "engine/slave/model/routing/EngineHardwareAudioSource.h"
#include "engine/slave/model/routing/IoBusSelectors.h"
#include "engine/slave/model/routing/NoteDestinations.h"
#include "engine/slave/model/routing/NoteSourceNodes.h"
#include "engine/slave/model/routing/NoteSources.h"
#include "engine/slave/model/routing/SendAudioSource.h"
#include "engine/slave/model/routing/TrackAudioDestination.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackGroupNode.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/test/AnalysisTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "schema/vantel_core/TrackPostFaderAudioSourceBase.h"
#include "solvane/lib/core/DefaultObjectManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vnl::core::test {
namespace {

using base::core::int32;
using base::core::int64;
using base::core::uint8;

constexpr int32 kTracks = 4; // A, B and C in the main group, D in the nested group
constexpr int32 kInputs = 2 * kTracks;
constexpr int32 kOutputs = 2 * (kTracks + 1); // a pair per track, then the return's
constexpr int32 kBlock = 256;

/// Device input `channel` at device frame `frame`: a level of its own that changes every frame with a period
/// prime to every block size, so that a block heard late or a channel crossed shows.
float inputAt(int32 channel, int64 frame) {
    return 0.01F * static_cast<float>(channel + 1) *
           (1.0F + 0.25F * static_cast<float>((frame * (channel + 3)) % 97) / 97.0F);
}

/// The test device: inputs as inputAt; every frame of the last device block written, per output channel.
class MixDevice : public engine::test::FakeIoDevice {
public:
    MixDevice() : FakeIoDevice(config()) {}

    static engine::test::FakeIoDeviceConfig config() {
        engine::test::FakeIoDeviceConfig c;
        c.mBlockSize = kBlock;
        c.mInputChannels = kInputs;
        c.mOutputChannels = kOutputs;
        c.mRealTime = false;
        return c;
    }

    void readInputs(engine::AudioBuffer& buffer, const int32* channelMap, int32 channelCount, int32 frames,
                    int32 offset) override {
        if (mSilent && mSilenceIsConstant) {
            buffer.clear();
            return;
        }
        buffer.setConstant(false);
        float* samples = buffer.samples();
        for (int32 f = 0; f < frames; ++f) {
            for (int32 c = 0; c < channelCount; ++c)
                samples[f * buffer.channels() + c] = mSilent ? 0.0F : inputAt(channelMap[c], mBlockStart + offset + f);
        }
    }

    void writeOutputs(const engine::AudioBuffer& buffer, const int32* channelMap, int32 channelCount, int32 frames,
                      int32 offset) override {
        if (mStartsBeforeOutput < 0)
            mStartsBeforeOutput = mBlockStarts;
        for (int32 c = 0; c < channelCount; ++c) {
            const int32 channel = channelMap[c];
            if (channel < 0 || channel >= kOutputs || offset < 0 || offset + frames > kBlock)
                continue;
            for (int32 f = 0; f < frames; ++f)
                mOut[static_cast<size_t>(channel)][static_cast<size_t>(offset + f)] = buffer.sample(f, c);
            mWritten[static_cast<size_t>(channel)] += frames;
        }
    }

    /// Counts the project's block starts and the frames its context carried, for the outputs to check.
    void blockStarting(const engine::ProcessContext& context) override {
        ++mBlockStarts;
        mStartedFrames += context.mFrames;
    }

    /// One device block; what earlier blocks wrote is forgotten first.
    void block() {
        for (auto& channel : mOut)
            channel.fill(-99.0F);
        mWritten.fill(0);
        mBlockStarts = 0;
        mStartedFrames = 0;
        mStartsBeforeOutput = -1;
        runBlock(kBlock);
        mBlockStart += kBlock;
    }

    int64 mBlockStart = 0;
    /// Every input silent.
    bool mSilent = false;
    /// Silence as a constant zero, as a device that knows its inputs carry nothing gives it.
    bool mSilenceIsConstant = false;
    std::array<std::array<float, kBlock>, kOutputs> mOut{};
    std::array<int32, kOutputs> mWritten{};
    /// Block starts in the last device block, and the frames they announced.
    int32 mBlockStarts = 0;
    int32 mStartedFrames = 0;
    /// The block starts announced before the first output of the last device block was written.
    int32 mStartsBeforeOutput = -1;
};

struct MixCase {
    const char* name;
    std::array<bool, kTracks> mute;
    std::array<bool, kTracks> solo;
    std::array<bool, kTracks> mutedBySolo; // set by the application for the channels another solo silences
    bool soloAsCue;
    bool nestedGroupActive;
    bool sendPreFader;
};

const std::array<double, kTracks> kVolumes{0.9, 0.7, 0.5, 0.3};
constexpr double kReturnVolume = 0.8;
constexpr double kSendAmount = 0.5;

/// A project on the device; the test thread is its model thread.
class DeviceProject {
public:
    DeviceProject() {
        ensureModules();
        TestWorld::initializePools();
        mBlockSizeBefore = engine::runningInternalBlockSize();
        mProject = makeTestProject(120.0);
        mProject.trackGroup->ChannelBase::setActive(true);
        mRoot = new VantelDocument();
        mParent = solvane::core::DefaultObjectManager::create(mRoot.get());
        mManager = new EngineDocumentObjectManager(nullptr, mParent.get());
        mDevice = new MixDevice();
    }

    ~DeviceProject() {
        if (mEngine != nullptr) {
            mManager->endAction();
            mEngine->stop();
            mManager->detachEngine();
        }
        mProject = TestProject();
        mEngine = nullptr;
        mManager = nullptr;
        engine::setRunningInternalBlockSize(mBlockSizeBefore);
    }

    /// Starts the engine on what the document holds now; a model action stays open until the next apply().
    void start() {
        mEngine = std::make_unique<VantelEngine>(mProject.document.get(), mManager.get(), mDevice.get());
        mManager->beginAction();
        mEngine->start();
        apply();
    }

    /// Ends the open action (its batch reaches the audio thread with the next block) and opens the next one.
    void apply() {
        mManager->endAction();
        mManager->beginAction();
    }

    /// The hardware input of device channels `first` and `first` + 1.
    SmartPtr<EngineHardwareAudioSource> addInput(int32 first) {
        SmartPtr<EngineHardwareAudioSource> input =
            makeCoreObject<EngineHardwareAudioSource>("engine_hardware_audio_source");
        input->setAudioBusType(&AudioBusType::STEREO);
        input->getChannelRouting() = {static_cast<uint8>(first), static_cast<uint8>(first + 1)};
        mProject.document->insertEngineHardwareAudioSource(input.get(),
                                                           mProject.document->getEngineHardwareAudioSourcesCount());
        return input;
    }

    /// A track of `volume` whose post-fader output feeds device outputs `output` and `output` + 1; with `source` it
    /// takes that source into its summation point.
    SmartPtr<Track> newTrack(double volume, bool mute, bool solo, bool mutedBySolo, SourceIoBus* source,
                             int32 output) {
        auto track = make<Track>();
        track->ChannelBase::setActive(true);
        track->TrackBase::setIsArrangementActive(true);
        auto strip = makeStrip(volume, 0.0, mute);
        strip->MixerModuleBase::setSolo(solo);
        strip->MixerModuleBase::setMutedBySoloInPlace(mutedBySolo);
        storeMember(track->getMixerRelationship(), strip.get());
        if (source != nullptr) {
            auto summation = makeCoreObject<TrackAudioDestination>("track_audio_destination");
            summation->setAudioBusType(&AudioBusType::STEREO);
            summation->insertSource(source, 0);
            storeMember(track->getInputSummationPointRelationship(), summation.get());
        }
        auto postFader = makeCoreObject<TrackPostFaderAudioSource>("track_post_fader_audio_source");
        postFader->setAudioBusType(&AudioBusType::STEREO);
        storeMember(track->getPostFaderSourceRelationship(), postFader.get());
        auto destination = makeCoreObject<EngineHardwareAudioDestination>("engine_hardware_audio_destination");
        destination->setAudioBusType(&AudioBusType::STEREO);
        destination->getChannelRouting() = {static_cast<uint8>(output), static_cast<uint8>(output + 1)};
        destination->insertSource(postFader.get(), 0);
        mProject.document->insertEngineHardwareAudioDestination(
            destination.get(), mProject.document->getEngineHardwareAudioDestinationsCount());
        return track;
    }

    TestProject mProject;
    SmartPtr<VantelDocument> mRoot;
    SmartPtr<solvane::core::DefaultObjectManager> mParent;
    SmartPtr<EngineDocumentObjectManager> mManager;
    SmartPtr<MixDevice> mDevice;
    std::unique_ptr<VantelEngine> mEngine;
    int32 mBlockSizeBefore = 0;
};

/// The mix project: tracks A to D on inputs 0/1 to 6/7 and outputs 0/1 to 6/7, the return on outputs 8/9.
class MixProject : public DeviceProject {
public:
    explicit MixProject(const MixCase& c) {
        mProject.document->VantelDocumentBase::setSoloAsCue(c.soloAsCue);
        mNested = make<TrackGroup>();
        mNested->ChannelBase::setActive(c.nestedGroupActive);
        for (int32 i = 0; i < kTracks; ++i) {
            const auto at = static_cast<size_t>(i);
            SmartPtr<EngineHardwareAudioSource> input = addInput(2 * i);
            mTracks[at] = newTrack(kVolumes[at], c.mute[at], c.solo[at], c.mutedBySolo[at], input.get(), 2 * i);
        }
        mSend = makeSend(kSendAmount, c.sendPreFader);
        auto sendOutput = makeCoreObject<SendAudioSource>("send_audio_source");
        sendOutput->setAudioBusType(&AudioBusType::STEREO);
        storeMember(mSend->getSendOutputRelationship(), sendOutput.get());
        mTracks[0]->getMixer()->MixerModuleBase::insertSend(mSend.get(), 0);
        mReturn = newTrack(kReturnVolume, false, false, false, sendOutput.get(), 2 * kTracks);
        mReturn->TrackBase::insertPrerequisiteTrack(mTracks[0].get(), 0);

        for (int32 i = 0; i < 3; ++i)
            mProject.trackGroup->TrackGroupBase::insertOwnedMainTrack(mTracks[static_cast<size_t>(i)].get(), i);
        mNested->TrackGroupBase::insertOwnedMainTrack(mTracks[3].get(), 0);
        mProject.trackGroup->TrackGroupBase::insertOwnedMainTrack(mNested.get(), 3);
        mProject.trackGroup->TrackGroupBase::insertOwnedEffectTrack(mReturn.get(), 0);
        start();
    }

    SmartPtr<TrackGroup> mNested;
    std::array<SmartPtr<Track>, kTracks> mTracks;
    SmartPtr<Track> mReturn;
    SmartPtr<SendModule> mSend;
};

bool mutedBy(const MixCase& c, int32 i) {
    const auto at = static_cast<size_t>(i);
    const bool soloed = c.solo[at] && !c.soloAsCue;
    return !soloed && (c.mute[at] || c.mutedBySolo[at]);
}

void checkMix(const MixCase& c, bool parallel) {
    std::unique_ptr<base::core::ThreadPool> pool;
    if (parallel) {
        pool = std::make_unique<base::core::ThreadPool>(base::core::String("audio"), 4, 0);
        ComponentNodeWithChildren::setExecutorPool(pool.get());
    }
    {
        MixProject project(c);
        MixDevice& device = *project.mDevice;
        for (int32 i = 0; i < 8; ++i)
            device.block(); // past the strips' 20 ms fades
        const std::string label = std::string(c.name) + (parallel ? " parallel" : " serial");
        for (int32 round = 0; round < 2; ++round) {
            device.block();
            const int64 start = device.mBlockStart - kBlock;
            for (int32 i = 0; i < kTracks; ++i) {
                const bool runs = i < 3 || c.nestedGroupActive;
                const float gain =
                    !runs || mutedBy(c, i) ? 0.0F : static_cast<float>(kVolumes[static_cast<size_t>(i)]);
                for (int32 ch = 0; ch < 2; ++ch) {
                    const auto out = static_cast<size_t>(2 * i + ch);
                    ASSERT_EQ(device.mWritten[out], kBlock) << label << " track " << i << " channel " << ch;
                    for (int32 f = 0; f < kBlock; ++f) {
                        ASSERT_NEAR(device.mOut[out][static_cast<size_t>(f)], inputAt(2 * i + ch, start + f) * gain,
                                    1e-6)
                            << label << " track " << i << " frame " << f << " channel " << ch;
                    }
                }
            }
            // The send follows the first track's own mute only, never a solo; before the fader it skips the volume.
            const float sendGain =
                c.mute[0] ? 0.0F
                          : static_cast<float>(kSendAmount * (c.sendPreFader ? 1.0 : kVolumes[0]) * kReturnVolume);
            for (int32 ch = 0; ch < 2; ++ch) {
                const auto out = static_cast<size_t>(2 * kTracks + ch);
                ASSERT_EQ(device.mWritten[out], kBlock) << label << " return channel " << ch;
                for (int32 f = 0; f < kBlock; ++f) {
                    ASSERT_NEAR(device.mOut[out][static_cast<size_t>(f)], inputAt(ch, start + f) * sendGain, 1e-6)
                        << label << " return frame " << f << " channel " << ch;
                }
            }
        }
    }
    if (parallel)
        ComponentNodeWithChildren::setExecutorPool(nullptr);
}

const MixCase kCases[] = {
    {"plain", {false, false, false, false}, {false, false, false, false}, {false, false, false, false}, false, true,
     false},
    {"plain, send before the fader", {false, false, false, false}, {false, false, false, false},
     {false, false, false, false}, false, true, true},
    {"mute A and C", {true, false, true, false}, {false, false, false, false}, {false, false, false, false}, false,
     true, false},
    {"solo B", {false, false, false, false}, {false, true, false, false}, {true, false, true, true}, false, true, true},
    {"solo B, B muted too", {false, true, false, false}, {false, true, false, false}, {true, false, true, true}, false,
     true, false},
    {"solo B as cue", {false, false, false, false}, {false, true, false, false}, {false, false, false, false}, true,
     true, false},
    {"solo B as cue, B muted", {false, true, false, false}, {false, true, false, false},
     {false, false, false, false}, true, true, true},
    {"solo A and D, A muted", {true, false, false, false}, {true, false, false, true}, {false, true, true, false},
     false, true, true},
    {"nested group off", {false, false, false, false}, {false, false, false, false}, {false, false, false, false},
     false, false, false},
};

TEST(TrackMixOnDevice, EveryOutputBufferMatchesTheHandComputedMix) {
    for (const MixCase& c : kCases)
        checkMix(c, false);
}

TEST(TrackMixOnDevice, ParallelRunGivesTheSameBuffers) {
    for (const MixCase& c : kCases)
        checkMix(c, true);
}

/// Which of tracks A to D and the return sound: every frame of the last block against the hand-computed mix,
/// and exactly zero for those that do not (a track that stopped must not leave its last block behind).
void expectSounding(const MixProject& project, const std::array<bool, kTracks + 1>& sounding, bool preFader,
                    const std::string& label) {
    const MixDevice& device = *project.mDevice;
    const int64 start = device.mBlockStart - kBlock;
    for (int32 i = 0; i <= kTracks; ++i) {
        const bool sounds = sounding[static_cast<size_t>(i)];
        const double gain = i == kTracks ? kSendAmount * (preFader ? 1.0 : kVolumes[0]) * kReturnVolume
                                         : kVolumes[static_cast<size_t>(i)];
        // The return takes track A's send of inputs 0/1.
        const int32 input = i == kTracks ? 0 : 2 * i;
        for (int32 ch = 0; ch < 2; ++ch) {
            const auto out = static_cast<size_t>(2 * i + ch);
            ASSERT_EQ(device.mWritten[out], kBlock) << label << " output " << out;
            for (int32 f = 0; f < kBlock; ++f) {
                const float heard = device.mOut[out][static_cast<size_t>(f)];
                if (sounds)
                    ASSERT_NEAR(heard, inputAt(input + ch, start + f) * static_cast<float>(gain), 1e-6)
                        << label << " output " << out << " frame " << f;
                else
                    ASSERT_EQ(heard, 0.0F) << label << " output " << out << " frame " << f;
            }
        }
    }
}

struct StopCase {
    const char* name;
    /// Stops a track (model thread, in an open action).
    std::function<void(MixProject&)> stop;
    /// What sounds once it stopped: A to D, then the return.
    std::array<bool, kTracks + 1> stopped;
    /// Makes it run again (null: it cannot).
    std::function<void(MixProject&)> restart = {};
};

TEST(TrackMixOnDevice, ATrackThatStopsRunningIsSilentInEveryDestinationAndSoundsAgainWhenItRuns) {
    const std::vector<StopCase> cases = {
        {"A made inactive", [](MixProject& p) { p.mTracks[0]->setActive(false); }, {false, true, true, true, false},
         [](MixProject& p) { p.mTracks[0]->setActive(true); }},
        {"the nested group made inactive", [](MixProject& p) { p.mNested->setActive(false); },
         {true, true, true, false, true}, [](MixProject& p) { p.mNested->setActive(true); }},
        {"the return deleted while A's send still targets it",
         [](MixProject& p) {
             storeMember(p.mSend->getChannelToSendToRelationship(), p.mReturn.get());
             p.mProject.trackGroup->removeOwnedEffectTrack(p.mReturn.get(), 0, true);
             p.mReturn = nullptr;
         },
         {true, true, true, true, false}},
        {"B taken out of its group, put back a batch later",
         [](MixProject& p) { p.mProject.trackGroup->removeOwnedMainTrack(p.mTracks[1].get(), 1, false); },
         {true, false, true, true, true},
         [](MixProject& p) { p.mProject.trackGroup->insertOwnedMainTrack(p.mTracks[1].get(), 1); }},
    };
    for (const StopCase& c : cases) {
        for (const bool preFader : {false, true}) {
            const std::string label = std::string(c.name) + (preFader ? ", send before the fader" : "");
            const MixCase mix{"plain", {false, false, false, false}, {false, false, false, false},
                              {false, false, false, false}, false, true, preFader};
            MixProject project(mix);
            MixDevice& device = *project.mDevice;
            for (int32 i = 0; i < 8; ++i)
                device.block(); // past the strips' fades
            expectSounding(project, {true, true, true, true, true}, preFader, label + ", before");
            c.stop(project);
            project.apply();
            // From the block the change arrives in, and in every block after it.
            for (int32 i = 0; i < 3; ++i) {
                device.block();
                expectSounding(project, c.stopped, preFader, label + ", stopped, block " + std::to_string(i));
            }
            if (!c.restart)
                continue;
            c.restart(project);
            project.apply();
            for (int32 i = 0; i < 8; ++i)
                device.block();
            expectSounding(project, {true, true, true, true, true}, preFader, label + ", running again");
        }
    }
}

TEST(TrackMixOnDevice, WhenTheSendingTrackFallsSilentTheReturnFallsSilentToo) {
    for (const bool preFader : {false, true}) {
        const MixCase c{"plain", {false, false, false, false}, {false, false, false, false},
                        {false, false, false, false}, false, true, preFader};
        MixProject project(c);
        MixDevice& device = *project.mDevice;
        for (int32 i = 0; i < 8; ++i)
            device.block();
        ASSERT_GT(std::abs(device.mOut[2 * kTracks][100]), 0.001F);
        device.mSilent = true;
        for (int32 i = 0; i < 8; ++i)
            device.block();
        for (int32 ch = 0; ch < 2; ++ch) {
            for (int32 f = 0; f < kBlock; ++f) {
                ASSERT_EQ(device.mOut[0][static_cast<size_t>(f)], 0.0F) << "track A frame " << f;
                ASSERT_EQ(device.mOut[static_cast<size_t>(2 * kTracks + ch)][static_cast<size_t>(f)], 0.0F)
                    << (preFader ? "pre" : "post") << "-fader return frame " << f << " channel " << ch;
            }
        }
        // And it follows the send again once the track carries signal.
        device.mSilent = false;
        for (int32 i = 0; i < 8; ++i)
            device.block();
        const int64 start = device.mBlockStart - kBlock;
        const double tap = preFader ? 1.0 : kVolumes[0];
        for (int32 f = 0; f < kBlock; f += 7) {
            ASSERT_NEAR(device.mOut[2 * kTracks][static_cast<size_t>(f)],
                        inputAt(0, start + f) * static_cast<float>(kSendAmount * tap * kReturnVolume), 1e-6)
                << (preFader ? "pre" : "post") << "-fader return again, frame " << f;
        }
    }
}

/// `count` tracks that each take device inputs 0/1 through their summation points, at volumes of their own; the
/// master track sums their post-fader outputs, waits for them as the application has it wait, and plays on outputs
/// 0/1. The tracks join before the engine starts (an opened project) or, from `liveFrom` on, once it runs.
class WideProject : public DeviceProject {
public:
    WideProject(int32 count, int32 liveFrom) {
        mInput = addInput(0);
        mMaster = make<Track>();
        mMaster->ChannelBase::setActive(true);
        storeMember(mMaster->getMixerRelationship(), makeStrip(1.0, 0.0, false).get());
        mSum = makeCoreObject<TrackAudioDestination>("track_audio_destination");
        mSum->setAudioBusType(&AudioBusType::STEREO);
        storeMember(mMaster->getInputSummationPointRelationship(), mSum.get());
        auto postFader = makeCoreObject<TrackPostFaderAudioSource>("track_post_fader_audio_source");
        postFader->setAudioBusType(&AudioBusType::STEREO);
        storeMember(mMaster->getPostFaderSourceRelationship(), postFader.get());
        auto destination = makeCoreObject<EngineHardwareAudioDestination>("engine_hardware_audio_destination");
        destination->setAudioBusType(&AudioBusType::STEREO);
        destination->getChannelRouting() = {0, 1};
        destination->insertSource(postFader.get(), 0);
        mProject.document->insertEngineHardwareAudioDestination(destination.get(), 0);
        storeMember(mProject.trackGroup->getMasterTrackRelationship(), mMaster.get());
        addTracks(0, std::min(count, liveFrom));
        start();
        addTracks(std::min(count, liveFrom), count);
        apply();
    }

    /// Track `i`'s volume: small enough that the sum of thousands stays in range, and different per track.
    static double volumeOf(int32 i) { return 1.0 / 4096.0 * (1.0 + static_cast<double>(i % 7) / 7.0); }

    double volumeSum() const {
        double sum = 0.0;
        for (int32 i = 0; i < static_cast<int32>(mTracks.size()); ++i)
            sum += volumeOf(i);
        return sum;
    }

    /// Every frame of the last device block against the input times the sum of the volumes.
    void expectTheSumOfEveryTrack(const std::string& label) const {
        const float gain = static_cast<float>(volumeSum());
        const int64 start = mDevice->mBlockStart - kBlock;
        for (int32 ch = 0; ch < 2; ++ch) {
            ASSERT_EQ(mDevice->mWritten[static_cast<size_t>(ch)], kBlock) << label << " channel " << ch;
            for (int32 f = 0; f < kBlock; ++f) {
                ASSERT_NEAR(mDevice->mOut[static_cast<size_t>(ch)][static_cast<size_t>(f)],
                            inputAt(ch, start + f) * gain, 1e-6)
                    << label << " frame " << f << " channel " << ch;
            }
        }
    }

    std::vector<SmartPtr<Track>> mTracks;

private:
    void addTracks(int32 from, int32 to) {
        for (int32 i = from; i < to; ++i) {
            auto track = make<Track>();
            track->ChannelBase::setActive(true);
            storeMember(track->getMixerRelationship(), makeStrip(volumeOf(i), 0.0, false).get());
            auto summation = makeCoreObject<TrackAudioDestination>("track_audio_destination");
            summation->setAudioBusType(&AudioBusType::STEREO);
            summation->insertSource(mInput.get(), 0);
            storeMember(track->getInputSummationPointRelationship(), summation.get());
            auto postFader = makeCoreObject<TrackPostFaderAudioSource>("track_post_fader_audio_source");
            postFader->setAudioBusType(&AudioBusType::STEREO);
            storeMember(track->getPostFaderSourceRelationship(), postFader.get());
            // The engine's own insertions: they publish the nodes once the engine runs.
            mProject.trackGroup->insertOwnedMainTrack(track.get(), i);
            mSum->insertSource(postFader.get(), i);
            mMaster->insertPrerequisiteTrack(track.get(), i);
            mTracks.push_back(track);
        }
    }

    SmartPtr<EngineHardwareAudioSource> mInput;
    SmartPtr<Track> mMaster;
    SmartPtr<TrackAudioDestination> mSum;
};

/// Runs `project` past the strips' fades and checks two blocks of the master's output.
void checkWideMix(WideProject& project, const std::string& label) {
    for (int32 i = 0; i < 8; ++i)
        project.mDevice->block();
    for (int32 round = 0; round < 2; ++round) {
        project.mDevice->block();
        project.expectTheSumOfEveryTrack(label);
    }
    auto* document = static_cast<VantelDocumentNode*>(project.mProject.document->getNode());
    EXPECT_EQ(document->droppedOrderedCount(), 0u) << label;
}

TEST(TrackMixOnDevice, TheMasterTrackHearsEveryOneOfHundredsOfTracks) {
    // Past a destination's 64 reserved sources and a track's first prerequisites, opened with the project and
    // added while it runs (the source list and the ordered array then grow through the batches).
    constexpr int32 kWide = 256;
    for (const bool parallel : {false, true}) {
        std::unique_ptr<base::core::ThreadPool> pool;
        if (parallel) {
            pool = std::make_unique<base::core::ThreadPool>(base::core::String("audio"), 4, 0);
            ComponentNodeWithChildren::setExecutorPool(pool.get());
        }
        for (const int32 liveFrom : {kWide, 40}) {
            WideProject project(kWide, liveFrom);
            checkWideMix(project, std::string(parallel ? "parallel" : "serial") + ", live from " +
                                      std::to_string(liveFrom));
        }
        if (parallel)
            ComponentNodeWithChildren::setExecutorPool(nullptr);
    }
}

TEST(TrackMixOnDevice, TheGroupsMasterTrackIsTheOneItListsNow) {
    // The document runs the master's sequencers ahead of the tracks through the group's master track.
    WideProject project(2, 2);
    auto* group = static_cast<TrackGroupNode*>(project.mProject.trackGroup->getNode());
    EngineObjectNode* master = group->masterTrackNode();
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(group->masterTrack(), static_cast<TrackNode*>(master));
    // Taken out of the group, the master is no longer its master track; listed again, it is.
    ASSERT_TRUE(group->forgetChild(master));
    EXPECT_EQ(group->masterTrackNode(), nullptr);
    EXPECT_EQ(group->masterTrack(), nullptr);
    group->addChild(TrackGroupNode::kMasterTrack, master, 0);
    EXPECT_EQ(group->masterTrack(), static_cast<TrackNode*>(master));
    checkWideMix(project, "master listed again");
}

TEST(TrackMixOnDevice, AProjectOfTwoThousandTracksOpensAndRendersWhole) {
    // More tracks than the document's ordered array reserves, opened with the project or most of them added while
    // it runs: none is left out of the run.
    for (const int32 liveFrom : {2048, 1000}) {
        WideProject project(2048, liveFrom);
        checkWideMix(project, "serial, live from " + std::to_string(liveFrom));
    }
}

/// One track at volume 0.5 on device inputs 2/3 and outputs 0/1, the engine started.
SmartPtr<Track> startOneTrack(DeviceProject& project) {
    SmartPtr<EngineHardwareAudioSource> input = project.addInput(2);
    SmartPtr<Track> track = project.newTrack(0.5, false, false, false, input.get(), 0);
    project.mProject.trackGroup->TrackGroupBase::insertOwnedMainTrack(track.get(), 0);
    project.start();
    return track;
}

TEST(TrackMixOnDevice, TheDeviceHearsOfEveryInternalBlockBeforeTheProjectWritesItsOutputs) {
    DeviceProject project;
    SmartPtr<Track> track = startOneTrack(project);
    MixDevice& device = *project.mDevice;
    for (int32 i = 0; i < 3; ++i) {
        device.block();
        EXPECT_GE(device.mStartsBeforeOutput, 1) << i;
        EXPECT_EQ(device.mStartedFrames, kBlock) << i << ": the internal blocks cover the device block";
    }
}

TEST(TrackMixOnDevice, AMutedTrackFadesOutOnTheSmoothCurveFrameByFrame) {
    DeviceProject project;
    SmartPtr<Track> track = startOneTrack(project);
    MixDevice& device = *project.mDevice;
    for (int32 i = 0; i < 4; ++i)
        device.block();

    static_cast<BooleanValueAtom*>(track->getMixer()->getMute())->setValue(true);
    project.apply();
    // A full fade takes 20 ms: the gain g falls by 49.999996 / rate a frame, and the signal is scaled by
    // 3g² - 2g³, from the first frame of the block that applies the mute until it rests at zero.
    const float step = 49.999996F / 48000.0F;
    float g = 1.0F;
    for (int32 i = 0; i < 5; ++i) {
        device.block();
        const int64 start = device.mBlockStart - kBlock;
        for (int32 f = 0; f < kBlock; ++f) {
            g = std::clamp(g - step, 0.0F, 1.0F);
            const float curve = (2.0F * g - g * g) * g + g * g * (1.0F - g);
            for (int32 ch = 0; ch < 2; ++ch)
                ASSERT_NEAR(device.mOut[static_cast<size_t>(ch)][static_cast<size_t>(f)],
                            inputAt(2 + ch, start + f) * 0.5F * curve, 1e-6)
                    << "block " << i << " frame " << f << " channel " << ch;
        }
    }
    EXPECT_EQ(g, 0.0F) << "the fade ended within the blocks checked";
}

TEST(TrackMixOnDevice, ATrackHearsItsSelectedInputExactlyWhileItMonitors) {
    struct MonitorCase {
        const char* name;
        bool arm;
        bool autoMonitor;
        bool monitor;
        bool heard;
    };
    const MonitorCase cases[] = {
        {"armed, auto-monitoring", true, true, false, true},
        {"not armed, auto-monitoring", false, true, true, false},
        {"monitor switch on", false, false, true, true},
        {"monitor switch off, armed", true, false, false, false},
    };
    for (const MonitorCase& c : cases) {
        ApplicationMemory memory;
        DeviceProject project;
        SmartPtr<EngineHardwareAudioSource> input = project.addInput(2);
        SmartPtr<Track> track = project.newTrack(0.5, false, false, false, nullptr, 0);
        // The source meter meters the selected input while the track is armed, whether it monitors or not.
        SmartPtr<VuMeterAtom> meter = makeAnalysisAtom<VuMeterAtom>("vu_meter_atom", memory.slot(0, 0, 24));
        storeMember(track->getSourceVuMeterRelationship(), meter.get());
        auto selector = makeCoreObject<SourceSelector>("source_selector");
        selector->setEngineSource(input.get());
        storeMember(track->getTrackSourceRelationship(), selector.get());
        track->TrackBase::setArm(c.arm);
        track->TrackBase::setAutoMonitor(c.autoMonitor);
        track->TrackBase::setMonitor(c.monitor);
        project.mProject.trackGroup->TrackGroupBase::insertOwnedMainTrack(track.get(), 0);
        project.start();
        MixDevice& device = *project.mDevice;
        for (int32 i = 0; i < 8; ++i)
            device.block();
        device.block();
        auto* node = static_cast<TrackNode*>(track->getNode());
        ASSERT_NE(node, nullptr) << c.name;
        EXPECT_TRUE(node->hasAudioInput()) << c.name;
        EXPECT_EQ(node->monitoring(), c.heard) << c.name;
        const float peak = memory.field<float>(0, 0, 0);
        if (c.arm)
            EXPECT_NEAR(peak, 0.03F * 1.25F, 0.002F) << c.name << ": the source meter's left peak";
        else
            EXPECT_EQ(peak, 0.0F) << c.name << ": an unarmed track's source meter rests";
        const int64 start = device.mBlockStart - kBlock;
        for (int32 ch = 0; ch < 2; ++ch) {
            for (int32 f = 0; f < kBlock; ++f) {
                const float expected = c.heard ? inputAt(2 + ch, start + f) * 0.5F : 0.0F;
                ASSERT_NEAR(device.mOut[static_cast<size_t>(ch)][static_cast<size_t>(f)], expected, 1e-6)
                    << c.name << " frame " << f << " channel " << ch;
            }
        }

        // Switching the selection away from the input ends the monitoring of it at once.
        selector->setEngineSource(nullptr);
        project.apply();
        device.block();
        device.block();
        EXPECT_FALSE(node->hasAudioInput()) << c.name;
        for (int32 f = 0; f < kBlock; f += 17)
            ASSERT_NEAR(device.mOut[0][static_cast<size_t>(f)], 0.0F, 1e-6) << c.name << " after deselecting";
    }
}

// ---- Settled tracks

/// Tracks A (inputs 0/1) and B (inputs 2/3, with a post-fader send to the return R) take device inputs through
/// their summation points; E's summation point takes nothing until a route is added. The strips of A, B and R have
/// a meter in slot 32 * track index; the tracks play on outputs 0/1, 2/3, 4/5 (R) and 6/7 (E).
class SettleProject : public DeviceProject {
public:
    explicit SettleProject(ApplicationMemory& memory) {
        mInputA = addInput(0);
        SmartPtr<EngineHardwareAudioSource> inputB = addInput(2);
        mA = newTrack(0.7, false, false, false, mInputA.get(), 0);
        mB = newTrack(0.5, false, false, false, inputB.get(), 2);
        SmartPtr<SendModule> send = makeSend(0.5, false);
        auto sendOutput = makeCoreObject<SendAudioSource>("send_audio_source");
        sendOutput->setAudioBusType(&AudioBusType::STEREO);
        storeMember(send->getSendOutputRelationship(), sendOutput.get());
        mB->getMixer()->MixerModuleBase::insertSend(send.get(), 0);
        mR = newTrack(0.8, false, false, false, sendOutput.get(), 4);
        mR->TrackBase::insertPrerequisiteTrack(mB.get(), 0);
        mE = newTrack(0.6, false, false, false, nullptr, 6);
        mESum = makeCoreObject<TrackAudioDestination>("track_audio_destination");
        mESum->setAudioBusType(&AudioBusType::STEREO);
        storeMember(mE->getInputSummationPointRelationship(), mESum.get());
        for (int32 i = 0; i < 3; ++i) {
            mMeters[static_cast<size_t>(i)] =
                makeAnalysisAtom<VuMeterAtom>("vu_meter_atom", memory.slot(0, kMeterSlot * i, 24));
            mMeters[static_cast<size_t>(i)]->setChannelCount(&ChannelCount::STEREO);
            storeMember(track(i)->getMixer()->getVuMeterRelationship(), mMeters[static_cast<size_t>(i)].get());
        }
        for (int32 i = 0; i < 4; ++i)
            mProject.trackGroup->TrackGroupBase::insertOwnedMainTrack(track(i).get(), i);
        // The master sums the four on outputs 8/9, after them.
        mMaster = newTrack(0.9, false, false, false, nullptr, 8);
        auto sum = makeCoreObject<TrackAudioDestination>("track_audio_destination");
        sum->setAudioBusType(&AudioBusType::STEREO);
        for (int32 i = 0; i < 4; ++i) {
            sum->insertSource(track(i)->getPostFaderSource(), i);
            mMaster->TrackBase::insertPrerequisiteTrack(track(i).get(), i);
        }
        storeMember(mMaster->getInputSummationPointRelationship(), sum.get());
        storeMember(mProject.trackGroup->getMasterTrackRelationship(), mMaster.get());
        start();
    }

    static constexpr base::core::uint32 kMeterSlot = 32;
    /// A, B, R, E, the master by index.
    const SmartPtr<Track>& track(int32 i) const {
        const std::array<const SmartPtr<Track>*, 5> all{&mA, &mB, &mR, &mE, &mMaster};
        return *all[static_cast<size_t>(i)];
    }
    TrackNode* node(int32 i) const { return static_cast<TrackNode*>(track(i)->getNode()); }

    SmartPtr<EngineHardwareAudioSource> mInputA;
    SmartPtr<Track> mA, mB, mR, mE, mMaster;
    SmartPtr<TrackAudioDestination> mESum;
    std::array<SmartPtr<VuMeterAtom>, 3> mMeters;
};

/// What a block left: every output frame, every meter record's bits and each strip's mute state events (count, then
/// time and value of the first two).
struct SettleBlock {
    std::array<std::array<float, kBlock>, 10> out{};
    std::array<std::array<base::core::uint32, 6>, 3> meters{};
    std::array<std::array<int64, 5>, 5> muteState{};
    /// The blocks each track skipped so far.
    std::array<base::core::uint64, 5> skipped{};
};

/// A change the application makes before block `block` (in the same action as any other of that block).
struct SettleStep {
    int32 block;
    const char* what;
    void (*apply)(SettleProject&);
};

/// Long enough for the meters' levels to decay to nothing after the sound stops.
constexpr int32 kDecayBlocks = 3200;
constexpr int32 kSecondRest = 60 + kDecayBlocks;

const SettleStep kSettleSteps[] = {
    // The master's own changes reach it while everything rests.
    {20, "the master's volume changes while everything rests", [](SettleProject& p) {
         static_cast<DecimalValueAtom*>(p.mMaster->getMixer()->getVolume())->setValue(0.5); }},
    {24, "the master muted while it rests", [](SettleProject& p) {
         static_cast<BooleanValueAtom*>(p.mMaster->getMixer()->getMute())->setValue(true); }},
    {kSecondRest - 30, "the master unmuted while it rests", [](SettleProject& p) {
         static_cast<BooleanValueAtom*>(p.mMaster->getMixer()->getMute())->setValue(false); }},
    // The mute's fade runs out while the track is silent.
    {40, "A muted while it rests", [](SettleProject& p) {
         static_cast<BooleanValueAtom*>(p.mA->getMixer()->getMute())->setValue(true); }},
    {46, "signal arrives", [](SettleProject& p) { p.mDevice->mSilent = false; }},
    // Woken by both at once, B fades out as it would had it run every block.
    {46, "B muted as the signal arrives", [](SettleProject& p) {
         static_cast<BooleanValueAtom*>(p.mB->getMixer()->getMute())->setValue(true); }},
    {50, "A and B unmuted while they sound", [](SettleProject& p) {
         static_cast<BooleanValueAtom*>(p.mA->getMixer()->getMute())->setValue(false);
         static_cast<BooleanValueAtom*>(p.mB->getMixer()->getMute())->setValue(false); }},
    {56, "signal stops", [](SettleProject& p) { p.mDevice->mSilent = true; }},
    {kSecondRest, "A's volume, E's pan and B's solo mute change while they rest", [](SettleProject& p) {
         static_cast<DecimalValueAtom*>(p.mA->getMixer()->getVolume())->setValue(0.25);
         static_cast<DecimalValueAtom*>(p.mE->getMixer()->getPan())->setValue(-0.5);
         p.mB->getMixer()->setMutedBySoloInPlace(true); }},
    {kSecondRest + 2, "a route brings input 0 into E", [](SettleProject& p) { p.mESum->insertSource(p.mInputA.get(), 0); }},
    {kSecondRest + 6, "signal arrives again", [](SettleProject& p) { p.mDevice->mSilent = false; }},
    {kSecondRest + 10, "B's solo mute lifted", [](SettleProject& p) {
         p.mB->getMixer()->setMutedBySoloInPlace(false); }},
    // E has no meter to keep it running: it falls silent in the middle of its fade.
    {kSecondRest + 12, "E muted as the signal stops", [](SettleProject& p) {
         static_cast<BooleanValueAtom*>(p.mE->getMixer()->getMute())->setValue(true);
         p.mDevice->mSilent = true; }},
    {kSecondRest + 14, "signal arrives while E's fade would still run", [](SettleProject& p) {
         p.mDevice->mSilent = false; }},
};
constexpr int32 kSettleBlocks = kSecondRest + 20;

/// Every block of the scripted project, with settled tracks skipping their blocks or with every block run.
std::vector<SettleBlock> renderSettleScript(bool settling, bool parallel) {
    TrackNode::setSettlingEnabled(settling);
    std::unique_ptr<base::core::ThreadPool> pool;
    if (parallel) {
        pool = std::make_unique<base::core::ThreadPool>(base::core::String("audio"), 4, 0);
        ComponentNodeWithChildren::setExecutorPool(pool.get());
    }
    std::vector<SettleBlock> blocks;
    {
        ApplicationMemory memory;
        SettleProject project(memory);
        project.mDevice->mSilent = true;
        project.mDevice->mSilenceIsConstant = true;
        for (int32 b = 0; b < kSettleBlocks; ++b) {
            bool changed = false;
            for (const SettleStep& step : kSettleSteps) {
                if (step.block == b) {
                    step.apply(project);
                    changed = true;
                }
            }
            if (changed)
                project.apply();
            project.mDevice->block();
            SettleBlock& block = blocks.emplace_back();
            for (size_t ch = 0; ch < block.out.size(); ++ch)
                block.out[ch] = project.mDevice->mOut[ch];
            for (int32 i = 0; i < 5; ++i) {
                for (int32 f = 0; f < 6 && i < 3; ++f) {
                    block.meters[static_cast<size_t>(i)][static_cast<size_t>(f)] = memory.field<base::core::uint32>(
                        0, SettleProject::kMeterSlot * static_cast<base::core::uint32>(i), 4 * static_cast<base::core::uint32>(f));
                }
                block.skipped[static_cast<size_t>(i)] = project.node(i)->skippedBlocks();
                const engine::EventBufferBase* muted =
                    static_cast<engine::EventOutport*>(project.node(i)->mixerNode()->getOutport(2))->chainEndEventBuffer();
                std::array<int64, 5>& state = block.muteState[static_cast<size_t>(i)];
                state[0] = muted->count();
                for (base::core::uint32 e = 0; e < std::min(muted->count(), 2u); ++e) {
                    engine::BoolEvent event;
                    std::memcpy(&event, muted->slot(e), sizeof(event));
                    state[1 + 2 * e] = muted->timeAt(e);
                    state[2 + 2 * e] = event.mValue;
                }
            }
        }
    }
    if (parallel)
        ComponentNodeWithChildren::setExecutorPool(nullptr);
    TrackNode::setSettlingEnabled(true);
    return blocks;
}

TEST(TrackSettling, SettledTracksSkipTheirBlocksAndEveryChangeIsHeardInTheBlockItArrives) {
    const std::vector<SettleBlock> everyBlock = renderSettleScript(false, false);
    for (const bool parallel : {false, true}) {
        const std::vector<SettleBlock> settling = renderSettleScript(true, parallel);
        const char* mode = parallel ? "parallel" : "serial";
        // The skipping is exercised: every track, the master too, skips the ten blocks before each cause.
        for (const int32 rest : {39, kSecondRest - 1}) {
            for (size_t i = 0; i < 5; ++i)
                ASSERT_EQ(settling[static_cast<size_t>(rest)].skipped[i] - settling[static_cast<size_t>(rest - 10)].skipped[i], 10u)
                    << mode << ": track " << i << " before block " << rest + 1;
        }
        for (int32 b = 0; b < kSettleBlocks; ++b) {
            const SettleBlock& expected = everyBlock[static_cast<size_t>(b)];
            const SettleBlock& got = settling[static_cast<size_t>(b)];
            std::string label = std::string(mode) + " block " + std::to_string(b);
            for (const SettleStep& step : kSettleSteps) {
                if (step.block <= b)
                    label += std::string(", after: ") + step.what;
            }
            for (size_t ch = 0; ch < expected.out.size(); ++ch) {
                for (size_t f = 0; f < kBlock; ++f)
                    ASSERT_EQ(got.out[ch][f], expected.out[ch][f]) << label << ", output " << ch << " frame " << f;
            }
            for (size_t i = 0; i < expected.muteState.size(); ++i) {
                for (size_t f = 0; f < 6 && i < expected.meters.size(); ++f)
                    ASSERT_EQ(got.meters[i][f], expected.meters[i][f]) << label << ", meter " << i << " field " << f;
                for (size_t f = 0; f < 5; ++f)
                    ASSERT_EQ(got.muteState[i][f], expected.muteState[i][f]) << label << ", mute state " << i << " " << f;
            }
        }
    }
    // The causes sound in their block: the signal at once on B (fading out) but not on the muted A; both fade in
    // once unmuted, and R with B's send; the second signal on E through its new route, not on B while another's solo mutes it; the third on E
    // in the rest of its fade.
    EXPECT_NE(everyBlock[46].out[2][10], 0.0F);
    EXPECT_EQ(everyBlock[46].out[0][10], 0.0F);
    EXPECT_NE(everyBlock[50].out[0][200], 0.0F);
    EXPECT_NE(everyBlock[51].out[4][10], 0.0F);
    EXPECT_NE(everyBlock[kSecondRest + 6].out[6][10], 0.0F);
    EXPECT_EQ(everyBlock[kSecondRest + 6].out[2][10], 0.0F);
    EXPECT_NE(everyBlock[kSecondRest + 10].out[2][200], 0.0F);
    EXPECT_NE(everyBlock[kSecondRest + 14].out[6][10], 0.0F);
    // The muted master passes nothing of the first signal, the unmuted one the second in its first block.
    EXPECT_EQ(everyBlock[46].out[8][10], 0.0F);
    EXPECT_NE(everyBlock[kSecondRest + 6].out[8][10], 0.0F);
}

/// A track on inputs 0/1 playing on outputs 0/1 whose strip has no mute atom: nothing can be watched for the
/// mute's expression, so the strip keeps its mute in the step list while the track settles. Silent until `wake`,
/// where another's solo mutes it as the signal arrives. Answers outputs 0/1 of every block from `wake` on.
std::vector<std::array<float, 2 * kBlock>> renderWakeIntoASoloMute(bool settling, int32 wake,
                                                                   base::core::uint64* skippedBeforeWake,
                                                                   bool* quietLeftOut) {
    TrackNode::setSettlingEnabled(settling);
    std::vector<std::array<float, 2 * kBlock>> blocks;
    {
        DeviceProject project;
        SmartPtr<EngineHardwareAudioSource> input = project.addInput(0);
        SmartPtr<Track> track = project.newTrack(0.5, false, false, false, input.get(), 0);
        storeMember(track->getMixer()->getMuteRelationship(), nullptr);
        project.mProject.trackGroup->TrackGroupBase::insertOwnedMainTrack(track.get(), 0);
        project.mDevice->mSilent = true;
        project.mDevice->mSilenceIsConstant = true;
        project.start();
        auto* node = static_cast<TrackNode*>(track->getNode());
        for (int32 b = 0; b < wake + 6; ++b) {
            if (b == wake) {
                *skippedBeforeWake = node->skippedBlocks();
                *quietLeftOut = node->mixerNode()->quietStepsLeftOut();
                track->getMixer()->setMutedBySoloInPlace(true);
                project.apply();
                project.mDevice->mSilent = false;
            }
            project.mDevice->block();
            if (b < wake)
                continue;
            std::array<float, 2 * kBlock>& out = blocks.emplace_back();
            for (size_t ch = 0; ch < 2; ++ch)
                std::copy(project.mDevice->mOut[ch].begin(), project.mDevice->mOut[ch].begin() + kBlock,
                          out.begin() + static_cast<std::ptrdiff_t>(ch * kBlock));
        }
    }
    TrackNode::setSettlingEnabled(true);
    return blocks;
}

TEST(TrackSettling, AStripWhoseMuteRunsFadesOnWakingAsIfItHadRunEveryBlock) {
    constexpr int32 kWake = 40;
    base::core::uint64 skipped = 0;
    bool leftOut = true;
    const auto everyBlock = renderWakeIntoASoloMute(false, kWake, &skipped, &leftOut);
    const auto settling = renderWakeIntoASoloMute(true, kWake, &skipped, &leftOut);
    ASSERT_GT(skipped, 20u) << "the track rested before it woke";
    ASSERT_FALSE(leftOut) << "the strip's mute stays in its step list";
    // The fade starts in the wake block: a mute that took the skipped blocks as missed would jump to silence.
    EXPECT_GT(std::abs(everyBlock[0][10]), 0.0F);
    for (size_t b = 0; b < everyBlock.size(); ++b) {
        for (size_t i = 0; i < everyBlock[b].size(); ++i)
            ASSERT_EQ(settling[b][i], everyBlock[b][i]) << "block " << b << " after the wake, sample " << i;
    }
}

TEST(TrackSettling, ASettledTrackWakesInTheBlockSomethingReachesItsInputOrNoteDestinations) {
    // What arrives comes from a port no batch announces: only the watch on the track's wiring can wake it. The
    // controller destination's notes pass no gate here, so that track shows the wake by running alone.
    enum class Way { kInput, kNotes, kControllerNotes };
    struct Case {
        const char* name;
        Way way;
    };
    const Case cases[] = {{"signal at input 0", Way::kInput},
                          {"notes at the note destination", Way::kNotes},
                          {"notes at the controller note destination", Way::kControllerNotes}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No object of the project owns the source (another track's output, say, which outlives this one): the test
        // owns its node, which the destination's node takes when it is built, and outlives the project with it.
        auto source = make<SelectableNoteSource>();
        std::unique_ptr<EngineObjectNode> sourceNode(source->getOrCreateNode());
        DeviceProject project;
        SmartPtr<Track> track = project.newTrack(0.5, false, false, false, nullptr, 0);
        auto destination = make<TrackNoteDestination>();
        destination->insertSource(source.get(), 0);
        if (c.way != Way::kInput) {
            storeMember(c.way == Way::kControllerNotes ? track->getControllerNoteDestinationRelationship()
                                                       : track->getNoteDestinationRelationship(),
                        destination.get());
        }
        project.mProject.trackGroup->TrackGroupBase::insertOwnedMainTrack(track.get(), 0);
        project.mDevice->mSilent = true;
        project.mDevice->mSilenceIsConstant = true;
        project.start();
        auto* node = static_cast<TrackNode*>(track->getNode());
        engine::EventOutport stream(engine::kNoteEventCode, 32);
        engine::AudioOutport input(2, kBlock);
        input.buffer()->clear();
        if (c.way == Way::kInput) {
            node->connectInput(0, &input);
        } else {
            ASSERT_EQ(source->getNode(), sourceNode.get());
            static_cast<SelectableNoteSourceNode*>(sourceNode.get())->setPulledOutport(&stream);
        }
        for (int32 b = 0; b < 20; ++b)
            project.mDevice->block();
        const base::core::uint64 skipped = node->skippedBlocks();
        for (int32 b = 0; b < 10; ++b)
            project.mDevice->block();
        ASSERT_EQ(node->skippedBlocks() - skipped, 10u) << "the track rests before anything comes";
        if (c.way == Way::kInput)
            input.buffer()->fillConstantPair(0.25F, 0.25F);
        else
            stream.pushEvent(engine::NoteEvent(5 * 256, 0, 60, engine::NOTE_ON, 1.0F, 0));
        project.mDevice->block();
        EXPECT_EQ(node->skippedBlocks() - skipped, 10u) << "the block it came in ran";
        if (c.way == Way::kInput) {
            EXPECT_TRUE(node->signalPresent()) << "the signal reached the track";
        } else if (c.way == Way::kNotes) {
            EXPECT_TRUE(node->notesPresent()) << "the notes reached the chain";
        }
        stream.clear();
        node->connectInput(0, nullptr);
    }
}

} // namespace
} // namespace vnl::core::test
