#pragma once

// The engine class of "device_chain": the ordered row of devices of a track or a nested chain. The playback list
// becomes node-manager operations on the chain's node, which owns the nodes of all its devices in a list it never
// runs.

#include "schema/vantel_core/DeviceChainBase.h"

namespace vnl::core {

class EngineObjectNode;

/// The engine class of "device_chain".
class DeviceChain : public DeviceChainBase {
public:
    DeviceChain() = default;

    /// A DeviceChainNode.
    EngineObjectNode* createNode() override;
    /// Node message 0 (the loudest input note-on) becomes "event_played_on_engine".
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override;

    /// The device's node is made (with its settings) and owned by the chain's node; it plays once it is in the
    /// playback list too.
    void insertDevice(Device* item, int32 index) override;
    void removeDevice(Device* item, int32 index, bool deleted) override;
    void clearDevices() override;
    /// The device's node (made first when missing) joins the chain's node at `index`.
    void insertPlaybackDevice(Device* item, int32 index) override;
    void removePlaybackDevice(Device* item, int32 index) override;
    void clearPlaybackDevices() override;
    /// Key 1.
    void setObserveInputEvents(bool value) override;
    /// Key 2.
    void setPositionOfFirstInstrument(int32 value) override;

protected:
    ~DeviceChain() override = default;
};

} // namespace vnl::core
