// A project's mix as the test device hears it: four tracks (three in the main group, one in a nested group) take
// hardware inputs through their input summation points, a return track takes the first track's send through its
// summation point, and every track's post-fader output feeds a hardware output pair of its own. For a table of
// mute, solo, solo-as-cue, send-tap and inactive-group cases, every frame the device is handed is compared with the
// mix computed by hand from the inputs of the same block, serially and on the parallel executor. The device runs
// every block under the allocation trap.

#include "engine/slave/test/MixerTestSupport.h"

#include "base/core/ThreadPool.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/test/FakeIoDevice.h"
#include "engine/slave/model/EngineDocumentObjectManager.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/mixer/SendModuleNode.h"
#include "engine/slave/model/routing/EngineHardwareAudioDestination.h"
#include "engine/slave/model/routing/EngineHardwareAudioSource.h"
#include "engine/slave/model/routing/SendAudioSource.h"
#include "engine/slave/model/routing/TrackAudioDestination.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "schema/vantel_core/TrackPostFaderAudioSourceBase.h"
#include "solvane/lib/core/DefaultObjectManager.h"

#include <gtest/gtest.h>

#include <array>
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
        buffer.setConstant(false);
        float* samples = buffer.samples();
        for (int32 f = 0; f < frames; ++f) {
            for (int32 c = 0; c < channelCount; ++c)
                samples[f * buffer.channels() + c] = inputAt(channelMap[c], mBlockStart + offset + f);
        }
    }

    void writeOutputs(const engine::AudioBuffer& buffer, const int32* channelMap, int32 channelCount, int32 frames,
                      int32 offset) override {
        for (int32 c = 0; c < channelCount; ++c) {
            const int32 channel = channelMap[c];
            if (channel < 0 || channel >= kOutputs || offset < 0 || offset + frames > kBlock)
                continue;
            for (int32 f = 0; f < frames; ++f)
                mOut[static_cast<size_t>(channel)][static_cast<size_t>(offset + f)] = buffer.sample(f, c);
            mWritten[static_cast<size_t>(channel)] += frames;
        }
    }

    /// One device block; what earlier blocks wrote is forgotten first.
    void block() {
        for (auto& channel : mOut)
            channel.fill(-99.0F);
        mWritten.fill(0);
        runBlock(kBlock);
        mBlockStart += kBlock;
    }

    int64 mBlockStart = 0;
    std::array<std::array<float, kBlock>, kOutputs> mOut{};
    std::array<int32, kOutputs> mWritten{};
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

/// The project on the device; the test thread is its model thread.
class MixProject {
public:
    explicit MixProject(const MixCase& c) {
        ensureModules();
        TestWorld::initializePools();
        mBlockSizeBefore = engine::runningInternalBlockSize();
        mProject = makeTestProject(120.0);
        mProject.trackGroup->ChannelBase::setActive(true);
        mProject.document->VantelDocumentBase::setSoloAsCue(c.soloAsCue);
        mRoot = new VantelDocument();
        mParent = solvane::core::DefaultObjectManager::create(mRoot.get());
        mManager = new EngineDocumentObjectManager(nullptr, mParent.get());
        mDevice = new MixDevice();

        mNested = make<TrackGroup>();
        mNested->ChannelBase::setActive(c.nestedGroupActive);
        for (int32 i = 0; i < kTracks; ++i) {
            const auto at = static_cast<size_t>(i);
            SmartPtr<EngineHardwareAudioSource> input = makeCoreObject<EngineHardwareAudioSource>(
                "engine_hardware_audio_source");
            input->setAudioBusType(&AudioBusType::STEREO);
            input->getChannelRouting() = {static_cast<uint8>(2 * i), static_cast<uint8>(2 * i + 1)};
            mProject.document->insertEngineHardwareAudioSource(input.get(), i);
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

        mEngine = std::make_unique<VantelEngine>(mProject.document.get(), mManager.get(), mDevice.get());
        mManager->beginAction();
        mEngine->start();
        mManager->endAction();
        mManager->beginAction();
    }

    ~MixProject() {
        mManager->endAction();
        mEngine->stop();
        mManager->detachEngine();
        mProject = TestProject();
        mEngine = nullptr;
        mManager = nullptr;
        engine::setRunningInternalBlockSize(mBlockSizeBefore);
    }

    /// A track of `volume` taking `source` into its summation point; its post-fader output feeds device outputs
    /// `output` and `output` + 1.
    SmartPtr<Track> newTrack(double volume, bool mute, bool solo, bool mutedBySolo, SourceIoBus* source,
                             int32 output) {
        auto track = make<Track>();
        track->ChannelBase::setActive(true);
        track->TrackBase::setIsArrangementActive(true);
        auto strip = makeStrip(volume, 0.0, mute);
        strip->MixerModuleBase::setSolo(solo);
        strip->MixerModuleBase::setMutedBySoloInPlace(mutedBySolo);
        storeMember(track->getMixerRelationship(), strip.get());
        auto summation = makeCoreObject<TrackAudioDestination>("track_audio_destination");
        summation->setAudioBusType(&AudioBusType::STEREO);
        summation->insertSource(source, 0);
        storeMember(track->getInputSummationPointRelationship(), summation.get());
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
    SmartPtr<TrackGroup> mNested;
    std::array<SmartPtr<Track>, kTracks> mTracks;
    SmartPtr<Track> mReturn;
    SmartPtr<SendModule> mSend;
    int32 mBlockSizeBefore = 0;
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

} // namespace
} // namespace vnl::core::test
