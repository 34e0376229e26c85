#pragma once

// The engine class of "settable_decimal_value_atom": a decimal parameter that an input port of the device graph
// can also set.

#include "schema/vantel_core/SettableDecimalValueAtomBase.h"

namespace vnl::core {

/// "settable_decimal_value_atom".
class SettableDecimalValueAtom : public SettableDecimalValueAtomBase {
public:
    /// A SettableDecimalValueAtomNode.
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
