#pragma once

// The graph side of the sampler resources: a resource node owns one data object (SamplerResourceData.h) that the
// sample players trigger. The model object changes the node only through argument records queued in the open
// batch; the node applies them on the audio thread.

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/EngineObject.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/sampling/SamplerResourceData.h"

namespace vnl::core {

/// The node of a sampler resource: answers the data object the players trigger.
class SamplerResourceNode : public EngineObjectNode {
public:
    using EngineObjectNode::EngineObjectNode;

    /// The data object (audio thread), never null.
    virtual common_atoms::SamplerResourceData* getData() noexcept = 0;
};

/// Queues `arguments` (owned) for `object`'s node in the open batch; frees them when there is no node or no batch.
void sendToResourceNode(EngineObject& object, int32 key, engine::Arguments* arguments);

} // namespace vnl::core
