#pragma once

// The engine class of "component_settings": mirrors the inport connections and the polyphony of its component
// into its node, and tells the owning root module to rewire.

#include "schema/vantel_core/ComponentSettingsBase.h"

namespace vnl::core {

class InportConnection;

/// The engine class of "component_settings".
class ComponentSettings : public ComponentSettingsBase {
public:
    ComponentSettings() = default;

    /// A ComponentSettingsNode with the current connections.
    EngineObjectNode* createNode() override;

    void insertInportConnection(InportConnection* item, int32 index) override;
    void removeInportConnection(InportConnection* item, int32 index, bool deleted) override;
    void clearInportConnections() override;
    /// Key 3 with the connection's values, then an invalidation of the owning root module; the component does not
    /// resend its configuration.
    void inportConnectionChanged(InportConnection* inportConnection) override;
    /// Stores the value; the component resends its configuration, then the node gets key 4.
    void setIsEffectivelyPolyphonic(bool value) override;

private:
    /// Queues `arguments` (owned) for the node under `key`; freed at once without node or open batch.
    void sendToNode(int32 key, engine::Arguments* arguments);
    /// When `reconfigure`, the owning atom resends its configuration; then the owning root module is invalidated.
    void postToRootModule(bool reconfigure);
    /// The record of `connection` at `index`.
    static engine::Arguments* recordOf(const InportConnection& connection, int32 index);
};

} // namespace vnl::core
