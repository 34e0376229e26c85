// A host process's audio thread and the commands it must not trust: unknown slots and instances are refused and
// a process command is still answered, so the engine never waits for nothing.

#include "plugin-host/RemotePluginAudioThread.h"
#include "pluginhost/lib/PluginAudioMemory.h"
#include "pluginhost/lib/PluginIOState.h"
#include "pluginhost/lib/test/HostLoopFixture.h"
#include "pluginhost/lib/test/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace engine {
namespace {

using base::core::SmartPtr;

/// A host with the test format on its own main-thread loop, and a section of this process.
class HostAudioThreadTest : public test::HostLoopFixture {
protected:
    HostAudioThreadTest() : HostLoopFixture(TestPluginApi::instance(), 64) {}
    void SetUp() override {
        initPluginAudioMemory(pluginAudioMemoryName(::getpid()), 2, true);
        HostLoopFixture::SetUp();
    }
    void TearDown() override {
        HostLoopFixture::TearDown();
        releasePluginAudioMemory();
    }
};

TEST_F(HostAudioThreadTest, CommandsForUnknownSlotsOrInstancesAreRefusedAndAnsweredSilent) {
    const SmartPtr<PluginInstance> instance = createThrough(1, [](PluginHost& h, PluginHostProxyHandler& handler) {
        test::createAndStart(h, handler, 1, "GainPlugin");
    });
    ASSERT_TRUE(instance);
    PluginAudioContext& context = *instance->ioState()->mAudioContext;
    using protocol::kWorkerProcess;
    using protocol::kWorkerStart;
    EXPECT_EQ(RemotePluginAudioThread::execute(*host, {kWorkerStart, 5, 1}), 0);
    EXPECT_EQ(instance->state(), PluginInstance::kOpen);
    EXPECT_EQ(RemotePluginAudioThread::execute(*host, {kWorkerStart, 0, 99}), 0);
    EXPECT_EQ(RemotePluginAudioThread::execute(*host, {kWorkerStart, -1, 1}), 0);
    EXPECT_EQ(instance->state(), PluginInstance::kOpen);

    EXPECT_EQ(RemotePluginAudioThread::execute(*host, {kWorkerStart, 1, 1}), 0);
    EXPECT_TRUE(context.mStarted);
    EXPECT_EQ(instance->state(), PluginInstance::kProcessing);
    float* in = reinterpret_cast<float*>(pluginAudioSlots().slot(1));
    in[3] = 0.25f;
    EXPECT_EQ(RemotePluginAudioThread::execute(*host, {kWorkerProcess, 1, 1, 64, true, true}),
              PluginInstance::kKeepProcessing);
    EXPECT_EQ(reinterpret_cast<float*>(pluginAudioSlots().slot(1) + 524288)[3], 0.25f);
    EXPECT_EQ(context.currentSlot(), -1); // unbound after each command
    // More frames than a block hold are cut to the block.
    EXPECT_EQ(RemotePluginAudioThread::execute(*host, {kWorkerProcess, 1, 1, 1 << 20, true, true}),
              PluginInstance::kKeepProcessing);
    EXPECT_EQ(RemotePluginAudioThread::execute(*host, {protocol::kWorkerStop, 1, 1}), 0);
    EXPECT_FALSE(context.mStarted);
    EXPECT_EQ(instance->state(), PluginInstance::kOpen);
}

} // namespace
} // namespace engine
