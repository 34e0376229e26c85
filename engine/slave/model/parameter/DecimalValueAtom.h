#pragma once

// The engine class of "decimal_value_atom": continuous parameters, output as a smoothed signal.

#include "schema/vantel_core/DecimalValueAtomBase.h"

namespace vnl::core {

class DecimalValueType;

/// "decimal_value_atom".
class DecimalValueAtom : public DecimalValueAtomBase {
public:
    /// A DecimalValueAtomNode.
    EngineObjectNode* createNode() override;
    /// 0 automation value, 1 engine value; then the value atom's messages.
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override;
    /// A value that is not finite is refused; one outside the value type's range is clamped (each logged);
    /// then stores and posts key 2 {value, preset flag}.
    void setValue(double value) override;
    /// A stored value that is not finite is refused as setValue refuses it (logged); the atom takes its value
    /// type's default instead, as there is no earlier value to keep.
    void onRead(const solvane::core::ReadOptions& options) override;
    /// True.
    bool usesProcessors() override;
    /// The creator of the voice processor DecimalValueProcessor.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// The value type, or null.
    DecimalValueType* decimalValueType() const;
};

} // namespace vnl::core
