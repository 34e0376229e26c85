/*
 * Works out how many voices a component runs with and passes the number to its graph node. The
 * count depends on the settings and the ancestors, and it travels as an argument record that is
 * queued only when a node and a node manager exist.
 */
#include "engine/slave/model/Component.h"

#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/device/ComponentSettings.h"

#include <memory>

namespace vnl::core {

void Component::polyphonyChanged(bool) {}

void Component::updateVoiceCount() {
    sendArgumentsToNode(engine::Arguments::kChannelCountKey, engine::Arguments::ofInt(computeVoiceCount()));
}

int32 Component::voiceCountForChildren() const {
    return 0;
}

int32 Component::computeVoiceCount() const {
    const ComponentSettings* settings = getSettings();
    if (settings == nullptr || !settings->getIsEffectivelyPolyphonic()) {
        return 1;
    }
    // The nearest ancestor with a positive count wins: if the ancestors answer 0, 8 and 16 going
    // up, the result is 8.
    for (solvane::core::ModelObject* object = getParent(); object != nullptr; object = object->getParent()) {
        if (const auto* component = dynamic_cast<const Component*>(object)) {
            const int32 voices = component->voiceCountForChildren();
            if (voices > 0) {
                return voices;
            }
        }
    }
    return 1;
}

void Component::sendArgumentsToNode(int32 key, engine::Arguments* arguments) {
    // Ownership is taken at once so that the early return frees the record; release hands it to
    // the manager.
    std::unique_ptr<engine::Arguments> owned(arguments);
    engine::NodeManager* manager = engine::currentNodeManager();
    if (getNode() == nullptr || manager == nullptr) {
        return;
    }
    manager->setArguments(getNode(), key, owned.release());
}

} // namespace vnl::core
