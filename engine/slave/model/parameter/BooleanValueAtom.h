#pragma once

// The engine class of "boolean_value_atom": on/off parameters.

#include "schema/vantel_core/BooleanValueAtomBase.h"

namespace vnl::core {

/// "boolean_value_atom".
class BooleanValueAtom : public BooleanValueAtomBase {
public:
    /// A BooleanValueAtomNode.
    EngineObjectNode* createNode() override;
    /// 0 automation value, 1 engine value; then the value atom's messages.
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override;
    /// Stores, then posts key 2 {value, preset flag}.
    void setValue(bool value) override;
    /// True.
    bool usesProcessors() override;
    /// The creator of the voice processor BooleanValueAtomProcessor while the atom uses processors.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// False: modulation switches the value at ±0.5 (true: at ±0.0001).
    virtual bool usesFineModulationThreshold();
};

} // namespace vnl::core
