/*
 * Builds a connection over a socket and marks its output with a leading byte 1.
 */
#include "engine/slave/model/EngineServerConnection.h"

#include "base/core/OutputStream.h"
#include "base/core/Socket.h"

namespace vnl::core {

base::core::SmartPtr<EngineServerConnection> EngineServerConnection::forSocket(base::core::Socket* socket) {
    base::core::SmartPtr<EngineServerConnection> connection(new EngineServerConnection(socket));
    connection->createStreams(socket->getInputStream().get(), socket->getOutputStream().get());
    return connection;
}

void EngineServerConnection::createStreams(base::core::InputStream* input, base::core::OutputStream* output) {
    // Has to come before the base call, or data written by the base's streams could precede the
    // byte.
    output->writeByte(1);
    RemoteServerConnection::createStreams(input, output);
}

} // namespace vnl::core
