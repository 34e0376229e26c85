#include "base/core/PrimitiveValue.h"

#include "base/core/StringBuilder.h"

#include <bit>

namespace base::core {

namespace {

/// Two's-complement negation truncated to the width of T, so the most negative value stays itself.
template <class T> T wrappingNegate(T value) {
    return static_cast<T>(-static_cast<uint64>(value));
}

/// The text of an integer of at most 32 bits ("%d").
String decimalText(int32 value) {
    return StringBuilder().append(value);
}

/// The text of a real through StringBuilder ("%g" and ".0" when needed).
String realText(double value) {
    return StringBuilder().append(value);
}

// The shared instances exist from start-up on, before program code runs.
[[maybe_unused]] const bool gBoolObjectsMade = (BoolObject::valueOf(true), BoolObject::valueOf(false), true);

} // namespace

// ---- BoolObject

BoolObject* BoolObject::valueOf(bool value) {
    // The process keeps one reference on each, so they are never destroyed while the program runs.
    static BoolObject* const sTrue = [] {
        auto* object = new BoolObject(true);
        object->incrementRefCount();
        return object;
    }();
    static BoolObject* const sFalse = [] {
        auto* object = new BoolObject(false);
        object->incrementRefCount();
        return object;
    }();
    return value ? sTrue : sFalse;
}

String BoolObject::toString() const {
    return mValue ? trueString() : falseString();
}

// ---- Int8

String Int8::toString() const {
    return decimalText(mValue);
}
double Int8::doubleValue() const {
    return mValue;
}
float Int8::floatValue() const {
    return mValue;
}
SmartPtr<Number> Int8::negate() const {
    return new Int8(wrappingNegate(mValue));
}
int64 Int8::int64Value() const {
    return mValue;
}
int32 Int8::int32Value() const {
    return mValue;
}
int16 Int8::int16Value() const {
    return mValue;
}
int8 Int8::int8Value() const {
    return mValue;
}

// ---- Int16

String Int16::toString() const {
    return decimalText(mValue);
}
double Int16::doubleValue() const {
    return mValue;
}
float Int16::floatValue() const {
    return mValue;
}
SmartPtr<Number> Int16::negate() const {
    return new Int16(wrappingNegate(mValue));
}
int64 Int16::int64Value() const {
    return mValue;
}
int32 Int16::int32Value() const {
    return mValue;
}
int16 Int16::int16Value() const {
    return mValue;
}
int8 Int16::int8Value() const {
    return static_cast<int8>(mValue);
}

// ---- Int32

String Int32::toString() const {
    return decimalText(mValue);
}
double Int32::doubleValue() const {
    return mValue;
}
float Int32::floatValue() const {
    return static_cast<float>(mValue);
}
SmartPtr<Number> Int32::negate() const {
    return new Int32(wrappingNegate(mValue));
}
int64 Int32::int64Value() const {
    return mValue;
}
int32 Int32::int32Value() const {
    return mValue;
}
int16 Int32::int16Value() const {
    return static_cast<int16>(mValue);
}
int8 Int32::int8Value() const {
    return static_cast<int8>(mValue);
}

// ---- Int64

String Int64::toString() const {
    return StringBuilder().append(mValue);
}
double Int64::doubleValue() const {
    return static_cast<double>(mValue);
}
float Int64::floatValue() const {
    return static_cast<float>(mValue);
}
SmartPtr<Number> Int64::negate() const {
    return new Int64(wrappingNegate(mValue));
}
int64 Int64::int64Value() const {
    return mValue;
}
int32 Int64::int32Value() const {
    return static_cast<int32>(mValue);
}
int16 Int64::int16Value() const {
    return static_cast<int16>(mValue);
}
int8 Int64::int8Value() const {
    return static_cast<int8>(mValue);
}

// ---- Float

String Float::toString() const {
    return realText(mValue);
}
double Float::doubleValue() const {
    return mValue;
}
float Float::floatValue() const {
    return mValue;
}

SmartPtr<Number> Float::negate() const {
    // Flip the sign bit itself, so zero and NaN change sign too.
    return new Float(std::bit_cast<float>(std::bit_cast<uint32>(mValue) ^ 0x80000000u));
}

// ---- Double

String Double::toString() const {
    return realText(mValue);
}
double Double::doubleValue() const {
    return mValue;
}
float Double::floatValue() const {
    return static_cast<float>(mValue);
}

SmartPtr<Number> Double::negate() const {
    return new Double(std::bit_cast<double>(std::bit_cast<uint64>(mValue) ^ 0x8000000000000000u));
}

} // namespace base::core
