#pragma once

// Aims: the attribute kinds that generated schema code derives from, all built from the one table in
// AttributeKinds.h. A generated `<Member>AttributeDefinition` derives from its kind's class below and supplies only
// `getDeclaringClass`, the field access `get` and `set`, and, where the schema allows it, `setAndPublish` and
// `setFromPeer`.
//
// The four ways to change a value, chosen by where the change comes from; none checks bounds:
// - `set`: plain store into the field, nothing else. The library uses it for decoding, defaults and copies.
// - `setAndPublish`: a change made by the engine. A generated override calls `publish(object, value)`, which hands
//   the change to the document's ChangeRecorder first and then stores it (the recorder compares with the value the
//   object still holds). The library's version refuses with the cannot-be-changed abort.
// - `setFromPeer`: a change from the application. A generated override calls the object's virtual setter
//   `set<Member>`; nothing is published back. The library's version refuses.
// - `setValue`: a boxed value from generic code: unboxed, then `setAndPublish`.
// Bounds and string lengths are checked only in `readValue`, when a value is decoded.
//
// Names for the generator, where the generated pattern's text differs from the operations declared here:
// - `getDefaultValue` (enumeration attributes) is `getDefault`; the enumeration's `getValueByOrdinal` and
//   `getValueByName` are `findValueByOrdinal` and `findValueByName`; `afterRead` is ModelObject::onRead; the
//   model's `getEnumDefinitionByName` / `getEnumDefinitionById` are Model::findEnum / findEnumById.
// - An enumeration attribute's stored value is read through `get` (returning the EnumValue), not `getValue`, which
//   the library derives from it.
// - `isObservable` and `isPublishable` are not emitted: no attribute accepts observers (addObserver refuses for
//   every kind), and an attribute without a publishing setter simply keeps the refusing `setAndPublish`.
// - The publishing step stores array values too (`publish`), so the engine's copy matches what it told the peer.
// - Every numeric kind takes (name, id, transient, default, minimum, maximum), whatever the schema row leaves out.
// - The int32 field may be narrower than 32 bits; `get` sign-extends and `set` truncates in the generated code.

#include "base/core/Assert.h"
#include "base/core/StringBuilder.h"
#include "solvane/lib/core/AttributeKinds.h"
#include "solvane/lib/core/Member.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/PropertyException.h"

#include <utility>

