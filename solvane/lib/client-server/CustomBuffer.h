#pragma once

#include "base/core/Object.h"

namespace solvane::client {

class Client;

/// A domain buffer of pending changes that its client flushes into its outgoing changes before each send.
class CustomBuffer : public base::core::Object {
public:
    /// A buffer of `client` (borrowed; null: detached). The client's addCustomBuffer registers it.
    explicit CustomBuffer(Client* client) : mClient(client) {}
    /// Detaches.
    ~CustomBuffer() override;

    /// Hands the pending changes to the client; called under the client's mutex before each send.
    virtual void flush() = 0;

    /// Leaves the client's list and forgets the client.
    void detach();
    /// The client, or null when detached.
    Client* getClient() const { return mClient; }

private:
    friend class Client;

    Client* mClient;
};

} // namespace solvane::client
