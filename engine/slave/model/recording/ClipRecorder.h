#pragma once

// The common base of the document's recorders (the engine class of "clip_recorder") and of their nodes. It adds
// nothing of its own: the track recorder does the recording and supplies the node.

#include "engine/slave/model/ComponentNode.h"
#include "schema/vantel_core/ClipRecorderBase.h"

namespace vnl::core {

/// The engine class of "clip_recorder": abstract, no node of its own.
class ClipRecorder : public ClipRecorderBase {
protected:
    ClipRecorder() = default;
};

/// The node base of the recorders: a component node of its recorder, active, without parent or children.
class ClipRecorderNode : public ComponentNode {
public:
    explicit ClipRecorderNode(ClipRecorder* recorder) noexcept : ComponentNode(recorder) {}
};

} // namespace vnl::core
