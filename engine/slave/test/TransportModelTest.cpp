#include "engine/slave/model/transport/Transport.h"
#include "engine/slave/model/transport/TransportNode.h"

#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "solvane/lib/core/ReadOptions.h"

#include <gtest/gtest.h>

#include <cmath>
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

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const double kBeats = engine::beatsToDouble(engine::kLargestBeatTime); // 2^30
const double kSeconds = 4294967296.0;
struct Member {
    const char* name;
    void (Transport::*set)(double);
    double (TransportBase::*get)() const;
    bool inSeconds;
    /// Stores the member as the reader does, without the setter's checks.
    void (*store)(Transport&, double);
};
const Member members[] = {
    {"playback_start_time", &Transport::setPlaybackStartTime, &TransportBase::getPlaybackStartTime, false,
     [](Transport& t, double v) { t.getClassDefinition()->getPlaybackStartTimeDefinition()->set(&t, v); }},
    {"playback_stop_after_duration", &Transport::setPlaybackStopAfterDuration,
     &TransportBase::getPlaybackStopAfterDuration, false,
     [](Transport& t, double v) { t.getClassDefinition()->getPlaybackStopAfterDurationDefinition()->set(&t, v); }},
    {"queued_arranger_launch_position", &Transport::setQueuedArrangerLaunchPosition,
     &TransportBase::getQueuedArrangerLaunchPosition, false,
     [](Transport& t, double v) {
         t.getClassDefinition()->getQueuedArrangerLaunchPositionDefinition()->set(&t, v);
     }},
    {"playback_start_time_in_seconds", &Transport::setPlaybackStartTimeInSeconds,
     &TransportBase::getPlaybackStartTimeInSeconds, true,
     [](Transport& t, double v) {
         t.getClassDefinition()->getPlaybackStartTimeInSecondsDefinition()->set(&t, v);
     }},
    {"loop_start_time_in_seconds", &Transport::setLoopStartTimeInSeconds,
     &TransportBase::getLoopStartTimeInSeconds, true,
     [](Transport& t, double v) { t.getClassDefinition()->getLoopStartTimeInSecondsDefinition()->set(&t, v); }},
};
struct Case {
    double value;
    /// What the member holds after it; NaN: the value before (4).
    double beatsHeld;
    double secondsHeld;
};
const Case cases[] = {
    {kNan, kNan, kNan},
    {kInf, kNan, kNan},
    {-kInf, kNan, kNan},
    {1e300, kBeats, kSeconds},
    {-1e300, -kBeats, 0.0},
    {6e8, 6e8, 6e8},
    {kBeats, kBeats, kBeats},
    {-kBeats, -kBeats, 0.0},
    {kSeconds, kBeats, kSeconds},
    {-1.0, -1.0, 0.0},
    {0.0, 0.0, 0.0},
};

/// Beat and second values from the peer, checked where they enter: one that is not finite is refused with a log
/// line and the old value stays; one beyond the range the transport takes is clamped into it, with a log line; the
/// edges themselves are taken as they are.
TEST(TransportModelTest, ValuesThatAreNotFiniteAreRefusedAndOnesOutOfRangeClamped) {
    TestWorld world;
    SmartPtr<Transport> transport(new Transport());
    auto* node = static_cast<TransportNode*>(transport->getOrCreateNode());
    node->markAsPreview();
    const double inf = kInf;
    for (const Member& m : members) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.name) + " set to " + std::to_string(c.value));
            world.change([&] { (transport.get()->*m.set)(4.0); });
            ::testing::internal::CaptureStderr();
            world.change([&] { (transport.get()->*m.set)(c.value); });
            world.runBlocks(1);
            const std::string log = ::testing::internal::GetCapturedStderr();
            const double held = m.inSeconds ? c.secondsHeld : c.beatsHeld;
            EXPECT_EQ((transport.get()->*m.get)(), std::isnan(held) ? 4.0 : held);
            // Refused or clamped, with a line that names the member and what happened to the value.
            if (held != c.value) {
                const char* what = std::isnan(held) ? "is not finite: refused" : "is out of range: clamped";
                EXPECT_NE(log.find(std::string("Transport ") + m.name), std::string::npos) << log;
                EXPECT_NE(log.find(what), std::string::npos) << log;
            } else {
                EXPECT_EQ(log.find("Transport "), std::string::npos) << log;
            }
        }
    }
    // The node took the clamped edges: the farthest position, and the timeline's start for a negative time.
    world.change([&] { transport->setPlaybackStartTime(-1e300); });
    world.runBlocks(1);
    EXPECT_EQ(node->position(), -engine::kLargestBeatTime);
    world.change([&] { transport->setPlaybackStartTime(inf); });
    world.runBlocks(1);
    EXPECT_EQ(node->position(), -engine::kLargestBeatTime);
    world.change([&] { transport->setPlaybackStartTimeInSeconds(-5.0); });
    world.runBlocks(1);
    EXPECT_EQ(node->playTimeSeconds(), 0.0);
    transport = nullptr;
    delete node;
}

/// A document read from outside is checked as the peer's changes are, so that it opens as the same document changed
/// would play: a stored value that is not finite is refused with a log line and, with no earlier value to keep, the
/// member starts at 0; one out of range is clamped.
TEST(TransportModelTest, StoredValuesAreCheckedAsThePeersAre) {
    registeredModel();
    for (const Member& m : members) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.name) + " stored as " + std::to_string(c.value));
            SmartPtr<Transport> transport(new Transport());
            m.store(*transport, c.value);
            ::testing::internal::CaptureStderr();
            transport->onRead(solvane::core::messageReadOptions());
            const std::string log = ::testing::internal::GetCapturedStderr();
            const double held = m.inSeconds ? c.secondsHeld : c.beatsHeld;
            EXPECT_EQ((transport.get()->*m.get)(), std::isnan(held) ? 0.0 : held);
            EXPECT_EQ(log.find(std::string("Transport ") + m.name) != std::string::npos, held != c.value) << log;
        }
    }
}

/// A queued launch position is a request the transport takes once, when it is set: a document that stores one opens
/// without it and plays on from its start, though the same position set as a change would jump at once.
TEST(TransportModelTest, AStoredQueuedPositionQueuesNothing) {
    registeredModel();
    TestWorld world;
    SmartPtr<Transport> transport(new Transport());
    const TransportClass* definitions = transport->getClassDefinition();
    definitions->getQueuedArrangerLaunchPositionIsQuantizedDefinition()->set(transport.get(), false);
    definitions->getQueuedArrangerLaunchPositionDefinition()->set(transport.get(), 16.0);
    auto* node = static_cast<TransportNode*>(transport->getOrCreateNode());
    node->markAsPreview();
    engine::ProcessContext document;
    int jumps = 0;
    world.runBlocks(1, [&] {
        node->onDeviceStart();
        for (int block = 0; block < 4; ++block) {
            node->prepareBlock(world.mContext, 0);
            node->processBlock(world.mContext, document, 0);
            node->refreshTimeSignatureAndGrid(document);
            node->finishBlock(document);
            jumps += node->blockState().mJumped ? 1 : 0;
        }
    });
    EXPECT_EQ(jumps, 0);
    EXPECT_GT(node->position(), 0);
    EXPECT_LT(node->position(), engine::kOneBeat);
    transport = nullptr;
    delete node;
}

} // namespace
} // namespace vnl::core::test
