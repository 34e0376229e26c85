#pragma once

// The engine classes of the remaining timelines: the arrangement (no node of its own), a clip's cue markers (with
// start and stop markers), onsets of an audio file, a track's timeline and a parameter's arrangement automation.

#include "engine/slave/model/sequencer/CueMarkerTimeline.h"
#include "schema/vantel_core/ArrangementAutomationTimelineBase.h"
#include "schema/vantel_core/ArrangementTimelineBase.h"
#include "schema/vantel_core/ClipCueMarkerTimelineBase.h"
#include "schema/vantel_core/OnsetEventTimelineBase.h"
#include "schema/vantel_core/TrackTimelineBase.h"

namespace vnl::core {

/// The arrangement: builds no node, and everything below it is inside the arrangement.
class ArrangementTimeline : public ArrangementTimelineBase {
public:
    ArrangementTimeline() = default;
    /// False, for this timeline and (through their parents) every object below it.
    bool isOutsideArrangement() override { return false; }
};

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
