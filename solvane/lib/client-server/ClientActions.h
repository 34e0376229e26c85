#pragma once

// The actions a client posts to its object manager. Each holds its client counted, so a queued action never
// outlives the client it runs for.

#include "base/core/Exception.h"
#include "base/core/SmartPtr.h"
#include "schema/solvane_protocol/LoginSucceededResponseBase.h"
#include "solvane/lib/client-server/Client.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ObjectManagerAction.h"

namespace solvane::client {

/// The client's first action on a new document: users, listener, then the connected hook.
class InitObjectManagerAction final : public core::ObjectManagerAction {
public:
    /// The action for `client` and its login answer (both counted).
    InitObjectManagerAction(Client* client, protocol::LoginSucceededResponse* response)
        : mClient(client), mResponse(response) {}

    /// Client::initObjectManager with the answer.
    void execute(core::ObjectManager* manager) override;

private:
    base::core::SmartPtr<Client> mClient;
    base::core::SmartPtr<protocol::LoginSucceededResponse> mResponse;
};

/// One received message: executed inside the action; its permits go back whatever happens, also when the
/// execution throws or the action is dropped unrun.
class ProcessResponseAction final : public core::ObjectManagerAction {
public:
    /// The action for `client` and the received `object` (both counted).
    ProcessResponseAction(Client* client, core::ModelObject* object) : mClient(client), mObject(object) {}
    /// Gives the message's permits back.
    ~ProcessResponseAction() override;

    /// Client::processResponse with the object.
    void execute(core::ObjectManager* manager) override;

private:
    base::core::SmartPtr<Client> mClient;
    base::core::SmartPtr<core::ModelObject> mObject;
};

/// The connection broke: the client's hook hears why.
class ConnectionBrokenAction final : public core::ObjectManagerAction {
public:
    /// The action for `client` (counted) with a copy of `exception`.
    ConnectionBrokenAction(Client* client, const base::core::Exception& exception)
        : mClient(client), mException(exception.clone()) {}

    /// Client::onConnectionBroken with the exception.
    void execute(core::ObjectManager* manager) override;

private:
    base::core::SmartPtr<Client> mClient;
    base::core::SmartPtr<base::core::Exception> mException;
};

/// The connection ended while the client was stopping: its clean-up.
class ShutdownAction final : public core::ObjectManagerAction {
public:
    /// The action for `client` (counted).
    explicit ShutdownAction(Client* client) : mClient(client) {}

    /// Client::onDisconnected.
    void execute(core::ObjectManager* manager) override;

private:
    base::core::SmartPtr<Client> mClient;
};

/// Nothing: posted by an idle writer so that an action boundary, and with it a flush, follows.
class NoAction final : public core::ObjectManagerAction {
public:
    /// Nothing.
    void execute(core::ObjectManager*) override {}
};

} // namespace solvane::client
