#pragma once

#include "base/core/PrimitiveValue.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "base/core/Value.h"
#include "solvane/lib/core/Expression.h"

namespace solvane::core {

/// A constant: checks to itself, binds tightest, evaluates to its boxed value.
class Literal : public Term {
public:
    /// PRIMARY_PRECEDENCE.
    base::core::int32 getPrecedence() const override;
    /// The literal itself.
    base::core::SmartPtr<Expression> check(SemanticContext& context) const override;

protected:
    Literal() = default;
};

/// A string constant; its text form is the code points between double quotes, nothing escaped.
class StringLiteral final : public Literal {
public:
    /// Boxes `text`.
    explicit StringLiteral(const base::core::String& text);
    ~StringLiteral() override;

    /// The string type.
    base::core::SmartPtr<Type> getType() const override;
    /// '"', the code points as they are, '"'.
    void writeText(base::core::OutputStream& output) const override;
    /// The visitor's visitStringLiteral.
    base::core::SmartPtr<base::core::Object> accept(ExpressionVisitor& visitor) const override;
    /// The boxed String.
    virtual base::core::Value<base::core::String>* getValue() const;

private:
    base::core::SmartPtr<base::core::Value<base::core::String>> mValue;
};

/// A number constant: one of the int32, int64, float and double literals. A member access always encloses one in
/// parentheses.
class NumericLiteral : public Literal {
public:
    ~NumericLiteral() override;

    /// The boxed number.
    base::core::Number* getValue() const { return mValue.get(); }

protected:
    /// Holds `value` (not null).
    explicit NumericLiteral(base::core::Number* value);

private:
    base::core::SmartPtr<base::core::Number> mValue;
};

/// An int32 constant; text: decimal.
class Int32Literal final : public NumericLiteral {
public:
    /// Boxes `value`.
    explicit Int32Literal(base::core::int32 value);
    /// The int32 type.
    base::core::SmartPtr<Type> getType() const override;
    void writeText(base::core::OutputStream& output) const override;
    /// The visitor's visitInt32Literal.
    base::core::SmartPtr<base::core::Object> accept(ExpressionVisitor& visitor) const override;
    /// The value.
    base::core::int32 getInt32() const { return static_cast<base::core::Int32*>(getValue())->getValue(); }
};

/// An int64 constant; text: decimal.
class Int64Literal final : public NumericLiteral {
public:
    /// Boxes `value`.
    explicit Int64Literal(base::core::int64 value);
    /// The int64 type.
    base::core::SmartPtr<Type> getType() const override;
    void writeText(base::core::OutputStream& output) const override;
    /// The visitor's visitInt64Literal.
    base::core::SmartPtr<base::core::Object> accept(ExpressionVisitor& visitor) const override;
    /// The value.
    base::core::int64 getInt64() const { return static_cast<base::core::Int64*>(getValue())->getValue(); }
};

/// A float constant; text: formatText, exact (unlike the boxed Float's six-digit text).
class FloatLiteral final : public NumericLiteral {
public:
    /// Boxes `value`.
    explicit FloatLiteral(float value);
    /// The float type.
    base::core::SmartPtr<Type> getType() const override;
    void writeText(base::core::OutputStream& output) const override;
    /// The visitor's visitFloatLiteral.
    base::core::SmartPtr<base::core::Object> accept(ExpressionVisitor& visitor) const override;
    /// The value.
    float getFloat() const { return static_cast<base::core::Float*>(getValue())->getValue(); }

    /// The shortest text that reads back as `value`, with ".0" added to a finite value written with neither '.'
    /// nor an exponent ("inf", "-inf" and "nan" stay as they are). The evaluated "string" of a float uses it too,
    /// so a folded constant and an evaluated value read alike.
    static base::core::String formatText(float value);
};

/// A double constant; text: the shortest text that reads back as the value (".0" added as for floats).
class DoubleLiteral final : public NumericLiteral {
public:
    /// Boxes `value`.
    explicit DoubleLiteral(double value);
    /// The double type.
    base::core::SmartPtr<Type> getType() const override;
    void writeText(base::core::OutputStream& output) const override;
    /// The visitor's visitDoubleLiteral.
    base::core::SmartPtr<base::core::Object> accept(ExpressionVisitor& visitor) const override;
    /// The value.
    double getDouble() const { return static_cast<base::core::Double*>(getValue())->getValue(); }
};

} // namespace solvane::core
