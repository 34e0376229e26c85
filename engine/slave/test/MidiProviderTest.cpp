#include "engine/slave/midi/MidiProvider.h"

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
#include <memory>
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
        if (::bind(mListener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(mListener, 1) != 0 ||
            ::getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        mEngineSide = base::core::Socket::openLocal(ntohs(address.sin_port));
        mConnection = ::accept(mListener, nullptr, nullptr);
    }
    ~ApplicationEnd() {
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
            if (::poll(&readable, 1, static_cast<int>(seconds * 1000)) != 1)
                break;
            uint8 chunk[256];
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
    auto int32 = [&bytes](base::core::int32 value) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8>(value >> shift));
    };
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
        MidiSystem::MidiQueueItem* next = item->mNext;
        MidiSystem::freeMidiQueueItem(item);
        item = next;
    }
}

TEST(MidiProviderTest, ASystemThatDroppedTheEngineIsAskedOnItsOwnAndOnlyWhatChangedMeanwhileIsReported) {
    dropQueuedClientMessages();
    auto owned = std::make_unique<platform::midi::FakeMidiBackend>();
    platform::midi::FakeMidiBackend& system = *owned;
    system.addInput("keys");
    MidiSystem::platformMidiApi().setBackend(std::move(owned));
    ApplicationEnd application;
    ASSERT_NE(application.engineSide(), nullptr);
    {
        MidiProvider provider(application.engineSide());
        provider.start();
        MidiSystem::wakeMidiThreads();
        const std::vector<uint8> first = inputAdded("keys");
        ASSERT_EQ(application.read(first.size(), 10.0), first);
        // A port came while the system had dropped the engine, and no block wakes the writer (no audio device): the
        // writer's own check finds the drop and reports the new port alone.
        system.addInput("pads");
        system.dropSilently();
        const std::vector<uint8> added = inputAdded("pads");
        EXPECT_EQ(application.read(added.size(), 10.0), added);
        provider.stop();
    }
    MidiSystem::platformMidiApi().setBackend(nullptr);
}

} // namespace
} // namespace engine
