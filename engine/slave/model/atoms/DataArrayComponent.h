#pragma once

// The engine class of the data-array component: its "data" travels to its node as one event per change, and
// arrays its node receives come back to be stored, published and sent down again.

#include "schema/vantel_common_atoms/DataArrayComponentBase.h"

namespace vnl::common_atoms {

/// "data_array_component": a component with a DataArrayComponentNode.
class DataArrayComponent : public DataArrayComponentBase {
public:
    /// A DataArrayComponentNode whose events carry "data_size" floats.
    vnl::core::EngineObjectNode* createNode() override;
    /// Stores the array, then sends a copy to the node under key 0 (on every call); an array longer than the
    /// node's events is cut to them there, with a log line here.
    void setData(const std::vector<float>& value) override;
    /// Message 0 (an array from the node): stores and publishes it, then sends it down again; others are ignored.
    void receiveNodeMessage(base::core::int32 id, engine::NodeMessagePayload* payload) override;
};

} // namespace vnl::common_atoms
