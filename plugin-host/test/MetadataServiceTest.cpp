// The metadata action against a stand-in for the application's service: the handshake, every command's reply for
// an in-tree preset-description library and a test plug-in module that is its own, and how the service ends.

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/MemoryStreams.h"
#include "base/core/Socket.h"
#include "plugin-host/test/HostRun.h"
#include "pluginhost/lib/appd/APPDDynamicLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace engine {
namespace {

using base::core::String;
using base::core::uint8;
using Bytes = std::vector<uint8>;

const int32 kServiceId = 77;
const int32 kClientId = 4242;

std::string appdPath(const char* name) { return std::string(TEST_APPD_DIR) + "/" + name + ".so"; }

/// Receives from a connected descriptor, with a bounded wait per receive.
class DescriptorInputStream : public base::core::AbstractInputStream {
public:
    explicit DescriptorInputStream(int descriptor) : mDescriptor(descriptor) {}
    // May return fewer bytes than asked for, as a socket delivers what has arrived; callers that
    // need a full block use readFully.
    size_t read(void* buffer, size_t size) override {
        pollfd ready{mDescriptor, POLLIN, 0};
        // A timeout gives 0 and an error -1, so both throw, and a silent host fails the test
        // instead of hanging it.
        if (::poll(&ready, 1, 10000) != 1) {
            throw base::core::IOException("No reply within ten seconds");
        }
        const ssize_t count = ::recv(mDescriptor, buffer, size, 0);
        // A count of 0 means that the peer closed the connection. Throwing keeps a caller that
        // wants more bytes from asking again without end.
        if (count <= 0) {
            throw base::core::IOException("Connection closed");
        }
        return static_cast<size_t>(count);
    }

private:
    int mDescriptor;
};

/// The application's side: a listening socket on the loopback, one accepted connection, raw bytes.
class ServiceStandIn {
public:
    // The port in the address is left at zero, so the system picks a free one. Listening starts
    // before the child does, so its connection is queued even if accept runs later.
    ServiceStandIn() {
        mListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(mListener, 1);
        // Reads back the port that was picked; it comes in network byte order and is converted
        // before it goes on the command line.
        socklen_t length = sizeof address;
        ::getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
    }
    ~ServiceStandIn() {
        closeConnection();
        ::close(mListener);
    }
    // Passes the client id along as well, which the host sends back as its first value after an
    // accepted handshake.
    std::vector<std::string> words(int32 serviceId = kServiceId) const {
        return {PLUGIN_HOST_PROGRAM, "metadata", std::to_string(mPort), std::to_string(serviceId),
                std::to_string(kClientId)};
    }
    /// Accepts the program's connection and answers its handshake with `answer`; the service id it asked for.
    int32 accept(uint8 answer = base::core::Socket::HANDSHAKE_ACCEPTED) {
        // Bounds the wait, since a plain accept would block forever if the child ended before
        // connecting.
        pollfd ready{mListener, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) {
            throw base::core::IOException("The program did not connect");
        }
        mConnection = ::accept(mListener, nullptr, nullptr);
        mIn = std::make_unique<DescriptorInputStream>(mConnection);
        // The greeting is read in the order in which it is sent: magic number, kind of request,
        // service id. The answer goes out only after all three.
        EXPECT_EQ(static_cast<base::core::uint32>(in().readInt32()), base::core::Socket::HANDSHAKE_MAGIC);
        EXPECT_EQ(in().readByte(), base::core::Socket::HANDSHAKE_BY_ID);
        const int32 serviceId = in().readInt32();
        Bytes reply{answer};
        // A refusal carries its reason as a string after the answer byte; an acceptance is the
        // single byte.
        if (answer == base::core::Socket::HANDSHAKE_REFUSED) {
            base::core::VectorOutputStream out(&reply, base::core::BigEndian);
            out.writeString(String("busy"));
        }
        send(reply);
        return serviceId;
    }
    // The flag makes a send to a host that has already ended return an error; without it the
    // signal would kill the test process.
    void send(const Bytes& bytes) { ::send(mConnection, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    /// Sends a command byte followed by the strings.
    void command(uint8 code, const std::vector<std::string>& texts, int format = -1) {
        // The format byte stands between the command and its strings and is left out when
        // negative. Command 1 with format 100 and a path becomes 1, 100, then the path.
        Bytes bytes{code};
        if (format >= 0) {
            bytes.push_back(static_cast<uint8>(format));
        }
        base::core::VectorOutputStream out(&bytes, base::core::BigEndian);
        for (const std::string& text : texts) {
            out.writeString(String(text));
        }
        send(bytes);
    }
    base::core::InputStream& in() { return *mIn; }
    /// The next `size` bytes of the reply.
    Bytes take(size_t size) {
        // Reads exactly this many bytes, however many pieces they arrive in, and throws if the
        // connection ends first.
        Bytes bytes(size);
        in().readFully(bytes.data(), size);
        return bytes;
    }
    void closeConnection() {
        // The descriptor is set to -1 after closing, so the destructor does nothing more when a
        // test has already closed the connection.
        if (mConnection >= 0) {
            ::close(mConnection);
            mConnection = -1;
        }
    }

private:
    int mListener = -1;
    int mConnection = -1;
    int mPort = 0;
    std::unique_ptr<DescriptorInputStream> mIn;
};

/// What the host must send for a library: its description made in this process.
Bytes descriptionOf(APPDDynamicLibrary& library) {
    Bytes bytes;
    base::core::VectorOutputStream out(&bytes, base::core::BigEndian);
    library.write(out);
    return bytes;
}

// Lets the file type produce its events here for the same path that the host is given, so both
// sides parse the same input.
Bytes presetEventsOf(const APPDDynamicLibrary::FileType& type, const char* path) {
    Bytes bytes;
    base::core::VectorOutputStream out(&bytes, base::core::BigEndian);
    type.sendMetadata(String(path), out);
    return bytes;
}

// A refused command is answered with status 1, a code and a message. Searching backwards from
// position 0 tests for a prefix, so an ending that depends on the system's loader is not compared.
void expectFailure(ServiceStandIn& app, int32 code, const std::string& message) {
    EXPECT_EQ(app.in().readByte(), 1);
    EXPECT_EQ(app.in().readInt32(), code);
    EXPECT_EQ(app.in().readString().toStdString().rfind(message, 0), 0u) << message;
}

TEST(MetadataServiceTest, EveryCommandIsAnsweredAndFinishEndsWithZero) {
    ServiceStandIn app;
    HostRun run(app.words());
    EXPECT_EQ(app.accept(), kServiceId);
    EXPECT_EQ(app.in().readInt32(), kClientId);

    APPDDynamicLibrary example;
    example.load(String(appdPath("ExampleAppd")));
    const Bytes description = descriptionOf(example);

    // The description of a library file, twice: the second comes from the cache.
    for (int i = 0; i < 2; ++i) {
        app.command(2, {appdPath("ExampleAppd")});
        EXPECT_EQ(app.in().readByte(), 0);
        EXPECT_EQ(app.take(description.size()), description);
    }
    // A library that cannot be opened fails this command only; the same connection serves the
    // commands that follow.
    app.command(2, {"/no/such/library.so"});
    expectFailure(app, 0, "Could not open APPD library /no/such/library.so: Could not load dynamic library");

    // A preset's events, a file type that does not exist, one without a parse function.
    const Bytes events = presetEventsOf(*example.fileTypes()[0], "/presets/a.fxp");
    // The strings go out as preset path, library path and file type id.
    app.command(3, {"/presets/a.fxp", appdPath("ExampleAppd"), "fxp"});
    EXPECT_EQ(app.in().readByte(), 0);
    EXPECT_EQ(app.take(events.size()), events);
    // Ids are matched with regard to case, so "Fxp" finds neither "fxp" nor "FXP".
    app.command(3, {"/presets/a.fxp", appdPath("ExampleAppd"), "Fxp"});
    expectFailure(app, 0, "No preset file type found with id Fxp in " + appdPath("ExampleAppd"));
    // Here the file type exists, so the status is 0 and the problem arrives inside the events: 1
    // introduces an error text and 3 ends the events. An unknown type, as above, fails the whole
    // command with status 1.
    app.command(3, {"/presets/a.fxb", appdPath("ExampleAppd"), "FXP"});
    EXPECT_EQ(app.in().readByte(), 0);
    EXPECT_EQ(app.in().readByte(), 1);
    EXPECT_EQ(app.in().readString().toStdString(), "Preset file type FXP has no parse function");
    EXPECT_EQ(app.in().readByte(), 3);

    // A test plug-in module that describes its own presets, one that does not, and a file that is no plug-in.
    void* module = ::dlopen(appdPath("AppdGainPlugin").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    APPDDynamicLibrary plugin;
    // Attaches to the module opened above instead of loading by path, as this plug-in is its own
    // description library.
    plugin.attach(module);
    const Bytes pluginDescription = descriptionOf(plugin);
    const int testFormat = 100;
    app.command(1, {appdPath("AppdGainPlugin")}, testFormat);
    EXPECT_EQ(app.in().readByte(), 0);
    EXPECT_FALSE(app.in().readBool());
    EXPECT_EQ(app.in().readByte(), 2);
    EXPECT_EQ(app.in().readString().toStdString(), "Test Vendor");
    EXPECT_EQ(app.in().readString().toStdString(), "Appd Gain");
    EXPECT_EQ(app.in().readString().toStdString(), "test.appd-gain");
    // These two strings are read only to get past them; they must be consumed to reach the count
    // behind them.
    app.in().readString();
    app.in().readString();
    // A count is followed by that many four-byte values. With a count of 2, eight bytes are
    // skipped, and the next read lands on the closing 3.
    app.take(4 * static_cast<size_t>(app.in().readInt32()));
    EXPECT_EQ(app.in().readByte(), 3);
    // True announces that a library description follows directly; for a module without one the
    // reply ends with false.
    EXPECT_TRUE(app.in().readBool());
    EXPECT_EQ(app.take(pluginDescription.size()), pluginDescription);

    app.command(1, {std::string(TEST_PLUGIN_DIR) + "/NoopPlugin.so"}, testFormat);
    EXPECT_EQ(app.in().readByte(), 0);
    EXPECT_FALSE(app.in().readBool());
    EXPECT_EQ(app.in().readByte(), 2);
    EXPECT_EQ(app.in().readString().toStdString(), "Test Vendor");
    EXPECT_EQ(app.in().readString().toStdString(), "Noop");
    // Skips the three strings after the name, where the reply above had its id and two unchecked
    // texts.
    for (int i = 0; i < 3; ++i) {
        app.in().readString();
    }
    app.take(4 * static_cast<size_t>(app.in().readInt32()));
    EXPECT_EQ(app.in().readByte(), 3);
    EXPECT_FALSE(app.in().readBool());

    // Code and message are not fixed for this failure, so only the status and a non-empty text are
    // checked.
    app.command(1, {"/no/such/plugin.so"}, testFormat);
    EXPECT_EQ(app.in().readByte(), 1);
    app.in().readInt32();
    EXPECT_FALSE(app.in().readString().isEmpty());

    // Command 4 is the orderly end: the service stops with 0, unlike a connection that just
    // closes.
    app.send({4});
    EXPECT_EQ(run.waitForExit(), 0);
    const std::string out = run.out();
    EXPECT_NE(out.find("PluginHost: Connecting to metadata service with id 77 on port "), std::string::npos) << out;
    EXPECT_NE(out.find("PluginHost: Metadata connection established\n"), std::string::npos);
    EXPECT_NE(out.find("Detected APPD support in " + appdPath("AppdGainPlugin")), std::string::npos);
    EXPECT_NE(out.find("PluginHost: Finished processing metadata commands\n"), std::string::npos);
    EXPECT_NE(out.find("PluginHost: Metadata main thread shutdown\n"), std::string::npos);
}

TEST(MetadataServiceTest, ABrokenConnectionEndsWithOne) {
    ServiceStandIn app;
    HostRun run(app.words());
    app.accept();
    EXPECT_EQ(app.in().readInt32(), kClientId);
    // The client id has been read by now, so the handshake is over and the break hits the host
    // while it reads commands.
    app.closeConnection();
    EXPECT_EQ(run.waitForExit(), 1);
    EXPECT_NE(run.err().find("Plugin host metadata command reader error: "), std::string::npos) << run.err();
}

TEST(MetadataServiceTest, AnUndecodableContainedPresetEndsWithOne) {
    ServiceStandIn app;
    HostRun run(app.words());
    app.accept();
    app.in().readInt32();
    // Unlike a missing file type, text that cannot be decoded is not just a failed command: it
    // ends the service with 1.
    app.command(3, {"/presets/bad-load-id-container.fxp", appdPath("ExampleAppd"), "fxp"});
    EXPECT_EQ(run.waitForExit(), 1);
    EXPECT_NE(run.err().find("Invalid UTF-8 string for argument presetLoadId: "), std::string::npos) << run.err();
}

TEST(MetadataServiceTest, AnUnknownCommandOrFormatEndsTheService) {
    struct Case {
        Bytes bytes;
        int exitCode;
        std::string line;
    };
    // Both cases report on standard error but differ in their exit code: an unknown command ends
    // the service with 0, an unknown format inside a known command with 1.
    const Case cases[] = {
        {{9}, 0, "PluginHost: Unrecognized command 9"},
        {{1, 7, 0, 0, 0, 0}, 1, "Plugin host metadata command reader error: Unknown plugin API type: 7"},
    };
    // Each case ends its child, so each needs a connection and a process of its own.
    for (const Case& c : cases) {
        ServiceStandIn app;
        HostRun run(app.words());
        app.accept();
        app.in().readInt32();
        app.send(c.bytes);
        EXPECT_EQ(run.waitForExit(), c.exitCode) << c.line;
        EXPECT_NE(run.err().find(c.line), std::string::npos) << run.err();
    }
}

TEST(MetadataServiceTest, ArgumentsAndARefusedHandshake) {
    // The message requires three arguments after the action but counts all words given, the
    // program name and action included, hence 4.
    HostRun shortRun({PLUGIN_HOST_PROGRAM, "metadata", "1", "2"});
    EXPECT_EQ(shortRun.waitForExit(), 255);
    EXPECT_NE(shortRun.err().find("PluginHost: Expecting 3 arguments to the metadata action but got 4"),
              std::string::npos);
    // The count is right here, but the port is not a number, which gives the same exit code as a
    // wrong count.
    HostRun wordRun({PLUGIN_HOST_PROGRAM, "metadata", "port", "2", "3"});
    EXPECT_EQ(wordRun.waitForExit(), 255);

    ServiceStandIn app;
    HostRun run(app.words());
    // The reason sent with the refusal must show up in the host's message, and no client id is
    // read, as the connection is not established.
    app.accept(base::core::Socket::HANDSHAKE_REFUSED);
    EXPECT_EQ(run.waitForExit(), 1);
    EXPECT_NE(run.err().find("PluginHost: Could not connect to metadata service: busy"), std::string::npos)
        << run.err();
}

} // namespace
} // namespace engine
