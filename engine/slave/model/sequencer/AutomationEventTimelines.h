/*
 * Binds the Boolean, enumeration, integer and time-signature timelines to the engine: each class
 * inherits its model data from its schema base and adds only the createNode() override through
 * which its node is made.
 */
#pragma once

// The engine classes of the stepped automation event timelines: the node class names the kind of their points.

#include "engine/slave/model/sequencer/EventTimeline.h"
#include "schema/vantel_core/BoolAutomationEventTimelineBase.h"
#include "schema/vantel_core/EnumAutomationEventTimelineBase.h"
#include "schema/vantel_core/IntegerAutomationEventTimelineBase.h"
#include "schema/vantel_core/TimeSignatureTimelineBase.h"

namespace vnl::core {

class BoolAutomationEventTimeline : public BoolAutomationEventTimelineBase {
public:
    BoolAutomationEventTimeline() = default;
    EngineObjectNode* createNode() override;
};

class EnumAutomationEventTimeline : public EnumAutomationEventTimelineBase {
public:
    EnumAutomationEventTimeline() = default;
    EngineObjectNode* createNode() override;
};

class IntegerAutomationEventTimeline : public IntegerAutomationEventTimelineBase {
public:
    IntegerAutomationEventTimeline() = default;
    // The step sequencers skip a point whose kind they do not read;
    // EnumAutomationEventSequencerProcessor reads integer points as well as indexed ones.
    EngineObjectNode* createNode() override;
};

class TimeSignatureTimeline : public TimeSignatureTimelineBase {
public:
    TimeSignatureTimeline() = default;
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
