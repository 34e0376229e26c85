#pragma once

// Aims: the client of the engine-configuration model: it logs in over its own loopback connection (handshake by
// name, no preamble), gives the mirrored tree an EngineConfigurationObjectManager ticked by the engine's one
// "Object Manager" thread, applies the configuration once the tree exists, and ends the process when the
// connection ends.
//
// Notes:
// - No thread but main calls exit(): a refused or lost login records exit code 1, a connection lost after login
//   exit code 0 (after the configuration's own shutdown), and both make the main thread's loop return.
// - Project connections go to the same port, on the loopback interface as well.

#include "base/core/SmartPtr.h"
#include "base/core/Types.h"
#include "solvane/lib/client-server/Client.h"
#include "solvane/lib/core/EventDrivenThread.h"

namespace vnl::engine_configuration {

/// The engine-configuration client; see the notes at the top of this header.
class EngineConfigurationClient : public solvane::client::Client {
public:
    /// The protocol name of the configuration's service.
    static constexpr const char* kProtocolName = "solvane/vantel_engine_configuration.engine_configuration";
    /// The service name of the configuration's service.
    static constexpr const char* kServiceName = "engine_configuration";

    /// Connects to `port` on the loopback interface, asks for the configuration's service and makes the client
    /// (threads not started). IOException when the connection or the handshake fails.
    static base::core::SmartPtr<EngineConfigurationClient> create(base::core::int32 port, solvane::core::Model* model,
                                                                  solvane::core::EventDrivenThread* thread);

    /// The port of the configuration connection; project connections use it too.
    base::core::int32 getServerPort() const { return mServerPort; }

    /// "Failed to log into engine configuration: " and the message on standard error; exit code 1.
    void onLoginFailed(const base::core::Exception& exception) override;
    /// Applies the configuration (switches, then the active project).
    void onConnected() override;
    /// The configuration's shutdown, then exit code 0.
    void onConnectionBroken(const base::core::Exception& exception) override;
    /// An EngineConfigurationObjectManager with `root`, ticked by the "Object Manager" thread, with `user` added.
    base::core::SmartPtr<solvane::core::ObjectManager> createObjectManager(solvane::core::ModelObject* root,
                                                                           solvane::core::User* user) override;

private:
    EngineConfigurationClient(solvane::client::ServerConnection* connection, solvane::core::Model* model,
                              base::core::int32 port, solvane::core::EventDrivenThread* thread);

    base::core::int32 mServerPort;
    solvane::core::EventDrivenThread* mObjectManagerThread;
};

} // namespace vnl::engine_configuration
