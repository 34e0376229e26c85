#pragma once

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/Lock.h"
#include "solvane/lib/core/User.h"

namespace solvane::client {

class Client;

/// A user of a synchronised document: the client's own or another party the application told about. Locks are
/// the application's to grant, so a client user never creates one: it only takes more holds on a lock it has.
class ClientUser : public core::User {
public:
    /// A user with this name and id, belonging to `client` (borrowed).
    ClientUser(const base::core::String& name, base::core::int32 userId, Client* client);

    /// The user's existing lock on `object` with one more hold, or null.
    base::core::SmartPtr<core::Lock> acquireLock(core::ModelObject* object) override;
    /// The user's existing lock with one more hold; null when another user holds one or the user holds none.
    base::core::SmartPtr<core::Lock> lock(core::ModelObject* object) override;

    /// The client.
    Client* getClient() const { return mClient; }

private:
    Client* mClient;
};

} // namespace solvane::client
