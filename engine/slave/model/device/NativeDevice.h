#pragma once

// The engine class of "native_device": a built-in device, whose contents is a root module (DeviceContents).

#include "schema/vantel_core/NativeDeviceBase.h"

namespace vnl::core {

/// The engine class of "native_device".
class NativeDevice : public NativeDeviceBase {
public:
    NativeDevice() = default;

    /// A DeviceNode.
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
