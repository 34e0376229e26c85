#pragma once

// The engine class of "integer_value_atom": whole-number parameters, output as events.

#include "schema/vantel_core/IntegerValueAtomBase.h"

namespace vnl::core {

/// "integer_value_atom".
class IntegerValueAtom : public IntegerValueAtomBase {
public:
    /// An IntegerValueAtomNode.
    EngineObjectNode* createNode() override;
    /// 0 automation value, 1 engine value; then the value atom's messages.
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override;
    /// A value outside the value type's range is clamped (logged); then stores and posts key 2.
    void setValue(int32 value) override;
    /// True.
    bool usesProcessors() override;
    /// The creator of the voice processor AbstractIntegerValueAtomProcessor.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// The value type's range; false when the atom has no integer value type.
    bool range(int32& min, int32& max) const;
};

} // namespace vnl::core
