#pragma once

// The engine class of "temporal_event": every change of "time" reaches the event's node (key 0, beats).

#include "schema/vantel_core/TemporalEventBase.h"

namespace vnl::core {

class TemporalEvent : public TemporalEventBase {
public:
    TemporalEvent() = default;
    void setTime(double value) override;
};

} // namespace vnl::core
