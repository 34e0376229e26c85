/*
 * Runs pairs of named pipes over real Unix sockets, within one process and across forked ones. A
 * server creates the pipes for a name, a client connects to that name, and waitForClient hands the
 * server its end; both sides must pass the same flag, where true gives traffic both ways and false
 * gives client to server alone. The fixture fixes the environment variables that decide where the
 * sockets live, and forked children inherit them, so both processes reach the same path. Writes
 * stay in a buffer until flush, so transport errors show up there. Failures are compared by their
 * exact text through ioFailure.
 */
#include "base/core/NamedPipe.h"

#include "base/core/Exception.h"
#include "base/core/NamedObject.h"
#include "base/core/NamedPipeStreams.h"
#include "base/core/StringBuilder.h"
#include "base/core/test/IoFailure.h"

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace base::core {
namespace {

// The root-only tests act as this user. Their expected messages spell the number out as "user
// 65534", so both have to change together.
constexpr uint32 kOtherUser = 65534;

/// Sets an environment variable for one scope and puts the previous value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : mName(name) {
        // The text is copied into a string before setenv or unsetenv runs, because those calls may
        // invalidate the pointer getenv returned.
        if (const char* previous = std::getenv(name))
            mPrevious = previous;
        // A null value removes the variable for the scope, which is a different state from setting
        // it to an empty string.
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Scopes for the same variable may nest, as TMPDIR does in the runtime directory test: the
    // inner one ends first and puts back what the outer one had set.
    ~ScopedVariable() {
        if (mPrevious)
            setenv(mName.c_str(), mPrevious->c_str(), 1);
        else
            unsetenv(mName.c_str());
    }

private:
    std::string mName;
    // Empty when the variable was not set before; the destructor then unsets it again.
    std::optional<std::string> mPrevious;
};

/// Pipes under a prefix of this process in the default runtime directory, so parallel runs never meet.
class NamedPipeTest : public testing::Test {
protected:
    // With process id 1234 the prefix is "base-core-pipe-1234". It is read from the environment,
    // so a forked child still uses its parent's prefix although its own id differs.
    NamedPipeTest()
        : mPrefix(kNamedObjectPrefixVariable, ("base-core-pipe-" + std::to_string(getpid())).c_str()),
          mRuntime("XDG_RUNTIME_DIR", nullptr), mTemporary("TMPDIR", nullptr) {}

    ScopedVariable mPrefix;
    ScopedVariable mRuntime;
    ScopedVariable mTemporary;
};

using test::ioFailure;

/// Waits for the forked child and returns its exit code (-1 when it did not exit).
int waitForChild(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal gives -1, which no exit code from 0 to 255 can equal, so a crash
    // cannot pass for a result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Runs `body` in a forked child that exits with its result (99 when it throws).
template <class Body> pid_t forkChild(Body body) {
    const pid_t child = fork();
    if (child == 0) {
        // Keeps this value when body throws, because the assignment below is then never reached.
        // Bodies should return other numbers for their own failures.
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        // Leaves without unwinding the stack or running exit handlers, so the child neither
        // destroys its copies of the parent's objects nor goes on with the remaining tests.
        _exit(code);
    }
    // Reached in the parent alone. A failed fork comes back as a negative number, which callers
    // check before they wait.
    return child;
}

TEST_F(NamedPipeTest, APairHasTwoPipeNames) {
    // The flag names the direction as the client sees it: true is the pipe the client reads, false
    // the one it writes.
    EXPECT_EQ(NamedPipe::fullName("host-7", true), String("\\\\.\\pipe\\host-7-to-client"));
    EXPECT_EQ(NamedPipe::fullName("host-7", false), String("\\\\.\\pipe\\host-7-from-client"));
    const std::string toClient = NamedPipe::socketPath("host-7", true, "");
    const std::string fromClient = NamedPipe::socketPath("host-7", false, "");
    EXPECT_NE(toClient, fromClient);
    // The part compared starts at the last slash and includes it, matching the leading slash of
    // the POSIX object name.
    EXPECT_EQ(toClient.substr(toClient.rfind('/')), toPosixObjectName("host-7-to-client"));
}

TEST_F(NamedPipeTest, CarriesLittleEndianDataBothWaysBetweenProcesses) {
    // Created before the fork, so the child finds the pipes in place and can connect without
    // retrying.
    SmartPtr<NamedServerPipe> server = NamedServerPipe::create("exchange", true);
    const pid_t child = forkChild([] {
        SmartPtr<NamedPipe> pipe = NamedPipe::connect("exchange", true);
        InputStream& in = *pipe->getInputStream();
        uint8 bytes[4];
        in.readFully(bytes, 4);
        // Looks at the raw bytes of the number 1, which must arrive as 1, 0, 0, 0. Reading it with
        // readInt32 would not reveal a byte order that both ends got wrong in the same way.
        if (bytes[0] != 1 || bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 0)
            return 1;
        const String text = in.readString();
        // The text has been taken out already, so the next number in the stream is 41 and the
        // parent gets 42 back.
        pipe->getOutputStream()->writeInt32(in.readInt32() + 1);
        pipe->getOutputStream()->writeString(StringBuilder(text) << " back");
        pipe->getOutputStream()->flush();
        // Closing the server side disconnects this end.
        try {
            in.readByte();
        } catch (const EOSException& e) {
            // Exit code 0 means the expected end of stream, 1 a wrong byte order, 2 a byte where
            // the end was due, 3 a different message, and 99 any other exception.
            return e.getMessage() == "End of stream: Broken pipe" ? 0 : 3;
        }
        return 2;
    });
    ASSERT_GE(child, 0);
    SmartPtr<NamedPipe> pipe = server->waitForClient();
    EXPECT_EQ(server->getPipe(), pipe);
    OutputStream& out = *pipe->getOutputStream();
    EXPECT_EQ(out.getEndianMode(), LittleEndian);
    out.writeInt32(1);
    // The last two bytes are the UTF-8 form of one non-ASCII letter, so the round trip also covers
    // text encoding.
    out.writeString("hello \xC3\xA4");
    out.writeInt32(41);
    out.flush();
    InputStream& in = *pipe->getInputStream();
    EXPECT_EQ(in.getEndianMode(), LittleEndian);
    EXPECT_EQ(in.readInt32(), 42);
    EXPECT_EQ(in.readString(), String("hello \xC3\xA4 back"));
    // The server refers to the same pipe, so both references go. This must happen before waiting
    // for the child, which sits in readByte until this side is closed; waiting first would block
    // both processes.
    pipe.reset();
    server.reset();
    EXPECT_EQ(waitForChild(child), 0);
}

TEST_F(NamedPipeTest, TakesAClientThatConnectedFirstAndReportsItsEndAsBrokenPipe) {
    SmartPtr<NamedServerPipe> server = NamedServerPipe::create("early", false);
    SmartPtr<NamedPipe> client = NamedPipe::connect("early", false);
    // A one-way pair leaves the unused direction null on each end: no input stream for the client
    // and, below, no output stream for the server.
    EXPECT_FALSE(client->getInputStream());
    client->getOutputStream()->writeInt32(7);
    client->getOutputStream()->flush();
    client.reset(); // closes without disconnecting; the bytes stay readable

    // The client has connected, written and closed by now. The server still gets that connection,
    // reads the 7 and meets the end of the stream only after it.
    SmartPtr<NamedPipe> pipe = server->waitForClient();
    EXPECT_FALSE(pipe->getOutputStream());
    EXPECT_EQ(pipe->getInputStream()->readInt32(), 7);
    try {
        pipe->getInputStream()->readByte();
        FAIL() << "no end of stream";
    } catch (const EOSException& e) {
        EXPECT_EQ(e.getMessage(), String("End of stream: Broken pipe"));
    }
}

TEST_F(NamedPipeTest, AClientRetryingWhileThePairIsMadeIsConnectedBothWays) {
    // A client that tries until the pair exists must never get one pipe of a pair the server is still making.
    for (int round = 0; round < 200; ++round) {
        const String name = StringBuilder("retrying-") << round;
        // Lets the thread leave its loop when the server gives up without a client; otherwise the
        // join below would wait forever.
        std::atomic<bool> stop{false};
        SmartPtr<NamedPipe> client;
        std::thread connecting([&] {
            while (!client && !stop) {
                try {
                    // Throws while the pipes do not exist yet, and the loop tries again at once.
                    // That makes it likely to hit the moment when the server has made part of the
                    // pair.
                    client = NamedPipe::connect(name, true);
                } catch (const IOException&) {
                }
            }
        });
        SmartPtr<NamedServerPipe> server = NamedServerPipe::create(name, true);
        SmartPtr<NamedPipe> pipe;
        try {
            // The wait is bounded, so a client that was paired wrongly fails the round instead of
            // hanging the test.
            pipe = server->waitForClient(5000, {});
        } catch (const IOException& e) {
            // Records the failure and carries on, because the thread has to be joined before the
            // test may return; destroying a joinable std::thread ends the process.
            ADD_FAILURE() << e.getMessage().toStdString();
        }
        stop = true;
        connecting.join();
        ASSERT_TRUE(pipe && client);
        pipe->getOutputStream()->writeInt32(round);
        EXPECT_NO_THROW(pipe->getOutputStream()->flush()) << "round " << round;
        // The timeout counts nanoseconds, so this is five seconds. The number travels from server
        // to client, the direction a half-connected client would lack.
        ASSERT_TRUE(client->getInputStream()->waitReadable(5000000000)) << "round " << round;
        EXPECT_EQ(client->getInputStream()->readInt32(), round);
    }
}

TEST_F(NamedPipeTest, WaitingForDataEndsWithTheDataTheEndOrTheTimeout) {
    SmartPtr<NamedServerPipe> server = NamedServerPipe::create("waiting", false);
    SmartPtr<NamedPipe> client = NamedPipe::connect("waiting", false);
    SmartPtr<NamedPipe> pipe = server->waitForClient();
    InputStream& in = *pipe->getInputStream();
    const auto start = std::chrono::steady_clock::now();
    // 20000000 nanoseconds are the 20 milliseconds checked below. The wait must use them up, since
    // nothing has been written yet.
    EXPECT_FALSE(in.waitReadable(20000000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    client->getOutputStream()->writeInt32(7);
    // Both numbers go out in one flush, so that reading the first can bring the second into the
    // input buffer.
    client->getOutputStream()->writeInt32(8);
    client->getOutputStream()->flush();
    EXPECT_TRUE(in.waitReadable(0));
    EXPECT_EQ(in.readInt32(), 7);
    // The second value sits in the buffer now: ready without asking the socket.
    EXPECT_TRUE(in.waitReadable(0));
    EXPECT_EQ(in.readInt32(), 8);
    // A timeout of 0 just polls. Both numbers are consumed and the client is still open, so there
    // is neither data nor an end to report.
    EXPECT_FALSE(in.waitReadable(0));
    client.reset();
    EXPECT_TRUE(in.waitReadable(1000000000)) << "the end of the stream is readable";
    EXPECT_THROW(in.readByte(), EOSException);
}

TEST_F(NamedPipeTest, WritingToAGoneReaderFailsWithoutASignal) {
    SmartPtr<NamedServerPipe> server = NamedServerPipe::create("gone", true);
    SmartPtr<NamedPipe> client = NamedPipe::connect("gone", true);
    SmartPtr<NamedPipe> pipe = server->waitForClient();
    client.reset();
    // Succeeds although the reader is gone, because the number merely enters the buffer; flush is
    // what meets the closed socket. A SIGPIPE at that point would by default kill the whole test
    // process.
    pipe->getOutputStream()->writeInt32(1);
    EXPECT_EQ(ioFailure([&] { pipe->getOutputStream()->flush(); }), "Error writing to named pipe: Broken pipe");
}

TEST_F(NamedPipeTest, ClosedStreamsStayClosed) {
    SmartPtr<NamedServerPipe> server = NamedServerPipe::create("closed", true);
    SmartPtr<NamedPipe> client = NamedPipe::connect("closed", true);
    server->waitForClient();
    SmartPtr<NamedPipeInputStream> in(new NamedPipeInputStream(-1, false));
    // A read of zero bytes returns before the bad descriptor or the null buffer matters, while a
    // read of one byte reports the descriptor.
    EXPECT_EQ(ioFailure([&] { in->read(nullptr, 0); }), "no exception");
    EXPECT_EQ(ioFailure([&] {
                  uint8 byte;
                  in->read(&byte, 1);
              }),
              "Error reading from named pipe: Bad file descriptor");
    client->getInputStream()->close();
    // A second close has to be harmless: an exception here would fail the test.
    client->getInputStream()->close();
    client->getOutputStream()->close();
    EXPECT_EQ(ioFailure([&] { client->getOutputStream()->writeByte(1); }), "no exception"); // buffered
    EXPECT_EQ(ioFailure([&] { client->getOutputStream()->flush(); }),
              "Error writing to named pipe: Bad file descriptor");
}

TEST_F(NamedPipeTest, FailuresThrowTheirTexts) {
    EXPECT_EQ(ioFailure([] { NamedPipe::connect("missing", false); }),
              "Could open named pipe handle on client: No such file or directory");
    SmartPtr<NamedServerPipe> server = NamedServerPipe::create("taken", true);
    // The one-way pair needs the from-client socket that the live two-way pair already holds, so
    // creation fails instead of replacing it.
    EXPECT_EQ(ioFailure([] { NamedServerPipe::create("taken", false); }),
              "Could create named pipe: Address already in use");
    // The failed creation left the live pair alone.
    SmartPtr<NamedPipe> client = NamedPipe::connect("taken", true);
    EXPECT_TRUE(server->waitForClient());
    client.reset();
    server.reset();
    // The text shows that the server removed its sockets: a leftover file without a listener would
    // give a refused connection, not a missing file.
    EXPECT_EQ(ioFailure([] { NamedPipe::connect("taken", false); }),
              "Could open named pipe handle on client: No such file or directory");
    EXPECT_NO_THROW(NamedServerPipe::create("taken", false));
}

TEST_F(NamedPipeTest, ReplacesASocketLeftByAProcessThatDied) {
    const std::string path = NamedPipe::socketPath("stale", false, "");
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // Binding creates the socket file and closing the descriptor does not remove it, which leaves
    // the state of a process that died. Nobody listens on it, so create may replace it, unlike the
    // live pair in the previous test.
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(socket);
    SmartPtr<NamedServerPipe> server = NamedServerPipe::create("stale", false);
    SmartPtr<NamedPipe> client = NamedPipe::connect("stale", false);
    EXPECT_TRUE(server->waitForClient());
}

TEST_F(NamedPipeTest, LongNamesAreShortenedToDistinctSocketAddresses) {
    const String first(std::string(300, 'a') + "1");
    // Differs from the first name in its last character alone, so plain truncation would give both
    // the same path. The direction has to survive the shortening as well.
    const String second(std::string(300, 'a') + "2");
    const std::string firstPath = NamedPipe::socketPath(first, true, "");
    EXPECT_LT(firstPath.size(), sizeof(sockaddr_un::sun_path));
    EXPECT_NE(firstPath.find('~'), std::string::npos);
    EXPECT_NE(firstPath, NamedPipe::socketPath(second, true, ""));
    EXPECT_NE(firstPath, NamedPipe::socketPath(first, false, ""));

    // Server and client shorten the name independently and must arrive at the same path to meet.
    SmartPtr<NamedServerPipe> server = NamedServerPipe::create(first, true);
    SmartPtr<NamedPipe> client = NamedPipe::connect(first, true);
    SmartPtr<NamedPipe> pipe = server->waitForClient();
    pipe->getOutputStream()->writeInt32(5);
    pipe->getOutputStream()->flush();
    EXPECT_EQ(client->getInputStream()->readInt32(), 5);
}

/// A scratch directory for runtime-directory cases, removed with everything in it.
class ScratchDirectory {
public:
    ScratchDirectory() {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array.
        char pattern[] = "/tmp/base-core-pipe-test-XXXXXX";
        mPath = ::mkdtemp(pattern);
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        // The overload with an error code reports a failed removal there instead of throwing it
        // from a destructor. Symbolic links are removed themselves, not followed.
        std::filesystem::remove_all(mPath, ignored);
    }
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

TEST_F(NamedPipeTest, UsesOnlyAPrivateRuntimeDirectory) {
    ScratchDirectory scratch;
    const std::string runtime = scratch.path() + "/runtime";
    const std::string temporary = scratch.path() + "/tmp";
    // Used when XDG_RUNTIME_DIR is unset or unsuitable. For user 1000 it ends in
    // "/base-pipes-1000".
    const std::string fallback = temporary + "/base-pipes-" + std::to_string(geteuid());
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(temporary.c_str(), 0777), 0);
    ScopedVariable temporaryVariable("TMPDIR", temporary.c_str());
    const std::string refused = "Could create named pipe: The runtime directory \"" + fallback +
                                "\" is not a directory of this user with mode 0700";

    {
        ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", runtime.c_str());
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the path begins with this prefix. The call also creates the directory that is inspected
        // next.
        EXPECT_EQ(NamedPipe::socketPath("p", true, "").rfind(runtime + "/base-pipes/", 0), 0u);
        struct stat status {};
        ASSERT_EQ(lstat((runtime + "/base-pipes").c_str(), &status), 0);
        // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be
        // exactly 0700.
        EXPECT_EQ(status.st_mode & 07777, 0700u);
    }
    // A runtime directory others may enter is passed over for the private fallback.
    ASSERT_EQ(chmod(runtime.c_str(), 0755), 0);
    {
        ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", runtime.c_str());
        EXPECT_EQ(NamedPipe::socketPath("p", true, "").rfind(fallback + "/", 0), 0u);
        struct stat status {};
        ASSERT_EQ(lstat(fallback.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u);
    }
    // An existing fallback must be a real directory with mode 0700.
    ASSERT_EQ(chmod(fallback.c_str(), 0755), 0);
    // The inner scope has ended, so XDG_RUNTIME_DIR is unset again and the fallback is the
    // directory being judged. Its mode is now 0755.
    EXPECT_EQ(ioFailure([] { NamedServerPipe::create("p", false); }), refused);
    ASSERT_EQ(rmdir(fallback.c_str()), 0);
    ASSERT_EQ(symlink(runtime.c_str(), fallback.c_str()), 0);
    // Gives the link's target the right mode, so the refusal below comes from the fallback being a
    // link and not from its permissions.
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
    EXPECT_EQ(ioFailure([] { NamedServerPipe::create("p", false); }), refused);
    EXPECT_EQ(ioFailure([] { NamedPipe::connect("p", false); }),
              "Could open named pipe handle on client: The runtime directory \"" + fallback +
                  "\" is not a directory of this user with mode 0700");
    if (geteuid() == 0) {
        // Another owner, even with the right mode.
        ASSERT_EQ(unlink(fallback.c_str()), 0);
        ASSERT_EQ(mkdir(fallback.c_str(), 0700), 0);
        ASSERT_EQ(chown(fallback.c_str(), kOtherUser, kOtherUser), 0);
        EXPECT_EQ(ioFailure([] { NamedServerPipe::create("p", false); }), refused);
    }
}

TEST_F(NamedPipeTest, PeerCheckRefusesAnotherUser) {
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    // Both ends belong to this process, so the peer has our own user id. An empty reason means the
    // peer is accepted.
    EXPECT_TRUE(getPeerRefusalReason(sockets[0], geteuid()).isEmpty());
    const uint32 other = geteuid() + 1;
    EXPECT_EQ(getPeerRefusalReason(sockets[0], other).toStdString(),
              "Peer process " + std::to_string(getpid()) + " belongs to user " + std::to_string(geteuid()) +
                  ", not to user " + std::to_string(other));
    ::close(sockets[0]);
    ::close(sockets[1]);
    EXPECT_EQ(getPeerRefusalReason(-1, 0).toStdString(), "Bad file descriptor");
}

TEST_F(NamedPipeTest, ServerRefusesAClientOfAnotherUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    SmartPtr<NamedServerPipe> server = NamedServerPipe::create("intruder", false);
    const std::string path = NamedPipe::socketPath("intruder", false, "");
    // Keeps the child and its connection alive until the parent has made its checks and writes one
    // byte.
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = forkChild([&] {
        // Another effective user that can still reach the private directory through its file-system user.
        if (seteuid(kOtherUser) != 0)
            return 1;
        // Must follow seteuid, which changes the file-system user too. Path access then counts as
        // root, while the socket's peer credentials still carry the effective user 65534.
        setfsuid(0);
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            return 2;
        char byte;
        return ::read(done[0], &byte, 1) == 1 ? 0 : 3;
    });
    ASSERT_GE(child, 0);
    const std::string message = ioFailure([&] { server->waitForClient(); });
    // Compares just the beginning, because the process id that follows differs from run to run.
    EXPECT_EQ(message.rfind("Failed while waiting for inbound host pipe connection: Peer process ", 0), 0u) << message;
    EXPECT_NE(message.find("belongs to user 65534, not to user 0"), std::string::npos) << message;
    ASSERT_EQ(write(done[1], "x", 1), 1);
    EXPECT_EQ(waitForChild(child), 0);
    // The pipes stay created: the right client still gets in.
    SmartPtr<NamedPipe> client = NamedPipe::connect("intruder", false);
    EXPECT_TRUE(server->waitForClient());
    ::close(done[0]);
    ::close(done[1]);
}

TEST_F(NamedPipeTest, ClientRefusesAServerOfAnotherUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const std::string path = NamedPipe::socketPath("impostor", false, "");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // Bound by this process while it is still root, since the directory is private to root. No
    // server object owns the path, so the test unlinks it at the end.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // One pipe tells the parent that the child is listening, the other tells the child that it may
    // exit.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    // The listening user is the one who called listen.
    const pid_t child = forkChild([&] {
        // The order matters: listening after the change of user is what makes 65534 the peer the
        // client sees. The inherited descriptor is already bound, so the child needs no access to
        // the path.
        if (setuid(kOtherUser) != 0 || ::listen(listener, 1) != 0)
            return 1;
        if (::write(ready[1], "x", 1) != 1)
            return 2;
        char byte;
        return ::read(done[0], &byte, 1) == 1 ? 0 : 3;
    });
    ASSERT_GE(child, 0);
    char byte;
    // Blocks until the child listens. Connecting earlier would fail with a refused connection and
    // not reach the user check.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // The child never accepts, so the refusal rests on the client's own check of the listening
    // side.
    const std::string message = ioFailure([] { NamedPipe::connect("impostor", false); });
    EXPECT_EQ(message.rfind("Could open named pipe handle on client: Peer process ", 0), 0u) << message;
    EXPECT_NE(message.find("belongs to user 65534, not to user 0"), std::string::npos) << message;
    ASSERT_EQ(write(done[1], "x", 1), 1);
    EXPECT_EQ(waitForChild(child), 0);
    ::close(listener);
    ::unlink(path.c_str());
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
}

} // namespace
} // namespace base::core
