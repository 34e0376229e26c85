#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/Lock.h"
#include "solvane/lib/core/ObjectManager.h"

#include <set>

namespace solvane::core {

class ModelObject;

/// One party of a shared document, with a name, an id and the counted locks it holds on model objects. Users,
/// their locks and the manager's user list belong to the manager's thread.
class User : public base::core::Object {
public:
    /// The locks of one user, ordered by address.
    using LockSet = std::set<base::core::SmartPtr<Lock>, ByAddress>;

    /// A user with this name and id, in no manager yet.
    User(const base::core::String& name, base::core::int32 userId);
    /// Releases the locks and the name.
    ~User() override;

    /// The name.
    base::core::String toString() const override;
    /// The name.
    virtual const base::core::String& getName() const;
    /// The id.
    virtual base::core::int32 getUserId() const;
    /// The manager the user was added to, or null.
    virtual ObjectManager* getObjectManager() const;
    /// The manager's root, or null.
    virtual ModelObject* getRoot() const;
    /// The locks the user holds.
    virtual const LockSet& getLocks() const;
    /// Creates a lock with one hold on `object`, keeps it and tells the manager's listeners.
    virtual base::core::SmartPtr<Lock> acquireLock(ModelObject* object);
    /// Drops `lock` and tells the manager's listeners; a lock the user does not hold changes nothing.
    virtual void releaseLock(Lock* lock);
    /// The held lock on `object`, or null.
    virtual Lock* findLock(const ModelObject* object) const;
    /// Whether the user holds a lock on `object`.
    virtual bool hasLock(const ModelObject* object) const;
    /// Takes a lock: one more hold on an own lock, null when another user of the manager holds one, else a new
    /// lock.
    virtual base::core::SmartPtr<Lock> lock(ModelObject* object);
    /// Called by the lock's last release: releaseLock.
    virtual void unlock(Lock* lock);
    /// The name.
    virtual const base::core::String& getDisplayName() const;

private:
    friend class ObjectManager;

    ObjectManager* mObjectManager = nullptr;
    base::core::String mName;
    base::core::int32 mUserId;
    LockSet mLocks;
};

} // namespace solvane::core
