// Hardware inputs and outputs routed through a project's root node on a test device: which device channels each
// bus reads and writes, for the bus configurations (mono, stereo, unsupported), channel routings that point past
// the device, shared output channels and a track between a hardware input and a hardware output.

#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/test/FakeIoDevice.h"
#include "engine/slave/model/EngineDocumentObjectManager.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/routing/AudioDestinationNodes.h"
#include "engine/slave/model/routing/AudioSourceNodes.h"
#include "engine/slave/model/routing/EngineHardwareAudioDestination.h"
#include "engine/slave/model/routing/EngineHardwareAudioSource.h"
#include "engine/slave/model/routing/TrackAudioDestination.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/MixerTestSupport.h"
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
using base::core::uint8;

constexpr int32 kInputs = 4;
constexpr int32 kOutputs = 6;
constexpr int32 kBlock = 256;

/// Device input `channel` carries this constant level in every frame.
float inputLevel(int32 channel) {
    return 0.01F * static_cast<float>(channel + 1);
}

/// The test device: inputs of known levels; per output channel the last frame written and the number of writes.
class RoutingDevice : public engine::test::FakeIoDevice {
public:
    RoutingDevice() : FakeIoDevice(config()) {}

    static engine::test::FakeIoDeviceConfig config() {
        engine::test::FakeIoDeviceConfig c;
        c.mBlockSize = kBlock;
        c.mInputChannels = kInputs;
        c.mOutputChannels = kOutputs;
        c.mRealTime = false;
        return c;
    }

    void readInputs(engine::AudioBuffer& buffer, const int32* channelMap, int32 channelCount, int32 frames,
                    int32) override {
        buffer.setConstant(false);
        float* samples = buffer.samples();
        for (int32 f = 0; f < frames; ++f) {
            for (int32 c = 0; c < channelCount; ++c) {
                const int32 channel = channelMap[c];
                samples[f * buffer.channels() + c] = channel >= 0 && channel < kInputs ? inputLevel(channel) : 99.0F;
                if (channel < 0 || channel >= kInputs)
                    ++mBadReads;
            }
        }
    }

    void writeOutputs(const engine::AudioBuffer& buffer, const int32* channelMap, int32 channelCount, int32 frames,
                      int32) override {
        for (int32 c = 0; c < channelCount; ++c) {
            const int32 channel = channelMap[c];
            if (channel < 0 || channel >= kOutputs) {
                ++mBadWrites;
                continue;
            }
            mLast[static_cast<size_t>(channel)] = buffer.sample(frames - 1, c);
            ++mWrites[static_cast<size_t>(channel)];
        }
    }

    void forget() {
        mLast.fill(0.0F);
        mWrites.fill(0);
    }

    std::array<float, kOutputs> mLast{};
    std::array<int32, kOutputs> mWrites{};
    int32 mBadWrites = 0;
    int32 mBadReads = 0;
};

/// A project engine on the routing device; the test thread is its model thread.
class RoutingProject {
public:
    RoutingProject() {
        TestWorld::initializePools();
        mBlockSizeBefore = engine::runningInternalBlockSize();
        mProject = makeTestProject(120.0);
        mProject.trackGroup->ChannelBase::setActive(true);
        mRoot = new VantelDocument();
        mParent = solvane::core::DefaultObjectManager::create(mRoot.get());
        mManager = new EngineDocumentObjectManager(nullptr, mParent.get());
        mDevice = new RoutingDevice();
    }

    ~RoutingProject() {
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
    }

    /// Ends the open action (its batch reaches the audio thread with the next block) and opens the next one.
    void apply() {
        mManager->endAction();
        mManager->beginAction();
    }

    /// Runs `blocks` device blocks and forgets what earlier blocks wrote first.
    void run(int32 blocks) {
        mDevice->forget();
        for (int32 i = 0; i < blocks; ++i)
            mDevice->runBlock(kBlock);
    }

    VantelDocumentNode* documentNode() const { return static_cast<VantelDocumentNode*>(mProject.document->getNode()); }

    SmartPtr<EngineHardwareAudioSource> addSource(int32 busType, std::vector<uint8> routing) {
        auto source = makeCoreObject<EngineHardwareAudioSource>("engine_hardware_audio_source");
        source->setAudioBusType(busTypeValue(busType));
        source->getChannelRouting() = std::move(routing);
        mProject.document->insertEngineHardwareAudioSource(source.get(),
                                                           mProject.document->getEngineHardwareAudioSourcesCount());
        return source;
    }

    SmartPtr<EngineHardwareAudioDestination> addDestination(int32 busType, std::vector<uint8> routing,
                                                            const std::vector<SourceIoBus*>& sources) {
        auto destination = makeCoreObject<EngineHardwareAudioDestination>("engine_hardware_audio_destination");
        destination->setAudioBusType(busTypeValue(busType));
        destination->getChannelRouting() = std::move(routing);
        for (SourceIoBus* source : sources)
            destination->insertSource(source, destination->getSourcesCount());
        mProject.document->insertEngineHardwareAudioDestination(
            destination.get(), mProject.document->getEngineHardwareAudioDestinationsCount());
        return destination;
    }

