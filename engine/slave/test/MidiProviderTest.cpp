/*
 * Runs a MidiProvider against a fake MIDI system and checks, byte for byte, what it writes to a
 * loopback socket. The fixture first clears the process-wide message queue and port lists, then
 * installs a fake backend with one input and hands the provider one end of the connection. Each
 * test causes a change, wakes the MIDI threads or lets the writer notice by itself, and reads
 * exactly as many bytes as the expected message has. Reads follow one another on a single stream,
 * so a surplus or missing byte also upsets the comparisons after it.
 */
#include "engine/slave/midi/MidiProvider.h"

#include "base/core/MemoryStreams.h"
#include "base/core/OutputStream.h"
#include "base/core/Socket.h"
#include "engine/core/midiserver/MidiPorts.h"
#include "engine/core/midiserver/MidiQueues.h"
#include "engine/core/midiserver/MidiServices.h"
#include "engine/slave/midi/MidiServiceMessages.h"
#include "platform/midi/FakeMidiBackend.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {
namespace {

using base::core::uint8;

/// The application's end of the MIDI service connection, on a local port of its own.
class ApplicationEnd {
public:
    ApplicationEnd() {
        mListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The zeroed address asks for port 0, so the system picks a free port and getsockname
        // writes it back into `address`. A failure returns early with mEngineSide still null,
        // which SetUp checks.
        if (::bind(mListener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(mListener, 1) != 0 ||
            ::getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        mEngineSide = base::core::Socket::openLocal(ntohs(address.sin_port));
        // One thread can play both ends: the listening socket queues the incoming connection until
        // it is accepted here.
        mConnection = ::accept(mListener, nullptr, nullptr);
    }
    ~ApplicationEnd() {
        // A handle still at -1 was never opened and is skipped, so this also works after the
        // constructor returned early.
        for (const int handle : {mConnection, mListener})
            if (handle >= 0)
                ::close(handle);
    }

    base::core::Socket* engineSide() const { return mEngineSide.get(); }

    /// The next `count` bytes the engine writes, or fewer when it writes nothing for `seconds`.
    std::vector<uint8> read(std::size_t count, double seconds) {
        std::vector<uint8> bytes;
        while (bytes.size() < count) {
            pollfd readable{mConnection, POLLIN, 0};
            // The time limit applies to each wait, not to the whole read: 10.0 gives 10000 ms,
            // counted afresh after every chunk. A timeout and a poll error both end the loop with
            // what has arrived.
            if (::poll(&readable, 1, static_cast<int>(seconds * 1000)) != 1)
                break;
            uint8 chunk[256];
            // Asking for no more than is still missing leaves the following message in the socket
            // for the next read. For a count of 300 the requests are at most 256 bytes, then the
            // remainder.
            const ssize_t got = ::recv(mConnection, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
            if (got <= 0)
                break;
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return bytes;
    }

private:
    int mListener = -1;
    int mConnection = -1;
    base::core::SmartPtr<base::core::Socket> mEngineSide;
};

/// PortsAdded of one input port with an ASCII name, as the engine writes it (little-endian).
std::vector<uint8> inputAdded(const char* name) {
    std::vector<uint8> bytes;
    // Appends the lowest byte first, so 1 becomes 01 00 00 00.
    auto int32 = [&bytes](base::core::int32 value) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8>(value >> shift));
    };
    // The layout is message kind, port count, input flag, name length, then the name without a
    // terminator. For "keys" that is 4 + 4 + 1 + 4 + 4 = 17 bytes.
    int32(kPortsAdded);
    int32(1);
    bytes.push_back(1);
    int32(static_cast<base::core::int32>(std::strlen(name)));
    bytes.insert(bytes.end(), name, name + std::strlen(name));
    return bytes;
}

/// Frees what earlier tests of this process left queued for the application: the queue is process-wide.
void dropQueuedClientMessages() {
    for (MidiSystem::MidiQueueItem* item = MidiSystem::clientMessages().takeAll(); item != nullptr;) {
        // The link has to be read before the item is freed, since it is stored in the item.
        MidiSystem::MidiQueueItem* next = item->mNext;
        MidiSystem::freeMidiQueueItem(item);
        item = next;
    }
}

/// A provider's surroundings: the application's end and a system with one input, "keys".
class MidiProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dropQueuedClientMessages();
        // The port lists are process-wide: what earlier tests left known goes first.
        MidiSystem::platformMidiApi().setBackend(std::make_unique<platform::midi::FakeMidiBackend>());
        // With an empty backend installed, this refresh takes up the loss of ports known from
        // before, so the provider under test does not report it.
        settlePorts();
        auto owned = std::make_unique<platform::midi::FakeMidiBackend>();
        // The raw pointer is taken before the move because `owned` is null afterwards. The test
        // only borrows the backend through it and must not use it once TearDown has replaced the
        // backend.
        mSystem = owned.get();
        mSystem->addInput("keys");
        MidiSystem::platformMidiApi().setBackend(std::move(owned));
        ASSERT_NE(mApplication.engineSide(), nullptr);
    }
    void TearDown() override { MidiSystem::platformMidiApi().setBackend(nullptr); }

