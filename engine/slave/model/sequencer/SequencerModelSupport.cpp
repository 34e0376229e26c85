/*
 * Passes keyed records from model objects to their nodes through the current node manager.
 */
#include "engine/slave/model/sequencer/SequencerModelSupport.h"

#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/EngineObjectNode.h"

#include <memory>

namespace vnl::core {

void postToNode(EngineObject& object, int32 key, engine::Arguments* arguments) {
    // Owned from here, so the early return frees the record; release() hands it to the manager.
    std::unique_ptr<engine::Arguments> owned(arguments);
    engine::NodeManager* manager = engine::currentNodeManager();
    if (object.getNode() == nullptr || manager == nullptr)
        return;
    manager->setArguments(object.getNode(), key, owned.release());
}

EngineObjectNode* nodeOf(EngineObject* object) {
    return object == nullptr ? nullptr : object->getOrCreateNode();
}

} // namespace vnl::core
