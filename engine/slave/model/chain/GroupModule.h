#pragma once

// The group module: a nested group of components inside a device graph. It behaves as every generic module does;
// its node has a class of its own so the graph can tell groups apart.

#include "engine/slave/model/device/GenericModuleNode.h"
#include "schema/vantel_core/GroupModuleBase.h"

namespace vnl::core {

/// The node of a GroupModule.
class GroupModuleNode : public GenericModuleNode {
public:
    explicit GroupModuleNode(Component* module) noexcept : GenericModuleNode(module) {}
};

/// The engine class of "group_module".
class GroupModule : public GroupModuleBase {
public:
    GroupModule() = default;

    /// A GroupModuleNode.
    EngineObjectNode* createNode() override;

protected:
    ~GroupModule() override = default;
};

} // namespace vnl::core
