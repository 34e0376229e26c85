/*
 * Runs the engine's control connection from login to exit. The login result arrives through the
 * callbacks: a refusal asks the process to exit, and a success applies the configuration held in
 * the mirrored tree's root. When the connection breaks, the exit code is recorded first and the
 * root then shuts down. A project client that loses its own connection enters the same path by
 * calling onConnectionBroken here.
 */
#include "engine/slave/model/EngineConfigurationClient.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/slave/model/EngineConfiguration.h"
#include "engine/slave/model/EngineConfigurationObjectManager.h"
#include "engine/slave/plugin/ProcessPluginHost.h"
#include "solvane/lib/client-server/RemoteServerConnection.h"

namespace vnl::engine_configuration {

using base::core::SmartPtr;

SmartPtr<EngineConfigurationClient> EngineConfigurationClient::create(base::core::int32 port,
                                                                      solvane::core::Model* model,
                                                                      solvane::core::EventDrivenThread* thread) {
    // Connecting comes first, so a failure throws before any client exists.
    SmartPtr<solvane::client::RemoteServerConnection> connection =
        solvane::client::RemoteServerConnection::connectLocal(port, kProtocolName, kServiceName);
    return new EngineConfigurationClient(connection.get(), model, port, thread);
}

EngineConfigurationClient::EngineConfigurationClient(solvane::client::ServerConnection* connection,
                                                     solvane::core::Model* model, base::core::int32 port,
                                                     solvane::core::EventDrivenThread* thread)
    : Client(connection, "", "", model), mServerPort(port), mObjectManagerThread(thread) {}

void EngineConfigurationClient::onLoginFailed(const base::core::Exception& exception) {
    base::core::standardErrorStream().writeLine(
        base::core::StringBuilder().append("Failed to log into engine configuration: ").append(exception.getMessage()));
    engine::requestProcessExit(1);
}

void EngineConfigurationClient::onConnected() {
    // A root of another type is left alone, and nothing is applied.
    if (auto* configuration = dynamic_cast<EngineConfiguration*>(getRoot()))
        configuration->applyConfiguration();
}

void EngineConfigurationClient::onConnectionBroken(const base::core::Exception& exception) {
    Client::onConnectionBroken(exception);
    // Recorded before the shutdown lets the main thread go on and read it.
    engine::recordProcessExitCode(0);
    // With a configuration, its shutdown ends the engine's activity; without one there is nothing
    // to wind down, so the exit is requested directly.
    if (auto* configuration = dynamic_cast<EngineConfiguration*>(getRoot()))
        configuration->shutdown();
    else
        engine::requestProcessExit(0);
}

SmartPtr<solvane::core::ObjectManager> EngineConfigurationClient::createObjectManager(solvane::core::ModelObject* root,
                                                                                      solvane::core::User* user) {
    SmartPtr<core::EngineConfigurationObjectManager> manager = new core::EngineConfigurationObjectManager();
    // The root and its thread are set before the user is added, so the manager already has its
    // tree by then.
    manager->setRoot(root, mObjectManagerThread);
    manager->addUser(user);
    return manager.get();
}

} // namespace vnl::engine_configuration
