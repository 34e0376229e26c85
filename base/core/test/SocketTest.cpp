#include "base/core/Socket.h"

#include "base/core/Exception.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"
#include "base/core/TextEncoding.h"
#include "base/core/test/LoopbackServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <netdb.h>
#include <string>
#include <thread>
#include <vector>

using namespace base::core;
using base::core::test::drainUntilClosed;
using base::core::test::LoopbackServer;
using base::core::test::readExactly;
using base::core::test::unusedPort;
using base::core::test::writeAll;

namespace {

/// Sends back every byte it receives until the client closes.
void echo(int handle) {
    uint8 buffer[4096];
    for (;;) {
        const ssize_t count = ::recv(handle, buffer, sizeof(buffer), 0);
        if (count <= 0 || !writeAll(handle, std::vector<uint8>(buffer, buffer + count))) {
            return;
        }
    }
}

/// The message of the IOException that `action` raises ("" when it raises none).
template <class Action> std::string ioFailure(Action action) {
    try {
        action();
    } catch (const IOException& exception) {
        return exception.getMessage().toStdString();
    }
    return "";
}

/// The lines of a text ending in '\n', without their terminators.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

std::string refusedText() {
    return "Could not connect: " + getErrorMessage(ECONNREFUSED).toStdString();
}

TEST(SocketTest, ConnectedSocketCarriesTypedValuesBothWays) {
    LoopbackServer server(echo);
    ASSERT_TRUE(server.isListening());
    SmartPtr<Socket> socket = Socket::open("127.0.0.1", server.port());

    EXPECT_FALSE(socket->isClosed());
    EXPECT_EQ(socket->getHost(), "127.0.0.1");
    EXPECT_EQ(socket->getPort(), server.port());
    ASSERT_TRUE(socket->getInputStream());
    ASSERT_TRUE(socket->getOutputStream());
    EXPECT_EQ(socket->getInputStream()->getEndianMode(), BigEndian);
    EXPECT_EQ(socket->getOutputStream()->getEndianMode(), BigEndian);
    EXPECT_EQ(&socket->getInputStream()->getTextEncoding(), &TextEncoding::utf8());
    EXPECT_EQ(&socket->getOutputStream()->getTextEncoding(), &TextEncoding::utf8());

    socket->getOutputStream()->writeInt32(0x01020304);
    socket->getOutputStream()->writeString("h\xc3\xa9");
    socket->getOutputStream()->flush();

    uint8 first[4];
    socket->getInputStream()->readFully(first, sizeof(first));
    EXPECT_EQ(std::vector<uint8>(first, first + 4), (std::vector<uint8>{1, 2, 3, 4}));
    EXPECT_EQ(socket->getInputStream()->readString(), String("h\xc3\xa9"));
}

TEST(SocketTest, EmptyHostReachesServerListeningOnlyOnIpv6Loopback) {
    LoopbackServer server(echo, true);
    if (!server.isListening()) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    SmartPtr<Socket> socket = Socket::open("", server.port());
    EXPECT_EQ(socket->getHost(), "::1");
    socket->getOutputStream()->writeByte(42);
    socket->getOutputStream()->flush();
    EXPECT_EQ(socket->getInputStream()->readByte(), 42);
}

TEST(SocketTest, OpenLocalWithNothingListeningReportsEveryAttemptInOneException) {
    const int32 port = unusedPort();
    const std::string message = ioFailure([&] { Socket::openLocal(port); });

    ASSERT_FALSE(message.empty());
    ASSERT_EQ(message.back(), '\n');
    const std::vector<std::string> parts = lines(message);
    ASSERT_EQ(parts.size(), 4u) << message;
    EXPECT_EQ(parts[0], "Could not create local client socket for port " + std::to_string(port) + ":");
    EXPECT_EQ(parts[1], "Could not connect to 127.0.0.1: " + refusedText());
    EXPECT_EQ(parts[2].rfind("Could not connect to localhost: ", 0), 0u) << parts[2];
    EXPECT_EQ(parts[3].rfind("Could not connect to ::1: ", 0), 0u) << parts[3];
}

TEST(SocketTest, FailedConnectLeavesSocketClosedWithoutStreams) {
    Socket socket;
    EXPECT_TRUE(socket.isClosed());
    EXPECT_FALSE(socket.isValid());
    EXPECT_EQ(socket.getPort(), -1);

    const int32 port = unusedPort();
    EXPECT_EQ(ioFailure([&] { socket.connect("127.0.0.1", port); }), refusedText());
    EXPECT_TRUE(socket.isClosed());
    EXPECT_FALSE(socket.isValid());
    EXPECT_FALSE(socket.getInputStream());
    EXPECT_FALSE(socket.getOutputStream());
    EXPECT_EQ(socket.getPort(), port);
}

TEST(SocketTest, PortOutsideSixteenBitsIsRefusedInsteadOfWrapped) {
    for (const int32 port : {-1, 65536, 70000}) {
        EXPECT_EQ(ioFailure([&] { Socket::open("127.0.0.1", port); }), "Invalid port number " + std::to_string(port));
    }
}

TEST(SocketTest, HostWithZeroCodePointIsNotCutShort) {
    StringBuilder host("127.0.0.1");
    host.append(char32(0)).append("x");
    EXPECT_EQ(ioFailure([&] { Socket::open(String(host), 1); }), std::string(gai_strerror(EAI_NONAME)));
}

TEST(SocketTest, ReadReturnsWhatHasArrivedAndAvailableCountsIt) {
    LoopbackServer server([](int handle) {
        writeAll(handle, {7, 8, 9});
        drainUntilClosed(handle);
    });
    SmartPtr<Socket> socket = Socket::open("127.0.0.1", server.port());

    // Wait for the three bytes to land, so the read below cannot be served short by timing.
    for (int attempt = 0; attempt < 500 && socket->available() < 3; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(socket->available(), 3u);
    uint8 buffer[100] = {};
    ASSERT_EQ(socket->read(buffer, sizeof(buffer)), 3u);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(buffer[2], 9);
    EXPECT_EQ(socket->available(), 0u);
}

TEST(SocketTest, PeerClosingRaisesConnectionClosedOnTheNextRead) {
    LoopbackServer server([](int) {});
    SmartPtr<Socket> socket = Socket::open("127.0.0.1", server.port());
    server.join();
    EXPECT_THROW(socket->getInputStream()->readByte(), ConnectionClosedException);
    uint8 byte;
    EXPECT_THROW(socket->read(&byte, 1), ConnectionClosedException);
}

TEST(SocketTest, ClosingTheOutputStreamFlushesAndEndsTheSendingDirection) {
    size_t received = 0;
    LoopbackServer server([&](int handle) { received = drainUntilClosed(handle); });
    SmartPtr<Socket> socket = Socket::open("127.0.0.1", server.port());

    socket->getOutputStream()->write("abc", 3);
    socket->getOutputStream()->close();
    server.join();
    EXPECT_EQ(received, 3u);

    socket->getOutputStream()->writeByte(1);
    EXPECT_EQ(ioFailure([&] { socket->getOutputStream()->flush(); }), "Socket output stream has been closed");
}

TEST(SocketTest, ClosingTheInputStreamDetachesItAndKeepsSending) {
    size_t received = 0;
    LoopbackServer server([&](int handle) { received = drainUntilClosed(handle); });
    SmartPtr<Socket> socket = Socket::open("127.0.0.1", server.port());

    socket->getInputStream()->close();
    EXPECT_EQ(ioFailure([&] { socket->getInputStream()->readByte(); }), "Socket input stream has been closed");

    socket->getOutputStream()->write("xy", 2);
    socket->getOutputStream()->close();
    server.join();
    EXPECT_EQ(received, 2u);
}

TEST(SocketTest, ShutdownOrCloseFromAnotherThreadWakesABlockedReader) {
    for (const bool useClose : {false, true}) {
        SCOPED_TRACE(useClose ? "close" : "shutdown");
        LoopbackServer server(drainUntilClosed);
        SmartPtr<Socket> socket = Socket::open("127.0.0.1", server.port());

        std::atomic<bool> failed{false};
        std::atomic<bool> peerClosed{false};
        std::thread reader([&] {
            try {
                socket->getInputStream()->readByte();
            } catch (const ConnectionClosedException&) {
                peerClosed = true;
                failed = true;
            } catch (const IOException&) {
                failed = true;
            }
        });
        // Give the reader time to block in the system; the outcome is the same when it has not yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (useClose) {
            socket->close();
        } else {
            socket->shutdown();
        }
        reader.join();
        EXPECT_TRUE(failed);
        EXPECT_TRUE(socket->isClosed());
        if (!useClose) {
            EXPECT_TRUE(peerClosed);
            EXPECT_TRUE(socket->isValid());
        }
    }
}

TEST(SocketTest, WritingToAVanishedPeerRaisesInsteadOfEndingTheProcess) {
    LoopbackServer server([](int) {});
    SmartPtr<Socket> socket = Socket::open("127.0.0.1", server.port());
    server.join();

    const std::vector<uint8> block(65536, 0x55);
    std::string message;
    for (int attempt = 0; attempt < 100 && message.empty(); ++attempt) {
        message = ioFailure([&] { socket->write(block.data(), block.size()); });
    }
    const std::string prefix = "Error writing to socket: ";
    const std::string pipe = prefix + getErrorMessage(EPIPE).toStdString();
    const std::string reset = prefix + getErrorMessage(ECONNRESET).toStdString();
    EXPECT_TRUE(message == pipe || message == reset) << message;
}

TEST(SocketTest, LargeWriteArrivesWholeAndInOrder) {
    constexpr size_t kSize = 1 << 20;
    size_t received = 0;
    bool inOrder = true;
    LoopbackServer server([&](int handle) {
        uint8 buffer[4096];
        for (;;) {
            const ssize_t count = ::recv(handle, buffer, sizeof(buffer), 0);
            if (count <= 0) {
                return;
            }
            for (ssize_t i = 0; i < count; ++i) {
                inOrder = inOrder && buffer[i] == static_cast<uint8>((received + size_t(i)) % 251);
            }
            received += static_cast<size_t>(count);
        }
    });
    SmartPtr<Socket> socket = Socket::open("127.0.0.1", server.port());

    std::vector<uint8> data(kSize);
    for (size_t i = 0; i < kSize; ++i) {
        data[i] = static_cast<uint8>(i % 251);
    }
    socket->getOutputStream()->writeByte(data[0]);
    socket->getOutputStream()->write(data.data() + 1, kSize - 1);
    socket->getOutputStream()->close();
    server.join();
    EXPECT_EQ(received, kSize);
    EXPECT_TRUE(inOrder);
}

TEST(SocketTest, StreamsThatOutliveTheirSocketFailCleanly) {
    LoopbackServer server(drainUntilClosed);
    SmartPtr<Socket> socket = Socket::open("127.0.0.1", server.port());
    SmartPtr<InputStream> input = socket->getInputStream();
    SmartPtr<OutputStream> output = socket->getOutputStream();
    socket.reset();

    EXPECT_EQ(ioFailure([&] { input->readByte(); }), "Socket input stream has been closed");
    output->writeByte(1);
    EXPECT_EQ(ioFailure([&] { output->flush(); }), "Socket output stream has been closed");
}

} // namespace
