/*
 * Copies the take-over mode's ordinal to a process-wide variable after a set or a read.
 */
#include "engine/slave/model/MidiPreferences.h"

#include "engine/slave/EngineSettings.h"

namespace vnl::preferences {

namespace {

void publishMode(ControllerTakeOverMode* mode) {
    // Without a mode the last published ordinal stays in force.
    if (mode != nullptr)
        engine::gControllerTakeOverMode = mode->getOrdinal();
}

} // namespace

void MidiPreferences::setControllerTakeOverMode(ControllerTakeOverMode* value) {
    MidiPreferencesBase::setControllerTakeOverMode(value);
    publishMode(getControllerTakeOverMode());
}

void MidiPreferences::onRead(const solvane::core::ReadOptions& options) {
    MidiPreferencesBase::onRead(options);
    // Runs after the base has read the object, since the getter supplies the mode.
    publishMode(getControllerTakeOverMode());
}

} // namespace vnl::preferences
