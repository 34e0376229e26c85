/*
 * Implements the types that expressions are checked with: what converts to what, which built-in
 * members a type offers, and which expression node a conversion or member access becomes. Simple
 * types are process-wide singletons held by TypeSingletons and compared by address, while value,
 * list and function types are built from other types and compared by structure. A member access
 * starts with findBuiltinMember, and the definition found then creates the expression, for strings
 * by calling back into its owner type. Callers ask canConvertTo before createTypeConversion,
 * because the base version of the latter aborts.
 */
#include "solvane/lib/core/Type.h"

#include "base/core/Assert.h"
#include "base/core/StringBuilder.h"
#include "solvane/lib/core/BuiltinMemberAccess.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/Literal.h"
#include "solvane/lib/core/MemberDefinition.h"

namespace solvane::core {

using base::core::int32;
using base::core::Object;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

// The seventeen singletons and their names, made in this order during static initialisation (gTypesMade) and
// released at exit in reverse order. The holder is a function-local static so that a static initialiser elsewhere
// that asks for a type never sees one that is not made yet.
struct TypeSingletons {
    // The entry holds a counted reference, so the plain pointers that the instance() methods
    // return stay valid until the holder is destroyed at exit.
    struct Entry {
        String mName;
        SmartPtr<Type> mType;
    };

    template <class T> static Entry make(const char* name) { return Entry{String(name), SmartPtr<Type>(new T())}; }

    // Members are initialised in the order they are declared, so moving a line changes the order
    // of creation and release. The class given to make must be the one that the matching
    // instance() casts to, since that static_cast checks nothing.
    Entry mVoid = make<VoidType>("void");
    Entry mInt32 = make<Int32Type>("int32");
    Entry mBool = make<BoolType>("bool");
    Entry mString = make<StringType>("string");
    Entry mDouble = make<DoubleType>("double");
    Entry mInt64 = make<Int64Type>("int64");
    Entry mInt32Array = make<Int32ArrayType>("int32[]");
    Entry mByteArray = make<ByteArrayType>("byte[]");
    Entry mFloat = make<FloatType>("float");
    Entry mDoubleArray = make<DoubleArrayType>("double[]");
    Entry mModelPath = make<ModelPathType>("model_path");
    Entry mUUID = make<UUIDType>("UUID");
    Entry mBoolArray = make<BoolArrayType>("bool[]");
    Entry mInt16Array = make<Int16ArrayType>("int16[]");
    Entry mInt64Array = make<Int64ArrayType>("int64[]");
    Entry mFloatArray = make<FloatArrayType>("float[]");
    Entry mStringArray = make<StringArrayType>("string[]");

