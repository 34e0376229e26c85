#pragma once

// The engine class of "decimal_value_event" (and, through it, tempo points): value and curvature reach the node.

#include "schema/vantel_core/DecimalValueEventBase.h"

namespace vnl::core {

class DecimalValueEvent : public DecimalValueEventBase {
public:
    DecimalValueEvent() = default;
    EngineObjectNode* createNode() override;
    void setValue(double value) override;
    void setCurvature(double value) override;
};

} // namespace vnl::core
