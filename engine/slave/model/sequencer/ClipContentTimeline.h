#pragma once

// The engine class of "clip_content_timeline": shuffle, accent and time signature, and the three clip automation
// lists (lists 1 to 3 of the node), kept in step with the model.

#include "schema/vantel_core/ClipContentTimelineBase.h"

namespace vnl::core {

class ClipContentTimelineNode;

class ClipContentTimeline : public ClipContentTimelineBase {
public:
    ClipContentTimeline() = default;
    void setShuffle(bool value) override;
    void setAccent(double value) override;
    void setTimeSignature(int32 value) override;
    void insertAbsoluteAutomationTimeline(AbsoluteClipAutomationTimeline* item, int32 index) override;
    void removeAbsoluteAutomationTimeline(AbsoluteClipAutomationTimeline* item, int32 index, bool deleted) override;
    void clearAbsoluteAutomationTimelines() override;
    void insertAdditiveAutomationTimeline(AdditiveClipAutomationTimeline* item, int32 index) override;
    void removeAdditiveAutomationTimeline(AdditiveClipAutomationTimeline* item, int32 index, bool deleted) override;
    void clearAdditiveAutomationTimelines() override;
    void insertMultiplicativeAutomationTimeline(MultiplicativeClipAutomationTimeline* item, int32 index) override;
    void removeMultiplicativeAutomationTimeline(MultiplicativeClipAutomationTimeline* item, int32 index,
                                                bool deleted) override;
    void clearMultiplicativeAutomationTimelines() override;
    /// Fills lists 1 to 3 with the clip automation timelines' nodes.
    void nodeCreated(EngineObjectNode* node) override;

protected:
    /// Gives a new node its cue marker timeline's node.
    void completeNode(ClipContentTimelineNode& node);
};

} // namespace vnl::core
