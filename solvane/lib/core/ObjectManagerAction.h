#pragma once

#include "base/core/SmartPtr.h"
#include "solvane/lib/core/Runnable.h"

namespace solvane::core {

class ObjectManager;

/// Work that runs on an object manager's thread inside an action: `run` hands the action to the manager's
/// `executeAction`, which brackets `execute` with beginAction and endAction. Every action class of the system
/// derives from it and implements `execute`.
class ObjectManagerAction : public Runnable {
public:
    /// No manager until postAction (or executeAndWait) sets one.
    ObjectManagerAction();
    /// Releases the manager.
    ~ObjectManagerAction() override;

    /// Calls executeAction of the manager with this action; nothing happens without a manager.
    void run() override;
    /// The action's work, on the manager's thread, inside the action bracket.
    virtual void execute(ObjectManager* manager) = 0;

    /// The manager the action was posted to (counted); set by postAction and executeAndWait.
    void setObjectManager(ObjectManager* manager);
    /// The manager the action was posted to, or null.
    ObjectManager* getObjectManager() const { return mObjectManager.get(); }

private:
    base::core::SmartPtr<ObjectManager> mObjectManager;
};

} // namespace solvane::core
