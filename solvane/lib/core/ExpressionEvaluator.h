#pragma once

#include "solvane/lib/core/ExpressionVisitor.h"

namespace solvane::core {

class MemberAccess;

/// The evaluator an EvaluationContext uses unless it is given another. It needs no state: every value comes from
/// the expression tree itself (literals, and targets that evaluate to an attribute handle for "value").
///
/// Results: literals their own box; "string" a Value<String> (int32 and int64 decimal, double the boxed Double's
/// text, float FloatLiteral::formatText, bool "true"/"false"); conversions a new Int64, Float or Double;
/// "round_int32" an Int32 rounded to nearest, halves away from zero; "value" the attribute handle's boxed value.
/// A target of the wrong kind, a rounding out of the int32 range (or of NaN) and a "value" operation, which has no
/// argument to write in this language, raise ExpressionEvaluationException.
class ExpressionEvaluator : public ExpressionVisitor {
public:
    ExpressionEvaluator() = default;

    base::core::SmartPtr<base::core::Object> visitFloatToString(const FloatToStringExpression& e) override;
    base::core::SmartPtr<base::core::Object> visitInt64ToString(const Int64ToStringExpression& e) override;
    base::core::SmartPtr<base::core::Object> visitFloatToDouble(const FloatToDoubleExpression& e) override;
    base::core::SmartPtr<base::core::Object> visitRoundDoubleToInt32(const RoundDoubleToInt32Expression& e) override;
    base::core::SmartPtr<base::core::Object> visitInt32ToInt64(const Int32ToInt64Expression& e) override;
    base::core::SmartPtr<base::core::Object> visitInt32ToFloat(const Int32ToFloatExpression& e) override;
    base::core::SmartPtr<base::core::Object> visitInt32ToDouble(const Int32ToDoubleExpression& e) override;
    base::core::SmartPtr<base::core::Object> visitDoubleToString(const DoubleToStringExpression& e) override;
    base::core::SmartPtr<base::core::Object> visitBoolToString(const BoolToStringExpression& e) override;
    base::core::SmartPtr<base::core::Object> visitInt32ToString(const Int32ToStringExpression& e) override;
    base::core::SmartPtr<base::core::Object> visitGetValue(const GetValueExpression& e) override;
    base::core::SmartPtr<base::core::Object> visitSetValue(const SetValueExpression& e) override;
    base::core::SmartPtr<base::core::Object> visitStringLiteral(const StringLiteral& e) override;
    base::core::SmartPtr<base::core::Object> visitInt32Literal(const Int32Literal& e) override;
    base::core::SmartPtr<base::core::Object> visitInt64Literal(const Int64Literal& e) override;
    base::core::SmartPtr<base::core::Object> visitFloatLiteral(const FloatLiteral& e) override;
    base::core::SmartPtr<base::core::Object> visitDoubleLiteral(const DoubleLiteral& e) override;

private:
    /// The target's value as a `Box`; ExpressionEvaluationException naming `expected` when it is anything else.
    template <class Box> base::core::SmartPtr<Box> evaluateTarget(const MemberAccess& access, const char* expected);
};

} // namespace solvane::core
