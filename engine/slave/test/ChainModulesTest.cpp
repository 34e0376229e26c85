// Group modules: a nested group of a device graph keeps its child nodes in the model's order and has a node class
// of its own.

#include "engine/slave/model/chain/GroupModule.h"
#include "engine/slave/model/NodeChildContainer.h"
#include "engine/slave/test/DeviceTestSupport.h"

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
    group->insertChildComponent(atoms[0].get(), 0);
    group->insertChildComponent(atoms[1].get(), 1);
    TestWorld world;
    world.setRoot(group.get());
    auto* node = dynamic_cast<GroupModuleNode*>(group->getNode());
    ASSERT_NE(node, nullptr);
    world.change([&] { group->insertChildComponent(atoms[2].get(), 0); });
    world.runBlocks(1);
    auto* children = static_cast<NodeChildContainer<ComponentNode>*>(
        node->getChildList(GenericModuleNode::kChildComponents));
    ASSERT_EQ(children->size(), 3);
    EXPECT_EQ(children->at(0), atoms[2]->getNode());
    EXPECT_EQ(children->at(1), atoms[0]->getNode());
    EXPECT_EQ(children->at(2), atoms[1]->getNode());
    EXPECT_EQ(node->getChildList(GenericModuleNode::kProxyInPorts)->size(), 0);
}

} // namespace
} // namespace vnl::core::test
