/*
 * Ties the model's actions to batches of graph changes for the audio engine. beginAction enters
 * the parent, opens the batch and then runs the base; endAction unwinds in reverse, so the batch
 * is committed before the parent's action closes. Opening a batch also publishes the engine's node
 * manager as the current one, and committing withdraws it. The tick wraps its own work in an
 * action and so takes the same path. No batch can open before attachEngine, and detachEngine ends
 * that again.
 */
#include "engine/slave/model/EngineDocumentObjectManager.h"

#include "base/core/Assert.h"
#include "base/core/Clock.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/core/core/NodeManager.h"
#include "engine/slave/EngineSettings.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/media/StreamSampleSource.h"
#include "engine/slave/model/sampling/SamplerResourceData.h"

#include <algorithm>
#include <mutex>

namespace vnl::core {

using base::core::int32;
using base::core::int64;
using base::core::StringBuilder;

EngineDocumentObjectManager::EngineDocumentObjectManager(EngineDocumentClient* client,
                                                         solvane::core::ObjectManager* parent)
    : mClient(client), mParentObjectManager(parent) {}

EngineDocumentObjectManager::~EngineDocumentObjectManager() {
    if (mEngine != nullptr) {
        engine::NodeManager* mine = mEngine->nodeManager();
        engine::NodeManager* expected = engine::currentNodeManager();
        // Compared before clearing, so that a node manager someone else has published stays
        // current.
        if (expected == mine)
            engine::exchangeCurrentNodeManager(nullptr);
    }
}

bool EngineDocumentObjectManager::isOnManagerThread() {
    if (!mEngineAttached)
        return true;
    return DefaultObjectManager::isOnManagerThread();
}

void EngineDocumentObjectManager::openBatch() {
    // Nested actions find the batch already open and add to it instead of beginning a second one.
    if (mEngine == nullptr || mBatchOpen)
        return;
    engine::NodeManager* manager = mEngine->nodeManager();
    engine::exchangeCurrentNodeManager(manager);
    manager->beginBatch();
    mBatchOpen = true;
}

void EngineDocumentObjectManager::beginAction() {
    const bool enter = mParentObjectManager != nullptr && !mParentObjectManager->isShutdownRequested() &&
                       mActionDepth >= 0 && mActionDepth < kMaxParentDepth;
    if (enter)
        mParentObjectManager->beginAction();
    // The decision is stored because the parent may be asked to shut down while this action runs:
    // endAction must go by what happened here, not by the parent's state at that time.
    if (mActionDepth >= 0 && mActionDepth < kMaxParentDepth)
        mEnteredParent[static_cast<size_t>(mActionDepth)] = enter;
    ++mActionDepth;
    if (mEngineAttached)
        openBatch();
    DefaultObjectManager::beginAction();
}

bool EngineDocumentObjectManager::leaveLevel() {
    // Decrementing first lands on the slot beginAction wrote before its increment: the outermost
    // action writes slot 0 and raises the depth to 1, and here 1 drops back to 0.
    --mActionDepth;
    return mActionDepth >= 0 && mActionDepth < kMaxParentDepth && mEnteredParent[static_cast<size_t>(mActionDepth)];
}

void EngineDocumentObjectManager::endAction() {
    try {
        DefaultObjectManager::endAction();
    } catch (...) {
        // A failing base must still give up this level and the parent's action, or the depth would
        // stay one too high and the parent's action would remain open.
        if (leaveLevel())
            mParentObjectManager->endAction();
        throw;
    }
    // The level ends before the commit, so mActionDepth below counts only the outer actions.
    // Ending a nested action at depth 2 leaves 1 and the batch is reopened; ending the outermost
    // leaves 0 and it is not.
    const bool leaveParent = leaveLevel();
    if (mEngineAttached && mBatchOpen) {
        // Both figures must be read before the commit: a higher in-flight count afterwards is what
        // marks the batch as sent.
        const base::core::int64 inFlight = mEngine->nodeManager()->batchesInFlight();
        const base::core::int64 blocksBefore = mEngine->blocksBegun();
        mEngine->nodeManager()->commitBatch();
        if (VantelEngine::testHooksEnabled())
            logCommittedBatch(mEngine->nodeManager()->batchesInFlight() > inFlight, blocksBefore);
        engine::exchangeCurrentNodeManager(nullptr);
        mBatchOpen = false;
        // A nested action committed early: the outer action's later operations still need an open batch.
        if (mActionDepth > 0)
            openBatch();
    }
    if (leaveParent)
        mParentObjectManager->endAction();
}

bool EngineDocumentObjectManager::isInvariantCheckingEnabled() {
    return engine::gCheckDocumentInvariants;
}

void EngineDocumentObjectManager::attachEngine(VantelEngine* engine) {
    mEngine = engine;
    // Needs mEngine set, since openBatch does nothing without it. Outside an action this batch
    // stays open, and the next action to end commits it.
    openBatch();
    mEngineAttached = true;
}

void EngineDocumentObjectManager::detachEngine() {
    // An open batch is dropped from the bookkeeping here, not committed.
    if (mEngine != nullptr && mBatchOpen && engine::currentNodeManager() == mEngine->nodeManager())
        engine::exchangeCurrentNodeManager(nullptr);
    mEngine = nullptr;
    mEngineAttached = false;
    mBatchOpen = false;
}

void EngineDocumentObjectManager::markShuttingDown() {
    // Shares the tick's lock: called from another thread, this waits for a running tick to finish,
    // and later ticks return early.
    std::lock_guard<base::core::Mutex> guard(mMutex);
    mShuttingDown = true;
}

void EngineDocumentObjectManager::tick() {
    std::lock_guard<base::core::Mutex> guard(mMutex);
    if (!mEngineAttached || mShuttingDown || mEngine == nullptr)
        return;
    beginAction();
    try {
        mEngine->nodeManager()->processReturns();
        // Sample data whose last reference a voice dropped on the audio thread is freed here.
        common_atoms::releaseRetiredSamplerData();
        // The windows the clip players' streams asked for on the audio side become the blocks the queue keeps.
        engine::StreamSampleSource::applyPrimeWindows();
        if (VantelEngine::testHooksEnabled())
            logAppliedActiveFlag();
        runWatchdog(base::core::currentTimeMillis());
    } catch (...) {
        // Closes the action before rethrowing, so that a failed tick leaves the action depth
        // balanced.
        endAction();
        throw;
    }
    endAction();
}

void EngineDocumentObjectManager::logCommittedBatch(bool sent, int64 blocksBefore) {
    // The batch is named by the active flag it carries, so that a test can tell it from the ticks' batches. Blocks
    // may begin while the commit runs (a loaded machine can hold this thread there): both counts bound the block
    // that takes the batch.
    const int32 active = mEngine->takeActiveQueued();
    if (!sent)
        return;
    StringBuilder line;
    line.append("Test hook: batch committed after block ")
        .append(mEngine->blocksBegun())
        .append(" (block ")
        .append(blocksBefore)
        .append(" when the commit began)");
    if (active >= 0)
        line.append(" with track group active ").append(active);
    base::core::standardOutputStream().writeLine(line);
}

void EngineDocumentObjectManager::logAppliedActiveFlag() {
    const int64 applied = mEngine->activeApplied();
    // The value packs block and flag as block × 2 + flag, negative meaning none yet: 2001 is flag
    // 1 applied in block 1000. The comparison keeps later ticks from logging the same value again.
    if (applied < 0 || applied == mLoggedActiveApplied)
        return;
    mLoggedActiveApplied = applied;
    base::core::standardOutputStream().writeLine(StringBuilder()
                                                     .append("Test hook: track group active ")
                                                     .append(static_cast<int32>(applied % 2))
                                                     .append(" applied in block ")
                                                     .append(applied / 2));
}

void EngineDocumentObjectManager::runWatchdog(int64 nowMillis) {
    if (mEngine == nullptr || !engine::gAudioWatchdogArmed.load() || base::core::isDebuggerAttached())
        return;
    // The audio thread refreshes the block time at every internal block and zeroes the last check.
    const int64 started = std::max(mEngine->blockWallMillis(), mWatchdogRestartMillis);
    // With the last block at 10000 ms, nothing happens up to and including 15000.
    if (started + kWatchdogSilenceMillis >= nowMillis)
        return;
    // Holds milliseconds here, despite its name; 0 means the silence has not been noticed yet. A
    // first notice at 15001 lets the device be asked from 16002 on.
    const int64 lastCheck = mEngine->watchdogNanos();
    if (lastCheck == 0) {
        mEngine->setWatchdogNanos(nowMillis);
        return;
    }
    if (lastCheck + kWatchdogQuestionMillis >= nowMillis)
        return;
    engine::IoDevice* device = mEngine->device();
    if (device != nullptr && device->isProcessing()) {
        // The device still answers, so a full silence period has to pass again from now, followed
        // by a new notice.
        mWatchdogRestartMillis = nowMillis;
        mEngine->setWatchdogNanos(0);
        return;
    }
    mEngine->exchangeState(engine::Engine::kDetached);
    // Disarming makes later ticks return at the top, so the document is told once until the
    // watchdog is armed again.
    engine::gAudioWatchdogArmed.store(false);
    if (VantelDocument* document = mEngine->document())
        document->deviceStoppedResponding();
}

} // namespace vnl::core
