#pragma once

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/Socket.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/client-server/ServerConnection.h"

namespace solvane::client {

/// A client's connection over a TCP socket, whose streams carry the compact binary encoding back to back.
class RemoteServerConnection : public ServerConnection {
public:
    /// The connection over `socket` (held), with its streams made by createStreams.
    static base::core::SmartPtr<RemoteServerConnection> forSocket(base::core::Socket* socket);
    /// Connects to `port` on the loopback interface (127.0.0.1, then ::1) and asks for the service by name.
    /// Never resolves a host name: the application runs on this machine and nothing else may answer.
    static base::core::SmartPtr<RemoteServerConnection>
    connectLocal(base::core::int32 port, const base::core::String& protocolName, const base::core::String& serviceName);
    /// As connectLocal by name, asking for the service by its numeric id.
    static base::core::SmartPtr<RemoteServerConnection> connectLocal(base::core::int32 port,
                                                                     base::core::int32 serviceId);

    /// The compact reader over the socket's input.
    io::ObjectInput& getObjectInput() override;
    /// The compact writer over the socket's output.
    io::ObjectOutput& getObjectOutput() override;
    /// Shuts the socket down in both directions (when its handle is valid) and marks it closed.
    void close() override;
    /// The reader reads against the protocol model with the message read options; the writer writes plainly.
    virtual void createStreams(base::core::InputStream* input, base::core::OutputStream* output);

    /// The socket.
    base::core::Socket* getSocket() const { return mSocket.get(); }

protected:
    /// A connection over `socket` without streams yet.
    explicit RemoteServerConnection(base::core::Socket* socket);

private:
    /// A connected socket to `port` on 127.0.0.1 or, failing that, ::1.
    static base::core::SmartPtr<base::core::Socket> openLoopback(base::core::int32 port);

    base::core::SmartPtr<base::core::Socket> mSocket;
    base::core::SmartPtr<io::ObjectInput> mInput;
    base::core::SmartPtr<io::ObjectOutput> mOutput;
};

} // namespace solvane::client