    static AudioBusType* busTypeValue(int32 ordinal) {
        switch (ordinal) {
        case 0:
            return &AudioBusType::MONO;
        case 1:
            return &AudioBusType::STEREO;
        default:
            return &AudioBusType::UNSUPPORTED;
        }
    }

    TestProject mProject;
    SmartPtr<VantelDocument> mRoot;
    SmartPtr<solvane::core::DefaultObjectManager> mParent;
    SmartPtr<EngineDocumentObjectManager> mManager;
    SmartPtr<RoutingDevice> mDevice;
    std::unique_ptr<VantelEngine> mEngine;
    int32 mBlockSizeBefore = 0;
};

constexpr int32 kMono = 0;
constexpr int32 kStereo = 1;
constexpr int32 kUnsupported = -1;
constexpr float kNone = -1.0F; // an output channel that must not be written

struct RouteCase {
    const char* name;
    int32 sourceType;
    std::vector<uint8> sourceRouting;
    int32 destinationType;
    std::vector<uint8> destinationRouting;
    std::array<float, kOutputs> expected; // per output channel: the level, or kNone for no write
};

float in(int32 channel) {
    return inputLevel(channel);
}

TEST(RoutingHardware, OneInputToOneOutputRoutesExactlyTheExpectedChannels) {
    const std::vector<RouteCase> cases = {
        {"stereo 0,1 to stereo 0,1", kStereo, {0, 1}, kStereo, {0, 1}, {in(0), in(1), kNone, kNone, kNone, kNone}},
        {"stereo 2,3 to stereo 4,5", kStereo, {2, 3}, kStereo, {4, 5}, {kNone, kNone, kNone, kNone, in(2), in(3)}},
        {"second input past the device", kStereo, {3, 99}, kStereo, {2, 3}, {kNone, kNone, in(3), in(3), kNone, kNone}},
        {"first input past the device", kStereo, {99, 2}, kStereo, {0, 1}, {in(2), in(2), kNone, kNone, kNone, kNone}},
        {"mono input into both channels", kMono, {1}, kStereo, {4, 5}, {kNone, kNone, kNone, kNone, in(1), in(1)}},
        {"stereo into a mono output", kStereo, {0, 1}, kMono, {5}, {kNone, kNone, kNone, kNone, kNone,
                                                                    (in(0) + in(1)) * 0.5F}},
        {"crossed channels", kStereo, {1, 0}, kStereo, {3, 2}, {kNone, kNone, in(0), in(1), kNone, kNone}},
        {"no input channel valid", kStereo, {7, 9}, kStereo, {0, 1}, {0.0F, 0.0F, kNone, kNone, kNone, kNone}},
        {"empty input routing", kStereo, {}, kStereo, {0, 1}, {0.0F, 0.0F, kNone, kNone, kNone, kNone}},
        {"unsupported input bus is silent", kUnsupported, {0, 1}, kStereo, {0, 1},
         {0.0F, 0.0F, kNone, kNone, kNone, kNone}},
        {"input routing of 9 entries is refused", kStereo, {0, 1, 2, 3, 0, 1, 2, 3, 0}, kStereo, {0, 1},
         {0.0F, 0.0F, kNone, kNone, kNone, kNone}},
        {"output channel past the device is skipped", kStereo, {0, 1}, kStereo, {2, 6},
         {kNone, kNone, in(0), kNone, kNone, kNone}},
        {"unsupported output bus writes silence", kStereo, {0, 1}, kUnsupported, {0, 1},
         {0.0F, 0.0F, kNone, kNone, kNone, kNone}},
        {"output routing of 9 entries is refused", kStereo, {0, 1}, kStereo, {0, 1, 2, 3, 4, 5, 0, 1, 2},
         {kNone, kNone, kNone, kNone, kNone, kNone}},
        {"empty output routing writes nothing", kStereo, {0, 1}, kStereo, {}, {kNone, kNone, kNone, kNone, kNone,
                                                                               kNone}},
    };
    for (const RouteCase& c : cases) {
        RoutingProject project;
        SmartPtr<EngineHardwareAudioSource> source = project.addSource(c.sourceType, c.sourceRouting);
        SmartPtr<EngineHardwareAudioDestination> destination =
            project.addDestination(c.destinationType, c.destinationRouting, {source.get()});
        project.start();
        project.run(4);
        for (int32 channel = 0; channel < kOutputs; ++channel) {
            const float expected = c.expected[static_cast<size_t>(channel)];
            if (expected == kNone) {
                EXPECT_EQ(project.mDevice->mWrites[static_cast<size_t>(channel)], 0) << c.name << " channel " << channel;
            } else {
                EXPECT_GT(project.mDevice->mWrites[static_cast<size_t>(channel)], 0) << c.name << " channel " << channel;
                EXPECT_FLOAT_EQ(project.mDevice->mLast[static_cast<size_t>(channel)], expected)
                    << c.name << " channel " << channel;
            }
        }
        EXPECT_EQ(project.mDevice->mBadWrites, 0) << c.name;
        EXPECT_EQ(project.mDevice->mBadReads, 0) << c.name;
    }
}

