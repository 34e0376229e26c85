#pragma once

// Aims: the real-time engine of one open project. It owns the project's node manager (the one way model changes
// reach the audio thread), makes the document root's node the graph's root, attaches itself to the project's audio
// device and adds the per-block housekeeping: the 15 ms periodic flag and the block counter of the process context.
//
// Notes:
// - Construction, start and destruction run on the "Object Manager" thread; beginInternalBlock on the audio thread.
// - Test hooks ("OSTREL_ENGINE_TEST_HOOKS" set to "true"): the engine counts the internal blocks it begins and
//   records the block in which a track group's active flag took effect, so that an end-to-end test can see from the
//   log that a change from the peer reached the audio thread in the first block after its batch; the document
//   logs the instances each stretch pool holds whenever it sizes the pool; with "OSTREL_ENGINE_TEST_FAIL_FIRST_START"
//   "true" the process's first start throws after the graph is built, with "assertion" it fails an assertion there.
// - The node manager goes before the Engine part, whose destructor deletes the root node: a node never outlives
//   the manager it posts to by more than that.

#include "base/core/Types.h"
#include "engine/core/core/Engine.h"

#include <atomic>
#include <memory>
#include <utility>

namespace engine {
class NodeManager;
}

namespace vnl::core {

class EngineDocumentObjectManager;
class VantelDocument;

/// The engine of one project; see the notes at the top of this header.
class VantelEngine : public engine::Engine {
public:
    /// An engine for `document` on `device`, bracketed by `objectManager`'s actions: the node manager is made and
    /// attached to the object manager, which opens the first batch.
    VantelEngine(VantelDocument* document, EngineDocumentObjectManager* objectManager, engine::IoDevice* device);
    /// Deletes the node manager, then the Engine part.
    ~VantelEngine() override;

    /// Engine::start, then the document's node as root, the watchdog armed, attached to the device, running, and
    /// "engine_connected" invoked.
    void start() override;
    /// No bounce task yet: null.
    std::unique_ptr<engine::RealtimeRenderTask> createRealtimeBounceTask(engine::RealtimeRenderTargets&& targets,
                                                                         RenderFinishedCallback* callback,
                                                                         base::core::int32 format) override;
    /// IoDevice::findInternalBlockSize.
    base::core::int32 internalBlockSize(base::core::int32 deviceBlockSize) override;
    /// The transport's play position after the last block; 0 for a document without transport.
    const base::core::int64* currentPosition() override;
    /// Shows the overload indicator for the next 50 load reports.
    void onDriverOverload() override;
    /// The base step, then the wall time, the periodic flag (every 15 ms of audio) and the block counter.
    void beginInternalBlock() override;

    /// The project's node manager.
    engine::NodeManager* nodeManager() const { return mNodeManager.get(); }
    /// The project's document root (borrowed).
    VantelDocument* document() const { return mDocument; }
    /// Frames until the next periodic block (tests).
    base::core::int32 housekeepingCountdown() const { return mHousekeepingCountdown; }
    /// The engine constructed last and not yet destroyed, or null.
    static VantelEngine* current();

    /// Whether the test hooks are on (read once per process).
    static bool testHooksEnabled();
    /// Counts one internal block begun, before its batches apply (audio thread).
    void noteBlockBegun() noexcept {
        mBlocksBegun.store(mBlocksBegun.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    /// Internal blocks begun so far.
    base::core::int64 blocksBegun() const noexcept { return mBlocksBegun.load(std::memory_order_acquire); }
    /// Test hook: a track group's active flag became `active` in the block being begun (audio thread).
    void noteActiveApplied(bool active) noexcept {
        mActiveApplied.store(blocksBegun() * 2 + (active ? 1 : 0), std::memory_order_release);
    }
    /// Test hook: block × 2 + flag of the last active flag applied, or -1.
    base::core::int64 activeApplied() const noexcept { return mActiveApplied.load(std::memory_order_acquire); }
    /// Test hook: a track group's active flag became `active` in the open batch (model thread).
    void noteActiveQueued(bool active) noexcept { mActiveQueued = active ? 1 : 0; }
    /// Test hook: the active flag queued since the last call, or -1 (model thread).
    base::core::int32 takeActiveQueued() noexcept { return std::exchange(mActiveQueued, -1); }

private:
    std::unique_ptr<engine::NodeManager> mNodeManager;
    VantelDocument* mDocument;
    base::core::int32 mHousekeepingCountdown = 0;
    base::core::int32 mPeriodFrames = 0;
    base::core::int64 mPosition = 0;
    std::atomic<base::core::int64> mBlocksBegun{0};
    std::atomic<base::core::int64> mActiveApplied{-1};
    base::core::int32 mActiveQueued = -1;
};

} // namespace vnl::core
