#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/UUID.h"

#include <utility>

namespace base::core {

/// A String or UUID boxed as an Object so it can travel where an Object is expected (protocol values, attribute
/// values, operation arguments). The value is set by the constructor and never changes.
template <class T> class Value final : public Object {
public:
    /// Boxes `value`; the new box has count 0.
    explicit Value(T value) : mValue(std::move(value)) {}

    /// The boxed value.
    const T& getValue() const { return mValue; }

private:
    const T mValue;
};

// The two boxes the system uses are instantiated once, in Value.cpp.
extern template class Value<String>;
extern template class Value<UUID>;

} // namespace base::core