namespace solvane::core {

/// Throws a PropertyException for a boxed value of the wrong class handed to `setValue`.
[[noreturn]] void throwWrongValueType(AttributeDefinition* definition, const base::core::Object* value);

/// What every kind shares; `Definition` is the kind's own class, the key into the table.
template <class Definition> class KindAttributeDefinition : public AttributeKind<Definition>::Base {
public:
    using Kind = AttributeKind<Definition>;
    using Value = typename Kind::Value;
    using Parameter = ParameterOf<Value>;
    using Base = typename Kind::Base;

    /// The kind's shared value type.
    base::core::SmartPtr<Type> getType() const override { return Kind::valueType(); }
    /// The kind's type identifier.
    const io::TypeIdentifier* getTypeIdentifier() const override { return Kind::typeIdentifier(); }
    /// A new typed handle of the object and this definition.
    base::core::SmartPtr<Member> createMember(ModelObject* object) const override {
        return new typename Kind::Handle(object, const_cast<Definition*>(self()));
    }
    /// A change made by the engine. The library refuses; generated overrides call `publish`.
    virtual void setAndPublish(ModelObject*, Parameter) const { this->refuseChange(Kind::SOURCE, __LINE__); }
    /// A change from the application. The library refuses; generated overrides call the object's virtual setter.
    virtual void setFromPeer(ModelObject*, Parameter) const { this->refuseChange(Kind::SOURCE, __LINE__); }
    /// Unboxes (refusing a box of the wrong class with a PropertyException) and calls setAndPublish.
    void setValue(ModelObject* object, base::core::Object* boxed) const override {
        Value value{};
        if (!Kind::unbox(boxed, value))
            throwWrongValueType(const_cast<Definition*>(self()), boxed);
        setAndPublish(object, value);
    }

    /// The publishing step of generated `setAndPublish` overrides: records the change with the recorder of the
    /// object's document (when there is one), then stores the value.
    void publish(ModelObject* object, Parameter value) const requires PublishableKind<Definition> {
        if (ChangeRecorder* recorder = ChangeRecorder::forObject(object))
            Kind::record(*recorder, object, self(), value);
        self()->store(object, value);
    }

protected:
    using Base::Base;

    const Definition* self() const { return static_cast<const Definition*>(this); }
};

/// The scalar kinds: the object holds one value, read with `get` and stored with `set`.
template <class Definition> class ScalarAttributeDefinition : public KindAttributeDefinition<Definition> {
public:
    using typename KindAttributeDefinition<Definition>::Kind;
    using typename KindAttributeDefinition<Definition>::Value;
    using typename KindAttributeDefinition<Definition>::Parameter;

    /// The value in the object's field (generated).
    virtual Value get(ModelObject* object) const = 0;
    /// Plain store into the object's field (generated): no comparison, no notification, no publication.
    virtual void set(ModelObject* object, Parameter value) const = 0;

    /// A new box holding get(object); a bool answers with a shared BoolObject.
    base::core::SmartPtr<base::core::Object> getValue(ModelObject* object) const override {
        return Kind::box(get(object));
    }
    /// set(copy, get(source)).
    void copyValue(ModelObject* copy, ModelObject* source, CloneInformation*, ModelObject*) const override {
        set(copy, get(source));
    }
    /// Takes the value through the encoded identifier's conversion, checks it, then stores it with `set`; a
    /// refused value leaves the field as it was.
    void readValue(io::ObjectInput& input, const ReadOptions&, ReadInfo&, const io::TypeIdentifier* encodedType,
                   ModelObject* object) const override {
        Value value{};
        Kind::read(encodedType, input, value);
        checkDecoded(value);
        set(object, value);
    }
    /// Hands get(object) to the output's operation of the kind.
    void writeValue(ModelObject* object, const WriteOptions&, io::ObjectOutput& output, WriteInfo&) const override {
        Kind::write(output, get(object));
    }

    /// Used by `publish`: the plain store.
    void store(ModelObject* object, Parameter value) const { set(object, value); }

protected:
    using KindAttributeDefinition<Definition>::KindAttributeDefinition;

    /// Checks a decoded value; nothing here, the numeric and String kinds check bounds and lengths.
    virtual void checkDecoded(Parameter) const {}
};

/// The numeric kinds: optional default, minimum and maximum, the bounds checked when decoding.
template <class Definition> class NumericKindAttributeDefinition : public ScalarAttributeDefinition<Definition> {
public:
    using typename ScalarAttributeDefinition<Definition>::Kind;
    using typename ScalarAttributeDefinition<Definition>::Value;
    using ScalarAttributeDefinition<Definition>::get;
    using ScalarAttributeDefinition<Definition>::set;

    /// The stored value and the default, both as doubles, are not unequal: a NaN on either side counts as the
    /// default. False without a default.
    bool isDefault(ModelObject* object) const override {
        const base::core::SmartPtr<base::core::Number> defaultValue = this->getDefault();
        if (defaultValue == nullptr)
            return false;
        // "Unequal" is the ordered comparison, which a NaN never satisfies.
        const double value = static_cast<double>(get(object));
        const double expected = defaultValue->doubleValue();
        return !(value < expected || value > expected);
    }
    /// Stores the default, or 0 without one.
    void resetToDefault(ModelObject* object) const override { set(object, numberOf(this->getDefault().get())); }

protected:
    /// An attribute with this wire name, member id, transient flag and optional default and bounds.
    NumericKindAttributeDefinition(base::core::String name, base::core::int32 id, bool transient,
                                   base::core::SmartPtr<base::core::Number> defaultValue,
                                   base::core::SmartPtr<base::core::Number> minimum,
                                   base::core::SmartPtr<base::core::Number> maximum)
        : ScalarAttributeDefinition<Definition>(std::move(name), id, transient, std::move(defaultValue),
                                                std::move(minimum), std::move(maximum)),
          mHasMinimum(this->getMinimum() != nullptr), mHasMaximum(this->getMaximum() != nullptr),
          mMinimumValue(numberOf(this->getMinimum().get())), mMaximumValue(numberOf(this->getMaximum().get())) {}

    /// Minimum first; integers compare as signed integers of the kind, reals in floating point, where a NaN fails
    /// the minimum test and passes the maximum test.
    void checkDecoded(Value value) const override {
        const bool belowMinimum = mHasMinimum && !(value >= mMinimumValue);
        const bool aboveMaximum = mHasMaximum && value > mMaximumValue;
        if (belowMinimum || aboveMaximum) {
            throw ValueOutOfRangeException(const_cast<NumericKindAttributeDefinition*>(this), Kind::box(value),
                                           this->getMinimum().get(), this->getMaximum().get());
        }
    }

private:
    /// The number as the kind's value; 0 for none.
    static Value numberOf(const base::core::Number* number) {
        Value value{};
        if (number != nullptr && !Kind::unbox(number, value))
            value = static_cast<Value>(number->doubleValue());
        return value;
    }

    // The bounds as values of the kind, taken once: every decoded value is checked against them.
    bool mHasMinimum;
    bool mHasMaximum;
    Value mMinimumValue;
    Value mMaximumValue;
};

/// The array kinds: `get` gives the object's vector itself; there is no plain `set`.
template <class Definition> class ArrayAttributeDefinition : public KindAttributeDefinition<Definition> {
public:
    using typename KindAttributeDefinition<Definition>::Kind;
    using typename KindAttributeDefinition<Definition>::Value;
    using typename KindAttributeDefinition<Definition>::Parameter;

    /// The vector held by the object (generated); a plain write assigns into it.
    virtual Value& get(ModelObject* object) const = 0;

    /// A new vector holding a copy of the elements.
    base::core::SmartPtr<base::core::Object> getValue(ModelObject* object) const override {
        return Kind::box(get(object));
    }
    /// False: arrays have no default.
    bool hasDefault() const override { return false; }
    /// False.
    bool isDefault(ModelObject*) const override { return false; }
    /// Nothing.
    void resetToDefault(ModelObject*) const override {}
    /// The copy's vector becomes an element copy of the source's (a vector copied onto itself is left alone).
    void copyValue(ModelObject* copy, ModelObject* source, CloneInformation*, ModelObject*) const override {
        Value& target = get(copy);
        const Value& origin = get(source);
        if (&target != &origin)
            target = origin;
    }
    /// Reads the elements aside and then replaces the object's vector, so a failed read changes nothing.
    void readValue(io::ObjectInput& input, const ReadOptions&, ReadInfo&, const io::TypeIdentifier* encodedType,
                   ModelObject* object) const override {
        Value values;
        Kind::read(encodedType, input, values);
        get(object).swap(values);
    }
    /// Hands the vector to the output's operation of the kind.
    void writeValue(ModelObject* object, const WriteOptions&, io::ObjectOutput& output, WriteInfo&) const override {
        Kind::write(output, get(object));
    }

    /// Used by `publish`: assigns into the object's vector.
    void store(ModelObject* object, Parameter value) const {
        Value& target = get(object);
        if (&target != &value)
            target = value;
    }

protected:
    /// An attribute with this wire name and member id; not transient.
    ArrayAttributeDefinition(base::core::String name, base::core::int32 id)
        : KindAttributeDefinition<Definition>(std::move(name), id, false) {}
};

/// A bool attribute: an optional default (one of the shared BoolObjects).
class BoolAttributeDefinition : public ScalarAttributeDefinition<BoolAttributeDefinition> {
public:
    /// Whether a default is present.
    bool hasDefault() const override;
    /// The stored value equals the default's.
    bool isDefault(ModelObject* object) const override;
    /// Stores the default, or false without one.
    void resetToDefault(ModelObject* object) const override;
    /// The default (a shared BoolObject), or null.
    virtual base::core::BoolObject* getDefault() const;

protected:
    /// An attribute with this wire name, member id, transient flag and optional default.
    BoolAttributeDefinition(base::core::String name, base::core::int32 id, bool transient,
                            base::core::BoolObject* defaultValue);

private:
    base::core::BoolObject* mDefault;
};

/// An int32 attribute.
class Int32AttributeDefinition : public NumericKindAttributeDefinition<Int32AttributeDefinition> {
protected:
    using NumericKindAttributeDefinition::NumericKindAttributeDefinition;
};

/// An int64 attribute.
class Int64AttributeDefinition : public NumericKindAttributeDefinition<Int64AttributeDefinition> {
protected:
    using NumericKindAttributeDefinition::NumericKindAttributeDefinition;
};

/// A float attribute.
class FloatAttributeDefinition : public NumericKindAttributeDefinition<FloatAttributeDefinition> {
protected:
    using NumericKindAttributeDefinition::NumericKindAttributeDefinition;
};

/// A double attribute.
class DoubleAttributeDefinition : public NumericKindAttributeDefinition<DoubleAttributeDefinition> {
protected:
    using NumericKindAttributeDefinition::NumericKindAttributeDefinition;
};

/// A String attribute: an optional default text and length limits (0 and INT_MAX in every schema string).
class StringAttributeDefinition : public ScalarAttributeDefinition<StringAttributeDefinition> {
public:
    /// The limit every schema string keeps.
    static constexpr base::core::uint64 DEFAULT_MAXIMUM_LENGTH = 2147483647;

