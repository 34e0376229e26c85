/*
 * Looks up locks the user already has and adds holds to them, returning null instead of creating a
 * lock.
 */
#include "solvane/lib/client-server/ClientUser.h"

namespace solvane::client {

using base::core::SmartPtr;

ClientUser::ClientUser(const base::core::String& name, base::core::int32 userId, Client* client)
    : User(name, userId), mClient(client) {}

SmartPtr<core::Lock> ClientUser::acquireLock(core::ModelObject* object) {
    core::Lock* existing = findLock(object);
    if (existing == nullptr)
        return nullptr;
    // Every successful call adds a hold, so two calls for the same object leave the one lock with
    // two more holds.
    existing->addHold();
    return existing;
}

SmartPtr<core::Lock> ClientUser::lock(core::ModelObject* object) {
    if (core::Lock* existing = findLock(object)) {
        existing->addHold();
        return existing;
    }
    // Another user's lock or none: either way this side creates nothing.
    return nullptr;
}

} // namespace solvane::client
