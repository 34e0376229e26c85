#pragma once

// The transport's groove: project-wide swing and accent. "groove" holds six value atoms; a change of any of them
// sends the six current values to the groove's node as one record, which the transport node reads each block to
// publish the shuffle (cycles per quarter note and amount) and to compute the per-frame accent.
//
// Notes
// - The groove atoms are the application's settings; the engine only reads them (no automation of them yet).
// - A shuffle or accent rate ordinal outside its enumeration gives 0 cycles: no shuffle, no accent.

#include "engine/slave/model/ComponentNode.h"
#include "schema/vantel_core/GrooveAccentAmountValueAtomBase.h"
#include "schema/vantel_core/GrooveAccentPhaseValueAtomBase.h"
#include "schema/vantel_core/GrooveAccentRateValueAtomBase.h"
#include "schema/vantel_core/GrooveBase.h"
#include "schema/vantel_core/GrooveEnabledValueAtomBase.h"
#include "schema/vantel_core/GrooveShuffleRateValueAtomBase.h"
#include "schema/vantel_core/GrooveShuffleValueAtomBase.h"

namespace vnl::core {

/// The six groove values.
struct GrooveValues {
    bool mEnabled = false;
    int32 mShuffleRate = 0;
    double mShuffleAmount = 0.0;
    int32 mAccentRate = 0;
    double mAccentAmount = 0.0;
    double mAccentPhase = 0.0;

    /// Shuffle cycles per quarter note: 1 for eighths, 2 for sixteenths, else 0 (also while disabled).
    double shuffleCycles() const noexcept;
    /// The shuffle amount; 0 while disabled.
    double shuffleAmount() const noexcept { return mEnabled ? mShuffleAmount : 0.0; }
    /// Accent cycles per quarter note: 0.5, 1 or 2, else 0 (also while disabled).
    double accentCycles() const noexcept;
};

/// The node of a Groove: the values the transport reads (audio thread).
class GrooveNode : public ComponentNode {
public:
    /// Argument key: the six values, in GrooveValues order.
    static constexpr int32 kValuesKey = 0;

    GrooveNode(Component* groove, const GrooveValues& values) noexcept : ComponentNode(groove), mValues(values) {}

    void setArguments(int32 key, engine::Arguments* arguments) override;
    const GrooveValues& values() const noexcept { return mValues; }

private:
    GrooveValues mValues;
};

/// The engine class of "groove"; see the notes at the top of this header.
class Groove : public GrooveBase {
public:
    Groove() = default;

    EngineObjectNode* createNode() override;
    /// The six values as the atoms hold them now.
    GrooveValues values() const;
    /// Sends the six values to the node (one of the atoms changed).
    void sendValues();
};

/// Tells the groove that owns `atom` that one of its values changed.
void grooveAtomChanged(solvane::core::ModelObject* atom);

/// A groove atom: every change of its value reaches the groove.
template <typename Base, typename Value> class GrooveAtom : public Base {
public:
    void setValue(Value value) override {
        Base::setValue(value);
        grooveAtomChanged(this);
    }
};

/// The engine classes of the six groove atoms.
class GrooveEnabledValueAtom : public GrooveAtom<GrooveEnabledValueAtomBase, bool> {};
class GrooveShuffleRateValueAtom : public GrooveAtom<GrooveShuffleRateValueAtomBase, base::core::int32> {};
class GrooveShuffleValueAtom : public GrooveAtom<GrooveShuffleValueAtomBase, double> {};
class GrooveAccentRateValueAtom : public GrooveAtom<GrooveAccentRateValueAtomBase, base::core::int32> {};
class GrooveAccentAmountValueAtom : public GrooveAtom<GrooveAccentAmountValueAtomBase, double> {};
class GrooveAccentPhaseValueAtom : public GrooveAtom<GrooveAccentPhaseValueAtomBase, double> {};

} // namespace vnl::core
