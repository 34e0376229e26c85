// A second start: what it sends to the running instance, byte for byte against a recording server, and end to end
// against the test application started by a first launcher.

#include "launcher/test/LauncherTestSupport.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

namespace launcher::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

/// The bytes of the handshake a second start must send: magic, kind 2, "simple-command" twice.
std::string expectedHandshake() {
    // The lengths are passed explicitly because a string built from a plain literal ends at its
    // first zero byte.
    std::string bytes("\x69\x62\xE3\x44\x02", 5);
    for (int i = 0; i < 2; ++i) {
        // Each text is preceded by its length as four bytes, highest first: 0x0E is 14, the length
        // of "simple-command".
        bytes += std::string("\x00\x00\x00\x0E", 4) + "simple-command";
    }
    return bytes;
}

/// One connection's worth of a running instance: reads the handshake, answers `answer`, records until the end.
class RecordingServer {
public:
    explicit RecordingServer(std::string answer) : mAnswer(std::move(answer)) {
        mListener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at 0, so the system picks a free one, which getsockname reads back
        // below.
        bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(mListener, 4);
        socklen_t length = sizeof(address);
        getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
        // Started after listen, so a client can connect even before the thread reaches accept.
        mThread = std::thread([this] { serve(); });
    }
    ~RecordingServer() {
        // Wakes a thread still blocked in accept because no client came; the join would otherwise
        // hang.
        shutdown(mListener, SHUT_RDWR);
        close(mListener);
        mThread.join();
    }

    int port() const { return mPort; }
    /// Everything received, once the client has closed.
    const std::string& received() {
        // serve sets mDone after its last append, so mReceived is read here without a lock.
        waitFor([this] { return mDone.load(); });
        return mReceived;
    }

private:
    void serve() {
        // One connection is served per object, which is why tests create a new server for each
        // start.
        const int connection = accept(mListener, nullptr, nullptr);
        if (connection >= 0) {
            char buffer[4096];
            bool answered = false;
            for (;;) {
                const ssize_t count = recv(connection, buffer, sizeof(buffer), 0);
                // 0 means that the client has closed its side, a negative count that the
                // connection failed.
                if (count <= 0) {
                    break;
                }
                mReceived.append(buffer, static_cast<size_t>(count));
                // Only the number of bytes is checked here; the tests compare the content
                // afterwards, so a wrong handshake of full length is still answered and recorded.
                if (!answered && mReceived.size() >= expectedHandshake().size()) {
                    // MSG_NOSIGNAL turns a client that has already gone into an error result
                    // instead of a SIGPIPE that would end the test program.
                    send(connection, mAnswer.data(), mAnswer.size(), MSG_NOSIGNAL);
                    answered = true;
                }
            }
            close(connection);
        }
        // Also set when accept fails, so that received does not wait for a connection that cannot
        // come.
        mDone = true;
    }

    std::string mAnswer;
    int mListener = -1;
    int mPort = 0;
    std::string mReceived;
    std::atomic<bool> mDone{false};
    std::thread mThread;
};

class CommandChannelTest : public LauncherFixture {
protected:
    void TearDown() override {
        // Closing the descriptor gives up the lock, also when a test stopped early.
        if (mLock >= 0) {
            close(mLock);
        }
        LauncherFixture::TearDown();
    }

