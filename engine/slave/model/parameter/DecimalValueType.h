#pragma once

// The engine class of "decimal_value_type": its range, domains, origin and default reach the node of the value
// atom that owns it.

#include "base/core/Types.h"
#include "schema/vantel_core/DecimalValueTypeBase.h"

namespace engine {
class Arguments;
}

namespace vnl::core {

using base::core::int32;

/// "decimal_value_type": each setter stores, then posts to the parent value atom's node (keys 3-8).
class DecimalValueType : public DecimalValueTypeBase {
public:
    /// Key 3.
    void setMin(double value) override;
    /// Key 4.
    void setMax(double value) override;
    /// Key 8.
    void setDefaultValue(double value) override;
    /// Key 5 with the ordinal.
    void setDomain(NumericDomain* value) override;
    /// Key 6 with the ordinal.
    void setEngineDomain(NumericDomain* value) override;
    /// Key 7 with the ordinal.
    void setValueOrigin(ValueOriginMode* value) override;

    /// The ordinal of `value`, 0 (linear, min) when none is set.
    static int32 ordinalOf(const solvane::core::EnumValue* value) noexcept;

private:
    void post(int32 key, engine::Arguments* arguments);
};

} // namespace vnl::core
