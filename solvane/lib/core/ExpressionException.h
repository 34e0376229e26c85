#pragma once

#include "base/core/Exception.h"
#include "base/core/String.h"

namespace solvane::core {

/// Root of the failures of the meta-model's expressions; message only.
class ExpressionException : public base::core::Exception {
public:
    /// Stores the message.
    explicit ExpressionException(const base::core::String& message) : Exception(message) {}
    ExpressionException(const ExpressionException& other) = default;
    ExpressionException* clone() const override { return new ExpressionException(*this); }
};

/// An expression or a name in it does not check against its scope.
class ExpressionSemanticException : public ExpressionException {
public:
    /// Stores the message.
    explicit ExpressionSemanticException(const base::core::String& message) : ExpressionException(message) {}
    ExpressionSemanticException(const ExpressionSemanticException& other) = default;
    ExpressionSemanticException* clone() const override { return new ExpressionSemanticException(*this); }
};

} // namespace solvane::core
