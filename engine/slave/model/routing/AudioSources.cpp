/*
 * Builds the nodes of selectable and hardware audio sources, and forwards a selectable source's
 * changed recording delay to its node.
 */
#include "engine/core/core/Arguments.h"
#include "engine/slave/model/routing/AudioSourceNodes.h"
#include "engine/slave/model/routing/EngineHardwareAudioSource.h"
#include "engine/slave/model/routing/RoutingSupport.h"
#include "engine/slave/model/routing/SelectableAudioSource.h"

namespace vnl::core {

EngineObjectNode* SelectableAudioSource::createNode() {
    return new SelectableAudioSourceNode(this);
}

// Stores the value in the model too, because a node created later takes its starting delay from
// there.
void SelectableAudioSource::setAbsoluteDelayForRecordingCompensation(int32 value) {
    SelectableAudioSourceBase::setAbsoluteDelayForRecordingCompensation(value);
    postToNode(this, SelectableAudioSourceNode::kRecordingDelayKey, engine::Arguments::ofInt(value));
}

EngineObjectNode* EngineHardwareAudioSource::createNode() {
    return new EngineHardwareAudioSourceNode(this);
}

} // namespace vnl::core
