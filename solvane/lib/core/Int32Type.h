#pragma once

#include "base/core/SmartPtr.h"
#include "solvane/lib/core/Type.h"

namespace solvane::core {

/// "int32": converts to int64, float and double through its three conversion members.
class Int32Type final : public IntegerType {
public:
    /// The conversion member "double".
    class ToDoubleAttributeDefinition;
    /// The conversion member "float".
    class ToFloatAttributeDefinition;
    /// The conversion member "int64".
    class ToInt64AttributeDefinition;

    /// The process-wide instance.
    static Int32Type* instance();
    ~Int32Type() override;

    base::core::String toString() const override;
    bool canConvertTo(const Type* type) const override;
    /// "string", then the conversions to double, to float and to int64.
    void getBuiltinMembers(BuiltinMemberList& members) const override;
    /// An Int32Literal folds into a StringLiteral of its boxed value's text; else an Int32ToStringExpression.
    base::core::SmartPtr<Expression>
    createConvertToStringExpression(Expression* expression, const BuiltinTypeMemberDefinition* member) const override;
    /// Through the conversion member of the target; any target but double, float and int64 ends the process.
    base::core::SmartPtr<Expression> createTypeConversion(Expression* expression,
                                                          const Type* targetType) const override;

private:
    friend struct TypeSingletons;
    Int32Type();

    base::core::SmartPtr<ToDoubleAttributeDefinition> mToDouble;
    base::core::SmartPtr<ToFloatAttributeDefinition> mToFloat;
    base::core::SmartPtr<ToInt64AttributeDefinition> mToInt64;
};

/// The conversion member "double" of int32.
class Int32Type::ToDoubleAttributeDefinition final : public BuiltinTypeAttributeDefinition {
public:
    /// The member "double".
    ToDoubleAttributeDefinition() : BuiltinTypeAttributeDefinition("double") {}
    /// The double type.
    base::core::SmartPtr<Type> getType() const override;
    /// An Int32ToDoubleExpression over `target`.
    base::core::SmartPtr<Expression> createExpression(Expression* target) const override;
};

/// The conversion member "float" of int32.
class Int32Type::ToFloatAttributeDefinition final : public BuiltinTypeAttributeDefinition {
public:
    /// The member "float".
    ToFloatAttributeDefinition() : BuiltinTypeAttributeDefinition("float") {}
    /// The float type.
    base::core::SmartPtr<Type> getType() const override;
    /// An Int32ToFloatExpression over `target`.
    base::core::SmartPtr<Expression> createExpression(Expression* target) const override;
};

/// The conversion member "int64" of int32.
class Int32Type::ToInt64AttributeDefinition final : public BuiltinTypeAttributeDefinition {
public:
    /// The member "int64".
    ToInt64AttributeDefinition() : BuiltinTypeAttributeDefinition("int64") {}
    /// The int64 type.
    base::core::SmartPtr<Type> getType() const override;
    /// An Int32ToInt64Expression over `target`.
    base::core::SmartPtr<Expression> createExpression(Expression* target) const override;
};

} // namespace solvane::core
