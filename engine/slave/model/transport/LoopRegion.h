#pragma once

// The engine class of "loop_region" (the arrangement's loop, start "time" and "duration" in beats) and its node,
// which holds the region on the audio thread for the transport. The loop's enabled flag belongs to the cue-marker
// timeline that owns the region ("is_loop_enabled"); that timeline hands it over through setEnabled.

#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "schema/vantel_core/LoopRegionBase.h"

namespace vnl::core {

/// The node of a LoopRegion: the region the transport node reads each block (audio thread).
class LoopRegionNode : public EngineObjectNode {
public:
    /// Argument key: int64 start, int64 length (32.32), bool enabled.
    static constexpr int32 kRegionKey = 0;

    LoopRegionNode(EngineObject* object, const TransportLoopRegion& region) noexcept
        : EngineObjectNode(object), mRegion(region) {}

    void setArguments(int32 key, engine::Arguments* arguments) override;
    const TransportLoopRegion& region() const noexcept { return mRegion; }

private:
    TransportLoopRegion mRegion;
};

/// The engine class of "loop_region"; see the notes at the top of this header.
class LoopRegion : public LoopRegionBase {
public:
    LoopRegion() = default;

    EngineObjectNode* createNode() override;
    void setTime(double value) override;
    void setDuration(double value) override;
    /// The owning timeline's "is_loop_enabled".
    void setEnabled(bool value);
    /// The region as the node holds it: start and length in 32.32 beats, a negative length counted as 0.
    TransportLoopRegion region() const;

private:
    void sendRegion();

    bool mEnabled = false;
};

} // namespace vnl::core
