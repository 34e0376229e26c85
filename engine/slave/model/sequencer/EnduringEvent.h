#pragma once

// The engine class of "enduring_event": "duration" reaches the node (key 1, beats).

#include "engine/slave/model/sequencer/TemporalEvent.h"
#include "schema/vantel_core/EnduringEventBase.h"

namespace vnl::core {

class EnduringEvent : public EnduringEventBase {
public:
    EnduringEvent() = default;
    void setDuration(double value) override;
};

} // namespace vnl::core
