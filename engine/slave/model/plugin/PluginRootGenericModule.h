#pragma once

// The engine class of "plugin_root_generic_module": the atom graph of a plug-in device, run by the plug-in
// contents node before the instance in every block. Its node never suspends on its own: the contents node decides
// when the device sleeps.

#include "engine/slave/model/device/RootGenericModuleNode.h"
#include "schema/vantel_core/PluginRootGenericModuleBase.h"

namespace vnl::core {

/// The node of a PluginRootGenericModule.
class PluginRootGenericModuleNode : public RootGenericModuleNode {
public:
    using RootGenericModuleNode::RootGenericModuleNode;

    bool supportsAutoSuspend() const override { return false; }
};

/// The engine class of "plugin_root_generic_module".
class PluginRootGenericModule : public PluginRootGenericModuleBase {
public:
    PluginRootGenericModule() = default;

    /// A PluginRootGenericModuleNode.
    EngineObjectNode* createNode() override;

protected:
    ~PluginRootGenericModule() override = default;
};

} // namespace vnl::core
