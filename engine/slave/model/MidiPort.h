#pragma once

#include "schema/vantel_core/MidiPortBase.h"

namespace vnl::core {

/// The engine class of "midi_port".
class MidiPort : public MidiPortBase {
public:
    MidiPort() = default;

    /// 11 (MIDI).
    base::core::int32 getLayoutCode() const override;
};

} // namespace vnl::core
