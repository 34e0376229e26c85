#pragma once

// The engine classes of the model ports. Ports have no graph node; what the engine needs of a port is the kind of
// graph port it stands for, its layout code, which an atom collects in port order into its port layouts.
// Codes: 0 to 3 32-bit audio of 1, 2, 4, 8 channels, 4 64-bit mono audio, 8 trigger, 9 decimal, 11 MIDI, 12 notes,
// 14 note trigger, 24 integer and indexed, 25 boolean, 26 biquad, 27 sound, 29 no layout, 0x8000 on Fulgor events.
// A port class without an engine class of its own answers its nearest engine base's code.

#include "schema/vantel_core/PortBase.h"

namespace vnl::core {

/// The engine class of "port".
class Port : public PortBase {
public:
    /// The code of a port without layout.
    static constexpr base::core::int32 kNoLayout = 29;

    Port() = default;

    /// The layout code of this port; 29 (no layout) here.
    virtual base::core::int32 getLayoutCode() const;
};

} // namespace vnl::core
