#pragma once

#include "base/core/SmartPtr.h"
#include "solvane/lib/core/EventDrivenThread.h"
#include "solvane/lib/core/ObjectManager.h"

#include <atomic>
#include <memory>

namespace solvane::core {

/// An object manager whose actions run on an EventDrivenThread: a shared one (the engine's "Object Manager"
/// thread), or a private one named "DefaultObjectManager" that nobody starts and that processPendingActions pumps
/// on the calling thread. Until initialized is called every thread counts as the manager's thread.
class DefaultObjectManager : public ObjectManager {
public:
    /// A manager without root or thread, still initialising.
    DefaultObjectManager();
    /// Leaves its thread's tick list; quits and destroys a thread it owns.
    ~DefaultObjectManager() override;

    /// A new manager on its own unstarted thread, with `root` as its document.
    static base::core::SmartPtr<DefaultObjectManager> create(ModelObject* root);

    /// Makes its own unstarted thread "DefaultObjectManager" (priority kind 4, no ticks), takes the root and
    /// registers with the thread.
    void setRoot(ModelObject* root) override;
    /// Queues the action on the thread, with this manager set in it.
    void postAction(std::unique_ptr<ObjectManagerAction> action) override;
    /// True while initialising; afterwards whether the calling thread runs the thread's loop.
    bool isOnManagerThread() override;
    /// Ends the initialisation: from now on only the thread's own thread is the manager's thread.
    void initialized() override;
    /// One pass of the thread's loop on the calling thread (it blocks until work arrives when there is none).
    void processPendingActions() override;
    /// The base shutdown, then quits an owned thread.
    void doShutdown() override;

    /// Takes the root and runs on `thread`, which it does not own, registering with it for ticks.
    virtual void setRoot(ModelObject* root, EventDrivenThread* thread);
    /// The thread the manager runs on, or null before setRoot.
    virtual EventDrivenThread* getThread() const;
    /// Called by the thread once per period; nothing here.
    virtual void tick();

private:
    /// Leaves the current thread, destroying it when owned.
    void releaseThread();

    EventDrivenThread* mThread = nullptr;
    std::unique_ptr<EventDrivenThread> mOwnedThread;
    std::atomic<bool> mInitializing{true};
};

} // namespace solvane::core
