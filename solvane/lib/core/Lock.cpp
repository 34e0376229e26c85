#include "solvane/lib/core/Lock.h"

#include "solvane/lib/core/User.h"

namespace solvane::core {

Lock::Lock(User* user, ModelObject* object) : mUser(user), mObject(object) {}

Lock::~Lock() = default;

User* Lock::getUser() const {
    return mUser.get();
}

ModelObject* Lock::getObject() {
    return mObject;
}

void Lock::addHold() {
    ++mCount;
}

void Lock::release() {
    if (mCount <= 0)
        return;
    --mCount;
    if (mCount == 0 && mUser != nullptr) {
        // Unlocking drops the user's reference; the lock must survive until this call returns.
        base::core::SmartPtr<Lock> self(this);
        mUser->unlock(this);
    }
}

bool Lock::isReleased() const {
    return mCount == 0;
}

} // namespace solvane::core
