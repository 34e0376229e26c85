#pragma once

// Aims: give every member, parameter and expression of the meta-model a type that names it, compares it, says
// which conversions it allows and which built-in members ("string", "round_int32", "value", ...) follow it.
//
// Notes:
// - Seventeen primitive and array types are process-wide singletons made at start-up, reached through their
//   `instance()`; a class definition makes its own ClassType; value, list and function types are made on demand,
//   and the fifteen value types attribute definitions report are shared through `ValueType::of...()`.
// - Types are immutable. Asking a type for something it cannot do (a conversion it refuses, a string form it lacks)
//   is a programming error and ends the process through the abort path.
// - These names are the meta-model's; the names under which values travel in encodings are the io type identifiers.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/Expression.h"
#include "solvane/lib/core/TypeMemberDefinition.h"

#include <vector>

namespace solvane::core {

class ClassDefinition;

/// What getBuiltinMembers fills: BuiltinTypeMemberDefinitions, or for a class type the class's MemberDefinitions.
using BuiltinMemberList = std::vector<base::core::SmartPtr<base::core::Object>>;

/// Root of the meta-model's value types.
class Type : public base::core::Object {
public:
    /// The built-in member "string" of every type but class types: the type's string form.
    class StringAttributeDefinition;

    /// The type's name.
    base::core::String toString() const override = 0;
    /// This type; a list type resolves its element type. The arguments are handed on unchanged.
    virtual base::core::SmartPtr<Type> resolveType(Type* first, Type* second) const;
    /// True when a value of this type may be used where `type` is expected (every type converts to itself).
    virtual bool canConvertTo(const Type* type) const;
    /// `source->canConvertTo(this)`.
    virtual bool canConvertFrom(const Type* source) const;
    /// False for void and for the class type of an abstract class.
    virtual bool isInstantiable() const;
    /// Whether `type` is the same type (identity for singletons and class types, structure for the others).
    virtual bool equals(const Type* type) const;
    /// Appends the built-in members: "string" when the type converts to a string, then the kind's own members.
    virtual void getBuiltinMembers(BuiltinMemberList& members) const;
    /// True for every type but class types.
    virtual bool canConvertToString() const;
    /// The expression that turns `expression` into a string for the "string" `member`. The base ends the process.
    virtual base::core::SmartPtr<Expression>
    createConvertToStringExpression(Expression* expression, const BuiltinTypeMemberDefinition* member) const;
    /// The first built-in member with this name, or null.
    virtual base::core::SmartPtr<base::core::Object> findBuiltinMember(base::core::String name) const;
    /// The expression converting `expression` to `targetType`, asked only after canConvertTo said yes. The base
    /// ends the process.
    virtual base::core::SmartPtr<Expression> createTypeConversion(Expression* expression, const Type* targetType) const;

protected:
    Type() = default;
};

/// The built-in member "string": its type is string; its expression is what the owner type's
/// createConvertToStringExpression makes.
class Type::StringAttributeDefinition final : public BuiltinTypeAttributeDefinition {
public:
    /// The "string" member of `ownerType` (not counted: the caller keeps the type alive).
    explicit StringAttributeDefinition(const Type* ownerType);
    /// The string type.
    base::core::SmartPtr<Type> getType() const override;
    /// The owner type's string conversion of `target`.
    base::core::SmartPtr<Expression> createExpression(Expression* target) const override;

private:
    const Type* mOwnerType;
};

/// Scalars, strings and arrays.
class PrimitiveType : public Type {
protected:
    PrimitiveType() = default;
};

/// Integer and real types.
class NumericType : public PrimitiveType {
protected:
    NumericType() = default;
};

/// int32 and int64.
class IntegerType : public NumericType {
protected:
    IntegerType() = default;
};

/// float and double.
class RealType : public NumericType {
protected:
    RealType() = default;
};

/// "void": converts only to itself, not instantiable.
class VoidType final : public Type {
public:
    /// The process-wide instance.
    static VoidType* instance();
    base::core::String toString() const override;
    bool isInstantiable() const override;

private:
    friend struct TypeSingletons;
    VoidType() = default;
};

/// "bool".
class BoolType final : public PrimitiveType {
public:
    /// The process-wide instance.
    static BoolType* instance();
    base::core::String toString() const override;
    /// A BoolToStringExpression over `expression`.
    base::core::SmartPtr<Expression>
    createConvertToStringExpression(Expression* expression, const BuiltinTypeMemberDefinition* member) const override;

private:
    friend struct TypeSingletons;
    BoolType() = default;
};

/// "string".
class StringType final : public PrimitiveType {
public:
    /// The process-wide instance.
    static StringType* instance();
    base::core::String toString() const override;

private:
    friend struct TypeSingletons;
    StringType() = default;
};

/// "int64": converts only to itself.
class Int64Type final : public IntegerType {
public:
    /// The process-wide instance.
    static Int64Type* instance();
    base::core::String toString() const override;
    /// An Int64Literal folds into a StringLiteral of its boxed value's text; else an Int64ToStringExpression.
    base::core::SmartPtr<Expression>
    createConvertToStringExpression(Expression* expression, const BuiltinTypeMemberDefinition* member) const override;

private:
    friend struct TypeSingletons;
    Int64Type() = default;
};

/// "double": converts only to itself; offers "round_int32".
class DoubleType final : public RealType {
public:
    /// The built-in member "round_int32": rounds the double to an int32 (its definition reports double).
    class RoundInt32Attribute;

