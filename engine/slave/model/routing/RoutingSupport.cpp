#include "engine/slave/model/routing/RoutingSupport.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/EngineObject.h"
#include "engine/slave/model/EngineObjectNode.h"

#include <memory>

namespace vnl::core {

bool postToNode(EngineObject* object, base::core::int32 key, engine::Arguments* arguments) {
    std::unique_ptr<engine::Arguments> owned(arguments);
    engine::NodeManager* manager = engine::currentNodeManager();
    if (manager == nullptr || object == nullptr || object->getNode() == nullptr)
        return false;
    manager->setArguments(object->getNode(), key, owned.release());
    return true;
}

void logRouting(const char* what) {
    base::core::standardErrorStream().writeLine(what);
}

} // namespace vnl::core
