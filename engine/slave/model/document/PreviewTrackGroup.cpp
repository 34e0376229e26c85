/*
 * Creates the preview track group's node, which passes its group straight to the track-group base.
 */
#include "engine/slave/model/document/PreviewTrackGroup.h"

namespace vnl::core {

PreviewTrackGroupNode::PreviewTrackGroupNode(PreviewTrackGroup* group) noexcept : TrackGroupNode(group) {}

EngineObjectNode* PreviewTrackGroup::createNode() {
    return new PreviewTrackGroupNode(this);
}

} // namespace vnl::core
