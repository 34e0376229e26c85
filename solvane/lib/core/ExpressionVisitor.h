#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"

namespace solvane::core {

class BoolToStringExpression;
class DoubleLiteral;
class DoubleToStringExpression;
class FloatLiteral;
class FloatToDoubleExpression;
class FloatToStringExpression;
class GetValueExpression;
class Int32Literal;
class Int32ToDoubleExpression;
class Int32ToFloatExpression;
class Int32ToInt64Expression;
class Int32ToStringExpression;
class Int64Literal;
class Int64ToStringExpression;
class RoundDoubleToInt32Expression;
class SetValueExpression;
class StringLiteral;

/// One operation per expression kind; an expression's `accept` calls the one of its kind. An evaluator returns
/// the expression's value as a counted boxed Object and signals failure with ExpressionEvaluationException.
class ExpressionVisitor : public base::core::Object {
public:
    /// float.string
    virtual base::core::SmartPtr<base::core::Object> visitFloatToString(const FloatToStringExpression& e) = 0;
    /// int64.string
    virtual base::core::SmartPtr<base::core::Object> visitInt64ToString(const Int64ToStringExpression& e) = 0;
    /// float.double
    virtual base::core::SmartPtr<base::core::Object> visitFloatToDouble(const FloatToDoubleExpression& e) = 0;
    /// double.round_int32
    virtual base::core::SmartPtr<base::core::Object> visitRoundDoubleToInt32(const RoundDoubleToInt32Expression& e) = 0;
    /// int32 widened to int64
    virtual base::core::SmartPtr<base::core::Object> visitInt32ToInt64(const Int32ToInt64Expression& e) = 0;
    /// int32 to float
    virtual base::core::SmartPtr<base::core::Object> visitInt32ToFloat(const Int32ToFloatExpression& e) = 0;
    /// int32 to double
    virtual base::core::SmartPtr<base::core::Object> visitInt32ToDouble(const Int32ToDoubleExpression& e) = 0;
    /// double.string
    virtual base::core::SmartPtr<base::core::Object> visitDoubleToString(const DoubleToStringExpression& e) = 0;
    /// bool.string
    virtual base::core::SmartPtr<base::core::Object> visitBoolToString(const BoolToStringExpression& e) = 0;
    /// int32.string
    virtual base::core::SmartPtr<base::core::Object> visitInt32ToString(const Int32ToStringExpression& e) = 0;
    /// A value type's "value" attribute.
    virtual base::core::SmartPtr<base::core::Object> visitGetValue(const GetValueExpression& e) = 0;
    /// A value type's "value" operation.
    virtual base::core::SmartPtr<base::core::Object> visitSetValue(const SetValueExpression& e) = 0;
    /// A string constant.
    virtual base::core::SmartPtr<base::core::Object> visitStringLiteral(const StringLiteral& e) = 0;
    /// An int32 constant.
    virtual base::core::SmartPtr<base::core::Object> visitInt32Literal(const Int32Literal& e) = 0;
    /// An int64 constant.
    virtual base::core::SmartPtr<base::core::Object> visitInt64Literal(const Int64Literal& e) = 0;
    /// A float constant.
    virtual base::core::SmartPtr<base::core::Object> visitFloatLiteral(const FloatLiteral& e) = 0;
    /// A double constant.
    virtual base::core::SmartPtr<base::core::Object> visitDoubleLiteral(const DoubleLiteral& e) = 0;

protected:
    ExpressionVisitor() = default;
};

} // namespace solvane::core
