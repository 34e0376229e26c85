#pragma once

#include "base/core/Exception.h"
#include "base/core/String.h"

namespace solvane::core {

/// Root of the failures of the meta-model's expressions; message only.
class ExpressionException : public base::core::Exception {
public:
    /// Stores the message.
    explicit ExpressionException(const base::core::String& message) : Exception(message) {}
    /// The same message.
    ExpressionException(const ExpressionException& other) = default;
    ExpressionException* clone() const override { return new ExpressionException(*this); }
};

/// An expression or a name in it does not check against its scope.
class ExpressionSemanticException : public ExpressionException {
public:
    /// Stores the message.
    explicit ExpressionSemanticException(const base::core::String& message) : ExpressionException(message) {}
    /// The same message.
    ExpressionSemanticException(const ExpressionSemanticException& other) = default;
    ExpressionSemanticException* clone() const override { return new ExpressionSemanticException(*this); }
};

/// Evaluating an expression failed (a value of the wrong kind, a result out of range, an operation that cannot be
/// evaluated); raised by the evaluator and passed through EvaluationContext::evaluate unchanged.
class ExpressionEvaluationException : public ExpressionException {
public:
    /// Stores the message.
    explicit ExpressionEvaluationException(const base::core::String& message) : ExpressionException(message) {}
    /// The same message.
    ExpressionEvaluationException(const ExpressionEvaluationException& other) = default;
    ExpressionEvaluationException* clone() const override { return new ExpressionEvaluationException(*this); }
};

} // namespace solvane::core
