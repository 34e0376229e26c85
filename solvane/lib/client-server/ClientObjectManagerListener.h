#pragma once

#include "solvane/lib/core/ObjectManagerListener.h"

namespace solvane::client {

class Client;

/// The listener a client registers with its document's object manager: counts the open actions, flushes at
/// action ends, and disconnects the client when the manager shuts down.
class ClientObjectManagerListener : public core::ObjectManagerAdapter {
public:
    /// A listener for `client` (borrowed).
    explicit ClientObjectManagerListener(Client* client) : mClient(client) {}

    /// Client::actionStarted.
    void actionStarted(core::ObjectManager* manager) override;
    /// Client::actionFinished.
    void actionFinished(core::ObjectManager* manager) override;
    /// Client::disconnect.
    void objectManagerShutDown(core::ObjectManager* manager) override;

private:
    Client* mClient;
};

} // namespace solvane::client
