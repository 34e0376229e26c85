#include "engine/slave/model/transport/Transport.h"
#include "engine/slave/model/transport/TransportNode.h"

#include "engine/slave/test/EngineObjectsTestSupport.h"

#include <gtest/gtest.h>

namespace vnl::core::test {
namespace {

/// The model's setters reach the node as keyed arguments, applied on the audio thread before the block.
TEST(TransportModelTest, SettersReachTheNodeBeforeTheNextBlock) {
    TestWorld world;
    SmartPtr<Transport> transport(new Transport());
    auto* node = static_cast<TransportNode*>(transport->getOrCreateNode());
    ASSERT_NE(node, nullptr);
    node->markAsPreview(); // no start or stop messages: this test registers no schema module to deliver them to
    EXPECT_EQ(node->ringFrames(), 96000); // no engine runs: the default rate
    world.change([&] {
        transport->setPlaybackStartTime(8.5);
        transport->requestSynchronizeToMidiClockBeat();
    });
    EXPECT_EQ(transport->syncSource(), 1);
    world.runBlocks(1);
    EXPECT_EQ(node->position(), engine::beatsFromDouble(8.5));
    EXPECT_EQ(node->syncSource(), 1u);
    world.change([&] { transport->setRecord(true); });
    world.runBlocks(1, [&] { node->onDeviceStart(); });
    EXPECT_TRUE(node->isRecording()); // armed while stopped, on from the start without pre-roll
    transport = nullptr; // the world owns no root here: the node goes with the test
    delete node;
}

} // namespace
} // namespace vnl::core::test