    /// The process-wide instance.
    static DoubleType* instance();
    base::core::String toString() const override;
    void getBuiltinMembers(BuiltinMemberList& members) const override;
    /// A DoubleLiteral folds into a StringLiteral of its boxed value's text; else a DoubleToStringExpression.
    base::core::SmartPtr<Expression>
    createConvertToStringExpression(Expression* expression, const BuiltinTypeMemberDefinition* member) const override;

private:
    friend struct TypeSingletons;
    DoubleType() = default;
};

/// The built-in member "round_int32" of double.
class DoubleType::RoundInt32Attribute final : public BuiltinTypeAttributeDefinition {
public:
    /// The member "round_int32".
    RoundInt32Attribute();
    /// The double type.
    base::core::SmartPtr<Type> getType() const override;
    /// A RoundDoubleToInt32Expression over `target`.
    base::core::SmartPtr<Expression> createExpression(Expression* target) const override;
};

/// "float": converts to double through its member "double".
class FloatType final : public RealType {
public:
    /// The built-in member "double": the float widened.
    class DoubleAttributeDefinition;

    /// The process-wide instance.
    static FloatType* instance();
    ~FloatType() override;
    base::core::String toString() const override;
    bool canConvertTo(const Type* type) const override;
    void getBuiltinMembers(BuiltinMemberList& members) const override;
    /// A FloatLiteral folds into a StringLiteral of the literal's own text; else a FloatToStringExpression.
    base::core::SmartPtr<Expression>
    createConvertToStringExpression(Expression* expression, const BuiltinTypeMemberDefinition* member) const override;
    /// To double through `mToDouble`; any other target ends the process.
    base::core::SmartPtr<Expression> createTypeConversion(Expression* expression,
                                                          const Type* targetType) const override;

private:
    friend struct TypeSingletons;
    FloatType();