    /// Takes the single-instance lock of `instanceName` as a running instance holds it.
    void holdInstanceLock(const std::string& instanceName = "") {
        std::filesystem::create_directories(productFolder());
        // The instance name goes straight into the file name: "bot" gives
        // "single-instancebot.lock".
        mLock = open((productFolder() + "/single-instance" + instanceName + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
        // LOCK_NB makes a lock held elsewhere fail the test at once instead of blocking it.
        ASSERT_EQ(flock(mLock, LOCK_EX | LOCK_NB), 0);
    }

    // Unlike the lock file, the port file has no instance name in its path.
    void writePortFile(const std::string& bytes) { writeText(productFolder() + "/server-port", bytes); }

    // Four bytes, highest first: 8080 is 0x1F90 and gives 00 00 1F 90.
    static std::string portBytes(int port) {
        const auto p = static_cast<uint32_t>(port);
        return {static_cast<char>(p >> 24), static_cast<char>(p >> 16), static_cast<char>(p >> 8),
                static_cast<char>(p)};
    }

    // -1 while no lock is held.
    int mLock = -1;
};

TEST_F(CommandChannelTest, ASecondStartSendsTheHandshakeAndOneLinePerArgument) {
    struct Case {
        std::vector<std::string> arguments;
        std::string instanceName;
        std::string lines;
    };
    // No argument asks for the window to come to the front, and each other argument becomes an
    // "open" line. "--asserts" is dropped, while "--headless" and "--test-bot" travel on as text;
    // the bot's name also selects the lock to hold.
    const Case cases[] = {
        {{}, "", "bring-to-front\n"},
        {{"a.ost", "b \xc3\xa9.ost"}, "", "open a.ost\nopen b \xc3\xa9.ost\n"},
        {{"--asserts", "x"}, "", "open x\n"},
        {{"--headless"}, "", "open --headless\n"},
        {{"--test-bot", "bot", "f"}, "bot", "open --test-bot\nopen bot\nopen f\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        holdInstanceLock(c.instanceName);
        // A single zero byte is the answer that accepts the handshake.
        RecordingServer server(std::string(1, '\0'));
        writePortFile(portBytes(server.port()));
        EXPECT_EQ(run(c.arguments), 0);
        EXPECT_EQ(server.received(), expectedHandshake() + c.lines);
        // The next case takes its own lock, so this one is released first; the -1 keeps TearDown
        // from closing the descriptor twice.
        close(mLock);
        mLock = -1;
    }
    EXPECT_TRUE(recordLines().empty()) << "a second start must not start Java";
    EXPECT_TRUE(dialogMessages().empty());
}

TEST_F(CommandChannelTest, APortFileIsReadByItsFirstFourBytes) {
    holdInstanceLock();
    RecordingServer server(std::string(1, '\0'));
    // Six bytes are written, and the two extra ones must not change the port.
    writePortFile(portBytes(server.port()) + "\x01\x02");
    EXPECT_EQ(run({"f"}), 0);
    EXPECT_EQ(server.received(), expectedHandshake() + "open f\n");
}

TEST_F(CommandChannelTest, AMissingShortOrInvalidPortFileIsLoggedAndNothingIsSent) {
    holdInstanceLock();
    // The order matters: the empty entry writes nothing and must come first, while no port file
    // exists yet. Then come three bytes, port 0, and 70000, which fits in four bytes but is above
    // 65535.
    for (const std::string& content : {std::string(), std::string("\x00\x00\x1f", 3), portBytes(0),
                                       portBytes(70000)}) {
        if (!content.empty()) {
            writePortFile(content);
        }
        EXPECT_EQ(run({"f"}), 0);
        EXPECT_EQ(readText(file("run.stdout")), "Could not determine port that server is running on\n");
    }
}

TEST_F(CommandChannelTest, ARefusedHandshakeOrNoListenerIsLogged) {
    holdInstanceLock();
    {
        // The refusal is a byte 1, then a four-byte length of 2 and the text "no".
        RecordingServer server(std::string("\x01\x00\x00\x00\x02no", 7));
        writePortFile(portBytes(server.port()));
        EXPECT_EQ(run({"f"}), 0);
        // Only the handshake may have arrived: no command line follows a refusal.
        EXPECT_EQ(server.received(), expectedHandshake());
        EXPECT_EQ(readText(file("run.stdout")), "Could not open socket to existing application\n");
    }
    int closedPort = 0;
    {
        // The server is destroyed at the end of this block, which leaves a port number that nobody
        // listens on.
        RecordingServer server(std::string(1, '\0'));
        closedPort = server.port();
    }
    writePortFile(portBytes(closedPort));
    EXPECT_EQ(run({"f"}), 0);
    EXPECT_EQ(readText(file("run.stdout")), "Could not open socket to existing application\n");
    EXPECT_TRUE(dialogMessages().empty());
}

TEST_F(CommandChannelTest, TheRunningApplicationReceivesTheCommandsOfLaterStarts) {
    RunningProgram& first = start({"--command-api"}, {{"LAUNCHER_TEST_SERVE", "2"}}, "first");
    // The later starts must not run before the application serves, or they would find no one to
    // talk to.
    ASSERT_TRUE(waitFor([this] {
        const std::vector<std::string> lines = recordLines();
        return std::find(lines.begin(), lines.end(), "serving") != lines.end();
    }))
        << readText(first.mStderr);

    EXPECT_EQ(run({"a.ost", "\xc3\xbc.ost"}, {}, "second"), 0);
    EXPECT_EQ(run({}, {}, "third"), 0);
    EXPECT_EQ(first.wait(), 0) << "the JVM ends once the server thread has served both starts";

    // Neither the order nor further lines matter to this matcher, so the test does not depend on
    // how the record is interleaved.
    EXPECT_THAT(recordLines(), IsSupersetOf({"command open a.ost", "command open \xc3\xbc.ost",
                                            "command bring-to-front", "served"}));
    const std::vector<std::string> lines = recordLines();
    // Exactly one line shows that the later two starts did not run the Java main method
    // themselves.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l == "main desktop"; }), 1);
    EXPECT_TRUE(dialogMessages().empty());
}

} // namespace
} // namespace launcher::test
