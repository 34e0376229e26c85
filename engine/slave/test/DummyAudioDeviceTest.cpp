// The test audio device's pacing against the engine's stop handshake: the engine waits for a block to acknowledge
// its request, and the device must not keep it waiting for the rest of its period.

#include "engine/slave/model/DummyAudioHostApiIoDevice.h"

#include "engine/core/core/EngineEnvironment.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/test/EngineFakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace vnl::preferences {
namespace {

using base::core::SmartPtr;

TEST(DummyAudioDeviceTest, AStopRequestAndTheDevicesStopDoNotWaitOutThePeriod) {
    const base::core::int32 savedBlockSize = ::engine::runningInternalBlockSize();
    // 256 frames at a thousandth of real time: a period of 5.3 s, far past the engine's 1 s wait for the
    // acknowledgement, after which it stops the engine itself and answers false.
    SmartPtr<DummyAudioHostApiIoDevice> device = new DummyAudioHostApiIoDevice(48000, 256, 0, 2);
    device->setRealTime(true, 0.001);
    device->open();
    ::engine::test::FakeProjectEngine engine(device.get());
    engine.start();
    auto root = std::make_unique<::engine::test::FakeRootNode>();
    ::engine::test::FakeRootNode* rootNode = root.get();
    engine.setRoot(std::move(root));
    engine.attach();
    device->start();
    // The first block runs at once; the next is due a period later.
    while (device->processedBlocks() < 1)
        std::this_thread::yield();

    EXPECT_TRUE(engine.requestStop(false));
    EXPECT_EQ(engine.state(), ::engine::Engine::kStopped);
    EXPECT_EQ(rootNode->runCount(), 1);

    // The thread ends from its wait, without another block.
    device->stop();
    EXPECT_FALSE(device->isProcessing());
    EXPECT_EQ(device->processedBlocks(), 2u);
    engine.stop();
    ::engine::setEngineRunning(false);
    ::engine::setRunningInternalBlockSize(savedBlockSize);
}

} // namespace
} // namespace vnl::preferences
