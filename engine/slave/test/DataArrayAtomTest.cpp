// The data-array component through a local node manager: the model's array leaves its node as one event, and
// events reaching the node come back to the model with exactly their payload, in order, and go out again. Every
// block runs on a real-time thread with the allocation trap armed.

#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/atoms/DataArrayComponent.h"
#include "engine/slave/model/atoms/DataArrayComponentNode.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/RegisteredModelSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vnl::core::test {
namespace {

using common_atoms::DataArrayComponent;
using common_atoms::DataArrayComponentNode;

/// The floats of event `index` of `buffer`, `count` of them after its time.
std::vector<float> payloadOf(const engine::EventBufferBase& buffer, uint32 index, int32 count) {
    std::vector<float> values(static_cast<std::size_t>(count));
    std::memcpy(values.data(), static_cast<const char*>(buffer.slot(index)) + 4, values.size() * sizeof(float));
    return values;
}

/// A component with `size` floats per event, the root of `world`.
SmartPtr<DataArrayComponent> rootArray(TestWorld& world, int32 size) {
    SmartPtr<DataArrayComponent> array(
        dynamic_cast<DataArrayComponent*>(allocate("vantel_common_atoms", "data_array_component").get()));
    array->setDataSize(size);
    world.setRoot(array.get());
    return array;
}

/// An event source whose events carry `floats` floats.
struct ArraySource {
    explicit ArraySource(int32 floats) : mPort(engine::makeGenericCode(0, floats * 4), 8), mFloats(floats) {}
    void push(engine::EventTime time, std::vector<float> values) {
        values.resize(static_cast<std::size_t>(mFloats));
        auto* slot = static_cast<char*>(mPort.append());
        std::memcpy(slot, &time, sizeof(time));
        std::memcpy(slot + 4, values.data(), values.size() * sizeof(float));
    }
    engine::EventOutport mPort;
    int32 mFloats;
};

TEST(DataArrayAtomTest, ModelArrayLeavesAsOneEventPaddedToThePayload) {
    TestWorld world;
    SmartPtr<DataArrayComponent> array = rootArray(world, 4);
    auto* node = static_cast<DataArrayComponentNode*>(world.mRootNode);
    ASSERT_EQ(node->payloadBytes(), 16);
    const engine::EventBufferBase& out = *static_cast<engine::EventOutport*>(node->getOutport(0))->buffer();
    world.change([&] { array->setData({1.0f, 2.0f, 3.0f}); });
    world.runBlocks(1);
    ASSERT_EQ(out.count(), 1u);
    EXPECT_EQ(out.timeAt(0), 0);
    EXPECT_EQ(payloadOf(out, 0, 4), (std::vector<float>{1.0f, 2.0f, 3.0f, 0.0f}));
    world.runBlocks(1); // the value is carried, not sent again
    ASSERT_EQ(out.count(), 1u);
    EXPECT_EQ(out.timeAt(0), engine::kCarriedOverTime);

    // Longer than the payload: cut to it.
    world.change([&] { array->setData({9.0f, 8.0f, 7.0f, 6.0f, 5.0f}); });
    world.runBlocks(1);
    ASSERT_EQ(out.count(), 2u);
    EXPECT_EQ(payloadOf(out, 1, 4), (std::vector<float>{9.0f, 8.0f, 7.0f, 6.0f}));
    EXPECT_EQ(node->getOutport(1), nullptr);
    // The event size a code can name bounds the payload.
    EXPECT_EQ(DataArrayComponentNode(array.get(), 65536).payloadBytes(), DataArrayComponentNode::kMaxPayloadBytes);
}

TEST(DataArrayAtomTest, InputEventsReturnToTheModelWithTheirPayloadInOrderAndGoOutAgain) {
    TestWorld world;
    SmartPtr<DataArrayComponent> array = rootArray(world, 3);
    auto* node = static_cast<DataArrayComponentNode*>(world.mRootNode);
    const engine::EventBufferBase& out = *static_cast<engine::EventOutport*>(node->getOutport(0))->buffer();
    // The source carries larger events than the node: only the node's payload is copied.
    ArraySource source(5);
    ASSERT_TRUE(node->connectInput(0, &source.mPort));
    node->updateProcessCallback();
    source.push(256, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f});
    source.push(512, {6.0f, 7.0f, 8.0f, 9.0f, 10.0f});
    world.runBlocks(1);
    source.mPort.clear();
    // The model takes them in arrival order; the last one stays and is sent down again.
    world.change([&] { world.tick(); });
    EXPECT_EQ(array->getData(), (std::vector<float>{6.0f, 7.0f, 8.0f}));
    world.runBlocks(1);
    ASSERT_GE(out.count(), 1u);
    EXPECT_EQ(payloadOf(out, out.count() - 1, 3), (std::vector<float>{6.0f, 7.0f, 8.0f}));
    EXPECT_EQ(node->droppedEvents(), 0u);
}

TEST(DataArrayAtomTest, EventsBeyondTheCopyBlocksInFlightAreDroppedAndCounted) {
    TestWorld world;
    rootArray(world, 2);
    auto* node = static_cast<DataArrayComponentNode*>(world.mRootNode);
    ArraySource source(2);
    node->connectInput(0, &source.mPort);
    node->updateProcessCallback();
    for (int32 i = 0; i < 8; ++i) {
        source.push(i, {static_cast<float>(i), 0.0f});
    }
    world.runBlocks(1); // eight blocks taken
    world.runBlocks(1); // the same eight again: none is free before the model has seen them
    EXPECT_EQ(node->droppedEvents(), 8u);
    world.tick();
    world.runBlocks(1);
    EXPECT_EQ(node->droppedEvents(), 8u);
    world.tick(); // delivered while the component lives (the test world releases it at once)
}

} // namespace
} // namespace vnl::core::test
