#pragma once

// Aims: the meta-model's small expression language over model values: literals, the built-in member accesses the
// value types make (conversions, "string", "round_int32", a value type's "value"), checked against a class and
// evaluated over one model object.
//
// Notes:
// - Expressions are immutable after construction and shared through counted references, so every operation is
//   const; one may be used from several threads.
// - Evaluation is a visit: `accept` hands the expression to the matching operation of an ExpressionVisitor, which
//   returns the value as a counted boxed Object (BoolObject, Int32, ..., Value<String>).
// - The text form is what `writeText` writes; `toString` collects it. It exists for messages and diagnostics:
//   nothing here parses it back.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"

namespace base::core {
class OutputStream;
}

namespace solvane::core {

class ExpressionVisitor;
class SemanticContext;
class Type;

/// Root of the meta-model's expressions.
class Expression : public base::core::Object {
public:
    /// The precedence of literals and member accesses: nothing binds tighter.
    static constexpr base::core::int32 PRIMARY_PRECEDENCE = 14;

    /// The text form: what writeText writes into a string stream.
    base::core::String toString() const override;
    /// How tightly the expression binds; a member access encloses a target of lower precedence in parentheses.
    virtual base::core::int32 getPrecedence() const = 0;
    /// The checked form of the expression in `context` (this expression itself, or another one).
    virtual base::core::SmartPtr<Expression> check(SemanticContext& context) const = 0;
    /// The type of the expression's value.
    virtual base::core::SmartPtr<Type> getType() const = 0;
    /// Writes the text form.
    virtual void writeText(base::core::OutputStream& output) const = 0;
    /// Calls the visitor's operation for this expression's kind and returns what it returns.
    virtual base::core::SmartPtr<base::core::Object> accept(ExpressionVisitor& visitor) const = 0;

protected:
    Expression() = default;
};

/// An expression that needs no operator: literals and member accesses.
class Term : public Expression {
protected:
    Term() = default;
};

/// A member applied to a target expression: target, separator, member name.
class MemberAccess : public Term {
public:
    /// Releases the target.
    ~MemberAccess() override;

    /// The target's text (in parentheses when it binds less tightly than this access, or is a numeric literal),
    /// the separator and the member's name.
    void writeText(base::core::OutputStream& output) const override;
    /// The expression whose member is accessed.
    virtual Expression* getTarget() const;
    /// The text between target and member name.
    virtual base::core::String getSeparator() const = 0;
    /// The accessed member's name.
    virtual base::core::String getMemberName() const = 0;

protected:
    /// An access to a member of `target` (not null), which gains a reference.
    explicit MemberAccess(Expression* target);

private:
    base::core::SmartPtr<Expression> mTarget;
};

} // namespace solvane::core
