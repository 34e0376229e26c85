#pragma once

// Shared set-up of the MIDI system tests: one fake backend installed as the system API's for the whole program,
// with helpers to make its ports known and to collect client messages.

#include "engine/core/midiserver/MidiDevices.h"
#include "engine/core/midiserver/MidiQueues.h"
#include "platform/midi/FakeMidiBackend.h"

#include <array>
#include <vector>

namespace engine::MidiSystem::testing {

/// The program's fake backend (installed on first use).
platform::midi::FakeMidiBackend& fakeBackend();
/// Lists the fake's ports again so that the system API knows them.
void refreshKnownPorts();
/// Takes every queued client message as (kind, index, value) triples.
std::vector<std::array<int32, 3>> takeClientMessages();
/// Runs every queued device command as the sender thread would.
void runDeviceCommands();

} // namespace engine::MidiSystem::testing
