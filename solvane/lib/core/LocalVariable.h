#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"

namespace solvane::core {

class Type;

/// A name declared with a type in a semantic context.
class LocalVariableDeclaration final : public base::core::Object {
public:
    /// The declaration of `name` with `type` (counted).
    LocalVariableDeclaration(base::core::String name, base::core::SmartPtr<Type> type);
    ~LocalVariableDeclaration() override;

    /// The declared name.
    const base::core::String& getName() const { return mName; }
    /// The declared type.
    const base::core::SmartPtr<Type>& getType() const { return mType; }

private:
    base::core::String mName;
    base::core::SmartPtr<Type> mType;
};

/// A variable of an evaluation context: a name, a type and its current value.
class LocalVariable final : public base::core::Object {
public:
    /// A variable `name` of `type` holding `value` (both counted).
    LocalVariable(base::core::String name, base::core::SmartPtr<Type> type,
                  base::core::SmartPtr<base::core::Object> value);
    ~LocalVariable() override;

    /// The current value.
    virtual base::core::SmartPtr<base::core::Object> getValue() const;
    /// Holds `value` instead of the current one.
    virtual void setValue(base::core::SmartPtr<base::core::Object> value);
    /// The name.
    virtual const base::core::String& getName() const;
    /// The type.
    virtual base::core::SmartPtr<Type> getType() const;

private:
    base::core::String mName;
    base::core::SmartPtr<Type> mType;
    base::core::SmartPtr<base::core::Object> mValue;
};

} // namespace solvane::core
