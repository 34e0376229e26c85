#pragma once

// The engine class of "value_led_atom": one number (summed over the active voices) shown by the application, 0
// at rest.

#include "schema/vantel_core/ValueLedAtomBase.h"

namespace vnl::core {

/// The engine class of "value_led_atom".
class ValueLedAtom : public ValueLedAtomBase {
public:
    ValueLedAtom() = default;

    /// A ValueLedAtomNode.
    EngineObjectNode* createNode() override;
    /// The value shown while the node is idle: 0.
    virtual float restValue() const;
};

} // namespace vnl::core
