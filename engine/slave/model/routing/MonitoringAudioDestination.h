#pragma once

// The engine classes of "monitoring_audio_destination" (the document's cue and preview buses) and
// "monitoring_router_audio_destination" (what the monitoring router listens to). Both sum their sources as every
// audio destination does; their owners tell their nodes apart by class.

#include "schema/vantel_core/MonitoringAudioDestinationBase.h"
#include "schema/vantel_core/MonitoringRouterAudioDestinationBase.h"

namespace vnl::core {

class EngineObjectNode;

/// The engine class of "monitoring_audio_destination".
class MonitoringAudioDestination : public MonitoringAudioDestinationBase {
public:
    MonitoringAudioDestination() = default;

    EngineObjectNode* createNode() override;
};

/// The engine class of "monitoring_router_audio_destination".
class MonitoringRouterAudioDestination : public MonitoringRouterAudioDestinationBase {
public:
    MonitoringRouterAudioDestination() = default;

    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
