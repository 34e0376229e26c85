#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/SerializationException.h"

namespace solvane::core {

class MemberDefinition;
class PropertyDefinition;

/// A value that a property cannot take; raised while decoding.
class PropertyException : public io::SerializationException {
public:
    /// Stores the message and the property concerned.
    PropertyException(const base::core::String& message, PropertyDefinition* property);
    PropertyException(const PropertyException& other) = default;
    PropertyException* clone() const override { return new PropertyException(*this); }

    /// The property concerned.
    virtual PropertyDefinition* getProperty() const;

private:
    base::core::SmartPtr<PropertyDefinition> mProperty;
};

/// A decoded number outside the attribute's minimum and maximum.
class ValueOutOfRangeException : public PropertyException {
public:
    /// "Invalid value <v> for attribute <name> in class <class>:\nExpected a value in the range <min>...<max>."
    ValueOutOfRangeException(PropertyDefinition* property, base::core::SmartPtr<base::core::Object> value,
                             const base::core::Object* minimum, const base::core::Object* maximum);
    ValueOutOfRangeException(const ValueOutOfRangeException& other) = default;
    ValueOutOfRangeException* clone() const override { return new ValueOutOfRangeException(*this); }

    /// The refused value, boxed.
    virtual base::core::SmartPtr<base::core::Object> getValue() const;

private:
    base::core::SmartPtr<base::core::Object> mValue;
};

/// A decoded string shorter than the attribute's minimum length.
class StringTooShortException : public PropertyException {
public:
    /// "Invalid string value "<v>" for attribute <name> in class <class>:\nExpected a string with at least <n>
    /// characters".
    StringTooShortException(PropertyDefinition* property, const base::core::String& value,
                            base::core::uint64 minimumLength);
    StringTooShortException(const StringTooShortException& other) = default;
    StringTooShortException* clone() const override { return new StringTooShortException(*this); }

    /// The refused text.
    virtual base::core::String getValue() const;

private:
    base::core::String mValue;
};

/// A decoded string longer than the attribute's maximum length.
class StringTooLongException : public PropertyException {
public:
    /// "Invalid string value "<v>" for attribute <name> in class <class>:\nExpected a string with a maximum of <n>
    /// characters".
    StringTooLongException(PropertyDefinition* property, const base::core::String& value,
                           base::core::uint64 maximumLength);
    StringTooLongException(const StringTooLongException& other) = default;
    StringTooLongException* clone() const override { return new StringTooLongException(*this); }

    /// The refused text.
    virtual base::core::String getValue() const;

private:
    base::core::String mValue;
};

/// A reference to an object outside the encoded tree that cannot be resolved.
class InvalidExternalReferenceException : public PropertyException {
public:
    /// "Invalid external reference <ref> for relationship <name> in class <class>."
    InvalidExternalReferenceException(PropertyDefinition* relationship, const base::core::String& reference);
    InvalidExternalReferenceException(const InvalidExternalReferenceException& other) = default;
    InvalidExternalReferenceException* clone() const override { return new InvalidExternalReferenceException(*this); }

    /// The reference text.
    const base::core::String& getReference() const { return mReference; }

private:
    base::core::String mReference;
};

/// A one-to-one relationship that must hold an object was read as null.
class NullValueNotAllowedException : public io::SerializationException {
public:
    /// "Null value is not allowed for relationship <name> in class <class>."
    explicit NullValueNotAllowedException(PropertyDefinition* relationship);
    NullValueNotAllowedException(const NullValueNotAllowedException& other) = default;
    NullValueNotAllowedException* clone() const override { return new NullValueNotAllowedException(*this); }

    /// The relationship (not counted: definitions live as long as the model).
    PropertyDefinition* getRelationship() const { return mRelationship; }

private:
    PropertyDefinition* mRelationship;
};

/// The name of the class that owns `member`, or an empty String while it is in no class.
base::core::String getOwnerClassName(const MemberDefinition* member);

} // namespace solvane::core
