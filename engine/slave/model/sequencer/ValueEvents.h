#pragma once

// The engine classes of the stepped automation points (bool, integer, indexed item, time signature) and of the
// plain markers (simple markers, onsets): their nodes and the values that reach them.
//
// Notes
// - An indexed point's node holds the index of its item in the parameter's value type, looked up on the model
//   thread through the automation timeline that holds the point; -1 when any link is missing or no item matches.

#include "engine/slave/model/sequencer/TemporalEvent.h"
#include "schema/vantel_core/BoolValueEventBase.h"
#include "schema/vantel_core/IndexedValueEventBase.h"
#include "schema/vantel_core/IntegerValueEventBase.h"
#include "schema/vantel_core/OnsetEventBase.h"
#include "schema/vantel_core/SimpleMarkerEventBase.h"
#include "schema/vantel_core/TimeSignatureEventBase.h"

namespace vnl::core {

class BoolValueEvent : public BoolValueEventBase {
public:
    BoolValueEvent() = default;
    EngineObjectNode* createNode() override;
    void setValue(bool value) override;
};

class IntegerValueEvent : public IntegerValueEventBase {
public:
    IntegerValueEvent() = default;
    EngineObjectNode* createNode() override;
    void setValue(int32 value) override;
};

class IndexedValueEvent : public IndexedValueEventBase {
public:
    IndexedValueEvent() = default;
    EngineObjectNode* createNode() override;
    void setValue(int32 value) override;
    /// The index of the value's item in the parameter's value type; -1 when none.
    int32 itemIndex() const;
};

class TimeSignatureEvent : public TimeSignatureEventBase {
public:
    TimeSignatureEvent() = default;
    EngineObjectNode* createNode() override;
    /// Key 0 as every event, then key 5 with the position as 32.32.
    void setTime(double value) override;
    void setValue(int32 value) override;
    void setMeasure(int32 value) override;
    void setTicks(int32 value) override;
};

class SimpleMarkerEvent : public SimpleMarkerEventBase {
public:
    SimpleMarkerEvent() = default;
    EngineObjectNode* createNode() override;
};

class OnsetEvent : public OnsetEventBase {
public:
    OnsetEvent() = default;
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
