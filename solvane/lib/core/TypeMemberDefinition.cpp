/*
 * Implements what built-in type members share: a stored name, an expression factory that aborts
 * unless a subclass overrides it, and operations described by a result type and a parameter list.
 * The list grows through addParameter, and both the signature text and the function type are
 * rebuilt from it on each call. A parameter added later therefore shows up in the next result, but
 * not in a function type handed out earlier.
 */
#include "solvane/lib/core/TypeMemberDefinition.h"

#include "base/core/Assert.h"
#include "base/core/StringBuilder.h"
#include "solvane/lib/core/Type.h"

namespace solvane::core {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

const String& BuiltinTypeMemberDefinition::getName() const {
    return mName;
}

SmartPtr<Expression> BuiltinTypeMemberDefinition::createExpression(Expression* target) const {
    static_cast<void>(target);
    StringBuilder message("Illegal state: ");
    message << getTypeName() << " should override createExpression";
    BASE_ABORT(String(message));
}

BuiltinParameterDefinition::BuiltinParameterDefinition(String name, SmartPtr<Type> type)
    : mName(std::move(name)), mType(std::move(type)) {}

// Defined here because the header only forward-declares Type, while this file includes the full
// class for releasing mType.
BuiltinParameterDefinition::~BuiltinParameterDefinition() = default;

BuiltinTypeOperationDefinition::BuiltinTypeOperationDefinition(String name, SmartPtr<Type> resultType)
    : BuiltinTypeMemberDefinition(std::move(name)), mResultType(std::move(resultType)) {}

BuiltinTypeOperationDefinition::~BuiltinTypeOperationDefinition() = default;

// With result type "bool", name "set", an int32 parameter "a" and an untyped "b", this gives "bool
// set(int32 a, null b)". Only parameter types may be null; the result type is dereferenced
// unchecked.
String BuiltinTypeOperationDefinition::toString() const {
    StringBuilder text(mResultType->toString());
    text << ' ' << getName() << '(';
    for (std::size_t index = 0; index < mParameters.size(); ++index) {
        if (index > 0)
            text << ", ";
        const SmartPtr<Type>& type = mParameters[index]->getType();
        text << (type ? type->toString() : String("null")) << ' ' << mParameters[index]->getName();
    }
    text << ')';
    return String(text);
}

SmartPtr<Type> BuiltinTypeOperationDefinition::getType() const {
    std::vector<SmartPtr<Type>> parameterTypes;
    parameterTypes.reserve(mParameters.size());
    for (const SmartPtr<BuiltinParameterDefinition>& parameter : mParameters)
        parameterTypes.push_back(parameter->getType());
    // An untyped parameter stays in the list as a null entry, so positions match mParameters.
    return new FunctionType(std::move(parameterTypes), mResultType);
}

void BuiltinTypeOperationDefinition::addParameter(String name, SmartPtr<Type> type) {
    mParameters.emplace_back(new BuiltinParameterDefinition(std::move(name), std::move(type)));
}

int32 BuiltinTypeOperationDefinition::getParameterCount() const {
    return static_cast<int32>(mParameters.size());
}

SmartPtr<Type> BuiltinTypeOperationDefinition::getResultType() const {
    return mResultType;
}

} // namespace solvane::core
