/*
 * Pairs a name with a type, either as a bare declaration or as a variable that also holds a value.
 * Name and type are fixed at construction, and setValue replaces just the value.
 */
#include "solvane/lib/core/LocalVariable.h"

#include "solvane/lib/core/Type.h"

namespace solvane::core {

using base::core::Object;
using base::core::SmartPtr;
using base::core::String;

LocalVariableDeclaration::LocalVariableDeclaration(String name, SmartPtr<Type> type)
    : mName(std::move(name)), mType(std::move(type)) {}

LocalVariableDeclaration::~LocalVariableDeclaration() = default;

LocalVariable::LocalVariable(String name, SmartPtr<Type> type, SmartPtr<Object> value)
    : mName(std::move(name)), mType(std::move(type)), mValue(std::move(value)) {}

LocalVariable::~LocalVariable() = default;

SmartPtr<Object> LocalVariable::getValue() const {
    return mValue;
}

// The value is not compared with the declared type, so the caller has to pass a fitting object.
void LocalVariable::setValue(SmartPtr<Object> value) {
    mValue = std::move(value);
}

const String& LocalVariable::getName() const {
    return mName;
}

SmartPtr<Type> LocalVariable::getType() const {
    return mType;
}

} // namespace solvane::core
