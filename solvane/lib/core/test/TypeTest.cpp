#include "solvane/lib/core/Type.h"

#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/MemberDefinition.h"
#include "solvane/lib/core/ModuleDefinition.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace solvane::core {
namespace {

using base::core::Object;
using base::core::SmartPtr;
using base::core::String;

struct Singleton {
    Type* mType;
    const char* mName;
};

/// The seventeen singletons in the order they are made.
std::vector<Singleton> singletons() {
    return {
        {VoidType::instance(), "void"},
        {Int32Type::instance(), "int32"},
        {BoolType::instance(), "bool"},
        {StringType::instance(), "string"},
        {DoubleType::instance(), "double"},
        {Int64Type::instance(), "int64"},
        {Int32ArrayType::instance(), "int32[]"},
        {ByteArrayType::instance(), "byte[]"},
        {FloatType::instance(), "float"},
        {DoubleArrayType::instance(), "double[]"},
        {ModelPathType::instance(), "model_path"},
        {UUIDType::instance(), "UUID"},
        {BoolArrayType::instance(), "bool[]"},
        {Int16ArrayType::instance(), "int16[]"},
        {Int64ArrayType::instance(), "int64[]"},
        {FloatArrayType::instance(), "float[]"},
        {StringArrayType::instance(), "string[]"},
    };
}

std::vector<std::string> memberNames(const Type* type) {
    BuiltinMemberList members;
    type->getBuiltinMembers(members);
    std::vector<std::string> names;
    for (const SmartPtr<Object>& member : members) {
        if (auto* builtin = dynamic_cast<BuiltinTypeMemberDefinition*>(member.get()))
            names.push_back(builtin->getName().toStdString());
        else if (auto* classMember = dynamic_cast<MemberDefinition*>(member.get()))
            names.push_back("class:" + classMember->getName().toStdString());
    }
    return names;
}

/// A concrete class without members, for class types.
class PlainClass final : public ClassDefinition {
public:
    PlainClass(const char* name, bool isAbstract) : ClassDefinition(name, 0), mAbstract(isAbstract) {}
    bool isAbstract() const override { return mAbstract; }

private:
    bool mAbstract;
};

TEST(TypeTest, SingletonsHaveDistinctNames) {
    std::set<std::string> names;
    for (const Singleton& singleton : singletons()) {
        EXPECT_EQ(singleton.mType->toString(), singleton.mName);
        names.insert(singleton.mName);
    }
    EXPECT_EQ(names.size(), 17u);
}

TEST(TypeTest, ConversionsBetweenSingletonsFollowTheTable) {
    const std::set<std::pair<std::string, std::string>> allowed = {
        {"int32", "int64"},
        {"int32", "float"},
        {"int32", "double"},
        {"float", "double"},
    };
    for (const Singleton& from : singletons()) {
        for (const Singleton& to : singletons()) {
            const bool expected = from.mType == to.mType || allowed.count({from.mName, to.mName}) != 0;
            EXPECT_EQ(from.mType->canConvertTo(to.mType), expected) << from.mName << " to " << to.mName;
            EXPECT_EQ(to.mType->canConvertFrom(from.mType), expected) << to.mName << " from " << from.mName;
            EXPECT_EQ(from.mType->equals(to.mType), from.mType == to.mType) << from.mName << " = " << to.mName;
        }
    }
}

TEST(TypeTest, OnlyVoidAndAbstractClassesAreNotInstantiable) {
    for (const Singleton& singleton : singletons())
        EXPECT_EQ(singleton.mType->isInstantiable(), singleton.mType != VoidType::instance()) << singleton.mName;
    SmartPtr<PlainClass> abstractClass = new PlainClass("a", true);
    SmartPtr<PlainClass> concreteClass = new PlainClass("c", false);
    EXPECT_FALSE(abstractClass->getType()->isInstantiable());
    EXPECT_TRUE(concreteClass->getType()->isInstantiable());
}

TEST(TypeTest, ValueTypesCompareByInnerType) {
    SmartPtr<ValueType> first = new ValueType(Int32Type::instance());
    SmartPtr<ValueType> second = new ValueType(Int32Type::instance());
    EXPECT_EQ(first->toString(), "value<int32>");
    EXPECT_TRUE(first->equals(second.get()));
    EXPECT_TRUE(first->canConvertTo(second.get()));
    EXPECT_TRUE(second->canConvertTo(first.get()));
    EXPECT_TRUE(first->equals(ValueType::ofInt32()));
    EXPECT_FALSE(first->canConvertTo(ValueType::ofInt64()));
    EXPECT_FALSE(first->canConvertTo(Int32Type::instance()));
    EXPECT_FALSE(first->equals(Int32Type::instance()));
}

TEST(TypeTest, SharedValueTypesAreMadeOncePerInnerType) {
    struct Case {
        ValueType* (*mAccessor)();
        Type* mInner;
    };
    const Case cases[] = {
        {&ValueType::ofBool, BoolType::instance()},
        {&ValueType::ofInt32, Int32Type::instance()},
        {&ValueType::ofInt64, Int64Type::instance()},
        {&ValueType::ofFloat, FloatType::instance()},
        {&ValueType::ofDouble, DoubleType::instance()},
        {&ValueType::ofString, StringType::instance()},
        {&ValueType::ofUUID, UUIDType::instance()},
        {&ValueType::ofBoolArray, BoolArrayType::instance()},
        {&ValueType::ofByteArray, ByteArrayType::instance()},
        {&ValueType::ofInt16Array, Int16ArrayType::instance()},
        {&ValueType::ofInt32Array, Int32ArrayType::instance()},
        {&ValueType::ofInt64Array, Int64ArrayType::instance()},
        {&ValueType::ofFloatArray, FloatArrayType::instance()},
        {&ValueType::ofDoubleArray, DoubleArrayType::instance()},
        {&ValueType::ofStringArray, StringArrayType::instance()},
    };
    for (const Case& testCase : cases) {
        ValueType* valueType = testCase.mAccessor();
        EXPECT_EQ(valueType, testCase.mAccessor());
        EXPECT_EQ(valueType->getInnerType(), testCase.mInner);
    }
}

TEST(TypeTest, ListTypesConvertByElementType) {
    SmartPtr<ListType> ints = new ListType(Int32Type::instance());
    SmartPtr<ListType> longs = new ListType(Int64Type::instance());
    SmartPtr<ListType> doubles = new ListType(DoubleType::instance());
    EXPECT_EQ(ints->toString(), "list<int32>");
    EXPECT_TRUE(ints->canConvertTo(longs.get()));
    EXPECT_TRUE(ints->canConvertTo(doubles.get()));
    EXPECT_FALSE(longs->canConvertTo(ints.get()));
    EXPECT_FALSE(doubles->canConvertTo(ints.get()));
    EXPECT_FALSE(ints->canConvertTo(Int32Type::instance()));
    SmartPtr<Type> resolved = ints->resolveType(nullptr, nullptr);
    EXPECT_NE(resolved.get(), ints.get());
    EXPECT_TRUE(resolved->equals(ints.get()));
}

TEST(TypeTest, FunctionTypesNameTheirParametersWithoutSeparator) {
    SmartPtr<FunctionType> function =
        new FunctionType({Int32Type::instance(), DoubleType::instance()}, BoolType::instance());
    SmartPtr<FunctionType> nothing = new FunctionType({}, VoidType::instance());
    EXPECT_EQ(function->toString(), "(int32double) => bool");
    EXPECT_EQ(nothing->toString(), "() => void");
    EXPECT_EQ(function->getParameterCount(), 2);
    EXPECT_EQ(function->getParameterType(1), DoubleType::instance());
}

TEST(TypeTest, FunctionTypesEqualOnlyWithTheVeryParameterTypes) {
    SmartPtr<Type> listOfInts = new ListType(Int32Type::instance());
    SmartPtr<Type> otherListOfInts = new ListType(Int32Type::instance());
    SmartPtr<FunctionType> first = new FunctionType({listOfInts}, VoidType::instance());
    SmartPtr<FunctionType> same = new FunctionType({listOfInts}, VoidType::instance());
    SmartPtr<FunctionType> equalParameter = new FunctionType({otherListOfInts}, VoidType::instance());
    EXPECT_TRUE(first->equals(same.get()));
    EXPECT_FALSE(first->equals(equalParameter.get()));
}

TEST(TypeTest, FunctionTypesConvertWithContravariantParameters) {
    // A function taking int64 accepts every int32 argument, so it may stand where a function of int32 is expected.
    SmartPtr<FunctionType> takesInt64 = new FunctionType({Int64Type::instance()}, Int32Type::instance());
    SmartPtr<FunctionType> takesInt32 = new FunctionType({Int32Type::instance()}, Int32Type::instance());
    SmartPtr<FunctionType> returnsDouble = new FunctionType({Int32Type::instance()}, DoubleType::instance());
    SmartPtr<FunctionType> twoParameters =
        new FunctionType({Int32Type::instance(), Int32Type::instance()}, Int32Type::instance());
    EXPECT_TRUE(takesInt64->canConvertTo(takesInt32.get()));
    EXPECT_FALSE(takesInt32->canConvertTo(takesInt64.get()));
    EXPECT_TRUE(takesInt32->canConvertTo(returnsDouble.get())) << "the result converts from int32 to double";
    EXPECT_FALSE(returnsDouble->canConvertTo(takesInt32.get()));
    EXPECT_FALSE(takesInt32->canConvertTo(twoParameters.get()));
}

TEST(TypeTest, ClassTypesConvertUpTheSuperclassChain) {
    SmartPtr<ModuleDefinition> module = new ModuleDefinition("shapes");
    SmartPtr<PlainClass> shape = new PlainClass("shape", true);
    SmartPtr<PlainClass> circle = new PlainClass("circle", false);
    EXPECT_EQ(shape->getType()->toString(), String()) << "no name before the class is in a module";
    module->addClass(shape.get());
    module->addClass(circle.get());
    circle->setSuperclass(shape.get());
    EXPECT_EQ(circle->getType()->toString(), "shapes.circle");
    EXPECT_TRUE(circle->getType()->canConvertTo(shape->getType().get()));
    EXPECT_TRUE(circle->getType()->canConvertTo(circle->getType().get()));
    EXPECT_FALSE(shape->getType()->canConvertTo(circle->getType().get()));
    EXPECT_FALSE(circle->getType()->canConvertTo(StringType::instance()));
    EXPECT_EQ(static_cast<ClassType*>(circle->getType().get())->getClassDefinition(), circle.get());
    EXPECT_FALSE(circle->getType()->canConvertToString());
    EXPECT_EQ(memberNames(circle->getType().get()), std::vector<std::string>{});
    EXPECT_EQ(circle->getType()->findBuiltinMember("string"), nullptr);
}

TEST(TypeTest, BuiltinMembersPerKind) {
    struct Case {
        Type* mType;
        std::vector<std::string> mNames;
    };
    const Case cases[] = {
        {Int32Type::instance(), {"string", "double", "float", "int64"}},
        {DoubleType::instance(), {"string", "round_int32"}},
        {FloatType::instance(), {"string", "double"}},
        {Int64Type::instance(), {"string"}},
        {BoolType::instance(), {"string"}},
        {StringType::instance(), {"string"}},
        {VoidType::instance(), {"string"}},
        {Int32ArrayType::instance(), {"string"}},
        {ValueType::ofInt32(), {"string", "value", "value"}},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(memberNames(testCase.mType), testCase.mNames) << testCase.mType->toString().toStdString();
}

TEST(TypeTest, BuiltinMembersReportTheirTypes) {
    struct Case {
        Type* mOwner;
        const char* mMember;
        const char* mTypeName;
    };
    const Case cases[] = {
        {Int32Type::instance(), "string", "string"}, {Int32Type::instance(), "double", "double"},
        {Int32Type::instance(), "float", "float"},   {Int32Type::instance(), "int64", "int64"},
        {FloatType::instance(), "double", "double"}, {DoubleType::instance(), "round_int32", "double"},
        {ValueType::ofInt32(), "value", "int32"},
    };
    for (const Case& testCase : cases) {
        SmartPtr<Object> member = testCase.mOwner->findBuiltinMember(testCase.mMember);
        auto* builtin = dynamic_cast<BuiltinTypeMemberDefinition*>(member.get());
        ASSERT_NE(builtin, nullptr) << testCase.mMember;
        EXPECT_EQ(builtin->getName(), testCase.mMember);
        EXPECT_EQ(builtin->getType()->toString(), testCase.mTypeName) << testCase.mMember;
    }
    EXPECT_EQ(Int32Type::instance()->findBuiltinMember("round_int32"), nullptr);
    EXPECT_EQ(Int32Type::instance()->findBuiltinMember("String"), nullptr);
}

TEST(TypeTest, ValueTypeValueFindsTheAttributeBeforeTheOperation) {
    ValueType* valueType = ValueType::ofInt32();
    EXPECT_EQ(valueType->findBuiltinMember("value"), valueType->getValueAttribute());
    ValueType::SetValueOperationDefinition* setter = valueType->getSetValueOperation();
    EXPECT_EQ(setter->toString(), "void value(int32 value)");
    EXPECT_EQ(setter->getParameterCount(), 1);
    EXPECT_EQ(setter->getOwnerType(), valueType);
    EXPECT_EQ(valueType->getValueAttribute()->getOwnerType(), valueType);
    EXPECT_EQ(setter->getResultType(), VoidType::instance());
    EXPECT_EQ(setter->getType()->toString(), "(int32) => void");
}

TEST(TypeTest, ArrayTypesAreIndexedByInt32) {
    EXPECT_EQ(StringArrayType::instance()->getIndexType(), Int32Type::instance());
    EXPECT_EQ(ByteArrayType::instance()->getIndexType(), Int32Type::instance());
}

TEST(TypeDeathTest, RefusedRequestsEndTheProcess) {
    EXPECT_DEATH(Int32Type::instance()->createTypeConversion(nullptr, BoolType::instance()),
                 "Illegal state: Cannot convert from int32 to bool");
    EXPECT_DEATH(FloatType::instance()->createTypeConversion(nullptr, Int32Type::instance()),
                 "Illegal state: .*FloatType.* needs to override createTypeConversion to convert to int32");
    EXPECT_DEATH(StringType::instance()->createConvertToStringExpression(nullptr, nullptr),
                 "Illegal state: .*StringType.* should override createConvertToStringExpression");
}

} // namespace
} // namespace solvane::core
