/*
 * Holds one expression that is required at construction, so toString can use it without a null
 * test.
 */
#include "solvane/lib/core/Invariant.h"

#include "base/core/Assert.h"

namespace solvane::core {

using base::core::SmartPtr;
using base::core::String;

Invariant::Invariant(SmartPtr<Expression> expression) : mExpression(std::move(expression)) {
    // Tests the member, because the parameter is already empty after the move.
    BASE_FATAL_ASSERT(mExpression, "An invariant needs an expression");
}

Invariant::~Invariant() = default;

String Invariant::toString() const {
    return mExpression->toString();
}

SmartPtr<Expression> Invariant::getExpression() const {
    return mExpression;
}

} // namespace solvane::core