    /// Takes the APIs' pending port changes, as a writer's pass would.
    static void settlePorts() {
        // Both lists are discarded: the point is that the APIs count these changes as taken and a
        // later refresh does not return them again.
        MidiSystem::PortList removed;
        MidiSystem::PortList added;
        MidiSystem::platformMidiApi().refreshPorts(removed, added);
        MidiSystem::dummyMidiApi().refreshPorts(removed, added);
    }

    platform::midi::FakeMidiBackend* mSystem = nullptr;
    ApplicationEnd mApplication;
};

TEST_F(MidiProviderTest, ASystemThatDroppedTheEngineIsAskedOnItsOwnAndOnlyWhatChangedMeanwhileIsReported) {
    platform::midi::FakeMidiBackend& system = *mSystem;
    ApplicationEnd& application = mApplication;
    {
        MidiProvider provider(application.engineSide());
        provider.start();
        MidiSystem::wakeMidiThreads();
        const std::vector<uint8> first = inputAdded("keys");
        // This must consume the first report completely, so that the next read starts at the
        // report on "pads". If it fails, the later comparison would mean nothing, hence the
        // ASSERT.
        ASSERT_EQ(application.read(first.size(), 10.0), first);
        // A port came while the system had dropped the engine, and no block wakes the writer (no audio device): the
        // writer's own check finds the drop and reports the new port alone.
        system.addInput("pads");
        system.dropSilently();
        // The expected port count is 1, so a report that named "keys" again beside "pads" would
        // already differ in its second integer.
        const std::vector<uint8> added = inputAdded("pads");
        EXPECT_EQ(application.read(added.size(), 10.0), added);
        provider.stop();
    }
}

/// What `write` puts on the connection, in the writer's byte order.
std::vector<uint8> written(const std::function<void(base::core::OutputStream&)>& write) {
    // The buffer bounds the expected message: whatever `write` produces has to fit in 4096 bytes.
    std::vector<uint8> memory(4096);
    base::core::SmartPtr<base::core::MemoryOutputStream> target(
        new base::core::MemoryOutputStream(memory.data(), memory.size()));
    base::core::SmartPtr<base::core::OutputStream> out(new base::core::DelegatingOutputStream(target.get()));
    write(*out);
    // Cuts the buffer to the bytes really written; the unused zeros would otherwise count as
    // expected data.
    memory.resize(target->getPosition());
    return memory;
}

MidiSystem::PortList portList(const char* name, bool isInput) {
    return {base::core::SmartPtr<MidiSystem::ConnectedMidiPortInfo>(
        new MidiSystem::ConnectedMidiPortInfo(base::core::String(name), isInput))};
}

TEST_F(MidiProviderTest, EachKindOfReportReachesTheApplicationAfterTheWakeThatFindsIt) {
    platform::midi::FakeMidiBackend& system = *mSystem;
    ApplicationEnd& application = mApplication;
    const uint8 sysex[] = {0xF0, 0x7E, 0x01, 0xF7};
    struct Case {
        const char* what;
        std::function<void()> cause;
        std::function<void(base::core::OutputStream&)> expected;
    };
    // The order matters, because all cases share one provider and one fake system: "pads" can only
    // go after the earlier case has added it.
    const std::vector<Case> cases = {
        {"a system port's error",
         [] {
             MidiSystem::platformMidiApi().recordError(base::core::String("keys"), true, base::core::String("gone"));
         },
         [](base::core::OutputStream& out) {
             writePortError(out, {base::core::String("keys"), true, base::core::String("gone")});
         }},
        {"a virtual port's error, then an input message: only the message",
         [] {
             // Both are pending before the single wake. If the error were written too, its bytes
             // would show up in this case's read or be left over for the next case.
             MidiSystem::dummyMidiApi().recordError(base::core::String("v"), false, base::core::String("no"));
             MidiSystem::clientMessages().push(
                 MidiSystem::allocateMidiQueueItem(MidiSystem::kInputShortMessage, 3, 0x7F4090, nullptr, 0, 0));
         },
         [](base::core::OutputStream& out) { writeInputShortMessage(out, 3, 0x7F4090); }},
        {"a new system port",
         [&] {
             // Changing the fake system is not enough here: the flag is set as well, before the
             // loop wakes the writer. The virtual port case below expects its report from the wake
             // alone.
             system.addInput("pads");
             MidiProvider::setHardwareChanged();
         },
         [](base::core::OutputStream& out) { writePorts(out, true, portList("pads", true)); }},
        {"a system port gone",
         [&] {
             system.removeInput("pads");
             MidiProvider::setHardwareChanged();
         },
         [](base::core::OutputStream& out) { writePorts(out, false, portList("pads", true)); }},
        {"a new virtual port", [] { MidiSystem::dummyMidiApi().addNames({}, {base::core::String("virtual out")}); },
         [](base::core::OutputStream& out) { writePorts(out, true, portList("virtual out", false)); }},
        {"input sysex",
         [&] {
             // The data goes in by pointer and length, with 0 in the argument that carries the
             // value of a short message.
             MidiSystem::clientMessages().push(
                 MidiSystem::allocateMidiQueueItem(MidiSystem::kInputSysex, 5, 0, sysex, 4, 0));
         },
         [&](base::core::OutputStream& out) { writeInputSysex(out, 5, sysex, 4); }},
        {"an expression result",
         [] {
             MidiSystem::clientMessages().push(
                 MidiSystem::allocateMidiQueueItem(MidiSystem::kExpressionResult, 0, -12, nullptr, 0, 0));
         },
         [](base::core::OutputStream& out) { writeExpressionResult(out, -12); }},
    };
    {
        // "keys" is known before the writer runs: each case below reports only what it causes.
        settlePorts();
        MidiProvider provider(application.engineSide());
        provider.start();
        for (const Case& c : cases) {
            c.cause();
            MidiSystem::wakeMidiThreads();
            const std::vector<uint8> expected = written(c.expected);
            // EXPECT lets the remaining cases run, but after one failure later ones may fail only
            // because the stream is out of step, so look at the first.
            EXPECT_EQ(application.read(expected.size(), 10.0), expected) << c.what;
        }
        provider.stop();
    }
    // The virtual port lives in the process-wide dummy API, which TearDown does not touch, so it
    // is removed by hand to keep it from later tests.
    MidiSystem::dummyMidiApi().removeNames({}, {base::core::String("virtual out")});
}

} // namespace
} // namespace engine
