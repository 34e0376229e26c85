#pragma once

// The contents of a native device: a root module with a voice count, true mono, and the only root module node
// that suspends itself when silent.

#include "engine/slave/model/device/RootGenericModuleNode.h"
#include "schema/vantel_core/DeviceContentsBase.h"

namespace vnl::core {

/// The engine class of "device_contents".
class DeviceContents : public DeviceContentsBase {
public:
    DeviceContents() = default;

    /// A DeviceContentsNode.
    EngineObjectNode* createNode() override;
    /// "allocated_voices".
    int32 voiceCount() const override;
    /// Key 5 with the count, then every component to execute resends its configuration.
    void setAllocatedVoices(int32 value) override;
    /// Key 4.
    void setTrueMono(bool value) override;
};

/// The node of "device_contents".
class DeviceContentsNode : public RootGenericModuleNode {
public:
    /// A node bound to `contents`.
    explicit DeviceContentsNode(DeviceContents* contents);

    /// Keys 4 (true mono) and 5 (voice count) besides the root module's.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// True.
    bool supportsAutoSuspend() const override;
    /// "true_mono".
    bool isTrueMono() const override;

private:
    bool mTrueMono;
};

} // namespace vnl::core
