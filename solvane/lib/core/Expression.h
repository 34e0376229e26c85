#pragma once

#include "base/core/Object.h"

namespace solvane::core {

/// Root of the meta-model's expressions over model values: literals and member accesses, checked against a class
/// and evaluated over one object. The value types build conversions and member accesses as Expressions; the
/// operations of the expression language are declared with the expression classes themselves.
class Expression : public base::core::Object {
protected:
    Expression() = default;
};

} // namespace solvane::core
