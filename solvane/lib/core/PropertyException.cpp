#include "solvane/lib/core/PropertyException.h"

#include "base/core/StringBuilder.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/PropertyDefinition.h"

namespace solvane::core {

using base::core::Object;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;
using base::core::uint64;

namespace {

/// The part every message shares: "<prefix><value><quote> for <what> <name> in class <class>".
StringBuilder& appendMemberAndClass(StringBuilder& text, const char* what, const PropertyDefinition* property) {
    text << " for " << what << ' ' << property->getName() << " in class " << getOwnerClassName(property);
    return text;
}

String outOfRangeMessage(const PropertyDefinition* property, const Object* value, const Object* minimum,
                         const Object* maximum) {
    StringBuilder text("Invalid value ");
    text << value;
    appendMemberAndClass(text, "attribute", property) << ":\nExpected a value in the range ";
    if (minimum != nullptr)
        text << minimum;
    else
        text << "no minimum";
    text << "...";
    if (maximum != nullptr)
        text << maximum;
    else
        text << "no maximum";
    text << '.';
    return String(text);
}

String stringMessage(const PropertyDefinition* property, const String& value, const char* expectation, uint64 length) {
    StringBuilder text("Invalid string value \"");
    text << value << '"';
    // The lengths print as 32-bit numbers, as the peer's messages do.
    appendMemberAndClass(text, "attribute", property)
        << ":\nExpected a string with " << expectation << static_cast<base::core::int32>(length) << " characters";
    return String(text);
}

String externalReferenceMessage(const PropertyDefinition* relationship, const String& reference) {
    StringBuilder text("Invalid external reference ");
    text << reference;
    appendMemberAndClass(text, "relationship", relationship) << '.';
    return String(text);
}

String nullValueMessage(const PropertyDefinition* relationship) {
    StringBuilder text("Null value is not allowed for relationship ");
    text << relationship->getName() << " in class " << getOwnerClassName(relationship) << '.';
    return String(text);
}

} // namespace

String getOwnerClassName(const MemberDefinition* member) {
    ClassDefinition* owner = member->getOwner();
    return owner != nullptr ? owner->getName() : String();
}

PropertyException::PropertyException(const String& message, PropertyDefinition* property)
    : SerializationException(message), mProperty(property) {}

PropertyDefinition* PropertyException::getProperty() const {
    return mProperty.get();
}

ValueOutOfRangeException::ValueOutOfRangeException(PropertyDefinition* property, SmartPtr<Object> value,
                                                   const Object* minimum, const Object* maximum)
    : PropertyException(outOfRangeMessage(property, value.get(), minimum, maximum), property),
      mValue(std::move(value)) {}

SmartPtr<Object> ValueOutOfRangeException::getValue() const {
    return mValue;
}

StringTooShortException::StringTooShortException(PropertyDefinition* property, const String& value,
                                                 uint64 minimumLength)
    : PropertyException(stringMessage(property, value, "at least ", minimumLength), property), mValue(value) {}

String StringTooShortException::getValue() const {
    return mValue;
}

StringTooLongException::StringTooLongException(PropertyDefinition* property, const String& value, uint64 maximumLength)
    : PropertyException(stringMessage(property, value, "a maximum of ", maximumLength), property), mValue(value) {}

String StringTooLongException::getValue() const {
    return mValue;
}

InvalidExternalReferenceException::InvalidExternalReferenceException(PropertyDefinition* relationship,
                                                                     const String& reference)
    : PropertyException(externalReferenceMessage(relationship, reference), relationship), mReference(reference) {}

NullValueNotAllowedException::NullValueNotAllowedException(PropertyDefinition* relationship)
    : SerializationException(nullValueMessage(relationship)), mRelationship(relationship) {}

} // namespace solvane::core
