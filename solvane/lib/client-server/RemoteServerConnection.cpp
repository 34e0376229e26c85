#include "solvane/lib/client-server/RemoteServerConnection.h"

#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"
#include "solvane/lib/client-server/ProtocolModel.h"
#include "solvane/lib/core/CompactBinaryObjectInput.h"
#include "solvane/lib/core/CompactBinaryObjectOutput.h"
#include "solvane/lib/core/ReadOptions.h"

namespace solvane::client {

using base::core::IOException;
using base::core::SmartPtr;
using base::core::Socket;
using base::core::String;

RemoteServerConnection::RemoteServerConnection(Socket* socket) : mSocket(socket) {}

SmartPtr<RemoteServerConnection> RemoteServerConnection::forSocket(Socket* socket) {
    SmartPtr<RemoteServerConnection> connection(new RemoteServerConnection(socket));
    connection->createStreams(socket->getInputStream().get(), socket->getOutputStream().get());
    return connection;
}

SmartPtr<Socket> RemoteServerConnection::openLoopback(base::core::int32 port) {
    base::core::StringBuilder failures;
    for (const char* address : {"127.0.0.1", "::1"}) {
        try {
            return Socket::open(String(address), port);
        } catch (const IOException& e) {
            failures << "\n" << address << ": " << e.getMessage();
        }
    }
    base::core::StringBuilder message("Could not connect to the local port ");
    message << port << ":" << String(failures);
    throw IOException(String(message));
}

SmartPtr<RemoteServerConnection>
RemoteServerConnection::connectLocal(base::core::int32 port, const String& protocolName, const String& serviceName) {
    SmartPtr<Socket> socket = openLoopback(port);
    socket->connectToService(protocolName, serviceName);
    return forSocket(socket.get());
}

SmartPtr<RemoteServerConnection> RemoteServerConnection::connectLocal(base::core::int32 port,
                                                                      base::core::int32 serviceId) {
    SmartPtr<Socket> socket = openLoopback(port);
    socket->connectToService(serviceId);
    return forSocket(socket.get());
}

io::ObjectInput& RemoteServerConnection::getObjectInput() {
    return *mInput;
}

io::ObjectOutput& RemoteServerConnection::getObjectOutput() {
    return *mOutput;
}

void RemoteServerConnection::close() {
    if (mSocket != nullptr && mSocket->isValid())
        mSocket->shutdown();
}

void RemoteServerConnection::createStreams(base::core::InputStream* input, base::core::OutputStream* output) {
    mInput =
        new core::CompactBinaryObjectInput(input, &protocol::ProtocolModel::instance(), &core::messageReadOptions());
    mOutput = new core::CompactBinaryObjectOutput(output);
}

} // namespace solvane::client
