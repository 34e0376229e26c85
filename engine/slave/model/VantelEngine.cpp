/*
 * Runs one project's engine: it ties the document's node graph to a device and times the periodic
 * work. The constructor creates the node manager and publishes it through EngineObjectNode, start
 * makes the document's node the root before attaching, and the destructor stops the engine before
 * the manager goes. On the audio side, beginInternalBlock turns elapsed frames into the tick flag,
 * using the period that start derives from the device's sample rate.
 */
#include "engine/slave/model/VantelEngine.h"

#include "base/core/Assert.h"
#include "base/core/Clock.h"
#include "base/core/Environment.h"
#include "base/core/Exception.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/io/RenderTask.h"
#include "engine/slave/EngineSettings.h"
#include "engine/slave/model/EngineDocumentObjectManager.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/ExactTypeCast.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/recording/RealtimeBounceRenderTask.h"
#include "engine/slave/model/transport/TransportNode.h"

#include <atomic>
#include <cmath>
#include <mutex>

namespace vnl::core {

using base::core::int32;

VantelEngine::VantelEngine(VantelDocument* document, EngineDocumentObjectManager* objectManager,
                           engine::IoDevice* device)
    : engine::Engine(device), mDocument(document) {
    mNodeManager = std::make_unique<engine::NodeManager>(this, objectManager);
    EngineObjectNode::setMessageManager(mNodeManager.get());
    objectManager->attachEngine(this);
}

VantelEngine::~VantelEngine() {
    stop();
    // An engine constructed later overwrites this shared pointer, so it is cleared only while it
    // still names this engine's manager.
    if (EngineObjectNode::messageManager() == mNodeManager.get())
        EngineObjectNode::setMessageManager(nullptr);
    // The root node goes with the Engine part; its nodes must find no manager to post to by then.
    mNodeManager = nullptr;
}

VantelEngine* VantelEngine::current() {
    // Asked on the audio thread every block (the document's beginBlock and change check).
    return exactTypeFirstCast<VantelEngine>(engine::currentEngine());
}

bool VantelEngine::testHooksEnabled() {
    static const bool enabled = base::core::getEnvironmentBool("OSTREL_ENGINE_TEST_HOOKS");
    return enabled;
}

namespace {

/// How the first start fails under the test hook.
enum StartFailure : base::core::int32 { kStartSucceeds, kStartThrows, kStartFailsAnAssertion };

StartFailure firstStartFailure() {
    if (!VantelEngine::testHooksEnabled())
        return kStartSucceeds;
    bool isSet = false;
    const base::core::String value =
        base::core::getEnvironmentVariable(base::core::String("OSTREL_ENGINE_TEST_FAIL_FIRST_START"), isSet);
    if (value.equals(base::core::String("true")))
        return kStartThrows;
    // A value equal to neither word lets the start succeed.
    return value.equals(base::core::String("assertion")) ? kStartFailsAnAssertion : kStartSucceeds;
}

} // namespace

void VantelEngine::start() {
    engine::Engine::start();
    // At 48000 Hz the period is 719 frames, not 720: 0.015f lies slightly below 0.015, and the
    // cast cuts 719.99998 down.
    const double rate = device()->sampleRate();
    // The single-precision 0.015 the period has always been computed with.
    mPeriodFrames = static_cast<int32>(rate * static_cast<double>(0.015f));
    // A countdown of zero makes the first block after a start a periodic one, unless the engine is
    // offline.
    mHousekeepingCountdown = 0;

    VantelDocumentNode* node = static_cast<VantelDocumentNode*>(mDocument->getOrCreateNode());
    // The first start gives the node to the engine, which then owns it. On a restart the root is
    // already this node, and wrapping it again would give it two owners, so only its callback is
    // updated.
    if (root() != node)
        setRoot(std::unique_ptr<engine::EngineNode>(node));
    else
        node->updateProcessCallback();

    // Test hook: the process's first start fails once the graph is built, as a node refusing the document would:
    // by an exception ("true") or by a failed assertion ("assertion").
    static std::atomic<int32> failStart{firstStartFailure()};
    // The exchange resets the static value, so later starts succeed, whichever engine makes them.
    switch (failStart.exchange(kStartSucceeds)) {
    case kStartThrows:
        throw base::core::Exception("Test hook: the first start fails");
    case kStartFailsAnAssertion:
        BASE_ASSERT(false, "Test hook: the first start fails an assertion");
        break;
    default:
        break;
    }

    // A throw above skips these last steps: the root stays set, but the device is not attached and
    // the document is not told.
    engine::gAudioWatchdogArmed.store(true);
    attach();
    mDocument->engineConnected();
}

std::unique_ptr<engine::RealtimeRenderTask>
VantelEngine::createRealtimeBounceTask(engine::RealtimeRenderTargets&& targets, RenderFinishedCallback* callback,
                                       int32 format) {
    return std::make_unique<RealtimeBounceRenderTask>(std::move(targets), callback, format,
                                                      static_cast<uint32_t>(engine::currentSampleRate()));
}

int32 VantelEngine::internalBlockSize(int32 deviceBlockSize) {
    return engine::IoDevice::findInternalBlockSize(deviceBlockSize);
}

// Callers get an address, not a copy: it points into the transport node's block state and holds
// only as long as that node does. Without a root or transport node it is the engine's own
// mPosition.
const base::core::int64* VantelEngine::currentPosition() {
    if (auto* node = static_cast<VantelDocumentNode*>(root()); node != nullptr && node->transportNode() != nullptr)
        return &node->transportNode()->blockState().mPlayPosition;
    return &mPosition;
}

void VantelEngine::onDriverOverload() {
    if (auto* node = static_cast<VantelDocumentNode*>(root()))
        node->startLoadIndicator();
}

void VantelEngine::beginInternalBlock() {
    engine::Engine::beginInternalBlock();
    engine::ProcessContext& processContext = context();
    // The flag is decided before the countdown is refilled. Adding the period instead of assigning
    // it carries the overshoot over: with 719 frames and blocks of 256 the countdown runs 463,
    // 207, -49, so the fourth block ticks and leaves 414. Offline blocks count down too, but get
    // no tick.
    processContext.setTick(mHousekeepingCountdown <= 0 && state() != kOffline);
    if (mHousekeepingCountdown <= 0)
        mHousekeepingCountdown += mPeriodFrames;
    processContext.incrementBlockCounter();
    mHousekeepingCountdown -= getInternalBlockSize();
}

} // namespace vnl::core
