#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/Expression.h"

#include <vector>

namespace solvane::core {

class Type;

/// Root of the members that belong to a type rather than to a class ("string", "round_int32", "value", ...).
class TypeMemberDefinition : public base::core::Object {
protected:
    TypeMemberDefinition() = default;
};

/// A built-in member of a type: a name, the type of its value and the member access it makes in an expression.
class BuiltinTypeMemberDefinition : public TypeMemberDefinition {
public:
    /// The member's name.
    virtual const base::core::String& getName() const;
    /// The type of the member's value.
    virtual base::core::SmartPtr<Type> getType() const = 0;
    /// The member access that applies this member to `target`; it holds the target and this member. The base ends
    /// the process: every member that is applied in expressions overrides it.
    virtual base::core::SmartPtr<Expression> createExpression(Expression* target) const;

protected:
    /// A member with this name.
    explicit BuiltinTypeMemberDefinition(base::core::String name) : mName(std::move(name)) {}

private:
    base::core::String mName;
};

/// A built-in member that reads a value (conversions, "string", "value").
class BuiltinTypeAttributeDefinition : public BuiltinTypeMemberDefinition {
protected:
    /// A member with this name.
    explicit BuiltinTypeAttributeDefinition(base::core::String name) : BuiltinTypeMemberDefinition(std::move(name)) {}
};

/// A parameter of a built-in operation: a name and a type.
class BuiltinParameterDefinition : public base::core::Object {
public:
    /// A parameter with this name and type (the type may be null).
    BuiltinParameterDefinition(base::core::String name, base::core::SmartPtr<Type> type);
    /// Releases the type.
    ~BuiltinParameterDefinition() override;

    /// The parameter's name.
    const base::core::String& getName() const { return mName; }
    /// The parameter's type, or null.
    const base::core::SmartPtr<Type>& getType() const { return mType; }

private:
    base::core::String mName;
    base::core::SmartPtr<Type> mType;
};

/// A built-in member that is called with parameters (a value type's set operation).
class BuiltinTypeOperationDefinition : public BuiltinTypeMemberDefinition {
public:
    /// Releases result type and parameters.
    ~BuiltinTypeOperationDefinition() override;

    /// Result type, a blank, the name, then the parameters in parentheses, each "type name" (or "null name" when
    /// it has no type), separated by ", ".
    base::core::String toString() const override;
    /// A new function type over the parameters' types and the result type.
    base::core::SmartPtr<Type> getType() const override;
    /// Appends a parameter.
    virtual void addParameter(base::core::String name, base::core::SmartPtr<Type> type);
    /// The number of parameters.
    virtual base::core::int32 getParameterCount() const;
    /// The result type.
    virtual base::core::SmartPtr<Type> getResultType() const;

    /// The parameters in order.
    const std::vector<base::core::SmartPtr<BuiltinParameterDefinition>>& getParameters() const { return mParameters; }

protected:
    /// An operation with this name and result type and no parameters yet.
    BuiltinTypeOperationDefinition(base::core::String name, base::core::SmartPtr<Type> resultType);

private:
    base::core::SmartPtr<Type> mResultType;
    std::vector<base::core::SmartPtr<BuiltinParameterDefinition>> mParameters;
};

} // namespace solvane::core
