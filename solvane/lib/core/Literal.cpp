/*
 * Implements the constant leaves of an expression tree. Each literal boxes its value once at
 * construction, and its type, its text and its visitor call all follow from its class. A visitor
 * learns the concrete kind through accept, which calls the visit method for that kind. Float and
 * double text both pass through realText, which keeps a whole real number distinguishable from an
 * integer.
 */
#include "solvane/lib/core/Literal.h"

#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "solvane/lib/core/ExpressionVisitor.h"
#include "solvane/lib/core/Type.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace solvane::core {

using base::core::int32;
using base::core::int64;
using base::core::Object;
using base::core::OutputStream;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

/// Shortest round-trip text of a float or a double, kept readable as a real number.
template <class Real> String realText(Real value) {
    // The longest shortest-form double takes 24 characters, as in -2.2250738585072014e-308, so the
    // conversion fits and its error code needs no test.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    StringBuilder text;
    // to_chars writes no terminating zero, so the text is bounded by result.ptr.
    text << std::string(buffer, result.ptr);
    // A value of 3 is converted to "3" and becomes "3.0", while "0.5" and "1e+20" already show
    // that they are real. Without the isfinite test, infinity would turn into "inf.0".
    if (std::isfinite(value) &&
        std::find_if(buffer, result.ptr, [](char c) { return c == '.' || c == 'e'; }) == result.ptr)
        text << ".0";
    return String(text);
}

} // namespace

// Literal

int32 Literal::getPrecedence() const {
    return PRIMARY_PRECEDENCE;
}

SmartPtr<Expression> Literal::check(SemanticContext& context) const {
    static_cast<void>(context);
    // A constant has nothing to resolve in the context, so the node is shared rather than copied.
    // The cast is needed because the method is const while the result points to a mutable
    // expression.
    return const_cast<Literal*>(this);
}

// StringLiteral

StringLiteral::StringLiteral(const String& text) : mValue(new base::core::Value<String>(text)) {}

StringLiteral::~StringLiteral() = default;

SmartPtr<Type> StringLiteral::getType() const {
    return StringType::instance();
}

void StringLiteral::writeText(OutputStream& output) const {
    output.write(static_cast<base::core::char32>('"'));
    output.write(mValue->getValue());
    output.write(static_cast<base::core::char32>('"'));
}

SmartPtr<Object> StringLiteral::accept(ExpressionVisitor& visitor) const {
    return visitor.visitStringLiteral(*this);
}

base::core::Value<String>* StringLiteral::getValue() const {
    return mValue.get();
}

// NumericLiteral

NumericLiteral::NumericLiteral(base::core::Number* value) : mValue(value) {}

NumericLiteral::~NumericLiteral() = default;

// Int32Literal

Int32Literal::Int32Literal(int32 value) : NumericLiteral(new base::core::Int32(value)) {}

SmartPtr<Type> Int32Literal::getType() const {
    return Int32Type::instance();
}

void Int32Literal::writeText(OutputStream& output) const {
    // getInt32 downcasts the box without a check. That holds because the constructor always makes
    // an Int32, and the other numeric literals pair box and accessor in the same way.
    output.write(String::valueOf(getInt32()));
}

SmartPtr<Object> Int32Literal::accept(ExpressionVisitor& visitor) const {
    return visitor.visitInt32Literal(*this);
}

// Int64Literal

Int64Literal::Int64Literal(int64 value) : NumericLiteral(new base::core::Int64(value)) {}

SmartPtr<Type> Int64Literal::getType() const {
    return Int64Type::instance();
}

void Int64Literal::writeText(OutputStream& output) const {
    output.write(getValue()->toString());
}

SmartPtr<Object> Int64Literal::accept(ExpressionVisitor& visitor) const {
    return visitor.visitInt64Literal(*this);
}

// FloatLiteral

FloatLiteral::FloatLiteral(float value) : NumericLiteral(new base::core::Float(value)) {}

SmartPtr<Type> FloatLiteral::getType() const {
    return FloatType::instance();
}

void FloatLiteral::writeText(OutputStream& output) const {
    output.write(formatText(getFloat()));
}

SmartPtr<Object> FloatLiteral::accept(ExpressionVisitor& visitor) const {
    return visitor.visitFloatLiteral(*this);
}

String FloatLiteral::formatText(float value) {
    // The value must stay a float here: 0.1f gives "0.1", but widened to double first it would
    // give "0.10000000149011612".
    return realText(value);
}

// DoubleLiteral

DoubleLiteral::DoubleLiteral(double value) : NumericLiteral(new base::core::Double(value)) {}

SmartPtr<Type> DoubleLiteral::getType() const {
    return DoubleType::instance();
}

void DoubleLiteral::writeText(OutputStream& output) const {
    // Negative zero keeps its sign: it is converted to "-0" and written as "-0.0".
    output.write(realText(getDouble()));
}

SmartPtr<Object> DoubleLiteral::accept(ExpressionVisitor& visitor) const {
    return visitor.visitDoubleLiteral(*this);
}

} // namespace solvane::core