    static TypeSingletons& get() {
        // None of the type constructors run from here may call an instance() method: that would
        // enter this initialisation again before it has finished, which is undefined behaviour.
        static TypeSingletons singletons;
        return singletons;
    }
};

namespace {

// The comma expression exists for its left side, which makes the types at start-up; the value true
// is only there to initialise the constant.
[[maybe_unused]] const bool gTypesMade = (TypeSingletons::get(), true);

// Accepts null, so that building a failure message cannot itself fail on a missing type.
String typeName(const Type* type) {
    return type != nullptr ? type->toString() : String("null");
}

/// A constant of `LiteralClass` folds into a string literal of its boxed value's text, so it is converted once,
/// when the expression is built; any other expression gets an `AccessClass` applying `member`.
template <class LiteralClass, class AccessClass>
SmartPtr<Expression> convertToString(Expression* expression, const BuiltinTypeMemberDefinition* member) {
    // For example, an Int32Literal of 42 becomes a StringLiteral "42" and the member is no longer
    // needed. The cast looks at this one node only, so an expression that merely contains literals
    // is not folded.
    if (auto* literal = dynamic_cast<LiteralClass*>(expression))
        return new StringLiteral(literal->getValue()->toString());
    return new AccessClass(expression, member);
}

} // namespace

// Type

SmartPtr<Type> Type::resolveType(Type* first, Type* second) const {
    // A type without parts resolves to itself, whatever the arguments are. ListType overrides this
    // to pass them on to its element type.
    static_cast<void>(first);
    static_cast<void>(second);
    return const_cast<Type*>(this);
}

bool Type::canConvertTo(const Type* type) const {
    return equals(type);
}

// Asks the source, so a new conversion is added in the source type's canConvertTo and both
// directions of the question then agree.
bool Type::canConvertFrom(const Type* source) const {
    return source->canConvertTo(this);
}

bool Type::isInstantiable() const {
    return true;
}

// Identity is enough for the singletons, as there is one object for each. Types that can be built
// more than once with the same content need an override, as ValueType, ListType and FunctionType
// have.
bool Type::equals(const Type* type) const {
    return type == this;
}

// Appends to the list and never clears it, so an override can call this first and add its own
// members after the "string" attribute.
void Type::getBuiltinMembers(BuiltinMemberList& members) const {
    if (canConvertToString())
        members.emplace_back(new StringAttributeDefinition(this));
}

bool Type::canConvertToString() const {
    return true;
}

// Reached through the "string" attribute, which every type whose canConvertToString() is true
// receives from Type::getBuiltinMembers. A type that leaves that answer at true has to override
// this for the attribute to be usable.
SmartPtr<Expression> Type::createConvertToStringExpression(Expression* expression,
                                                           const BuiltinTypeMemberDefinition* member) const {
    static_cast<void>(expression);
    static_cast<void>(member);
    StringBuilder message("Illegal state: ");
    message << getTypeName() << " should override createConvertToStringExpression";
    BASE_ABORT(String(message));
}

// The list is built for this one call, and the returned SmartPtr keeps the match alive after the
// list is gone. The first match wins, which matters for ValueType: it lists an attribute and an
// operation both named "value", and the attribute comes first.
SmartPtr<Object> Type::findBuiltinMember(String name) const {
    BuiltinMemberList members;
    getBuiltinMembers(members);
    for (const SmartPtr<Object>& member : members) {
        auto* builtin = dynamic_cast<BuiltinTypeMemberDefinition*>(member.get());
        if (builtin != nullptr && builtin->getName().equals(name))
            return member;
    }
    return nullptr;
}

// Aborts for any target, even the type itself. A caller therefore skips the conversion when the
// types are already equal, unless the type handles that case as ClassType does.
SmartPtr<Expression> Type::createTypeConversion(Expression* expression, const Type* targetType) const {
    static_cast<void>(expression);
    StringBuilder message("Illegal state: ");
    message << getTypeName() << " needs to override createTypeConversion to convert to " << typeName(targetType);
    BASE_ABORT(String(message));
}

// Type::StringAttributeDefinition

Type::StringAttributeDefinition::StringAttributeDefinition(const Type* ownerType)
    : BuiltinTypeAttributeDefinition("string"), mOwnerType(ownerType) {}

SmartPtr<Type> Type::StringAttributeDefinition::getType() const {
    return StringType::instance();
}

// The owner type chooses the node, so this one attribute class serves all types. It passes itself
// along as the member that the new expression applies.
SmartPtr<Expression> Type::StringAttributeDefinition::createExpression(Expression* target) const {
    return mOwnerType->createConvertToStringExpression(target, this);
}

// The singletons

VoidType* VoidType::instance() {
    return static_cast<VoidType*>(TypeSingletons::get().mVoid.mType.get());
}

String VoidType::toString() const {
    return TypeSingletons::get().mVoid.mName;
}

bool VoidType::isInstantiable() const {
    return false;
}

BoolType* BoolType::instance() {
    return static_cast<BoolType*>(TypeSingletons::get().mBool.mType.get());
}

String BoolType::toString() const {
    return TypeSingletons::get().mBool.mName;
}

// Does not go through convertToString, so a bool constant is not folded and gets a conversion node
// like any other expression.
SmartPtr<Expression> BoolType::createConvertToStringExpression(Expression* expression,
                                                               const BuiltinTypeMemberDefinition* member) const {
    return new BoolToStringExpression(expression, member);
}

StringType* StringType::instance() {
    return static_cast<StringType*>(TypeSingletons::get().mString.mType.get());
}

String StringType::toString() const {
    return TypeSingletons::get().mString.mName;
}

Int64Type* Int64Type::instance() {
    return static_cast<Int64Type*>(TypeSingletons::get().mInt64.mType.get());
}

String Int64Type::toString() const {
    return TypeSingletons::get().mInt64.mName;
}

SmartPtr<Expression> Int64Type::createConvertToStringExpression(Expression* expression,
                                                                const BuiltinTypeMemberDefinition* member) const {
    return convertToString<Int64Literal, Int64ToStringExpression>(expression, member);
}

DoubleType* DoubleType::instance() {
    return static_cast<DoubleType*>(TypeSingletons::get().mDouble.mType.get());
}

String DoubleType::toString() const {
    return TypeSingletons::get().mDouble.mName;
}

// The base call comes first and supplies "string"; "round_int32" is then offered on double as an
// explicit member, not as a conversion that canConvertTo would report.
void DoubleType::getBuiltinMembers(BuiltinMemberList& members) const {
    Type::getBuiltinMembers(members);
    members.emplace_back(new RoundInt32Attribute());
}

SmartPtr<Expression> DoubleType::createConvertToStringExpression(Expression* expression,
                                                                 const BuiltinTypeMemberDefinition* member) const {
    return convertToString<DoubleLiteral, DoubleToStringExpression>(expression, member);
}

DoubleType::RoundInt32Attribute::RoundInt32Attribute() : BuiltinTypeAttributeDefinition("round_int32") {}

SmartPtr<Type> DoubleType::RoundInt32Attribute::getType() const {
    return DoubleType::instance();
}

SmartPtr<Expression> DoubleType::RoundInt32Attribute::createExpression(Expression* target) const {
    return new RoundDoubleToInt32Expression(target, this);
}

FloatType* FloatType::instance() {
    return static_cast<FloatType*>(TypeSingletons::get().mFloat.mType.get());
}

// Runs while TypeSingletons is still being made. Creating the attribute is possible here because
// its constructor only passes a name on; it asks for DoubleType later, in getType().
FloatType::FloatType() : mToDouble(new DoubleAttributeDefinition()) {}

FloatType::~FloatType() = default;

String FloatType::toString() const {
    return TypeSingletons::get().mFloat.mName;
}

// Widening to double is the one conversion float adds. DoubleType::canConvertFrom(float) gives
// true as well, since it asks this method.
bool FloatType::canConvertTo(const Type* type) const {
    return equals(type) || type == DoubleType::instance();
}

void FloatType::getBuiltinMembers(BuiltinMemberList& members) const {
    Type::getBuiltinMembers(members);
    members.emplace_back(new DoubleAttributeDefinition());
}

SmartPtr<Expression> FloatType::createConvertToStringExpression(Expression* expression,
                                                                const BuiltinTypeMemberDefinition* member) const {
    // The literal's own text, which is exact, rather than the boxed Float's six significant digits.
    if (auto* literal = dynamic_cast<FloatLiteral*>(expression))
        return new StringLiteral(literal->toString());
    return new FloatToStringExpression(expression, member);
}

// Reuses the "double" attribute's expression, so an implicit widening and a written access to that
// member produce the same kind of node. Any other target, float included, ends in the base
// version.
SmartPtr<Expression> FloatType::createTypeConversion(Expression* expression, const Type* targetType) const {
    if (targetType == DoubleType::instance())
        return mToDouble->createExpression(expression);
    return Type::createTypeConversion(expression, targetType);
}

FloatType::DoubleAttributeDefinition::DoubleAttributeDefinition() : BuiltinTypeAttributeDefinition("double") {}

SmartPtr<Type> FloatType::DoubleAttributeDefinition::getType() const {
    return DoubleType::instance();
}

SmartPtr<Expression> FloatType::DoubleAttributeDefinition::createExpression(Expression* target) const {
    return new FloatToDoubleExpression(target, this);
}

ModelPathType* ModelPathType::instance() {
    return static_cast<ModelPathType*>(TypeSingletons::get().mModelPath.mType.get());
}

String ModelPathType::toString() const {
    return TypeSingletons::get().mModelPath.mName;
}

UUIDType* UUIDType::instance() {
    return static_cast<UUIDType*>(TypeSingletons::get().mUUID.mType.get());
}

String UUIDType::toString() const {
    return TypeSingletons::get().mUUID.mName;
}

// Shared by the array types, so an index has type int32 whatever the elements are.
SmartPtr<Type> ArrayType::getIndexType() const {
    return Int32Type::instance();
}

// Defines instance() and toString() for one array class. The second argument is the name of a
// TypeSingletons member, and it must be the entry made for that same class because the cast is
// unchecked.
#define SOLVANE_DEFINE_ARRAY_TYPE(ClassName, field)                                                                    \
    ClassName* ClassName::instance() {                                                                                 \
        return static_cast<ClassName*>(TypeSingletons::get().field.mType.get());                                       \
    }                                                                                                                  \
    String ClassName::toString() const {                                                                               \
        return TypeSingletons::get().field.mName;                                                                      \
    }

SOLVANE_DEFINE_ARRAY_TYPE(BoolArrayType, mBoolArray)
SOLVANE_DEFINE_ARRAY_TYPE(ByteArrayType, mByteArray)
SOLVANE_DEFINE_ARRAY_TYPE(Int16ArrayType, mInt16Array)
SOLVANE_DEFINE_ARRAY_TYPE(Int32ArrayType, mInt32Array)
SOLVANE_DEFINE_ARRAY_TYPE(Int64ArrayType, mInt64Array)
SOLVANE_DEFINE_ARRAY_TYPE(FloatArrayType, mFloatArray)
SOLVANE_DEFINE_ARRAY_TYPE(DoubleArrayType, mDoubleArray)
SOLVANE_DEFINE_ARRAY_TYPE(StringArrayType, mStringArray)

#undef SOLVANE_DEFINE_ARRAY_TYPE

String Int32Type::toString() const {
    return TypeSingletons::get().mInt32.mName;
}

Int32Type* Int32Type::instance() {
    return static_cast<Int32Type*>(TypeSingletons::get().mInt32.mType.get());
}

// Beside the other string conversions, which share convertToString.
SmartPtr<Expression> Int32Type::createConvertToStringExpression(Expression* expression,
                                                                const BuiltinTypeMemberDefinition* member) const {
    return convertToString<Int32Literal, Int32ToStringExpression>(expression, member);
}

// ClassType

String ClassType::toString() const {
    return mClassDefinition->getQualifiedName();
}

// A class converts to its base classes, not the other way round. A null type or one that is no
// ClassType fails the cast and gives false.
bool ClassType::canConvertTo(const Type* type) const {
    auto* other = dynamic_cast<const ClassType*>(type);
    return other != nullptr && mClassDefinition->isSubclassOf(other->mClassDefinition);
}

bool ClassType::isInstantiable() const {
    return !mClassDefinition->isAbstract();
}

// Replaces the base list instead of extending it, so a class offers its own member definitions and
// no "string" attribute. The entries are the definitions held by the class, not copies.
void ClassType::getBuiltinMembers(BuiltinMemberList& members) const {
    for (const SmartPtr<MemberDefinition>& member : mClassDefinition->getMembers())
        members.emplace_back(member.get());
}

// Matches the missing "string" attribute and tells callers not to ask for a string conversion,
// which the base version answers by aborting.
bool ClassType::canConvertToString() const {
    return false;
}

// Searches the class directly, without building a list and without the cast to
// BuiltinTypeMemberDefinition by which Type::findBuiltinMember filters. The first member with the
// name is returned.
SmartPtr<Object> ClassType::findBuiltinMember(String name) const {
    for (const SmartPtr<MemberDefinition>& member : mClassDefinition->getMembers()) {
        if (member->getName().equals(name))
            return member.get();
    }
    return nullptr;
}

// An object of a subclass already is an object of the base class, so the expression is returned
// unchanged and no node is added.
SmartPtr<Expression> ClassType::createTypeConversion(Expression* expression, const Type* targetType) const {
    if (canConvertTo(targetType))
        return expression;
    return Type::createTypeConversion(expression, targetType);
}

ClassDefinition* ClassType::getClassDefinition() const {
    return mClassDefinition;
}

// ValueType

ValueType::ValueType(SmartPtr<Type> innerType)
    : mInnerType(std::move(innerType)), mValueAttribute(new ValueAttributeDefinition(this)),
      mSetValueOperation(new SetValueOperationDefinition(this)) {}

ValueType::~ValueType() = default;

String ValueType::toString() const {
    StringBuilder name("value<");
    name << mInnerType->toString() << '>';
    return String(name);
}

// Needs equal inner types, since the value can be set as well as read. Thus value<float> does not
// convert to value<double> although float converts to double: otherwise a double could be set
// where a float is held.
bool ValueType::canConvertTo(const Type* type) const {
    return equals(type);
}

// Compares the inner types, so a value<int32> built separately equals the shared one from
// ofInt32() although the addresses differ.
bool ValueType::equals(const Type* type) const {
    auto* other = dynamic_cast<const ValueType*>(type);
    return other != nullptr && mInnerType->equals(other->mInnerType.get());
}

// The attribute has to stay ahead of the operation: both are named "value", and a lookup by name
// returns the first.
void ValueType::getBuiltinMembers(BuiltinMemberList& members) const {
    Type::getBuiltinMembers(members);
    members.emplace_back(mValueAttribute.get());
    members.emplace_back(mSetValueOperation.get());
}

SmartPtr<Type> ValueType::getInnerType() const {
    return mInnerType;
}

// The value type owns the definition, so the pointer is valid only while that type lives.
ValueType::ValueAttributeDefinition* ValueType::getValueAttribute() const {
    return mValueAttribute.get();
}

ValueType::SetValueOperationDefinition* ValueType::getSetValueOperation() const {
    return mSetValueOperation.get();
}

// The shared value types, each made by the first call and kept until exit. The value type is made in the holder's
// own initialisation, which is thread-safe, so first calls from several threads cannot race.
#define SOLVANE_DEFINE_SHARED_VALUE_TYPE(accessor, InnerType)                                                          \
    ValueType* ValueType::accessor() {                                                                                 \
        static const SmartPtr<ValueType> holder(new ValueType(InnerType::instance()));                                 \
        return holder.get();                                                                                           \
    }

// Each holder calls InnerType::instance() while it is being initialised, so TypeSingletons is
// complete before the holder is. Function-local statics are destroyed in reverse order, hence the
// value types go first at exit.
SOLVANE_DEFINE_SHARED_VALUE_TYPE(ofBool, BoolType)
SOLVANE_DEFINE_SHARED_VALUE_TYPE(ofInt32, Int32Type)
SOLVANE_DEFINE_SHARED_VALUE_TYPE(ofInt64, Int64Type)
SOLVANE_DEFINE_SHARED_VALUE_TYPE(ofFloat, FloatType)
SOLVANE_DEFINE_SHARED_VALUE_TYPE(ofDouble, DoubleType)
SOLVANE_DEFINE_SHARED_VALUE_TYPE(ofString, StringType)
SOLVANE_DEFINE_SHARED_VALUE_TYPE(ofUUID, UUIDType)
SOLVANE_DEFINE_SHARED_VALUE_TYPE(ofBoolArray, BoolArrayType)
SOLVANE_DEFINE_SHARED_VALUE_TYPE(ofByteArray, ByteArrayType)
SOLVANE_DEFINE_SHARED_VALUE_TYPE(ofInt16Array, Int16ArrayType)
SOLVANE_DEFINE_SHARED_VALUE_TYPE(ofInt32Array, Int32ArrayType)
SOLVANE_DEFINE_SHARED_VALUE_TYPE(ofInt64Array, Int64ArrayType)
SOLVANE_DEFINE_SHARED_VALUE_TYPE(ofFloatArray, FloatArrayType)
SOLVANE_DEFINE_SHARED_VALUE_TYPE(ofDoubleArray, DoubleArrayType)
SOLVANE_DEFINE_SHARED_VALUE_TYPE(ofStringArray, StringArrayType)

#undef SOLVANE_DEFINE_SHARED_VALUE_TYPE

ValueType::ValueAttributeDefinition::ValueAttributeDefinition(const ValueType* ownerType)
    : BuiltinTypeAttributeDefinition("value"), mOwnerType(ownerType) {}

SmartPtr<Type> ValueType::ValueAttributeDefinition::getType() const {
    return mOwnerType->getInnerType();
}

SmartPtr<Expression> ValueType::ValueAttributeDefinition::createExpression(Expression* target) const {
    return new GetValueExpression(target, this);
}

ValueType::SetValueOperationDefinition::SetValueOperationDefinition(const ValueType* ownerType)
    : BuiltinTypeOperationDefinition("value", VoidType::instance()), mOwnerType(ownerType) {
    // This runs inside ValueType's constructor, so the class must declare mInnerType before
    // mSetValueOperation; otherwise getInnerType() would read a member that is not initialised
    // yet.
    addParameter("value", ownerType->getInnerType());
}

SmartPtr<Expression> ValueType::SetValueOperationDefinition::createExpression(Expression* target) const {
    return new SetValueExpression(target, this);
}

// ListType

ListType::ListType(SmartPtr<Type> elementType) : mElementType(std::move(elementType)) {}

ListType::~ListType() = default;

String ListType::toString() const {
    StringBuilder name("list");
    name << '<' << mElementType->toString() << '>';
    return String(name);
}

// Makes a new list type even when the element resolves to itself, so compare the result with
// equals() and not by address.
SmartPtr<Type> ListType::resolveType(Type* first, Type* second) const {
    return new ListType(mElementType->resolveType(first, second));
}

// Follows the element type: list<float> gives true for list<double> because float does for double.
bool ListType::canConvertTo(const Type* type) const {
    auto* other = dynamic_cast<const ListType*>(type);
    return other != nullptr && mElementType->canConvertTo(other->mElementType.get());
}

bool ListType::equals(const Type* type) const {
    auto* other = dynamic_cast<const ListType*>(type);
    return other != nullptr && mElementType->equals(other->mElementType.get());
}

SmartPtr<Type> ListType::getElementType() const {
    return mElementType;
}

// FunctionType

FunctionType::FunctionType(std::vector<SmartPtr<Type>> parameterTypes, SmartPtr<Type> resultType)
    : mParameterTypes(std::move(parameterTypes)), mResultType(std::move(resultType)) {}

FunctionType::~FunctionType() = default;

String FunctionType::toString() const {
    StringBuilder name("(");
    for (const SmartPtr<Type>& parameterType : mParameterTypes)
        name << parameterType->toString();
    name << ") => " << mResultType->toString();
    return String(name);
}

// Results convert forwards and parameters backwards. For example, (double) => float converts to
// (float) => double: a caller passing a float can be served by a double parameter, and the float
// result widens to double. Differing parameter counts, null and other kinds of type give false.
bool FunctionType::canConvertTo(const Type* type) const {
    auto* other = dynamic_cast<const FunctionType*>(type);
    if (other == nullptr || other->mParameterTypes.size() != mParameterTypes.size())
        return false;
    for (std::size_t index = 0; index < mParameterTypes.size(); ++index) {
        // The direction is reversed on purpose of the call: arguments arrive in the other type's
        // parameter types and must fit this one's.
        if (!mParameterTypes[index]->canConvertFrom(other->mParameterTypes[index].get()))
            return false;
    }
    return mResultType->canConvertTo(other->mResultType.get());
}

bool FunctionType::equals(const Type* type) const {
    auto* other = dynamic_cast<const FunctionType*>(type);
    if (other == nullptr || other->mParameterTypes.size() != mParameterTypes.size())
        return false;
    for (std::size_t index = 0; index < mParameterTypes.size(); ++index) {
        if (mParameterTypes[index] != other->mParameterTypes[index])
            return false;
    }
    return mResultType->equals(other->mResultType.get());
}

// Returns a reference into this object, so it must not be used after the function type is
// released.
const std::vector<SmartPtr<Type>>& FunctionType::getParameterTypes() const {
    return mParameterTypes;
}

int32 FunctionType::getParameterCount() const {
    return static_cast<int32>(mParameterTypes.size());
}

// The index must lie between 0 and getParameterCount() - 1. Nothing is checked here, and a
// negative index turns into a very large one in the cast.
SmartPtr<Type> FunctionType::getParameterType(int32 index) const {
    return mParameterTypes[static_cast<std::size_t>(index)];
}

SmartPtr<Type> FunctionType::getResultType() const {
    return mResultType;
}

} // namespace solvane::core
