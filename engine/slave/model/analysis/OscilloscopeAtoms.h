#pragma once

// The engine classes of "lightweight_oscilloscope_atom" (its signal count travels to the node as key 2) and
// "oscilloscope_atom" (its frozen flag as key 3).

#include "schema/vantel_core/LightweightOscilloscopeAtomBase.h"
#include "schema/vantel_core/OscilloscopeAtomBase.h"

namespace vnl::core {

/// The engine class of "lightweight_oscilloscope_atom".
class LightweightOscilloscopeAtom : public LightweightOscilloscopeAtomBase {
public:
    LightweightOscilloscopeAtom() = default;

    /// A LightweightOscilloscopeNode with the atom's signal count.
    EngineObjectNode* createNode() override;
    /// Stores the count and posts it under key 2.
    void setSignalsCount(int32 value) override;
};

/// The engine class of "oscilloscope_atom".
class OscilloscopeAtom : public OscilloscopeAtomBase {
public:
    OscilloscopeAtom() = default;

    /// An OscilloscopeNode, frozen as the atom.
    EngineObjectNode* createNode() override;
    /// Stores the flag and posts it under key 3.
    void setIsFrozen(bool value) override;
};

} // namespace vnl::core