    base::core::SmartPtr<DoubleAttributeDefinition> mToDouble;
};

/// The built-in member "double" of float.
class FloatType::DoubleAttributeDefinition final : public BuiltinTypeAttributeDefinition {
public:
    /// The member "double".
    DoubleAttributeDefinition();
    /// The double type.
    base::core::SmartPtr<Type> getType() const override;
    /// A FloatToDoubleExpression over `target`.
    base::core::SmartPtr<Expression> createExpression(Expression* target) const override;
};

/// "model_path".
class ModelPathType final : public Type {
public:
    /// The process-wide instance.
    static ModelPathType* instance();
    base::core::String toString() const override;

private:
    friend struct TypeSingletons;
    ModelPathType() = default;
};

/// "UUID".
class UUIDType final : public Type {
public:
    /// The process-wide instance.
    static UUIDType* instance();
    base::core::String toString() const override;

private:
    friend struct TypeSingletons;
    UUIDType() = default;
};

/// The array types; each converts only to itself and is indexed by int32.
class ArrayType : public PrimitiveType {
public:
    /// The int32 type.
    virtual base::core::SmartPtr<Type> getIndexType() const;

protected:
    ArrayType() = default;
};

#define SOLVANE_DECLARE_ARRAY_TYPE(ClassName)                                                                          \
    /** An array type singleton. */                                                                                    \
    class ClassName final : public ArrayType {                                                                         \
    public:                                                                                                            \
        /** The process-wide instance. */                                                                              \
        static ClassName* instance();                                                                                  \
        base::core::String toString() const override;                                                                  \
                                                                                                                       \
    private:                                                                                                           \
        friend struct TypeSingletons;                                                                                  \
        ClassName() = default;                                                                                         \
    };

SOLVANE_DECLARE_ARRAY_TYPE(BoolArrayType)   ///< "bool[]"
SOLVANE_DECLARE_ARRAY_TYPE(ByteArrayType)   ///< "byte[]"
SOLVANE_DECLARE_ARRAY_TYPE(Int16ArrayType)  ///< "int16[]"
SOLVANE_DECLARE_ARRAY_TYPE(Int32ArrayType)  ///< "int32[]"
SOLVANE_DECLARE_ARRAY_TYPE(Int64ArrayType)  ///< "int64[]"
SOLVANE_DECLARE_ARRAY_TYPE(FloatArrayType)  ///< "float[]"
SOLVANE_DECLARE_ARRAY_TYPE(DoubleArrayType) ///< "double[]"
SOLVANE_DECLARE_ARRAY_TYPE(StringArrayType) ///< "string[]"

#undef SOLVANE_DECLARE_ARRAY_TYPE

/// The type of the objects of one class; made by the class definition's constructor, one per class.
class ClassType final : public Type {
public:
    /// The type of `classDefinition` (not counted: the class owns its type).
    explicit ClassType(ClassDefinition* classDefinition) : mClassDefinition(classDefinition) {}
    /// The class's qualified name.
    base::core::String toString() const override;
    /// To the type of the same class or of any superclass.
    bool canConvertTo(const Type* type) const override;
    /// False for an abstract class.
    bool isInstantiable() const override;
    /// The class's members, in member order.
    void getBuiltinMembers(BuiltinMemberList& members) const override;
    /// False.
    bool canConvertToString() const override;
    /// The class's first member with this name, or null.
    base::core::SmartPtr<base::core::Object> findBuiltinMember(base::core::String name) const override;
    /// `expression` itself: an object of a class is already one of each superclass. Any other target ends the
    /// process.
    base::core::SmartPtr<Expression> createTypeConversion(Expression* expression,
                                                          const Type* targetType) const override;
    /// The class definition.
    virtual ClassDefinition* getClassDefinition() const;

private:
    ClassDefinition* mClassDefinition;
};

/// An attribute's value seen from outside the object: "value<" + inner + ">", with the built-in attribute "value"
/// and the operation "value" that sets it.
class ValueType final : public Type {
public:
    /// The attribute "value": reads the value; its type is the inner type.
    class ValueAttributeDefinition;
    /// The operation "value": sets the value; void, one parameter "value" of the inner type.
    class SetValueOperationDefinition;

    /// A value type over `innerType`.
    explicit ValueType(base::core::SmartPtr<Type> innerType);
    /// Releases the inner type and the two members.
    ~ValueType() override;

    /// "value<" + inner type's name + ">".
    base::core::String toString() const override;
    /// Only to an equal value type.
    bool canConvertTo(const Type* type) const override;
    /// A value type with an equal inner type.
    bool equals(const Type* type) const override;
    /// "string", then the value attribute, then the set operation.
    void getBuiltinMembers(BuiltinMemberList& members) const override;
    /// The inner type.
    virtual base::core::SmartPtr<Type> getInnerType() const;
    /// The value attribute.
    virtual ValueAttributeDefinition* getValueAttribute() const;
    /// The set operation.
    virtual SetValueOperationDefinition* getSetValueOperation() const;

