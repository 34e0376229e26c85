/*
 * Checks the boxes that carry bools, numbers and other values as reference-counted objects. Number
 * boxes are mostly built with new and held by a SmartPtr, then read through the base classes, so
 * the tests cover the virtual conversions as well as the values. The two bool boxes are shared
 * instances, which is why their tests compare addresses and relative counts. Many expected numbers
 * sit on width limits or rounding ties, where a wrong conversion path shows up.
 */
#include "base/core/PrimitiveValue.h"
#include "base/core/UUID.h"
#include "base/core/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <typeinfo>

namespace base::core {
namespace {

/// The dynamic type of a box (through a reference, so typeid sees no side effects).
const std::type_info& typeOf(const Object& object) {
    return typeid(object);
}

TEST(PrimitiveValueTest, BoolObjectValueOfGivesTheTwoSharedInstances) {
    BoolObject* yes = BoolObject::valueOf(true);
    BoolObject* no = BoolObject::valueOf(false);
    // These compare pointers, not values: a second call must hand out the very same object.
    EXPECT_EQ(yes, BoolObject::valueOf(true));
    EXPECT_EQ(no, BoolObject::valueOf(false));
    EXPECT_NE(yes, no);
    EXPECT_TRUE(yes->getValue());
    EXPECT_FALSE(no->getValue());
}

TEST(PrimitiveValueTest, BoolObjectToStringIsTheSharedText) {
    const String yes = BoolObject::valueOf(true)->toString();
    const String no = BoolObject::valueOf(false)->toString();
    EXPECT_EQ(yes, "true");
    EXPECT_EQ(no, "false");
    // The shared constants, not new copies of the text.
    EXPECT_EQ(yes.data(), trueString().data());
    EXPECT_EQ(no.data(), falseString().data());
}

TEST(PrimitiveValueTest, SharedBoolObjectSurvivesTheLastHandleOfProgramCode) {
    BoolObject* yes = BoolObject::valueOf(true);
    // Other holders may exist, so the count is only compared with this starting value. Being at
    // least 1 already, it cannot drop to zero when the handles below go.
    const int32 before = yes->getRefCount();
    EXPECT_GE(before, 1);
    {
        SmartPtr<Object> first(yes);
        SmartPtr<Object> second(yes);
        EXPECT_EQ(yes->getRefCount(), before + 2);
    }
    EXPECT_EQ(yes->getRefCount(), before);
    EXPECT_TRUE(BoolObject::valueOf(true)->getValue());
}

TEST(PrimitiveValueTest, NewBoxStartsWithCountZero) {
    // No handle ever takes the stack box, so its count stays at zero. The result of negate arrives
    // in a handle, which accounts for its count of one.
    Int32 onStack(7);
    EXPECT_EQ(onStack.getRefCount(), 0);
    SmartPtr<Number> negated = onStack.negate();
    EXPECT_EQ(negated->getRefCount(), 1);
}

// One box with the result expected from each conversion. The float result has no field, since the
// loop derives it from expectedDouble.
struct IntegerCase {
    const char* name;
    SmartPtr<Integer> box;
    int64 expected64;
    int32 expected32;
    int16 expected16;
    int8 expected8;
    double expectedDouble;
    const char* expectedText;
};

TEST(PrimitiveValueTest, IntegerConversionsKeepLowBitsAndSignExtend) {
    // Narrowing keeps the low bits and reads them as signed. 300 is 0x12C, so its low byte 0x2C
    // gives 44; -32768 is 0x8000, whose low byte is 0. For 0x180008081 the low byte 0x81 reads as
    // -127 and the low sixteen bits 0x8081 as -32639. The largest int64 has all low bits set,
    // hence -1 at each smaller width.
    const IntegerCase cases[] = {
        {"int8 min", new Int8(-128), -128, -128, -128, -128, -128.0, "-128"},
        {"int8 max", new Int8(127), 127, 127, 127, 127, 127.0, "127"},
        {"int16 300", new Int16(300), 300, 300, 300, 44, 300.0, "300"},
        {"int16 min", new Int16(-32768), -32768, -32768, -32768, 0, -32768.0, "-32768"},
        {"int32 300", new Int32(300), 300, 300, 300, 44, 300.0, "300"},
        {"int32 min", new Int32(std::numeric_limits<int32>::min()), -2147483648LL, std::numeric_limits<int32>::min(), 0,
         0, -2147483648.0, "-2147483648"},
        {"int32 0x12345678", new Int32(0x12345678), 0x12345678, 0x12345678, 0x5678, 0x78, 305419896.0, "305419896"},
        {"int64 low bits", new Int64(0x0000000180008081LL), 0x0000000180008081LL, static_cast<int32>(0x80008081u),
         static_cast<int16>(0x8081), static_cast<int8>(0x81), 6442483841.0, "6442483841"},
        {"int64 min", new Int64(std::numeric_limits<int64>::min()), std::numeric_limits<int64>::min(), 0, 0, 0,
         -9223372036854775808.0, "-9223372036854775808"},
        {"int64 max", new Int64(std::numeric_limits<int64>::max()), std::numeric_limits<int64>::max(), -1, -1, -1,
         9223372036854775807.0, "9223372036854775807"},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.box->int64Value(), c.expected64);
        EXPECT_EQ(c.box->int32Value(), c.expected32);
        EXPECT_EQ(c.box->int16Value(), c.expected16);
        EXPECT_EQ(c.box->int8Value(), c.expected8);
        EXPECT_EQ(c.box->doubleValue(), c.expectedDouble);
        EXPECT_EQ(c.box->floatValue(), static_cast<float>(c.expectedDouble));
        EXPECT_EQ(c.box->toString(), c.expectedText);
    }
}

TEST(PrimitiveValueTest, Int64DoubleValueRoundsToNearest) {
    // 2^53 + 1 has no double; the nearest (ties to even) is 2^53.
    EXPECT_EQ(Int64((1LL << 53) + 1).doubleValue(), 9007199254740992.0);
    // 2^53 + 3 lies halfway between 2^53 + 2 and 2^53 + 4; the tie goes to the even significand,
    // so it rounds up, where the case above rounds down.
    EXPECT_EQ(Int64((1LL << 53) + 3).doubleValue(), 9007199254740996.0);
    // 16777217 is 2^24 + 1, the first positive integer a float cannot hold, and the tie goes down
    // to 2^24.
    EXPECT_EQ(Int32(16777217).floatValue(), 16777216.0f);
}

TEST(PrimitiveValueTest, IntegerNegateWrapsAtItsWidthAndKeepsTheClass) {
    struct Case {
        SmartPtr<Integer> box;
        int64 expected;
    };
    // The smallest value of a two's complement type has no positive partner: negating the int8
    // -128 gives 128, which wraps back to -128. The largest value does have one, so it negates
    // without wrapping.
    const Case cases[] = {
        {new Int8(-128), -128},
        {new Int8(5), -5},
        {new Int16(-32768), -32768},
        {new Int16(-7), 7},
        {new Int32(std::numeric_limits<int32>::min()), std::numeric_limits<int32>::min()},
        {new Int32(300), -300},
        {new Int64(std::numeric_limits<int64>::min()), std::numeric_limits<int64>::min()},
        {new Int64(std::numeric_limits<int64>::max()), -std::numeric_limits<int64>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box->getTypeName());
        SmartPtr<Number> negated = c.box->negate();
        ASSERT_TRUE(negated);
        // The class has to be checked as well as the value, because 5 negated in a wider box would
        // still read as -5.
        EXPECT_EQ(typeOf(*negated), typeOf(*c.box));
        auto* integer = dynamic_cast<Integer*>(negated.get());
        ASSERT_NE(integer, nullptr);
        EXPECT_EQ(integer->int64Value(), c.expected);
    }
}

TEST(PrimitiveValueTest, RealNegateFlipsTheSignBitEvenForZeroAndNaN) {
    SmartPtr<Number> negativeZero = Float(0.0f).negate();
    ASSERT_EQ(typeOf(*negativeZero), typeid(Float));
    // The sign bit is read directly because -0.0 == 0.0 holds, so comparing values would miss a
    // lost sign. Computing 0 - x would fail here, as 0 - 0 is +0.
    EXPECT_TRUE(std::signbit(negativeZero->floatValue()));
    EXPECT_FALSE(std::signbit(negativeZero->negate()->floatValue()));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    SmartPtr<Number> negatedNaN = Float(nan).negate();
    EXPECT_TRUE(std::isnan(negatedNaN->floatValue()));
    // A NaN equals nothing, not even itself, so its sign bit is the only visible trace of the
    // negation.
    EXPECT_NE(std::signbit(negatedNaN->floatValue()), std::signbit(nan));

    EXPECT_EQ(Float(2.5f).negate()->floatValue(), -2.5f);

    SmartPtr<Number> negativeDoubleZero = Double(0.0).negate();
    ASSERT_EQ(typeOf(*negativeDoubleZero), typeid(Double));
    EXPECT_TRUE(std::signbit(negativeDoubleZero->doubleValue()));
    const double doubleNaN = std::numeric_limits<double>::quiet_NaN();
    SmartPtr<Number> negatedDoubleNaN = Double(doubleNaN).negate();
    EXPECT_TRUE(std::isnan(negatedDoubleNaN->doubleValue()));
    EXPECT_NE(std::signbit(negatedDoubleNaN->doubleValue()), std::signbit(doubleNaN));
    EXPECT_EQ(Double(-1e300).negate()->doubleValue(), 1e300);
}

TEST(PrimitiveValueTest, RealConversionsWidenExactlyAndRoundToNearest) {
    // The float nearest to 0.1 is not the double 0.1. Widening must keep the float's exact value,
    // so the expectation is cast from 0.1f.
    EXPECT_EQ(Float(0.1f).doubleValue(), static_cast<double>(0.1f));
    EXPECT_EQ(Float(0.1f).floatValue(), 0.1f);
    EXPECT_EQ(Double(0.1).doubleValue(), 0.1);
    EXPECT_EQ(Double(0.1).floatValue(), 0.1f);
    // 1 + 2^-24 is halfway between two floats; ties go to the even one, 1.
    EXPECT_EQ(Double(1.0 + std::ldexp(1.0, -24)).floatValue(), 1.0f);
    // 1 + 3 * 2^-24 is halfway between 1 + 2^-23 and 1 + 2^-22. The even neighbour is the upper
    // one, so this tie rounds up.
    EXPECT_EQ(Double(1.0 + 3 * std::ldexp(1.0, -24)).floatValue(), 1.0f + std::ldexp(1.0f, -22));
}

TEST(PrimitiveValueTest, RealToStringUsesTheRealNumberText) {
    struct Case {
        SmartPtr<Real> box;
        const char* expected;
    };
    // A float is widened to double first, so 0.1f prints as six significant digits of its double, 0.1.
    const Case cases[] = {
        {new Float(2.5f), "2.5"},    {new Float(2.0f), "2.0"},
        {new Float(-3.0f), "-3.0"},  {new Float(0.1f), "0.1"},
        {new Double(0.5), "0.5"},    {new Double(3.0), "3.0"},
        {new Double(1e20), "1e+20"}, {new Double(123456789.0), "1.23457e+08"},
        {new Double(-0.0), "-0.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.box->toString(), c.expected) << c.expected;
}

TEST(PrimitiveValueTest, FamilyShapeLetsGenericCodeTellIntegersFromReals) {
    // The order matters: the loop expects integers at indexes 0 to 3 and reals from 4 on, so a new
    // box must go into its group and move those bounds.
    SmartPtr<Object> values[] = {new Int8(1), new Int16(1), new Int32(1), new Int64(1), new Float(1), new Double(1)};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(values[i]->getTypeName());
        EXPECT_NE(dynamic_cast<PrimitiveValue*>(values[i].get()), nullptr);
        EXPECT_NE(dynamic_cast<Number*>(values[i].get()), nullptr);
        EXPECT_EQ(dynamic_cast<Integer*>(values[i].get()) != nullptr, i < 4);
        EXPECT_EQ(dynamic_cast<Real*>(values[i].get()) != nullptr, i >= 4);
    }
    // The upcast to Object makes the cast work from the dynamic type, as generic code would. A
    // bool box must not pass for a number.
    EXPECT_EQ(dynamic_cast<Number*>(static_cast<Object*>(BoolObject::valueOf(true))), nullptr);
}

TEST(PrimitiveValueTest, ValueBoxesAStringOrAUUID) {
    const String text("model");
    SmartPtr<Value<String>> boxedText = new Value<String>(text);
    EXPECT_EQ(boxedText->getValue(), "model");
    EXPECT_EQ(boxedText->getValue().data(), text.data()); // shares the buffer

    const UUID uuid(0x0123456789abcdefULL, 0xfedcba9876543210ULL);
    SmartPtr<Value<UUID>> boxedUUID = new Value<UUID>(uuid);
    EXPECT_EQ(boxedUUID->getValue(), uuid);

    // Both handles now hold the same box. Each Value instantiation is a class of its own, so the
    // cast tells which kind of content an Object carries.
    SmartPtr<Object> asObject = boxedUUID;
    EXPECT_NE(dynamic_cast<Value<UUID>*>(asObject.get()), nullptr);
    EXPECT_EQ(dynamic_cast<Value<String>*>(asObject.get()), nullptr);
}

} // namespace
} // namespace base::core
