/*
 * Gives a group module its GroupModuleNode, passing itself as the component.
 */
#include "engine/slave/model/chain/GroupModule.h"

namespace vnl::core {

EngineObjectNode* GroupModule::createNode() {
    return new GroupModuleNode(this);
}

} // namespace vnl::core
