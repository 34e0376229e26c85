// Group modules: a nested group of a device graph keeps its child nodes in the model's order and has a node class
// of its own; a wake-up from deep inside a device's graph, or from a modulator beside its contents, reaches the
// device's root module.

#include "engine/slave/model/chain/GroupModule.h"
#include "engine/slave/model/NodeChildContainer.h"
#include "engine/slave/model/device/DeviceNode.h"
#include "engine/slave/model/device/RootGenericModuleNode.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "schema/vantel_core/ModulatorBase.h"
#include "schema/vantel_core/ModulatorContentsBase.h"
#include "schema/vantel_core/ModulatorGridBase.h"

#include <gtest/gtest.h>

#include <vector>

namespace vnl::core::test {
namespace {

TEST(ChainModules, AGroupKeepsItsChildNodesInTheModelsOrder) {
    ensureModules();
    SmartPtr<GroupModule> group = make<GroupModule>();
    std::vector<SmartPtr<VoiceToneAtom>> atoms;
    for (int32 i = 0; i < 3; ++i) {
        atoms.push_back(make<VoiceToneAtom>());
    }
    // Two atoms go in before the group has a node and the third afterwards, so the test covers
    // both the first build of the child list and a change to a living one.
    group->insertChildComponent(atoms[0].get(), 0);
    group->insertChildComponent(atoms[1].get(), 1);
    TestWorld world;
    world.setRoot(group.get());
    // A dynamic_cast, unlike the static ones elsewhere, proves that the group was given its own
    // node class.
    auto* node = dynamic_cast<GroupModuleNode*>(group->getNode());
    ASSERT_NE(node, nullptr);
    // Inserting at 0 pushes the other two back, so the model's order becomes atoms 2, 0, 1, and
    // the node list must match it after the next block.
    world.change([&] { group->insertChildComponent(atoms[2].get(), 0); });
    world.runBlocks(1);
    auto* children = static_cast<NodeChildContainer<ComponentNode>*>(
        node->getChildList(GenericModuleNode::kChildComponents));
    ASSERT_EQ(children->size(), 3);
    EXPECT_EQ(children->at(0), atoms[2]->getNode());
    EXPECT_EQ(children->at(1), atoms[0]->getNode());
    EXPECT_EQ(children->at(2), atoms[1]->getNode());
    // Proxy ports have a list of their own, and ordinary child components must not turn up in it.
    EXPECT_EQ(node->getChildList(GenericModuleNode::kProxyInPorts)->size(), 0);
}

TEST(ChainModules, AWakeUpThreeGroupsDeepWakesTheDevicesRootModule) {
    ToneDevice device(1);
    std::vector<SmartPtr<GroupModule>> groups;
    GenericModule* parent = device.contents.get();
    for (int32 depth = 0; depth < 3; ++depth) {
        groups.push_back(make<GroupModule>());
        // Each group is appended behind what its parent already holds and then becomes the next
        // parent. After the loop groups[0] lies in the device's contents and groups[2] is the
        // innermost.
        parent->insertChildComponent(groups.back().get(), parent->getChildComponentsCount());
        parent = groups.back().get();
    }
    // Declared after the device and the groups, so the world is destroyed before the model objects
    // it runs.
    TestWorld world;
    install(world, device);
    // The device must be asleep at this point, or the final check would hold without any wake-up.
    ASSERT_EQ(device.node()->suspendState(), RootGenericModuleNode::kAsleep);
    world.change([&] { groups.back()->doWakeUp(); });
    world.runBlocks(1);
    EXPECT_EQ(device.node()->suspendState(), RootGenericModuleNode::kAwake);
}

TEST(ChainModules, AWakeUpInsideAModulatorOfTheDeviceWakesTheDevicesContents) {
    ToneDevice tone(1);
    SmartPtr<NativeDevice> device = make<NativeDevice>();
    device->setHasAudioOutput(true);
    // The contents of the tone device are placed in a separate device, which also receives the
    // modulator grid.
    device->setDeviceContents(tone.contents.get());
    SmartPtr<ModulatorGrid> grid = make<ModulatorGrid>();
    storeFixedTarget(device->getModulatorGridRelationship(), device.get(), grid.get());
    SmartPtr<Modulator> modulator = make<Modulator>();
    SmartPtr<ModulatorContents> contents = make<ModulatorContents>();
    modulator->setDeviceContents(contents.get());
    grid->insertAuxiliaryDevice(modulator.get(), 0);
    SmartPtr<GroupModule> group = make<GroupModule>();
    // The group lies in the modulator's contents, which hang off the grid, so it is beside the
    // device's contents and not below them.
    contents->insertChildComponent(group.get(), 0);
    // The search from the group goes past the modulator's contents and ends at the device's
    // contents, the module that the wake-up further down has to reach.
    EXPECT_EQ(RootGenericModule::findOwningRootModule(group.get()), tone.contents.get());
    EXPECT_EQ(RootGenericModule::findOwningRootModule(tone.a.get()), tone.contents.get()) << "its own contents first";

    TestWorld world;
    world.setRoot(device.get());
    world.mRootNode->attachSettingsNode();
    world.mRootNode->updateProcessCallback();
    // As in the test before, being asleep first is what gives the last check its meaning.
    ASSERT_EQ(tone.node()->suspendState(), RootGenericModuleNode::kAsleep);
    world.change([&] { group->doWakeUp(); });
    world.runBlocks(1);
    EXPECT_EQ(tone.node()->suspendState(), RootGenericModuleNode::kAwake);
}

} // namespace
} // namespace vnl::core::test