    /// The has-default flag.
    bool hasDefault() const override;
    /// Same length and characters as the default text.
    bool isDefault(ModelObject* object) const override;
    /// Stores the default text.
    void resetToDefault(ModelObject* object) const override;
    /// The default text; empty when there is none.
    virtual const base::core::String& getDefault() const;
    /// The minimum length in characters.
    virtual base::core::uint64 getMinimumLength() const;
    /// The maximum length in characters.
    virtual base::core::uint64 getMaximumLength() const;

protected:
    /// An attribute with this wire name, member id, transient flag and optional default text; lengths 0 to INT_MAX.
    StringAttributeDefinition(base::core::String name, base::core::int32 id, bool transient, bool hasDefault,
                              base::core::String defaultValue);
    /// Below the minimum length: StringTooShortException; above the maximum: StringTooLongException.
    void checkDecoded(const base::core::String& value) const override;

private:
    bool mHasDefault;
    base::core::String mDefault;
    base::core::uint64 mMinimumLength = 0;
    base::core::uint64 mMaximumLength = DEFAULT_MAXIMUM_LENGTH;
};

/// A UUID attribute: no default, nothing checked.
class UUIDAttributeDefinition : public ScalarAttributeDefinition<UUIDAttributeDefinition> {
public:
    /// False.
    bool hasDefault() const override;
    /// False.
    bool isDefault(ModelObject* object) const override;
    /// Nothing.
    void resetToDefault(ModelObject* object) const override;

protected:
    /// An attribute with this wire name and member id; not transient.
    UUIDAttributeDefinition(base::core::String name, base::core::int32 id);
};

/// A byte-array attribute.
class ByteArrayAttributeDefinition : public ArrayAttributeDefinition<ByteArrayAttributeDefinition> {
protected:
    using ArrayAttributeDefinition::ArrayAttributeDefinition;
};

/// An int16-array attribute.
class Int16ArrayAttributeDefinition : public ArrayAttributeDefinition<Int16ArrayAttributeDefinition> {
protected:
    using ArrayAttributeDefinition::ArrayAttributeDefinition;
};

/// An int32-array attribute.
class Int32ArrayAttributeDefinition : public ArrayAttributeDefinition<Int32ArrayAttributeDefinition> {
protected:
    using ArrayAttributeDefinition::ArrayAttributeDefinition;
};

/// An int64-array attribute.
class Int64ArrayAttributeDefinition : public ArrayAttributeDefinition<Int64ArrayAttributeDefinition> {
protected:
    using ArrayAttributeDefinition::ArrayAttributeDefinition;
};

/// A float-array attribute.
class FloatArrayAttributeDefinition : public ArrayAttributeDefinition<FloatArrayAttributeDefinition> {
protected:
    using ArrayAttributeDefinition::ArrayAttributeDefinition;
};

/// A double-array attribute.
class DoubleArrayAttributeDefinition : public ArrayAttributeDefinition<DoubleArrayAttributeDefinition> {
protected:
    using ArrayAttributeDefinition::ArrayAttributeDefinition;
};

/// A String-array attribute.
class StringArrayAttributeDefinition : public ArrayAttributeDefinition<StringArrayAttributeDefinition> {
protected:
    using ArrayAttributeDefinition::ArrayAttributeDefinition;
};

/// A bool-array attribute.
class BoolArrayAttributeDefinition : public ArrayAttributeDefinition<BoolArrayAttributeDefinition> {
protected:
    using ArrayAttributeDefinition::ArrayAttributeDefinition;
};

/// A handle holding its typed definition; `Base` is Attribute or NumericAttribute.
template <class Definition, class Base> class TypedAttribute : public Base {
public:
    /// A handle of `object` and `definition`.
    TypedAttribute(ModelObject* object, Definition* definition) : Base(object), mDefinition(definition) {}
    /// The typed definition.
    Definition* getDefinition() const override { return mDefinition; }

private:
    Definition* mDefinition;
};

/// The handles of the bool and numeric kinds add the typed value operations.
template <class Definition, class Base> class ScalarAttribute : public TypedAttribute<Definition, Base> {
public:
    using Value = typename AttributeKind<Definition>::Value;
    using TypedAttribute<Definition, Base>::TypedAttribute;

    /// The definition's get for the handle's object.
    virtual Value get() const { return this->getDefinition()->get(this->getObject()); }
    /// The definition's setAndPublish for the handle's object.
    virtual void setAndPublish(Value value) { this->getDefinition()->setAndPublish(this->getObject(), value); }
    /// The definition's setFromPeer for the handle's object.
    virtual void setFromPeer(Value value) { this->getDefinition()->setFromPeer(this->getObject(), value); }
};

/// The handles of the array kinds add setFromPeer.
template <class Definition> class ArrayAttribute : public TypedAttribute<Definition, Attribute> {
public:
    using Value = typename AttributeKind<Definition>::Value;
    using TypedAttribute<Definition, Attribute>::TypedAttribute;

    /// The definition's setFromPeer for the handle's object.
    virtual void setFromPeer(const Value& values) { this->getDefinition()->setFromPeer(this->getObject(), values); }
};

// The named handles. The String and UUID handles add nothing: their users call the definition's typed operations.

/// The handle of a bool attribute.
class BoolAttribute final : public ScalarAttribute<BoolAttributeDefinition, Attribute> {
public:
    using ScalarAttribute::ScalarAttribute;
};
/// The handle of an int32 attribute.
class Int32Attribute final : public ScalarAttribute<Int32AttributeDefinition, NumericAttribute> {
public:
    using ScalarAttribute::ScalarAttribute;
};
/// The handle of an int64 attribute.
class Int64Attribute final : public ScalarAttribute<Int64AttributeDefinition, NumericAttribute> {
public:
    using ScalarAttribute::ScalarAttribute;
};
/// The handle of a float attribute.
class FloatAttribute final : public ScalarAttribute<FloatAttributeDefinition, NumericAttribute> {
public:
    using ScalarAttribute::ScalarAttribute;
};
/// The handle of a double attribute.
class DoubleAttribute final : public ScalarAttribute<DoubleAttributeDefinition, NumericAttribute> {
public:
    using ScalarAttribute::ScalarAttribute;
};
/// The handle of a String attribute.
class StringAttribute final : public TypedAttribute<StringAttributeDefinition, Attribute> {
public:
    using TypedAttribute::TypedAttribute;
};
/// The handle of a UUID attribute.
class UUIDAttribute final : public TypedAttribute<UUIDAttributeDefinition, Attribute> {
public:
    using TypedAttribute::TypedAttribute;
};
/// The handle of a byte-array attribute.
class ByteArrayAttribute final : public ArrayAttribute<ByteArrayAttributeDefinition> {
public:
    using ArrayAttribute::ArrayAttribute;
};
/// The handle of an int16-array attribute.
class Int16ArrayAttribute final : public ArrayAttribute<Int16ArrayAttributeDefinition> {
public:
    using ArrayAttribute::ArrayAttribute;
};
/// The handle of an int32-array attribute.
class Int32ArrayAttribute final : public ArrayAttribute<Int32ArrayAttributeDefinition> {
public:
    using ArrayAttribute::ArrayAttribute;
};
/// The handle of an int64-array attribute.
class Int64ArrayAttribute final : public ArrayAttribute<Int64ArrayAttributeDefinition> {
public:
    using ArrayAttribute::ArrayAttribute;
};
/// The handle of a float-array attribute.
class FloatArrayAttribute final : public ArrayAttribute<FloatArrayAttributeDefinition> {
public:
    using ArrayAttribute::ArrayAttribute;
};
/// The handle of a double-array attribute.
class DoubleArrayAttribute final : public ArrayAttribute<DoubleArrayAttributeDefinition> {
public:
    using ArrayAttribute::ArrayAttribute;
};
/// The handle of a String-array attribute.
class StringArrayAttribute final : public ArrayAttribute<StringArrayAttributeDefinition> {
public:
    using ArrayAttribute::ArrayAttribute;
};
/// The handle of a bool-array attribute.
class BoolArrayAttribute final : public ArrayAttribute<BoolArrayAttributeDefinition> {
public:
    using ArrayAttribute::ArrayAttribute;
};

} // namespace solvane::core
