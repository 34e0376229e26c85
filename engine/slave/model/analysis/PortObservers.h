#pragma once

// The engine classes of the three port observers: each watches output `port_index` of its `engine_object`'s node
// and writes what it sees into its helper's record once per block, after the document's graph ran.

#include "schema/vantel_core/AudioPortObserverBase.h"
#include "schema/vantel_core/DiscreteParameterPortObserverBase.h"
#include "schema/vantel_core/EventPortObserverBase.h"

namespace vnl::core {

/// The engine class of "audio_port_observer".
class AudioPortObserver : public AudioPortObserverBase {
public:
    AudioPortObserver() = default;
    /// An AudioPortObserverNode.
    EngineObjectNode* createNode() override;
};

/// The engine class of "discrete_parameter_port_observer".
class DiscreteParameterPortObserver : public DiscreteParameterPortObserverBase {
public:
    DiscreteParameterPortObserver() = default;
    /// A DiscreteParameterPortObserverNode.
    EngineObjectNode* createNode() override;
};

/// The engine class of "event_port_observer".
class EventPortObserver : public EventPortObserverBase {
public:
    EventPortObserver() = default;
    /// An EventPortObserverNode.
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
