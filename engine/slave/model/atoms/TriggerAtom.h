#pragma once

// The engine class of "trigger_atom": each toggle from the application fires one trigger in the graph.

#include "schema/vantel_core/TriggerAtomBase.h"

namespace vnl::core {

/// "trigger_atom": runs a TriggerProcessor per voice.
class TriggerAtom : public TriggerAtomBase {
public:
    /// The TriggerProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the value, then arms the node's processors (key 0, an empty record) on every call.
    void setTriggerToggle(bool value) override;
};

} // namespace vnl::core
