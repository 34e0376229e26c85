#pragma once

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/Expression.h"
#include "solvane/lib/core/TypeMemberDefinition.h"

namespace solvane::core {

/// An access to a built-in member of a type ("string", a conversion, "round_int32", "value"), made already checked
/// by the member's createExpression. It holds a counted reference to its member: "string", "round_int32" and
/// float's "double" are made afresh by each member lookup and would otherwise die with the caller's list.
class BuiltinMemberAccess : public MemberAccess {
public:
    ~BuiltinMemberAccess() override;

    /// PRIMARY_PRECEDENCE.
    base::core::int32 getPrecedence() const override;
    /// Ends the process: a built-in access is made checked.
    base::core::SmartPtr<Expression> check(SemanticContext& context) const override;
    /// The member's type.
    base::core::SmartPtr<Type> getType() const override;
    /// ".".
    base::core::String getSeparator() const override;
    /// The member's name.
    base::core::String getMemberName() const override;
    /// The member that made the access.
    virtual const BuiltinTypeMemberDefinition* getMember() const;

protected:
    /// `member` applied to `target`; both gain a reference.
    BuiltinMemberAccess(Expression* target, const BuiltinTypeMemberDefinition* member);

private:
    base::core::SmartPtr<BuiltinTypeMemberDefinition> mMember;
};

// The twelve built-in accesses differ only in the visitor operation they call.
#define SOLVANE_DECLARE_BUILTIN_ACCESS(ClassName)                                                                      \
    class ClassName final : public BuiltinMemberAccess {                                                               \
    public:                                                                                                            \
        /** `member` applied to `target`. */                                                                           \
        ClassName(Expression* target, const BuiltinTypeMemberDefinition* member)                                       \
            : BuiltinMemberAccess(target, member) {}                                                                   \
        /** The visitor's visit operation of this kind. */                                                             \
        base::core::SmartPtr<base::core::Object> accept(ExpressionVisitor& visitor) const override;                    \
    };

SOLVANE_DECLARE_BUILTIN_ACCESS(Int32ToStringExpression)      ///< "string" of int32: decimal text
SOLVANE_DECLARE_BUILTIN_ACCESS(Int64ToStringExpression)      ///< "string" of int64: decimal text
SOLVANE_DECLARE_BUILTIN_ACCESS(DoubleToStringExpression)     ///< "string" of double: the boxed Double's text
SOLVANE_DECLARE_BUILTIN_ACCESS(FloatToStringExpression)      ///< "string" of float: FloatLiteral::formatText
SOLVANE_DECLARE_BUILTIN_ACCESS(BoolToStringExpression)       ///< "string" of bool: "true" or "false"
SOLVANE_DECLARE_BUILTIN_ACCESS(Int32ToInt64Expression)       ///< int32 widened to int64
SOLVANE_DECLARE_BUILTIN_ACCESS(Int32ToFloatExpression)       ///< int32 to the nearest float
SOLVANE_DECLARE_BUILTIN_ACCESS(Int32ToDoubleExpression)      ///< int32 to double (exact)
SOLVANE_DECLARE_BUILTIN_ACCESS(FloatToDoubleExpression)      ///< float's "double": widening
SOLVANE_DECLARE_BUILTIN_ACCESS(RoundDoubleToInt32Expression) ///< double's "round_int32"
SOLVANE_DECLARE_BUILTIN_ACCESS(GetValueExpression)           ///< a value type's "value" attribute: reads it
SOLVANE_DECLARE_BUILTIN_ACCESS(SetValueExpression)           ///< a value type's "value" operation: writes it

#undef SOLVANE_DECLARE_BUILTIN_ACCESS

} // namespace solvane::core
