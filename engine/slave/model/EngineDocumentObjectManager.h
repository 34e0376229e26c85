#pragma once

// Aims: the object manager of one project's document. Every action it runs is one node-manager batch: beginAction
// opens the batch of the attached engine's node manager and publishes it as currentNodeManager, endAction commits
// it. Its 15 ms tick brings the graph's returns back to the model and runs the audio watchdog.
//
// Notes:
// - A nested action that ends commits the open batch early; the outer action's later operations would then find
//   no batch, so endAction reopens one while an outer action is still open.
// - The engine configuration's object manager brackets each action of this one (the parent). It is held counted,
//   and once it has been asked to shut down an action no longer enters it: during shutdown the configuration's
//   manager goes while the project's still runs its last actions.
// - The watchdog acts only when no internal block has started for 5 s, asks the device once a second after that,
//   and on a device that stopped stops the engine and tells the application "device_stopped_responding".

#include "base/core/Mutex.h"
#include "base/core/SmartPtr.h"
#include "base/core/Types.h"
#include "solvane/lib/core/DefaultObjectManager.h"

#include <array>

namespace vnl::core {

class EngineDocumentClient;
class VantelEngine;

/// The object manager of a project document; see the notes at the top of this header.
class EngineDocumentObjectManager : public solvane::core::DefaultObjectManager {
public:
    /// Silence after the last internal block before the device is asked, in milliseconds.
    static constexpr base::core::int64 kWatchdogSilenceMillis = 5000;
    /// Time between the first notice and the question, in milliseconds.
    static constexpr base::core::int64 kWatchdogQuestionMillis = 1000;

    /// A manager for `client`'s document, nested in `parent`'s actions when given (normal mode).
    EngineDocumentObjectManager(EngineDocumentClient* client, solvane::core::ObjectManager* parent);
    /// Clears currentNodeManager when it is this manager's.
    ~EngineDocumentObjectManager() override;

    /// True on every thread while no engine is attached, else the base answer.
    bool isOnManagerThread() override;
    /// Parent's action first; the engine's batch opened when none is open; then the base.
    void beginAction() override;
    /// The base first; the open batch committed (and reopened while an outer action is open); the parent's last.
    void endAction() override;
    /// The document invariants switch of the engine configuration.
    bool isInvariantCheckingEnabled() override;
    /// Inside an action: the node manager's returns, then the audio watchdog; nothing while shutting down.
    void tick() override;

    /// Attaches `engine` (its constructor calls this): opens the first batch.
    void attachEngine(VantelEngine* engine);
    /// Forgets the engine (before it is deleted): no batch is opened any more.
    void detachEngine();
    /// The tick does nothing from now on.
    void markShuttingDown();
    /// One watchdog step at `nowMillis` (the tick's; public for tests).
    void runWatchdog(base::core::int64 nowMillis);

private:
    /// Opens a batch of the attached engine when none is open.
    void openBatch();
    /// One action level ends: whether its beginAction entered the parent.
    bool leaveLevel();
    /// Test hook: logs a batch that was `sent` to the audio thread, with the blocks begun before and after its
    /// commit and the active flag it carries.
    void logCommittedBatch(bool sent, base::core::int64 blocksBefore);
    /// Test hook: logs a track group's active flag the audio thread applied since the last tick.
    void logAppliedActiveFlag();

    /// Deepest action level whose entry into the parent is remembered; deeper ones never enter it.
    static constexpr base::core::int32 kMaxParentDepth = 64;

    EngineDocumentClient* mClient;
    base::core::SmartPtr<solvane::core::ObjectManager> mParentObjectManager;
    /// Per action level: whether its beginAction entered the parent, so endAction leaves it exactly then.
    std::array<bool, kMaxParentDepth> mEnteredParent{};
    VantelEngine* mEngine = nullptr;
    bool mEngineAttached = false;
    bool mBatchOpen = false;
    bool mShuttingDown = false;
    base::core::int32 mActionDepth = 0;
    /// When a positive answer restarted the watchdog: counts as the start of a block.
    base::core::int64 mWatchdogRestartMillis = 0;
    /// Test hook: the engine's last applied active flag already logged.
    base::core::int64 mLoggedActiveApplied = -1;
    base::core::Mutex mMutex;
};

} // namespace vnl::core