    /// The shared value type over bool.
    static ValueType* ofBool();
    /// The shared value type over int32.
    static ValueType* ofInt32();
    /// The shared value type over int64.
    static ValueType* ofInt64();
    /// The shared value type over float.
    static ValueType* ofFloat();
    /// The shared value type over double.
    static ValueType* ofDouble();
    /// The shared value type over string.
    static ValueType* ofString();
    /// The shared value type over UUID.
    static ValueType* ofUUID();
    /// The shared value type over bool[].
    static ValueType* ofBoolArray();
    /// The shared value type over byte[].
    static ValueType* ofByteArray();
    /// The shared value type over int16[].
    static ValueType* ofInt16Array();
    /// The shared value type over int32[].
    static ValueType* ofInt32Array();
    /// The shared value type over int64[].
    static ValueType* ofInt64Array();
    /// The shared value type over float[].
    static ValueType* ofFloatArray();
    /// The shared value type over double[].
    static ValueType* ofDoubleArray();
    /// The shared value type over string[].
    static ValueType* ofStringArray();

private:
    base::core::SmartPtr<Type> mInnerType;
    base::core::SmartPtr<ValueAttributeDefinition> mValueAttribute;
    base::core::SmartPtr<SetValueOperationDefinition> mSetValueOperation;
};

/// The attribute "value" of a value type.
class ValueType::ValueAttributeDefinition final : public BuiltinTypeAttributeDefinition {
public:
    /// The member of `ownerType` (not counted: the type owns it).
    explicit ValueAttributeDefinition(const ValueType* ownerType);
    /// The owner's inner type.
    base::core::SmartPtr<Type> getType() const override;
    /// A GetValueExpression over `target`.
    base::core::SmartPtr<Expression> createExpression(Expression* target) const override;
    /// The value type whose value the attribute reads.
    const ValueType* getOwnerType() const { return mOwnerType; }

private:
    const ValueType* mOwnerType;
};

/// The operation "value" of a value type.
class ValueType::SetValueOperationDefinition final : public BuiltinTypeOperationDefinition {
public:
    /// The operation of `ownerType` (not counted: the type owns it).
    explicit SetValueOperationDefinition(const ValueType* ownerType);
    /// A SetValueExpression over `target`.
    base::core::SmartPtr<Expression> createExpression(Expression* target) const override;
    /// The value type whose value the operation sets.
    const ValueType* getOwnerType() const { return mOwnerType; }

private:
    const ValueType* mOwnerType;
};

/// "list<" + element + ">"; converts to a list whose element type its own element type converts to.
class ListType final : public Type {
public:
    /// A list of `elementType`.
    explicit ListType(base::core::SmartPtr<Type> elementType);
    ~ListType() override;

    base::core::String toString() const override;
    /// A new list type over the element type's resolution.
    base::core::SmartPtr<Type> resolveType(Type* first, Type* second) const override;
    bool canConvertTo(const Type* type) const override;
    /// A list type with an equal element type.
    bool equals(const Type* type) const override;
    /// The element type.
    virtual base::core::SmartPtr<Type> getElementType() const;

private:
    base::core::SmartPtr<Type> mElementType;
};

/// "(" + parameter type names without separator + ") => " + result name.
class FunctionType final : public Type {
public:
    /// A function of `parameterTypes` to `resultType`.
    FunctionType(std::vector<base::core::SmartPtr<Type>> parameterTypes, base::core::SmartPtr<Type> resultType);
    ~FunctionType() override;

    base::core::String toString() const override;
    /// To a function of as many parameters, each accepting the other's, whose result this result converts to.
    bool canConvertTo(const Type* type) const override;
    /// The very same parameter type objects in the same positions and an equal result type.
    bool equals(const Type* type) const override;
    /// The parameter types in order.
    virtual const std::vector<base::core::SmartPtr<Type>>& getParameterTypes() const;
    /// The number of parameters.
    virtual base::core::int32 getParameterCount() const;
    /// The parameter type at `index` (below getParameterCount()).
    virtual base::core::SmartPtr<Type> getParameterType(base::core::int32 index) const;
    /// The result type.
    virtual base::core::SmartPtr<Type> getResultType() const;

private:
    std::vector<base::core::SmartPtr<Type>> mParameterTypes;
    base::core::SmartPtr<Type> mResultType;
};

} // namespace solvane::core

#include "solvane/lib/core/Int32Type.h"
