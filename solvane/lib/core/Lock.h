#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/Types.h"
#include "solvane/lib/core/ModelObject.h"

namespace solvane::core {

class User;

/// An exclusive, counted lock of one user on one model object. The holder takes further holds with addHold and
/// gives each back with release; the last release unlocks through the user.
class Lock : public base::core::Object {
public:
    /// A lock of `user` (counted) on `object` (not kept alive) with one hold.
    Lock(User* user, ModelObject* object);
    /// Releases the user.
    ~Lock() override;

    /// The holding user.
    virtual User* getUser() const;
    /// The locked model object (for a lock, "the object" is what it locks).
    ModelObject* getObject() override;
    /// One more hold.
    virtual void addHold();
    /// One hold less; the last one unlocks through the user. A released lock stays released.
    virtual void release();
    /// Whether no hold is left.
    virtual bool isReleased() const;

    /// The number of holds.
    base::core::int32 getCount() const { return mCount; }

private:
    base::core::SmartPtr<User> mUser;
    ModelObject* mObject;
    base::core::int32 mCount = 1;
};

} // namespace solvane::core
