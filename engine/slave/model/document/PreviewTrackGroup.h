#pragma once

// The engine class of "preview_track_group": the track group of a file preview player. It behaves as every track
// group; its node is a track-group node under its own class name, so a dump tells the two apart.

#include "engine/slave/model/track/TrackGroupNode.h"
#include "schema/vantel_core/PreviewTrackGroupBase.h"

namespace vnl::core {

class PreviewTrackGroup;

/// The node of a PreviewTrackGroup.
class alignas(64) PreviewTrackGroupNode : public TrackGroupNode {
public:
    explicit PreviewTrackGroupNode(PreviewTrackGroup* group) noexcept;
};

/// The engine class of "preview_track_group".
class PreviewTrackGroup : public PreviewTrackGroupBase {
public:
    PreviewTrackGroup() = default;

    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
