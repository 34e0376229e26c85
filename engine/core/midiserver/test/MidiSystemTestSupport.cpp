/*
 * Installs one fake backend in the system MIDI API on first use and empties the client and device
 * queues for tests. Refreshing ports goes through that backend, while the two queue helpers detach
 * a linked list and free its items one by one.
 */
#include "engine/core/midiserver/test/MidiSystemTestSupport.h"

#include "base/core/BlockPool.h"
#include "engine/core/midiserver/MidiServices.h"

namespace engine::MidiSystem::testing {

platform::midi::FakeMidiBackend& fakeBackend() {
    static platform::midi::FakeMidiBackend* fake = [] {
        base::core::BlockPool::initializeAll();
        auto owned = std::make_unique<platform::midi::FakeMidiBackend>();
        // The API takes ownership below, and the move leaves `owned` null, so the pointer is kept
        // first.
        auto* raw = owned.get();
        platformMidiApi().setBackend(std::move(owned));
        return raw;
    }();
    return *fake;
}

void refreshKnownPorts() {
    // Installs the backend before the API lists its ports.
    fakeBackend();
    platformMidiApi().markPortsChanged();
    PortList removed;
    PortList added;
    platformMidiApi().refreshPorts(removed, added);
    dummyMidiApi().refreshPorts(removed, added);
}

std::vector<std::array<int32, 3>> takeClientMessages() {
    std::vector<std::array<int32, 3>> out;
    for (MidiQueueItem* item = clientMessages().takeAll(); item != nullptr;) {
        out.push_back({item->mKind, item->mDeviceIndex, item->mValue});
        // The link is read before the item that holds it is freed.
        MidiQueueItem* next = item->mNext;
        freeMidiQueueItem(item);
        item = next;
    }
    return out;
}

void runDeviceCommands() {
    for (MidiQueueItem* item = deviceCommands().takeAll(); item != nullptr;) {
        runDeviceCommand(*item);
        MidiQueueItem* next = item->mNext;
        freeMidiQueueItem(item);
        item = next;
    }
}

} // namespace engine::MidiSystem::testing
