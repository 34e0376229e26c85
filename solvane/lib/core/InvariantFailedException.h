#pragma once

#include "base/core/Exception.h"
#include "base/core/SmartPtr.h"
#include "solvane/lib/core/ModelObject.h"

namespace solvane::core {

class Invariant;

/// An invariant of an object's class does not hold for the object; message "Invariant failed".
class InvariantFailedException : public base::core::Exception {
public:
    /// The failure of `invariant` for `object` (both counted).
    InvariantFailedException(ModelObject* object, Invariant* invariant);
    /// The same message, object and invariant.
    InvariantFailedException(const InvariantFailedException& other);
    ~InvariantFailedException() override;
    InvariantFailedException* clone() const override { return new InvariantFailedException(*this); }

    /// The object the invariant failed for; for an exception "the object" is that model object, so this replaces
    /// Object::getObject (the exception itself).
    ModelObject* getObject() override { return mObject.get(); }
    /// The object the invariant failed for.
    ModelObject* getObject() const { return mObject.get(); }
    /// The invariant that failed.
    Invariant* getInvariant() const;

private:
    base::core::SmartPtr<ModelObject> mObject;
    base::core::SmartPtr<Invariant> mInvariant;
};

/// An invariant could not be evaluated for an object (its evaluation raised ExpressionEvaluationException, or it
/// gave no bool). The class's invariant check leaves the evaluation failure empty.
class InvariantCouldNotBeEvaluatedException : public InvariantFailedException {
public:
    /// The failure of `invariant` for `object` (both counted), without an evaluation failure.
    InvariantCouldNotBeEvaluatedException(ModelObject* object, Invariant* invariant);
    /// The same message, object, invariant and evaluation failure.
    InvariantCouldNotBeEvaluatedException(const InvariantCouldNotBeEvaluatedException& other);
    ~InvariantCouldNotBeEvaluatedException() override;
    InvariantCouldNotBeEvaluatedException* clone() const override {
        return new InvariantCouldNotBeEvaluatedException(*this);
    }

    /// The evaluation failure, or null.
    base::core::Exception* getEvaluationFailure() const;

private:
    base::core::SmartPtr<base::core::Exception> mEvaluationFailure;
};

} // namespace solvane::core
