#pragma once

// The engine class of "clip_event": the launch settings playback needs reach the node; the rest stays in the model.

#include "engine/slave/model/sequencer/EventNodes.h"
#include "schema/vantel_core/ClipEventBase.h"

namespace vnl::core {

class ClipEvent : public ClipEventBase {
public:
    ClipEvent() = default;
    void setFollowAction(FollowAction* value) override;
    void setFollowActionDelay(double value) override;
    void setLaunchQuantization(LaunchQuantization* value) override;
    void setUseLoopStartAsQuantizationReference(bool value) override;
    void setLaunchMode(LaunchMode* value) override;

    /// The settings as the node holds them.
    ClipLaunchSettings launchSettings() const;
    /// Below its nearest track, the clip makes the track's note lane ready to play it (Track::clipPlaced).
    void onAttachedToAncestor(solvane::core::ModelObject* ancestor) override;

protected:
    /// Gives `node` the fade records and the content timeline's node (made on demand).
    void completeNode(ClipEventNode& node);
};

} // namespace vnl::core
