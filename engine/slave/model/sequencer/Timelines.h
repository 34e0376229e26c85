#pragma once

// The engine classes of the remaining timelines: a clip's cue markers (with start and stop markers), onsets of an
// audio file, a track's timeline and a parameter's arrangement automation.

#include "engine/slave/model/sequencer/CueMarkerTimeline.h"
#include "schema/vantel_core/ArrangementAutomationTimelineBase.h"
#include "schema/vantel_core/ClipCueMarkerTimelineBase.h"
#include "schema/vantel_core/OnsetEventTimelineBase.h"
#include "schema/vantel_core/TrackTimelineBase.h"

namespace vnl::core {

class ClipCueMarkerTimeline : public ClipCueMarkerTimelineBase {
public:
    ClipCueMarkerTimeline() = default;
    EngineObjectNode* createNode() override;
    void nodeCreated(EngineObjectNode* node) override;
};

class OnsetEventTimeline : public OnsetEventTimelineBase {
public:
    OnsetEventTimeline() = default;
    EngineObjectNode* createNode() override;
};

class TrackTimeline : public TrackTimelineBase {
public:
    TrackTimeline() = default;
    EngineObjectNode* createNode() override;
    /// The clip timeline's node becomes child 0 of list 0.
    void nodeCreated(EngineObjectNode* node) override;
};

class ArrangementAutomationTimeline : public ArrangementAutomationTimelineBase {
public:
    ArrangementAutomationTimeline() = default;
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
