#include "solvane/lib/core/BuiltinMemberAccess.h"

#include "base/core/Assert.h"
#include "solvane/lib/core/ExpressionVisitor.h"
#include "solvane/lib/core/Type.h"

namespace solvane::core {

using base::core::int32;
using base::core::Object;
using base::core::SmartPtr;
using base::core::String;

BuiltinMemberAccess::BuiltinMemberAccess(Expression* target, const BuiltinTypeMemberDefinition* member)
    : MemberAccess(target), mMember(const_cast<BuiltinTypeMemberDefinition*>(member)) {
    BASE_FATAL_ASSERT(member != nullptr, "A built-in member access needs its member");
}

BuiltinMemberAccess::~BuiltinMemberAccess() = default;

int32 BuiltinMemberAccess::getPrecedence() const {
    return PRIMARY_PRECEDENCE;
}

SmartPtr<Expression> BuiltinMemberAccess::check(SemanticContext& context) const {
    static_cast<void>(context);
    BASE_ABORT("Illegal state: This path has already been checked or does not need to be checked");
}

SmartPtr<Type> BuiltinMemberAccess::getType() const {
    return mMember->getType();
}

String BuiltinMemberAccess::getSeparator() const {
    return ".";
}

String BuiltinMemberAccess::getMemberName() const {
    return mMember->getName();
}

const BuiltinTypeMemberDefinition* BuiltinMemberAccess::getMember() const {
    return mMember.get();
}

#define SOLVANE_DEFINE_BUILTIN_ACCESS(ClassName, visit)                                                                \
    SmartPtr<Object> ClassName::accept(ExpressionVisitor& visitor) const {                                             \
        return visitor.visit(*this);                                                                                   \
    }

SOLVANE_DEFINE_BUILTIN_ACCESS(Int32ToStringExpression, visitInt32ToString)
SOLVANE_DEFINE_BUILTIN_ACCESS(Int64ToStringExpression, visitInt64ToString)
SOLVANE_DEFINE_BUILTIN_ACCESS(DoubleToStringExpression, visitDoubleToString)
SOLVANE_DEFINE_BUILTIN_ACCESS(FloatToStringExpression, visitFloatToString)
SOLVANE_DEFINE_BUILTIN_ACCESS(BoolToStringExpression, visitBoolToString)
SOLVANE_DEFINE_BUILTIN_ACCESS(Int32ToInt64Expression, visitInt32ToInt64)
SOLVANE_DEFINE_BUILTIN_ACCESS(Int32ToFloatExpression, visitInt32ToFloat)
SOLVANE_DEFINE_BUILTIN_ACCESS(Int32ToDoubleExpression, visitInt32ToDouble)
SOLVANE_DEFINE_BUILTIN_ACCESS(FloatToDoubleExpression, visitFloatToDouble)
SOLVANE_DEFINE_BUILTIN_ACCESS(RoundDoubleToInt32Expression, visitRoundDoubleToInt32)
SOLVANE_DEFINE_BUILTIN_ACCESS(GetValueExpression, visitGetValue)
SOLVANE_DEFINE_BUILTIN_ACCESS(SetValueExpression, visitSetValue)

#undef SOLVANE_DEFINE_BUILTIN_ACCESS

} // namespace solvane::core
