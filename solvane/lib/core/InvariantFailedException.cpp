/*
 * Carries the object and the invariant of a failed check as counted references, so both stay valid
 * while the exception unwinds the stack. The could-not-be-evaluated type derives from the plain
 * failure, so a handler for the base catches both, and a handler for the derived type has to come
 * first.
 */
#include "solvane/lib/core/InvariantFailedException.h"

#include "solvane/lib/core/Invariant.h"

namespace solvane::core {

using base::core::Exception;

InvariantFailedException::InvariantFailedException(ModelObject* object, Invariant* invariant)
    : Exception("Invariant failed"), mObject(object), mInvariant(invariant) {}

InvariantFailedException::InvariantFailedException(const InvariantFailedException& other)
    : Exception(other), mObject(other.mObject), mInvariant(other.mInvariant) {}

InvariantFailedException::~InvariantFailedException() = default;

Invariant* InvariantFailedException::getInvariant() const {
    return mInvariant.get();
}

// The evaluation failure starts out empty here and copying merely passes it on, so readers of
// getEvaluationFailure must expect null.
InvariantCouldNotBeEvaluatedException::InvariantCouldNotBeEvaluatedException(ModelObject* object, Invariant* invariant)
    : InvariantFailedException(object, invariant) {}

InvariantCouldNotBeEvaluatedException::InvariantCouldNotBeEvaluatedException(
    const InvariantCouldNotBeEvaluatedException& other)
    : InvariantFailedException(other), mEvaluationFailure(other.mEvaluationFailure) {}

InvariantCouldNotBeEvaluatedException::~InvariantCouldNotBeEvaluatedException() = default;

Exception* InvariantCouldNotBeEvaluatedException::getEvaluationFailure() const {
    return mEvaluationFailure.get();
}

} // namespace solvane::core
