/*
 * Checks the client's side of the service handshake over a real loopback connection. A test gives
 * HandshakeServer a canned answer, opens a Socket to its port and calls connectToService, then
 * looks at the recorded request or at the exception raised. The server's handler fills the request
 * buffer, so tests read it through requestAfterClose, which first ends the connection and joins
 * the server. An answer starts with a status byte: 0 accepts, 1 refuses and is followed by a
 * reason string.
 */
#include "base/core/Exception.h"
#include "base/core/SmartPtr.h"
#include "base/core/Socket.h"
#include "base/core/String.h"
#include "base/core/test/LoopbackServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace base::core;
using base::core::test::drainUntilClosed;
using base::core::test::LoopbackServer;
using base::core::test::readExactly;
using base::core::test::writeAll;

namespace {

using Bytes = std::vector<uint8>;

/// Appends `size` bytes read from the connection to `request`; false when it ends first.
bool readInto(int handle, Bytes& request, size_t size) {
    const size_t start = request.size();
    request.resize(start + size);
    return readExactly(handle, request.data() + start, size);
}

/// Reads one stream-form string into `request`.
bool readStringInto(int handle, Bytes& request) {
    if (!readInto(handle, request, 4)) {
        return false;
    }
    const uint8* word = request.data() + request.size() - 4;
    // The top bit marks two-byte units and the other 31 bits are their big-endian count: 80 00 00
    // 02 means two units, so four bytes follow.
    const uint32 count = (uint32(word[0] & 0x7F) << 24) | (uint32(word[1]) << 16) | (uint32(word[2]) << 8) | word[3];
    // The size is worked out before the call is entered, because the resize in readInto may leave
    // `word` dangling.
    return readInto(handle, request, (word[0] & 0x80) != 0 ? size_t(count) * 2 : count);
}

/// A loopback service: records the handshake request (by name or by id), sends `answer`, then runs `after`.
class HandshakeServer {
public:
    explicit HandshakeServer(Bytes answer, std::function<void(int)> after = drainUntilClosed)
        : mServer([this, answer = std::move(answer), after = std::move(after)](int handle) {
              if (!readInto(handle, mRequest, 5)) {
                  return;
              }
              // Kind 2 carries two strings, the second read only if the first came whole; any
              // other kind is read as a four-byte id.
              const bool complete = mRequest[4] == 2
                                        ? readStringInto(handle, mRequest) && readStringInto(handle, mRequest)
                                        : readInto(handle, mRequest, 4);
              if (complete && writeAll(handle, answer)) {
                  after(handle);
              }
          }) {}

    /// The port to connect to.
    int32 port() const { return mServer.port(); }

