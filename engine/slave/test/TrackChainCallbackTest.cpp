// A track runs its device chain through the callback it holds, not the chain's own: through a chain of changes
// that wake, replace and drop the chain's callback (devices added and removed, a device's node or the chain's
// bypassed), what the track holds must be what the chain publishes in every block, and the track must sound
// exactly while a device plays.

#include "engine/slave/test/MixerTestSupport.h"

#include "engine/slave/model/device/BlockPlanCheck.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/device/DeviceNode.h"
#include "engine/slave/model/track/AutomationLane.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackGroupNode.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/OscillatorDeviceSupport.h"
#include "engine/slave/test/PlanDriftSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "engine/slave/test/TrackAloneSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vnl::core::test {
namespace {

using base::core::int32;

/// True when the first `frames` of the track's output 0 carry anything but zero.
bool sounds(TrackNode* node, int32 frames) {
    const engine::AudioBuffer* buffer = static_cast<engine::AudioOutport*>(node->getOutport(0))->chainEndAudioBuffer();
    if (buffer == nullptr)
        return false;
    const int32 count = buffer->isConstant() ? 1 : frames;
    for (int32 c = 0; c < buffer->channels(); ++c) {
        for (int32 f = 0; f < count; ++f) {
            if (sampleOf(*buffer, f, c) != 0.0F)
                return true;
        }
    }
    return false;
}

/// A plain track whose chain holds oscillators at 330 Hz and, with `second`, 550 Hz after it; the first is in the
/// playback list. Published alone.
struct OscillatorChainTrack {
    OscillatorChainTrack(TestWorld& world, bool withSecond) : track(plainTrack(1.0, 0.5)), chain(make<DeviceChain>()) {
        playing = oscillatorDevice(330.0, playingSettings, 0.01);
        chain->insertDevice(playing.get(), 0);
        if (withSecond) {
            second = oscillatorDevice(550.0, secondSettings, 0.01);
            chain->insertDevice(second.get(), 1);
        }
        chain->insertPlaybackDevice(playing.get(), 0);
        storeMember(track->getDeviceChainRelationship(), chain.get());
        alone = publishAlone(world, track.get());
    }
    /// New contents sleep until their wiring changes; the oscillators have no input to wake them.
    void wake() const {
        for (ComponentSettings* settings : {playingSettings.get(), secondSettings.get()}) {
            if (settings != nullptr)
                settings->inportConnectionChanged(settings->getInportConnection(0));
        }
    }

