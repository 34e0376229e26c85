/*
 * Passes a setter's argument record to the object's node; the unique_ptr frees it on return unless
 * release() has handed it to the manager.
 */
#include "engine/slave/model/sampling/SamplerResourceNode.h"

#include <memory>

namespace vnl::core {

void sendToResourceNode(EngineObject& object, int32 key, engine::Arguments* arguments) {
    std::unique_ptr<engine::Arguments> owned(arguments);
    engine::NodeManager* manager = engine::currentNodeManager();
    if (object.getNode() != nullptr && manager != nullptr) {
        manager->setArguments(object.getNode(), key, owned.release());
    }
}

} // namespace vnl::core