    /// The request as received, once the client has closed the connection.
    const Bytes& requestAfterClose(Socket& socket) {
        // Closing comes first: a handler such as echo runs until the client has gone, so joining
        // before that would wait forever.
        socket.close();
        mServer.join();
        return mRequest;
    }

private:
    // Declared before mServer, so it is constructed before the handler can write to it and
    // destroyed after the server.
    Bytes mRequest;
    LoopbackServer mServer;
};

/// Sends back every byte it receives until the client closes.
void echo(int handle) {
    uint8 buffer[256];
    for (;;) {
        const ssize_t count = ::recv(handle, buffer, sizeof(buffer), 0);
        if (count <= 0 || !writeAll(handle, Bytes(buffer, buffer + count))) {
            return;
        }
    }
}

/// The answer "refused" with an ASCII reason.
Bytes refusal(const std::string& reason) {
    // The length goes into the last of the four count bytes alone, so a reason may have at most
    // 255 characters; "No such service" gives 1, 0, 0, 0, 15.
    Bytes answer{1, 0, 0, 0, static_cast<uint8>(reason.size())};
    for (const char c : reason) {
        answer.push_back(static_cast<uint8>(c));
    }
    return answer;
}

TEST(ServiceHandshakeTest, ByNameSendsExactRequestAndAcceptedConnectionCarriesTraffic) {
    HandshakeServer server({0}, echo);
    SmartPtr<Socket> socket = Socket::open("127.0.0.1", server.port());
    socket->connectToService("ab", "c");

    // A round trip after the handshake shows that both sides stopped at its exact end: a stray or
    // missing byte would shift the four bytes read back.
    socket->getOutputStream()->writeInt32(-5);
    socket->getOutputStream()->flush();
    EXPECT_EQ(socket->getInputStream()->readInt32(), -5);

    EXPECT_EQ(server.requestAfterClose(*socket),
              (Bytes{0x69, 0x62, 0xE3, 0x44, 0x02, 0, 0, 0, 2, 'a', 'b', 0, 0, 0, 1, 'c'}));
}

TEST(ServiceHandshakeTest, ByIdSendsMagicKindAndBigEndianId) {
    // The first id has four different bytes to expose their order, -2 must go out in two's
    // complement, and 0 must still take four bytes.
    const struct {
        int32 id;
        Bytes idBytes;
    } cases[] = {{0x01020304, {1, 2, 3, 4}}, {-2, {0xFF, 0xFF, 0xFF, 0xFE}}, {0, {0, 0, 0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        HandshakeServer server({0});
        SmartPtr<Socket> socket = Socket::open("127.0.0.1", server.port());
        socket->connectToService(c.id);
        Bytes expected{0x69, 0x62, 0xE3, 0x44, 0x03};
        expected.insert(expected.end(), c.idBytes.begin(), c.idBytes.end());
        EXPECT_EQ(server.requestAfterClose(*socket), expected);
    }
}

TEST(ServiceHandshakeTest, NonAsciiServiceNameGoesAsUtf16BigEndianWithTopBitSet) {
    HandshakeServer server({0});
    SmartPtr<Socket> socket = Socket::open("127.0.0.1", server.port());
    // The UTF-8 bytes C3 A9 are U+00E9, and this one character turns the whole string into 16-bit
    // units: 'a' becomes 00 61 and the count is 2. The string "p" stays in single bytes, so the
    // form is chosen for each string separately.
    socket->connectToService("p", "a\xc3\xa9");
    EXPECT_EQ(server.requestAfterClose(*socket),
              (Bytes{0x69, 0x62, 0xE3, 0x44, 0x02, 0, 0, 0, 1, 'p', 0x80, 0, 0, 2, 0x00, 0x61, 0x00, 0xE9}));
}

TEST(ServiceHandshakeTest, RefusalRaisesTheServerReasonUnchanged) {
    // The second reason has four units but three characters: D83D DE00 is the surrogate pair for
    // U+1F600, which the expected text spells as F0 9F 98 80.
    const struct {
        Bytes answer;
        String reason;
    } cases[] = {
        {refusal("No such service"), "No such service"},
        {{1, 0x80, 0, 0, 4, 0x00, 'n', 0x00, 0xF6, 0xD8, 0x3D, 0xDE, 0x00}, "n\xc3\xb6\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        HandshakeServer server(c.answer);
        SmartPtr<Socket> socket = Socket::open("127.0.0.1", server.port());
        try {
            socket->connectToService("proto", "service");
            ADD_FAILURE() << "refusal accepted";
        } catch (const IOException& exception) {
            EXPECT_EQ(exception.getMessage(), c.reason);
        }
    }
}

TEST(ServiceHandshakeTest, ReasonAtTheLengthLimitIsAccepted) {
    const size_t length = Socket::MAX_REFUSAL_REASON_LENGTH;
    Bytes answer{1, static_cast<uint8>(length >> 24), static_cast<uint8>(length >> 16), static_cast<uint8>(length >> 8),
                 static_cast<uint8>(length)};
    answer.resize(answer.size() + length, 'r');
    HandshakeServer server(answer);
    SmartPtr<Socket> socket = Socket::open("127.0.0.1", server.port());
    try {
        socket->connectToService(9);
        ADD_FAILURE() << "refusal accepted";
    } catch (const IOException& exception) {
        EXPECT_EQ(exception.getMessage(), String(std::string(length, 'r')));
    }
}

TEST(ServiceHandshakeTest, OverlongReasonIsRefusedBeforeWaitingForItsBytes) {
    // The server keeps the connection open and sends nothing more: waiting for the payload would hang.
    const struct {
        // The form bit must be masked off before the length is judged: 80 01 00 01 is reported as
        // 65537 characters, not as 2147549185.
        Bytes answer;
        const char* message;
    } cases[] = {
        {{1, 0x7F, 0xFF, 0xFF, 0xFF}, "Refusal reason from server too long (2147483647 characters)"},
        {{1, 0x80, 0x01, 0x00, 0x01}, "Refusal reason from server too long (65537 characters)"},
    };
    for (const auto& c : cases) {
        HandshakeServer server(c.answer);
        SmartPtr<Socket> socket = Socket::open("127.0.0.1", server.port());
        try {
            socket->connectToService("proto", "service");
            ADD_FAILURE() << "refusal accepted";
        } catch (const IOException& exception) {
            EXPECT_EQ(exception.getMessage(), c.message);
        }
    }
}

TEST(ServiceHandshakeTest, StatusOtherThanAcceptOrRefuseIsAProtocolError) {
    for (const uint8 status : {2, 7, 255}) {
        SCOPED_TRACE(int(status));
        // The four zero bytes would read as an empty reason, so a status mistaken for a refusal
        // shows up as a wrong message.
        HandshakeServer server({status, 0, 0, 0, 0});
        SmartPtr<Socket> socket = Socket::open("127.0.0.1", server.port());
        try {
            socket->connectToService(1);
            ADD_FAILURE() << "answer accepted";
        } catch (const IOException& exception) {
            EXPECT_EQ(exception.getMessage(), "Unexpected response from server");
        }
    }
}

TEST(ServiceHandshakeTest, AnswerCutShortByTheServerRaisesTheEndOfTheConnection) {
    // The cuts fall before the status, right after it, inside the length, inside a single-byte
    // reason (3 of 10) and inside one two-byte unit.
    const Bytes answers[] = {{}, {1}, {1, 0, 0}, {1, 0, 0, 0, 10, 'a', 'b', 'c'}, {1, 0x80, 0, 0, 1, 0}};
    for (const Bytes& answer : answers) {
        SCOPED_TRACE(answer.size());
        // This handler returns without draining, so the connection ends right after the answer.
        HandshakeServer server(answer, [](int) {});
        SmartPtr<Socket> socket = Socket::open("127.0.0.1", server.port());
        EXPECT_THROW(socket->connectToService("proto", "service"), ConnectionClosedException);
    }
}

TEST(ServiceHandshakeTest, HandshakeOnAnUnconnectedSocketIsRefused) {
    Socket socket;
    EXPECT_THROW(socket.connectToService(1), IOException);
    EXPECT_THROW(socket.connectToService("a", "b"), IOException);
}

} // namespace
