#include "engine/slave/model/transport/Transport.h"
#include "engine/slave/model/transport/TransportNode.h"

#include "engine/slave/test/EngineObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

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

/// Beat values from the peer: NaN is refused with a log line and the old value stays; the rest converts saturated.
TEST(TransportModelTest, BeatValuesThatMeanNothingAreRefusedAndHugeOnesSaturate) {
    TestWorld world;
    SmartPtr<Transport> transport(new Transport());
    auto* node = static_cast<TransportNode*>(transport->getOrCreateNode());
    node->markAsPreview();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* member;
        void (Transport::*set)(double);
        double (TransportBase::*get)() const;
    };
    const Case cases[] = {
        {"playback_start_time", &Transport::setPlaybackStartTime, &TransportBase::getPlaybackStartTime},
        {"playback_stop_after_duration", &Transport::setPlaybackStopAfterDuration,
         &TransportBase::getPlaybackStopAfterDuration},
        {"queued_arranger_launch_position", &Transport::setQueuedArrangerLaunchPosition,
         &TransportBase::getQueuedArrangerLaunchPosition},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        ::testing::internal::CaptureStderr();
        world.change([&] {
            (transport.get()->*c.set)(4.0);
            (transport.get()->*c.set)(nan);
        });
        world.runBlocks(1);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ((transport.get()->*c.get)(), 4.0);
        EXPECT_NE(log.find(std::string("Transport ") + c.member + " is not a number: refused"), std::string::npos)
            << log;
        // Far beyond the 32.32 range: taken, and the node's fixed-point value saturates.
        world.change([&] { (transport.get()->*c.set)(std::numeric_limits<double>::infinity()); });
        world.runBlocks(1);
        EXPECT_EQ((transport.get()->*c.get)(), std::numeric_limits<double>::infinity());
    }
    EXPECT_EQ(node->position(), engine::kLargestBeatTime);
    world.change([&] { transport->setPlaybackStartTime(-1e300); });
    world.runBlocks(1);
    EXPECT_EQ(node->position(), -engine::kLargestBeatTime);
    transport = nullptr;
    delete node;
}

} // namespace
} // namespace vnl::core::test