TEST(RoutingHardware, OutputsSharingAChannelAreSummedAndWrittenOnce) {
    RoutingProject project;
    SmartPtr<EngineHardwareAudioSource> first = project.addSource(kStereo, {0, 1});
    SmartPtr<EngineHardwareAudioSource> second = project.addSource(kStereo, {2, 3});
    // Two sources into one output are summed; a second output shares channel 1 with the first.
    SmartPtr<EngineHardwareAudioDestination> both = project.addDestination(kStereo, {0, 1}, {first.get(), second.get()});
    SmartPtr<EngineHardwareAudioDestination> shared = project.addDestination(kStereo, {1, 2}, {second.get()});
    project.start();
    project.run(1);
    const int32 internalBlocks = kBlock / engine::runningInternalBlockSize();
    EXPECT_FLOAT_EQ(project.mDevice->mLast[0], in(0) + in(2));
    EXPECT_FLOAT_EQ(project.mDevice->mLast[1], in(1) + in(3) + in(2));
    EXPECT_FLOAT_EQ(project.mDevice->mLast[2], in(3));
    for (int32 channel : {0, 1, 2})
        EXPECT_EQ(project.mDevice->mWrites[static_cast<size_t>(channel)], internalBlocks) << channel;
    EXPECT_EQ(project.documentNode()->hardwareAudioIo().writerCount(1), 2);
    EXPECT_EQ(project.documentNode()->hardwareAudioIo().writerCount(0), 1);
}

TEST(RoutingHardware, SourcesAddedAndRemovedWhileRunningFollowTheModel) {
    RoutingProject project;
    SmartPtr<EngineHardwareAudioSource> first = project.addSource(kStereo, {0, 1});
    SmartPtr<EngineHardwareAudioSource> second = project.addSource(kStereo, {2, 3});
    SmartPtr<EngineHardwareAudioDestination> output = project.addDestination(kStereo, {0, 1}, {});
    project.start();
    project.run(1);
    EXPECT_FLOAT_EQ(project.mDevice->mLast[0], 0.0F);

    output->insertSource(first.get(), 0);
    output->insertSource(second.get(), 0);
    project.apply();
    project.run(1);
    EXPECT_FLOAT_EQ(project.mDevice->mLast[0], in(0) + in(2));

    output->removeSource(second.get(), 0);
    project.apply();
    project.run(1);
    EXPECT_FLOAT_EQ(project.mDevice->mLast[0], in(0));
    EXPECT_FLOAT_EQ(project.mDevice->mLast[1], in(1));

    output->clearSources();
    project.apply();
    project.run(1);
    EXPECT_FLOAT_EQ(project.mDevice->mLast[0], 0.0F);
    auto* node = static_cast<EngineHardwareAudioDestinationNode*>(output->getNode());
    EXPECT_FALSE(node->hasSources());
}

TEST(RoutingHardware, ATrackTakesAHardwareInputAndFeedsAHardwareOutput) {
    RoutingProject project;
    SmartPtr<EngineHardwareAudioSource> input = project.addSource(kStereo, {2, 3});
    auto track = make<Track>();
    track->ChannelBase::setActive(true);
    track->TrackBase::setIsArrangementActive(true);
    SmartPtr<TrackMixerModule> strip = makeStrip(0.5, 0.0, false);
    storeMember(track->getMixerRelationship(), strip.get());
    auto summation = makeCoreObject<TrackAudioDestination>("track_audio_destination");
    summation->setAudioBusType(&AudioBusType::STEREO);
    summation->insertSource(input.get(), 0);
    storeMember(track->getInputSummationPointRelationship(), summation.get());
    auto postFader = makeCoreObject<TrackPostFaderAudioSource>("track_post_fader_audio_source");
    postFader->setAudioBusType(&AudioBusType::STEREO);
    storeMember(track->getPostFaderSourceRelationship(), postFader.get());
    project.mProject.trackGroup->TrackGroupBase::insertOwnedMainTrack(track.get(), 0);
    SmartPtr<EngineHardwareAudioDestination> output = project.addDestination(kStereo, {4, 5}, {postFader.get()});
    project.start();
    project.run(16); // past the strip's fades
    EXPECT_NEAR(project.mDevice->mLast[4], in(2) * 0.5F, 1e-6);
    EXPECT_NEAR(project.mDevice->mLast[5], in(3) * 0.5F, 1e-6);
    for (int32 channel : {0, 1, 2, 3})
        EXPECT_EQ(project.mDevice->mWrites[static_cast<size_t>(channel)], 0) << channel;
    auto* trackNode = static_cast<TrackNode*>(track->getNode());
    ASSERT_NE(trackNode, nullptr);
    EXPECT_EQ(trackNode->summationPointNode(), summation->getNode());
    EXPECT_EQ(trackNode->outputSourceNode(1), postFader->getNode());
}

} // namespace
} // namespace vnl::core::test
