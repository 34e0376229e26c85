#pragma once

// The engine class of "generic_module": publishes its child components and proxy ports to its node.

#include "schema/vantel_core/GenericModuleBase.h"

namespace vnl::core {

/// The engine class of "generic_module".
class GenericModule : public GenericModuleBase {
public:
    GenericModule() = default;

    /// A GenericModuleNode.
    EngineObjectNode* createNode() override;

    void insertChildComponent(Component* item, int32 index) override;
    void removeChildComponent(Component* item, int32 index, bool deleted) override;
    void clearChildComponents() override;
    void insertProxyInPort(ProxyInPortComponent* item, int32 index) override;
    void removeProxyInPort(ProxyInPortComponent* item, int32 index, bool deleted) override;
    void clearProxyInPorts() override;
    void insertProxyOutPort(ProxyOutPortComponent* item, int32 index) override;
    void removeProxyOutPort(ProxyOutPortComponent* item, int32 index, bool deleted) override;
    void clearProxyOutPorts() override;
    /// Wakes the module's root (its node gets key 1).
    void doWakeUp() override;

protected:
    ~GenericModule() override = default;

private:
    /// Removes every node of `list` (from the last), as `count` and `at` name the model items.
    template <typename Count, typename At> void unpublishAll(int32 list, Count count, At at);
};

} // namespace vnl::core
