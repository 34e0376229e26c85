/*
 * Computes the value of an expression tree by recursion. A conversion first evaluates its target
 * with this same visitor, checks the kind of box that comes back and builds a new box from it;
 * literals end the recursion. Failures found here raise an ExpressionEvaluationException that
 * quotes the text of the failing expression. No state is kept between visits.
 */
#include "solvane/lib/core/ExpressionEvaluator.h"

#include "base/core/PrimitiveValue.h"
#include "base/core/StringBuilder.h"
#include "base/core/Value.h"
#include "solvane/lib/core/BuiltinMemberAccess.h"
#include "solvane/lib/core/ExpressionException.h"
#include "solvane/lib/core/Literal.h"
#include "solvane/lib/core/Member.h"

#include <cmath>

namespace solvane::core {

using base::core::BoolObject;
using base::core::Double;
using base::core::Float;
using base::core::Int32;
using base::core::Int64;
using base::core::Object;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

using StringBox = base::core::Value<String>;

SmartPtr<Object> boxString(const String& text) {
    return new StringBox(text);
}

[[noreturn]] void fail(const Expression& expression, const StringBuilder& reason) {
    StringBuilder message("Cannot evaluate ");
    message << expression.toString() << ": " << String(reason);
    throw ExpressionEvaluationException(String(message));
}

} // namespace

template <class Box>
SmartPtr<Box> ExpressionEvaluator::evaluateTarget(const MemberAccess& access, const char* expected) {
    // Passing this visitor on evaluates nested accesses from the inside out.
    SmartPtr<Object> value = access.getTarget()->accept(*this);
    // The cast gives null both for a missing value and for a box of another kind, so one test
    // catches both and the message tells them apart.
    SmartPtr<Box> box(dynamic_cast<Box*>(value.get()));
    if (!box) {
        StringBuilder reason("the target gives ");
        reason << (value ? value->getTypeName() : "null") << ", not " << expected;
        fail(access, reason);
    }
    return box;
}

SmartPtr<Object> ExpressionEvaluator::visitFloatToString(const FloatToStringExpression& e) {
    // Float takes its text from the literal's formatter, where the other kinds use their box's
    // toString.
    return boxString(FloatLiteral::formatText(evaluateTarget<Float>(e, "a float")->getValue()));
}

SmartPtr<Object> ExpressionEvaluator::visitInt64ToString(const Int64ToStringExpression& e) {
    return boxString(evaluateTarget<Int64>(e, "an int64")->toString());
}

SmartPtr<Object> ExpressionEvaluator::visitFloatToDouble(const FloatToDoubleExpression& e) {
    // Widening is exact, so it exposes the float's own rounding: 0.1f becomes 0.10000000149011612.
    return new Double(static_cast<double>(evaluateTarget<Float>(e, "a float")->getValue()));
}

SmartPtr<Object> ExpressionEvaluator::visitRoundDoubleToInt32(const RoundDoubleToInt32Expression& e) {
    const double value = evaluateTarget<Double>(e, "a double")->getValue();
    // The range is tested after rounding: 2147483647.4 becomes 2147483647 and passes, 2147483647.5
    // becomes 2147483648 and is refused. Casting a value outside the range would be undefined
    // behaviour.
    const double rounded = std::round(value);
    // The negated test also refuses NaN.
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) {
        StringBuilder reason;
        reason << value << " is outside the int32 range";
        fail(e, reason);
    }
    return new Int32(static_cast<base::core::int32>(rounded));
}

SmartPtr<Object> ExpressionEvaluator::visitInt32ToInt64(const Int32ToInt64Expression& e) {
    return new Int64(evaluateTarget<Int32>(e, "an int32")->getValue());
}

SmartPtr<Object> ExpressionEvaluator::visitInt32ToFloat(const Int32ToFloatExpression& e) {
    // A float has 24 significant bits, so large values may be rounded: 16777217 becomes 16777216.
    return new Float(static_cast<float>(evaluateTarget<Int32>(e, "an int32")->getValue()));
}

SmartPtr<Object> ExpressionEvaluator::visitInt32ToDouble(const Int32ToDoubleExpression& e) {
    // Exact for every int32, since a double has 53 significant bits.
    return new Double(evaluateTarget<Int32>(e, "an int32")->getValue());
}

SmartPtr<Object> ExpressionEvaluator::visitDoubleToString(const DoubleToStringExpression& e) {
    return boxString(evaluateTarget<Double>(e, "a double")->toString());
}

SmartPtr<Object> ExpressionEvaluator::visitBoolToString(const BoolToStringExpression& e) {
    return boxString(evaluateTarget<BoolObject>(e, "a bool")->toString());
}

SmartPtr<Object> ExpressionEvaluator::visitInt32ToString(const Int32ToStringExpression& e) {
    return boxString(evaluateTarget<Int32>(e, "an int32")->toString());
}

SmartPtr<Object> ExpressionEvaluator::visitGetValue(const GetValueExpression& e) {
    // The attribute's value is passed on unconverted; an enclosing conversion checks its kind when
    // this access is its target.
    return evaluateTarget<Attribute>(e, "an attribute")->getValue();
}

SmartPtr<Object> ExpressionEvaluator::visitSetValue(const SetValueExpression& e) {
    // Fails without evaluating the target, and needs no return statement because fail does not
    // return.
    fail(e, StringBuilder("the operation has no value to write"));
}

SmartPtr<Object> ExpressionEvaluator::visitStringLiteral(const StringLiteral& e) {
    // A literal hands out the box it holds, so evaluating it makes no new one; the other literal
    // visits work the same way.
    return e.getValue();
}

SmartPtr<Object> ExpressionEvaluator::visitInt32Literal(const Int32Literal& e) {
    return e.getValue();
}

SmartPtr<Object> ExpressionEvaluator::visitInt64Literal(const Int64Literal& e) {
    return e.getValue();
}

SmartPtr<Object> ExpressionEvaluator::visitFloatLiteral(const FloatLiteral& e) {
    return e.getValue();
}

SmartPtr<Object> ExpressionEvaluator::visitDoubleLiteral(const DoubleLiteral& e) {
    return e.getValue();
}

} // namespace solvane::core
