/*
 * Keeps one user's set of locks and reports changes to the manager. The checked way in is lock(),
 * which reuses an own lock, refuses when the manager finds another holder, and otherwise goes on
 * to acquireLock; unlock() leads to releaseLock. Without a manager the set is still kept, but no
 * one is notified and no other holder is looked for.
 */
#include "solvane/lib/core/User.h"

namespace solvane::core {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;

User::User(const String& name, int32 userId) : mName(name), mUserId(userId) {}

User::~User() = default;

String User::toString() const {
    return mName;
}

const String& User::getName() const {
    return mName;
}

int32 User::getUserId() const {
    return mUserId;
}

ObjectManager* User::getObjectManager() const {
    return mObjectManager;
}

ModelObject* User::getRoot() const {
    return mObjectManager != nullptr ? mObjectManager->getRoot() : nullptr;
}

const User::LockSet& User::getLocks() const {
    return mLocks;
}

// Looks for no existing holder itself; lock() does that before it calls this.
SmartPtr<Lock> User::acquireLock(ModelObject* object) {
    SmartPtr<Lock> lock(new Lock(this, object));
    mLocks.insert(lock);
    if (mObjectManager != nullptr)
        mObjectManager->notifyLockAcquired(this, object);
    return lock;
}

void User::releaseLock(Lock* lock) {
    auto found = mLocks.find(static_cast<const Lock*>(lock));
    if (found == mLocks.end())
        return;
    // Read before the erase, because the listeners still need the object when the lock may be
    // gone.
    ModelObject* object = lock->getObject();
    // The set may hold the last reference to the lock: the caller's pointer is not used after this.
    mLocks.erase(found);
    if (mObjectManager != nullptr)
        mObjectManager->notifyLockReleased(this, object);
}

// Walks the whole set, since it is ordered by lock address and not by object.
Lock* User::findLock(const ModelObject* object) const {
    for (const SmartPtr<Lock>& lock : mLocks) {
        if (lock->getObject() == object)
            return lock.get();
    }
    return nullptr;
}

bool User::hasLock(const ModelObject* object) const {
    return findLock(object) != nullptr;
}

SmartPtr<Lock> User::lock(ModelObject* object) {
    if (Lock* own = findLock(object)) {
        own->addHold();
        return own;
    }
    if (mObjectManager != nullptr && mObjectManager->findLockHolder(object) != nullptr)
        return nullptr;
    return acquireLock(object);
}

void User::unlock(Lock* lock) {
    releaseLock(lock);
}

const String& User::getDisplayName() const {
    return getName();
}

} // namespace solvane::core
