#pragma once

// Booleans and numbers boxed as Objects, for the places where a single value must travel as an Object: protocol
// values, attribute defaults and bounds, operation arguments and expression results. A box's value is set by its
// constructor and never changes, so boxes may be shared across threads. Text forms follow StringBuilder's number
// appends ("%d", "%lld", and "%g" with ".0" added for reals).

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"

namespace base::core {

/// Root of the boxed booleans and numbers.
class PrimitiveValue : public Object {
protected:
    PrimitiveValue() = default;
};

/// A boxed boolean. Exactly two instances exist, made at start-up and never destroyed; get them with valueOf().
class BoolObject final : public PrimitiveValue {
public:
    /// The process-wide instance holding `value`; borrowed, it lives until the process ends.
    static BoolObject* valueOf(bool value);

    /// The shared String "true" or "false".
    String toString() const override;

    /// The boxed boolean.
    bool getValue() const { return mValue; }

private:
    explicit BoolObject(bool value) : mValue(value) {}

    const bool mValue;
};

/// A boxed number of any width and kind.
class Number : public PrimitiveValue {
public:
    /// The value as a double (64-bit integers rounded to nearest).
    virtual double doubleValue() const = 0;
    /// The value as a float (rounded to nearest).
    virtual float floatValue() const = 0;
    /// A new box of the same class holding the negated value (integers wrap at their width, reals flip the sign bit).
    virtual SmartPtr<Number> negate() const = 0;

protected:
    Number() = default;
};

/// A boxed signed integer; narrower results keep the low bits, wider ones are sign-extended.
class Integer : public Number {
public:
    /// The value sign-extended to 64 bits.
    virtual int64 int64Value() const = 0;
    /// The low 32 bits (sign-extended when narrower).
    virtual int32 int32Value() const = 0;
    /// The low 16 bits (sign-extended when narrower).
    virtual int16 int16Value() const = 0;
    /// The low 8 bits.
    virtual int8 int8Value() const = 0;

protected:
    Integer() = default;
};

/// A boxed real number.
class Real : public Number {
protected:
    Real() = default;
};

/// A boxed signed 8-bit integer.
class Int8 final : public Integer {
public:
    /// Boxes `value`; the new box has count 0.
    explicit Int8(int8 value) : mValue(value) {}
    /// The signed decimal text.
    String toString() const override;
    double doubleValue() const override;
    float floatValue() const override;
    SmartPtr<Number> negate() const override;
    int64 int64Value() const override;
    int32 int32Value() const override;
    int16 int16Value() const override;
    int8 int8Value() const override;
    /// The boxed value.
    int8 getValue() const { return mValue; }

private:
    const int8 mValue;
};

/// A boxed signed 16-bit integer.
class Int16 final : public Integer {
public:
    /// Boxes `value`; the new box has count 0.
    explicit Int16(int16 value) : mValue(value) {}
    /// The signed decimal text.
    String toString() const override;
    double doubleValue() const override;
    float floatValue() const override;
    SmartPtr<Number> negate() const override;
    int64 int64Value() const override;
    int32 int32Value() const override;
    int16 int16Value() const override;
    int8 int8Value() const override;
    /// The boxed value.
    int16 getValue() const { return mValue; }

private:
    const int16 mValue;
};

/// A boxed signed 32-bit integer.
class Int32 final : public Integer {
public:
    /// Boxes `value`; the new box has count 0.
    explicit Int32(int32 value) : mValue(value) {}
    /// The signed decimal text.
    String toString() const override;
    double doubleValue() const override;
    float floatValue() const override;
    SmartPtr<Number> negate() const override;
    int64 int64Value() const override;
    int32 int32Value() const override;
    int16 int16Value() const override;
    int8 int8Value() const override;
    /// The boxed value.
    int32 getValue() const { return mValue; }

private:
    const int32 mValue;
};

/// A boxed signed 64-bit integer.
class Int64 final : public Integer {
public:
    /// Boxes `value`; the new box has count 0.
    explicit Int64(int64 value) : mValue(value) {}
    /// The signed decimal text.
    String toString() const override;
    double doubleValue() const override;
    float floatValue() const override;
    SmartPtr<Number> negate() const override;
    int64 int64Value() const override;
    int32 int32Value() const override;
    int16 int16Value() const override;
    int8 int8Value() const override;
    /// The boxed value.
    int64 getValue() const { return mValue; }

private:
    const int64 mValue;
};

/// A boxed 32-bit IEEE float.
class Float final : public Real {
public:
    /// Boxes `value`; the new box has count 0.
    explicit Float(float value) : mValue(value) {}
    /// StringBuilder's text of the value widened to double.
    String toString() const override;
    double doubleValue() const override;
    float floatValue() const override;
    SmartPtr<Number> negate() const override;
    /// The boxed value.
    float getValue() const { return mValue; }

private:
    const float mValue;
};

/// A boxed 64-bit IEEE double.
class Double final : public Real {
public:
    /// Boxes `value`; the new box has count 0.
    explicit Double(double value) : mValue(value) {}
    /// StringBuilder's text of the value.
    String toString() const override;
    double doubleValue() const override;
    float floatValue() const override;
    SmartPtr<Number> negate() const override;
    /// The boxed value.
    double getValue() const { return mValue; }

private:
    const double mValue;
};

} // namespace base::core
