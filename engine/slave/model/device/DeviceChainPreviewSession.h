#pragma once

// The engine class of "device_chain_preview_session": the device the user auditions for a chain gets its graph
// node as soon as it is placed in the session, so the application can put it into the chain's playback list at
// once.

#include "schema/vantel_core/DeviceChainPreviewSessionBase.h"

namespace vnl::core {

/// The engine class of "device_chain_preview_session".
class DeviceChainPreviewSession : public DeviceChainPreviewSessionBase {
public:
    DeviceChainPreviewSession() = default;

    /// The generated setter, then a node (with its settings node) for a new device that has none.
    void setPreviewPlaybackDevice(Device* value) override;
    /// True: objects added beneath the session hear of it.
    bool observesDescendants() const override;

protected:
    ~DeviceChainPreviewSession() override = default;
};

} // namespace vnl::core
