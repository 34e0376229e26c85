#pragma once

#include "schema/vantel_preferences/MidiPreferencesBase.h"

namespace vnl::preferences {

/// The engine class of "midi_preferences": keeps the process-wide controller take-over mode (the ordinal of
/// "controller_take_over_mode") that the hardware controls read.
class MidiPreferences : public MidiPreferencesBase {
public:
    MidiPreferences() = default;

    /// Stores a new mode and copies its ordinal.
    void setControllerTakeOverMode(ControllerTakeOverMode* value) override;
    /// Copies the ordinal of the mode the object was read with.
    void onRead(const solvane::core::ReadOptions& options) override;
};

} // namespace vnl::preferences
