#pragma once

#include "base/core/Object.h"

namespace solvane::core {

class ModelObject;
class ObjectManager;
class User;

/// Hears what happens to an object manager, on the manager's thread. Actions are reported at every nesting level
/// (each actionStarted has its actionFinished); a listener that cares about the outermost action counts itself.
class ObjectManagerListener : public base::core::Object {
public:
    /// An action (outermost or nested) starts.
    virtual void actionStarted(ObjectManager* manager) = 0;
    /// An action (outermost or nested) has finished, also when its work threw.
    virtual void actionFinished(ObjectManager* manager) = 0;
    /// The manager has shut down.
    virtual void objectManagerShutDown(ObjectManager* manager) = 0;
    /// `user` was added to the manager.
    virtual void userAdded(ObjectManager* manager, User* user) = 0;
    /// `user` is about to be removed from the manager (it is still in the user list).
    virtual void userRemoved(ObjectManager* manager, User* user) = 0;
    /// `user` took a new lock on `object`.
    virtual void lockAcquired(ObjectManager* manager, User* user, ModelObject* object) = 0;
    /// `user` gave up its lock on `object`.
    virtual void lockReleased(ObjectManager* manager, User* user, ModelObject* object) = 0;
};

/// A listener that ignores everything; subclasses override what they need.
class ObjectManagerAdapter : public ObjectManagerListener {
public:
    void actionStarted(ObjectManager*) override {}
    void actionFinished(ObjectManager*) override {}
    void objectManagerShutDown(ObjectManager*) override {}
    void userAdded(ObjectManager*, User*) override {}
    void userRemoved(ObjectManager*, User*) override {}
    void lockAcquired(ObjectManager*, User*, ModelObject*) override {}
    void lockReleased(ObjectManager*, User*, ModelObject*) override {}
};

} // namespace solvane::core