    SmartPtr<Track> track;
    SmartPtr<DeviceChain> chain;
    SmartPtr<ComponentSettings> playingSettings;
    SmartPtr<ComponentSettings> secondSettings;
    SmartPtr<NativeDevice> playing;
    SmartPtr<NativeDevice> second;
    TrackAlone alone;
};

TEST(TrackChainCallback, TheTrackRunsTheChainsCurrentCallbackThroughAChainOfChanges) {
    ensureModules();
    registeredModel();
    TestWorld world;
    OscillatorChainTrack t(world, true);
    DeviceChain* chain = t.chain.get();
    NativeDevice* playing = t.playing.get();
    NativeDevice* second = t.second.get();
    TrackNode* node = t.alone.node;
    DeviceChainNode* chainNode = t.alone.chainNode;
    ASSERT_NE(chainNode, nullptr);
    world.tick();
    world.mManager.applyBatches();
    auto wake = [&] { t.wake(); };
    world.change(wake);

    struct Change {
        const char* label;
        std::function<void()> change;
        /// Whether the chain publishes its process and the track sounds once the change has settled.
        bool runs;
    };
    const Change changes[] = {
        {"a playing device", [] {}, true},
        {"a second device before it", [&] { chain->insertPlaybackDevice(second, 0); }, true},
        {"both removed", [&] {
             chain->removePlaybackDevice(playing, 1);
             chain->removePlaybackDevice(second, 0);
         }, false},
        {"one back", [&] { chain->insertPlaybackDevice(playing, 0); }, true},
        {"the chain's node bypassed", [&] { chainNode->setBypassed(true); }, false},
        {"the bypass lifted", [&] { chainNode->setBypassed(false); }, true},
        // Climbs through the chain, which sleeps with no device left to run.
        {"the device's node bypassed", [&] { chainNode->devices().at(0)->setBypassed(true); }, false},
        {"its bypass lifted", [&] { chainNode->devices().at(0)->setBypassed(false); }, true},
    };
    for (const Change& c : changes) {
        world.change(c.change);
        world.change(wake);
        for (int32 b = 0; b < 8; ++b) {
            world.mManager.applyBatches();
            world.mRootNode->processCallback().invoke(world.mContext);
            ++world.mContext.mBlockCounter;
            world.tick();
            ASSERT_TRUE(node->heldChainCallback() == chainNode->processCallback()) << c.label << ", block " << b;
        }
        EXPECT_EQ(!chainNode->processCallback().isEmpty(), c.runs) << c.label;
        EXPECT_EQ(sounds(node, world.mContext.mFrames), c.runs) << c.label;
    }
}

TEST(TrackChainCallback, AForgottenChainLeavesNoReaderOfItsPorts) {
    ensureModules();
    registeredModel();
    TestWorld world;
    OscillatorChainTrack t(world, false);
    const TrackAlone& alone = t.alone;
    ASSERT_NE(alone.chainNode, nullptr);
    world.change([&] { t.wake(); });
    world.runBlocks(4);
    ASSERT_TRUE(sounds(alone.node, world.mContext.mFrames)) << "the oscillator plays through the chain";

    // As when the chain's node goes before its track's within one batch: forgotten on the audio thread, then freed.
    // The chain's output still holds its last block, so a strip left reading it keeps sounding.
    std::unique_ptr<EngineObjectNode> forgotten(alone.chainNode);
    world.runBlocks(1, [&, done = false]() mutable {
        if (!std::exchange(done, true))
            forgotten->detach();
    });
    EXPECT_EQ(alone.node->deviceChainNode(), nullptr);
    world.runBlocks(2);
    EXPECT_FALSE(sounds(alone.node, world.mContext.mFrames)) << "the strip reads the track's own (silent) audio";
    forgotten.reset();
    world.runBlocks(2);
    EXPECT_FALSE(sounds(alone.node, world.mContext.mFrames));
    // The object no longer has a node to delete.
    t.chain->setNode(nullptr);
}

#if RT_ALLOCATION_TRAP
TEST(TrackChainCallbackDeathTest, APlanThatNoLongerMatchesWhatItHoldsStopsTheBlockNamingTheNodeAndField) {
    // Each node holds its block plan; a list or a step changed behind the node's back (as a forgotten call would
    // leave it) no longer matches the plan, and the next block must stop instead of running what the plan holds.
    // With the check off (benchmarks) the same blocks run on.
    ensureModules();
    registeredModel();
    TestWorld world;
    OscillatorChainTrack t(world, true);
    const TrackAlone& alone = t.alone;
    ASSERT_NE(alone.chainNode, nullptr);
    world.change([&] { t.wake(); });
    world.runBlocks(4);
    ASSERT_TRUE(sounds(alone.node, world.mContext.mFrames)) << "the chain runs";
    auto lane = make<PermanentAutomationLane>();
    EngineObjectNode* secondNode = t.second->getOrCreateNode();
    EngineObjectNode* laneNode = lane->getOrCreateNode();
    SmartPtr<SendModule> send = makeSend(0.5, false);
    EngineObjectNode* sendNode = send->getOrCreateNode();
    ComponentNode* contents = alone.chainNode->devices().at(0)->contentsNode();
    engine::Processable* mixer = &alone.node->mixerNode()->mixer();
    ASSERT_NE(contents, nullptr);
    ASSERT_FALSE(mixer->processCallback().isEmpty()) << "the strip runs its mixer";
    // A step that stops without its parent hearing of it.
    auto stopUnheard = [](engine::Processable* step) {
        step->setParent(nullptr);
        step->setBypassed(true);
    };
    auto insertFirst = [](NodeChildContainerBase* list, EngineObjectNode* child) {
        return [list, child] { list->insert(child, 0); };
    };
    const std::vector<PlanDrift> drifts = {
        {"a device put first in the chain's playback list",
         insertFirst(alone.chainNode->getChildList(DeviceChainNode::kDevicesList), secondNode),
         "DeviceChainNode 0x[0-9a-f]+: the held block plan's first device differs from a fresh computation"},
        {"an automation lane put in the track's list",
         insertFirst(alone.node->getChildList(TrackNode::kAutomationLanes), laneNode),
         "TrackNode 0x[0-9a-f]+: the held block plan's lanes rest differs from a fresh computation"},
        {"a send put in the strip's list",
         insertFirst(alone.node->mixerNode()->getChildList(MixerModule::kSendsList), sendNode),
         "MixerModuleNode 0x[0-9a-f]+: the held block plan's sends differs from a fresh computation"},
        {"the strip's mixer stopped", [&] { stopUnheard(mixer); },
         "MixerModuleNode 0x[0-9a-f]+: the held block plan's running step count differs from a fresh computation"},
        {"the device's contents stopped", [&] { stopUnheard(contents); },
         "DeviceNode 0x[0-9a-f]+: the held block plan's processed audio differs from a fresh computation"},
    };
    expectEachDriftStopsTheBlock(drifts, [&] { world.runBlocks(1); });
    for (const PlanDrift& drift : drifts) {
        SCOPED_TRACE(drift.label);
        // With the check off, in the child process only.
        EXPECT_EXIT(
            {
                setBlockPlanCheckEnabled(false);
                drift.change();
                world.runBlocks(2);
                // Without the exit handlers: the leak check would count what the child leaves standing.
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "");
    }
    world.runBlocks(1);
    EXPECT_TRUE(sounds(alone.node, world.mContext.mFrames)) << "unchanged here, the blocks run on";
    // The lane and the send never reached the track: their nodes are freed here, and the objects no longer have one.
    delete laneNode;
    lane->setNode(nullptr);
    delete sendNode;
    send->setNode(nullptr);
}
#endif

} // namespace
} // namespace vnl::core::test
