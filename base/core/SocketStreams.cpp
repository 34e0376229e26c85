#include "base/core/SocketStreams.h"

#include "base/core/Exception.h"
#include "base/core/Socket.h"

namespace base::core {

SocketOutputStream::SocketOutputStream(Socket* socket) : OutputStream(nullptr, BigEndian), mSocket(socket) {}

SocketOutputStream::~SocketOutputStream() = default;

void SocketOutputStream::write(const void* data, size_t length) {
    if (mSocket == nullptr) {
        throw IOException("Socket output stream has been closed");
    }
    mSocket->write(data, length);
}

void SocketOutputStream::writeByte(uint8 value) {
    write(&value, 1);
}

void SocketOutputStream::close() {
    if (mSocket != nullptr && mSocket->isValid()) {
        mSocket->shutdownOutput();
    }
    mSocket = nullptr;
}

SocketInputStream::SocketInputStream(Socket* socket) : AbstractInputStream(nullptr, BigEndian), mSocket(socket) {}

SocketInputStream::~SocketInputStream() = default;

Socket& SocketInputStream::socket() const {
    if (mSocket == nullptr) {
        throw IOException("Socket input stream has been closed");
    }
    return *mSocket;
}

size_t SocketInputStream::read(void* buffer, size_t size) {
    return socket().read(buffer, size);
}

size_t SocketInputStream::available() {
    return socket().available();
}

void SocketInputStream::close() {
    if (mSocket != nullptr && mSocket->isValid()) {
        mSocket->shutdownInput();
    }
    mSocket = nullptr;
}

} // namespace base::core
