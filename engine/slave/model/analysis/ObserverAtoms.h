#pragma once

// The engine classes of the trigger LED and of the boolean, integer, note and polyphonic observers: each makes
// its node (ObserverNodes.h); the polyphonic observer's dimension count reaches its node as key 2.

#include "schema/vantel_core/BooleanObserverAtomBase.h"
#include "schema/vantel_core/IntObserverAtomBase.h"
#include "schema/vantel_core/NoteObserverAtomBase.h"
#include "schema/vantel_core/PolyphonicObserverAtomBase.h"
#include "schema/vantel_core/TriggerLedAtomBase.h"

namespace vnl::core {

/// The engine class of "trigger_led_atom" (its hold time is the application's; the engine holds 100 ms).
class TriggerLedAtom : public TriggerLedAtomBase {
public:
    TriggerLedAtom() = default;
    /// A TriggerLedAtomNode.
    EngineObjectNode* createNode() override;
};

/// The engine class of "boolean_observer_atom".
class BooleanObserverAtom : public BooleanObserverAtomBase {
public:
    BooleanObserverAtom() = default;
    /// A BooleanObserverAtomNode.
    EngineObjectNode* createNode() override;
};

/// The engine class of "int_observer_atom" ("value" and "value_count" are the application's).
class IntObserverAtom : public IntObserverAtomBase {
public:
    IntObserverAtom() = default;
    /// An IntObserverAtomNode.
    EngineObjectNode* createNode() override;
};

/// The engine class of "note_observer_atom".
class NoteObserverAtom : public NoteObserverAtomBase {
public:
    NoteObserverAtom() = default;
    /// A NoteObserverAtomNode.
    EngineObjectNode* createNode() override;
};

/// The engine class of "polyphonic_observer_atom": no processor; its node reads the voices itself.
class PolyphonicObserverAtom : public PolyphonicObserverAtomBase {
public:
    PolyphonicObserverAtom() = default;
    /// A PolyphonicObserverAtomNode with the embedded helper node.
    EngineObjectNode* createNode() override;
    /// False: the node builds no processor.
    bool createsProcessors() override;
    /// Stores the count and posts it under key 2.
    void setDimensions(int32 value) override;
};

} // namespace vnl::core
