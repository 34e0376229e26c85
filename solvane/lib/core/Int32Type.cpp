/*
 * Describes how an int32 value widens to int64, float or double. One definition per conversion is
 * made with the type and reused, both in the member list and when a conversion expression is
 * built. createTypeConversion picks the definition for the target, and that definition builds the
 * expression node.
 */
#include "solvane/lib/core/Int32Type.h"

#include "base/core/Assert.h"
#include "base/core/StringBuilder.h"
#include "solvane/lib/core/BuiltinMemberAccess.h"

namespace solvane::core {

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

Int32Type::Int32Type()
    : mToDouble(new ToDoubleAttributeDefinition()), mToFloat(new ToFloatAttributeDefinition()),
      mToInt64(new ToInt64AttributeDefinition()) {}

Int32Type::~Int32Type() = default;

// An int32 target is accepted here through equals, but createTypeConversion has no branch for it.
// A caller must therefore skip the conversion when the types already agree.
bool Int32Type::canConvertTo(const Type* type) const {
    return equals(type) || type == Int64Type::instance() || type == FloatType::instance() ||
           type == DoubleType::instance();
}

void Int32Type::getBuiltinMembers(BuiltinMemberList& members) const {
    Type::getBuiltinMembers(members);
    members.emplace_back(mToDouble.get());
    members.emplace_back(mToFloat.get());
    members.emplace_back(mToInt64.get());
}

SmartPtr<Expression> Int32Type::createTypeConversion(Expression* expression, const Type* targetType) const {
    // Targets are compared by address, so a target must be the very pointer that the type's
    // instance() returns.
    if (targetType == DoubleType::instance())
        return mToDouble->createExpression(expression);
    if (targetType == FloatType::instance())
        return mToFloat->createExpression(expression);
    if (targetType == Int64Type::instance())
        return mToInt64->createExpression(expression);
    StringBuilder message("Illegal state: Cannot convert from int32 to ");
    // A null target matches none of the branches above and ends here too, hence the test before
    // toString.
    message << (targetType != nullptr ? targetType->toString() : String("null"));
    BASE_ABORT(String(message));
}

SmartPtr<Type> Int32Type::ToDoubleAttributeDefinition::getType() const {
    return DoubleType::instance();
}

SmartPtr<Type> Int32Type::ToFloatAttributeDefinition::getType() const {
    return FloatType::instance();
}

SmartPtr<Type> Int32Type::ToInt64AttributeDefinition::getType() const {
    return Int64Type::instance();
}

// The node receives this definition as well as the operand, which ties it to the member it came
// from.
SmartPtr<Expression> Int32Type::ToDoubleAttributeDefinition::createExpression(Expression* target) const {
    return new Int32ToDoubleExpression(target, this);
}

SmartPtr<Expression> Int32Type::ToFloatAttributeDefinition::createExpression(Expression* target) const {
    return new Int32ToFloatExpression(target, this);
}

SmartPtr<Expression> Int32Type::ToInt64AttributeDefinition::createExpression(Expression* target) const {
    return new Int32ToInt64Expression(target, this);
}

} // namespace solvane::core
