/*
 * Builds the module's node and hands it the module itself.
 */
#include "engine/slave/model/plugin/PluginRootGenericModule.h"

namespace vnl::core {

EngineObjectNode* PluginRootGenericModule::createNode() {
    return new PluginRootGenericModuleNode(this);
}

} // namespace vnl::core
