#pragma once

// The engine class of "sampler_resource_component" and its node: publishes the resource chosen for playback into
// the atom graph as one pointer event carrying the resource's data object, which the sample players trigger.
//
// Notes
// - The output always holds the current pointer (its last event is kept from block to block) and gains one new
//   event in the first block after every change.
// - The node holds a counted reference to the data it published, so a pointer a player may still read stays valid
//   after the resource's node went; a last release retires the data to the model thread.
// - Only "playback_resource" reaches the engine.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/sampling/SamplerResourceNode.h"
#include "schema/vantel_common_atoms/SamplerResourceComponentBase.h"
#include "schema/vantel_core/SamplerResourceBase.h"

namespace vnl::common_atoms {

using base::core::uint32;

/// The node of a SamplerResourceComponent.
class alignas(64) SamplerResourceComponentNode : public vnl::core::ComponentNode {
public:
    /// The event code of the output (12-byte pointer events).
    static constexpr int32 kPointerEventCode = 27;
    /// Events the output holds per block.
    static constexpr uint32 kOutputCapacity = 64;
    /// Argument key of the playback resource's node (a SamplerResourceNode, or null).
    static constexpr int32 kPlaybackResourceKey = 0;

    explicit SamplerResourceComponentNode(vnl::core::Component* component);

    /// The channel configuration, one null pointer event, and the current playback resource's node.
    void initialize() override;
    /// The output, for any index.
    engine::Outport* getOutport(uint32 index) override;
    /// Pointer events, for any index.
    int32 outportLayoutCode(int32 index) override;
    /// Key 0 takes a new resource node; the rest goes to the base.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);

    vnl::core::SamplerResourceNode* mResourceNode = nullptr;
    base::core::SmartPtr<SamplerResourceData> mPublished;
    engine::DiscreteParameterOutport mOutput;
    bool mChanged = false;
};

/// The engine class of "sampler_resource_component"; see the top of this header.
class SamplerResourceComponent : public SamplerResourceComponentBase {
public:
    SamplerResourceComponent() = default;

    vnl::core::EngineObjectNode* createNode() override;
    /// Stores the resource and hands its node (created on demand) to this component's node.
    void setPlaybackResource(vnl::core::SamplerResource* value) override;
};

/// The node of `resource` (created on demand), or null (model thread).
vnl::core::SamplerResourceNode* resourceNodeOf(vnl::core::SamplerResource* resource);

} // namespace vnl::common_atoms
