#pragma once

// The application's side of a synchronisation connection, played by a test on a loopback socket: it answers the
// service handshake, reads what the client sends and sends messages built from the generated protocol classes,
// taking one count of the client's semaphore before each message as the application does.

#include "base/core/InputStream.h"
#include "base/core/NamedSemaphore.h"
#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/Socket.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "base/core/test/LoopbackServer.h"
#include "schema/solvane_protocol/LoginRequestBase.h"
#include "solvane/lib/client-server/ProtocolModel.h"
#include "solvane/lib/core/CompactBinaryObjectInput.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/WriteOptions.h"

#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <vector>

namespace solvane::client::test {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;
using base::core::uint8;

/// The service id the tests' client asks for.
inline constexpr int32 TEST_SERVICE_ID = 17;

/// Reads a connected socket handle; 0 bytes at its end.
class HandleInputStream : public base::core::AbstractInputStream {
public:
    /// A stream over `handle` (borrowed).
    explicit HandleInputStream(int handle) : mHandle(handle) {}

    size_t read(void* buffer, size_t size) override {
        for (;;) {
            const ssize_t count = ::recv(mHandle, buffer, size, 0);
            if (count < 0 && errno == EINTR)
                continue;
            return count <= 0 ? 0 : static_cast<size_t>(count);
        }
    }

private:
    int mHandle;
};

/// One accepted connection, seen from the application.
class Peer {
public:
    /// The peer of the connection `handle` (borrowed).
    explicit Peer(int handle)
        : mHandle(handle),
          mInput(new core::CompactBinaryObjectInput(new HandleInputStream(handle), &protocol::ProtocolModel::instance(),
                                                    &core::messageReadOptions())) {}

    /// Reads the handshake by service id and accepts it; false when it is not the expected one.
    bool acceptHandshake() {
        uint8 request[9];
        if (!base::core::test::readExactly(mHandle, request, sizeof(request)))
            return false;
        const base::core::uint32 magic =
            static_cast<base::core::uint32>(request[0]) << 24 | request[1] << 16 | request[2] << 8 | request[3];
        const int32 id = request[5] << 24 | request[6] << 16 | request[7] << 8 | request[8];
        if (magic != base::core::Socket::HANDSHAKE_MAGIC || request[4] != base::core::Socket::HANDSHAKE_BY_ID ||
            id != TEST_SERVICE_ID)
            return false;
        return base::core::test::writeAll(mHandle, {base::core::Socket::HANDSHAKE_ACCEPTED});
    }

    /// The next message from the client, or null when the connection ended or the data was bad.
    SmartPtr<core::ModelObject> read() {
        SmartPtr<core::ModelObject> message;
        try {
            core::readObject(*protocol::ProtocolModel::instance().getCoreModule()->getObjectClass(), message, *mInput,
                             core::messageReadOptions());
        } catch (const base::core::Exception&) {
            return nullptr;
        }
        return message;
    }

    /// Reads the login request and opens the client's semaphore when it names one.
    SmartPtr<protocol::LoginRequest> readLogin() {
        SmartPtr<protocol::LoginRequest> login(dynamic_cast<protocol::LoginRequest*>(read().get()));
        if (login != nullptr && !login->getResponseQueueCapacitySemaphoreName().isEmpty())
            mClientSemaphore = base::core::NamedSemaphore::open(login->getResponseQueueCapacitySemaphoreName());
        return login;
    }

    /// Sends one message; with the client's semaphore, takes one count first (false when none comes within
    /// `countSeconds`: a client that processes nothing more, or one slowed down that far by the machine's load).
    bool send(core::ModelObject* message, double countSeconds = 5.0) {
        if (mClientSemaphore != nullptr && !mClientSemaphore->tryAcquire(countSeconds))
            return false;
        std::vector<uint8> bytes;
        core::writeObjectToBuffer(message, bytes, core::messageWriteOptions());
        return base::core::test::writeAll(mHandle, bytes);
    }

    /// Sends raw bytes, counting nothing.
    bool sendBytes(const std::vector<uint8>& bytes) { return base::core::test::writeAll(mHandle, bytes); }

    /// Whether nothing arrives from the client for `milliseconds`.
    bool staysQuietFor(int milliseconds) {
        pollfd entry{mHandle, POLLIN, 0};
        return ::poll(&entry, 1, milliseconds) == 0;
    }

    /// Whether the client's semaphore is open.
    bool hasClientSemaphore() const { return mClientSemaphore != nullptr; }
    /// The handle.
    int handle() const { return mHandle; }

private:
    int mHandle;
    SmartPtr<core::CompactBinaryObjectInput> mInput;
    std::unique_ptr<base::core::Semaphore> mClientSemaphore;
};

} // namespace solvane::client::test
