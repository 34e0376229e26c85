#pragma once

// The engine class of "multisample_zone" and its node: the key, velocity and select ranges, crossfade widths, zone
// logic and parameters of one zone, and the single-sample resource it plays. The node keeps them as the zone data
// the multisample's zone choice reads (SamplerResourceData.h); every setter queues its value for the node.
//
// Notes
// - The node refers to its resource's data with a counted reference, taken and dropped on the audio thread when
//   "resource" changes; the resource object owns its own node. A zone without a resource plays silence.
// - "is_muted" stays in the model.

#include "engine/slave/model/sampling/SamplerResourceNode.h"
#include "schema/vantel_core/MultisampleZoneBase.h"

namespace vnl::core {

/// The node of a MultisampleZone.
class alignas(64) MultisampleZoneNode : public EngineObjectNode {
public:
    /// Argument keys 0 to 15 carry the ranges, widths, logic and parameters in the model's order; this one the
    /// resource's node (a SingleSampleResourceNode, or null).
    static constexpr int32 kResourceKey = 16;

    /// A node of `object` with `zone`.
    MultisampleZoneNode(EngineObject* object, const common_atoms::MultisampleZoneData& zone);

    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The zone as the zone choice reads it (audio thread).
    common_atoms::MultisampleZoneData& zone() noexcept { return mZone; }

private:
    common_atoms::MultisampleZoneData mZone;
};

/// The engine class of "multisample_zone"; see the top of this header.
class MultisampleZone : public MultisampleZoneBase {
public:
    MultisampleZone() = default;

    EngineObjectNode* createNode() override;

    void setResource(SingleSampleResource* value) override;
    void setLowKey(base::core::int32 value) override;
    void setHighKey(base::core::int32 value) override;
    void setLowVelocity(base::core::int32 value) override;
    void setHighVelocity(base::core::int32 value) override;
    void setLowSelect(base::core::int32 value) override;
    void setHighSelect(base::core::int32 value) override;
    void setLowKeyCf(base::core::int32 value) override;
    void setHighKeyCf(base::core::int32 value) override;
    void setLowVelocityCf(base::core::int32 value) override;
    void setHighVelocityCf(base::core::int32 value) override;
    void setLowSelectCf(base::core::int32 value) override;
    void setHighSelectCf(base::core::int32 value) override;
    void setZoneLogic(MultisampleZoneLogic* value) override;
    void setZoneParameter1(double value) override;
    void setZoneParameter2(double value) override;
    void setZoneParameter3(double value) override;

private:
    /// Queues integer setting `key` for the node.
    void sendInt(int32 key, base::core::int32 value);
};

} // namespace vnl::core
