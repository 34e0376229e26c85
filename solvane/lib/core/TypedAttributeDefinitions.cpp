/*
 * Supplies default handling for the bool, String and UUID attribute kinds, the length check for
 * strings, and the exception for wrongly boxed values. Stored values are reached through the
 * virtual get and set that derived definitions provide. Resetting uses the plain set, so it
 * neither publishes the change nor checks it. String lengths are tested when the inherited
 * readValue calls checkDecoded, before it stores anything.
 */
#include "solvane/lib/core/TypedAttributeDefinitions.h"

#include "base/core/StringBuilder.h"

namespace solvane::core {

using base::core::BoolObject;
using base::core::int32;
using base::core::Object;
using base::core::String;
using base::core::StringBuilder;
using base::core::uint64;

// A null box is reported as type "null" instead of being dereferenced.
void throwWrongValueType(AttributeDefinition* definition, const Object* value) {
    StringBuilder message("Invalid value type ");
    message << (value != nullptr ? value->getTypeName() : "null") << " for attribute " << definition->getName()
            << " in class " << getOwnerClassName(definition) << '.';
    throw PropertyException(String(message), definition);
}

// The default is kept as a raw pointer and no reference is taken, so the BoolObject must outlive
// this definition.
BoolAttributeDefinition::BoolAttributeDefinition(String name, int32 id, bool transient, BoolObject* defaultValue)
    : ScalarAttributeDefinition(std::move(name), id, transient), mDefault(defaultValue) {}

bool BoolAttributeDefinition::hasDefault() const {
    return mDefault != nullptr;
}

// Without a default this is false, even just after resetToDefault has stored false.
bool BoolAttributeDefinition::isDefault(ModelObject* object) const {
    return mDefault != nullptr && get(object) == mDefault->getValue();
}

void BoolAttributeDefinition::resetToDefault(ModelObject* object) const {
    set(object, mDefault != nullptr && mDefault->getValue());
}

BoolObject* BoolAttributeDefinition::getDefault() const {
    return mDefault;
}

StringAttributeDefinition::StringAttributeDefinition(String name, int32 id, bool transient, bool hasDefault,
                                                     String defaultValue)
    : ScalarAttributeDefinition(std::move(name), id, transient), mHasDefault(hasDefault),
      mDefault(std::move(defaultValue)) {}

bool StringAttributeDefinition::hasDefault() const {
    return mHasDefault;
}

// Compares with mDefault without consulting mHasDefault, so unlike the bool kind it can answer
// true while hasDefault is false.
bool StringAttributeDefinition::isDefault(ModelObject* object) const {
    return get(object).equals(mDefault);
}

void StringAttributeDefinition::resetToDefault(ModelObject* object) const {
    set(object, mDefault);
}

const String& StringAttributeDefinition::getDefault() const {
    return mDefault;
}

uint64 StringAttributeDefinition::getMinimumLength() const {
    return mMinimumLength;
}

uint64 StringAttributeDefinition::getMaximumLength() const {
    return mMaximumLength;
}

// Both limits are inclusive: with the initial minimum of 0 and maximum of 2147483647, lengths 0
// and 2147483647 both pass. Throwing here leaves the object's field unchanged.
void StringAttributeDefinition::checkDecoded(const String& value) const {
    // Characters, not bytes: the String holds code points.
    const auto length = static_cast<uint64>(value.length());
    // The cast only lets this const method pass the definition to the exceptions; nothing is
    // modified through it here.
    auto* self = const_cast<StringAttributeDefinition*>(this);
    if (length < mMinimumLength)
        throw StringTooShortException(self, value, mMinimumLength);
    if (length > mMaximumLength)
        throw StringTooLongException(self, value, mMaximumLength);
}

UUIDAttributeDefinition::UUIDAttributeDefinition(String name, int32 id)
    : ScalarAttributeDefinition(std::move(name), id, false) {}

bool UUIDAttributeDefinition::hasDefault() const {
    return false;
}

bool UUIDAttributeDefinition::isDefault(ModelObject*) const {
    return false;
}

// With no default to restore, the stored UUID stays as it is.
void UUIDAttributeDefinition::resetToDefault(ModelObject*) const {}

} // namespace solvane::core
