#pragma once

// The engine class of "device": the common model side of built-in and plug-in devices. It mirrors the contents,
// their latency, the active state and the output kinds into the device's DeviceNode.

#include "schema/vantel_core/DeviceBase.h"

namespace vnl::core {

/// The engine class of "device" (abstract: its subclasses make the node).
class Device : public DeviceBase {
public:
    Device() = default;

    /// Key 0 with the contents' node (created and announced first when it has none).
    void setDeviceContents(Component* value) override;
    /// Key 1, with the dry path's delay line sized for the new latency.
    void setDeviceContentsDelay(int32 value) override;
    /// Key 2.
    void setEffectiveActive(bool value) override;
    /// Key 3.
    void setHasAudioOutput(bool value) override;
    /// Key 4.
    void setHasNoteOutput(bool value) override;

protected:
    ~Device() override = default;
};

} // namespace vnl::core
