#pragma once

// The engine class of "note_led_atom": lit while any note is held at its input.

#include "schema/vantel_core/NoteLedAtomBase.h"

namespace vnl::core {

/// The engine class of "note_led_atom".
class NoteLedAtom : public NoteLedAtomBase {
public:
    NoteLedAtom() = default;

    /// A NoteLedAtomNode.
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
