#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "solvane/lib/core/Expression.h"

namespace solvane::core {

/// A boolean expression that must hold for every object of the class it is attached to
/// (ClassDefinition::attachInvariant). The class's invariant check evaluates it over each object.
class Invariant : public base::core::Object {
public:
    /// An invariant stating `expression` (counted, not null), whose value must be a bool.
    explicit Invariant(base::core::SmartPtr<Expression> expression);
    ~Invariant() override;

    /// The expression's text.
    base::core::String toString() const override;
    /// The boolean expression.
    virtual base::core::SmartPtr<Expression> getExpression() const;

private:
    base::core::SmartPtr<Expression> mExpression;
};

} // namespace solvane::core
