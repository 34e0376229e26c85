#pragma once

// The engine class of "plugin_audio_sidechain_routing_component": the sidechain of a plug-in device; a change of
// "has_source" also activates or deactivates the plug-in's sidechain input bus.

#include "schema/vantel_core/PluginAudioSidechainRoutingComponentBase.h"

namespace vnl::core {

/// The engine class of "plugin_audio_sidechain_routing_component".
class PluginAudioSidechainRoutingComponent : public PluginAudioSidechainRoutingComponentBase {
public:
    PluginAudioSidechainRoutingComponent() = default;

    void setHasSource(bool value) override;
};

} // namespace vnl::core
