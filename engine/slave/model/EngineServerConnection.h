#pragma once

#include "base/core/SmartPtr.h"
#include "solvane/lib/client-server/RemoteServerConnection.h"

namespace vnl::core {

/// A project connection: one byte 1 goes out before anything else the engine sends after the handshake.
class EngineServerConnection : public solvane::client::RemoteServerConnection {
public:
    /// The connection over `socket` (handshake done); writes the byte 1, then makes the object streams.
    static base::core::SmartPtr<EngineServerConnection> forSocket(base::core::Socket* socket);

    /// Writes the byte 1, then the base's streams.
    void createStreams(base::core::InputStream* input, base::core::OutputStream* output) override;

private:
    explicit EngineServerConnection(base::core::Socket* socket) : RemoteServerConnection(socket) {}
};

} // namespace vnl::core
