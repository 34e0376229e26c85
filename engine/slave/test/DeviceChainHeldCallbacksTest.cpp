// A chain's block runs its own processors (the input delays, the switch) through the callbacks it holds, skips
// the merge by the emptiness it holds, and runs each device by the flag the device keeps beside its block fields;
// a device runs its enabled node, its audio delay and its audio switch through the callbacks it holds. Through a
// chain of mid-run changes (devices added, replaced and removed, made inactive, a device's callback emptied and
// published again, the device disabled and enabled with its fades, the device's latency and the chain's input
// delay set and cleared), what is held must be what the live objects publish after every block. A device runs its
// root module by what the module keeps on its block line (whether it publishes its block and is active, and
// whether it may suspend itself); through its silence detection switched on and off, its sleep and wake and its
// bypass, that too must be what the module publishes and is.

#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/device/DeviceContents.h"
#include "engine/slave/model/device/DeviceNode.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/OscillatorDeviceSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "engine/slave/test/TrackAloneSupport.h"
#include "schema/vantel_core/DeviceEnabledValueAtomBase.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string_view>

namespace vnl::core::test {
namespace {

using base::core::int32;

/// What one block left held against what is live, recorded on the audio thread.
struct BlockCheck {
    bool chainHeld = false;
    bool devicesHeld = false;
    bool modulesHeld = false;
    /// How many of the modules were asleep after the block.
    int32 modulesAsleep = 0;
};

TEST(DeviceChainHeldCallbacks, WhatTheChainAndItsDevicesHoldIsWhatTheirProcessorsPublishAfterEveryBlock) {
    ensureModules();
    registeredModel();
    TestWorld world;
    SmartPtr<Track> track = plainTrack(1.0, 0.5);
    auto chain = make<DeviceChain>();
    std::array<SmartPtr<ComponentSettings>, 3> settings;
    std::array<SmartPtr<NativeDevice>, 3> devices = {oscillatorDevice(330.0, settings[0], 0.01),
                                                     oscillatorDevice(550.0, settings[1], 0.01),
                                                     oscillatorDevice(770.0, settings[2], 0.01)};
    for (const SmartPtr<NativeDevice>& device : devices)
        chain->insertDevice(device.get(), chain->getDevicesCount());
    chain->insertPlaybackDevice(devices[0].get(), 0);
    storeMember(track->getDeviceChainRelationship(), chain.get());
    const TrackAlone alone = publishAlone(world, track.get());
    DeviceChainNode* chainNode = alone.chainNode;
    ASSERT_NE(chainNode, nullptr);
    world.tick();
    world.mManager.applyBatches();
    // New contents sleep until their wiring changes; the oscillators have no input to wake them.
    auto wake = [&] {
        for (const SmartPtr<ComponentSettings>& s : settings)
            s->inportConnectionChanged(s->getInportConnection(0));
    };
    auto enabled = [&](int32 device) { return static_cast<DeviceEnabledValueAtom*>(devices[device]->getEnabled()); };
    auto deviceNode = [&](int32 device) { return static_cast<DeviceNode*>(devices[device]->getNode()); };
    auto contents = [&](int32 device) { return static_cast<DeviceContents*>(devices[device]->getDeviceContents()); };
    auto module = [&](int32 device) { return static_cast<RootGenericModuleNode*>(deviceNode(device)->contentsNode()); };
    world.change(wake);

    struct Change {
        const char* label;
        std::function<void()> change;
    };
    const Change changes[] = {
        {"one playing device", [] {}},
        {"a second device before it", [&] { chain->insertPlaybackDevice(devices[1].get(), 0); }},
        {"the second replaced by a third", [&] {
             chain->removePlaybackDevice(devices[1].get(), 0);
             chain->insertPlaybackDevice(devices[2].get(), 0);
         }},
        {"the third made inactive", [&] { devices[2]->setEffectiveActive(false); }},
        {"the third active again", [&] { devices[2]->setEffectiveActive(true); }},
        // Its callback emptied: the chain sees it through the device's flag, the device's own stay held.
        {"the first device's node bypassed", [&] { deviceNode(0)->setBypassed(true); }},
        {"its bypass lifted", [&] { deviceNode(0)->setBypassed(false); }},
        // The audio switch fades to the dry path and back; the contents stop and start again.
        {"the first device disabled", [&] { enabled(0)->setValue(false); }},
        {"the first device enabled", [&] { enabled(0)->setValue(true); }},
        // A latency gives the first device's audio delay a line and, fed by the third's tone, a callback; once the
        // third is gone its input falls silent, and the delay's tail runs out: that refresh is the delay's own.
        {"the first device's latency", [&] { devices[0]->setDeviceContentsDelay(64); }},
        {"the third removed", [&] { chain->removePlaybackDevice(devices[2].get(), 0); }},
        {"its latency cleared", [&] { devices[0]->setDeviceContentsDelay(0); }},
        // The same for the chain's input delay: kept running while the input carries signal, then its tail.
        {"the chain's input delay", [&] { track->setCompensationLatencyInSamples(200); }},
        {"the chain's input heard", [&] { chainNode->setInputActive(0, true); }},
        {"the chain's input silent", [&] { chainNode->setInputActive(0, false); }},
        {"the input delay cleared", [&] { track->setCompensationLatencyInSamples(0); }},
        // Silence detection on with a threshold above the tone: the module holds, suspends itself and is woken
        // again, then detects under a threshold the tone stays above.
        {"the first device's silence detection on above its tone", [&] { contents(0)->setSleepLevelThreshold(6.0); }},
        {"woken, detecting below its tone", [&] { contents(0)->setSleepLevelThreshold(-96.0); }},
        {"its silence detection off", [&] { contents(0)->setSleepLevelThreshold(-400.0); }},
        {"the first device's module bypassed", [&] { module(0)->setBypassed(true); }},
        {"its bypass lifted", [&] { module(0)->setBypassed(false); }},
        {"every device removed", [&] { chain->removePlaybackDevice(devices[0].get(), 0); }},
        {"one back", [&] { chain->insertPlaybackDevice(devices[1].get(), 0); }},
    };
    constexpr int32 kBlocks = 12;
    for (const Change& c : changes) {
        world.change(c.change);
        world.change(wake);
        std::array<BlockCheck, kBlocks> checks{};
        int32 block = 0;
        world.runBlocks(kBlocks, [&] {
            BlockCheck& check = checks[static_cast<std::size_t>(block++)];
            check.chainHeld = chainNode->heldCallbacksCurrent();
            check.devicesHeld = true;
            check.modulesHeld = true;
            for (const SmartPtr<NativeDevice>& device : devices) {
                const auto* node = static_cast<const DeviceNode*>(device->getNode());
                check.devicesHeld = check.devicesHeld && (node == nullptr || node->heldCallbacksCurrent());
                const auto* root = node == nullptr ? nullptr : static_cast<const RootGenericModuleNode*>(node->contentsNode());
                check.modulesHeld = check.modulesHeld && (root == nullptr || root->heldStateCurrent());
                check.modulesAsleep += root != nullptr && root->suspendState() == RootGenericModuleNode::kAsleep ? 1 : 0;
            }
        });
        world.tick();
        for (int32 b = 0; b < kBlocks; ++b) {
            const BlockCheck& check = checks[static_cast<std::size_t>(b)];
            EXPECT_TRUE(check.chainHeld) << c.label << ", block " << b;
            EXPECT_TRUE(check.devicesHeld) << c.label << ", block " << b;
            EXPECT_TRUE(check.modulesHeld) << c.label << ", block " << b;
        }
        if (std::string_view(c.label) == "the first device's silence detection on above its tone") {
            EXPECT_EQ(checks.back().modulesAsleep, 1) << "the silent module suspended itself";
        }
    }
}

} // namespace
} // namespace vnl::core::test
