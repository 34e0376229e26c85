#include "solvane/lib/core/EnumAttributeDefinition.h"

#include "solvane/lib/core/ChangeRecorder.h"
#include "solvane/lib/core/EnumDefinition.h"
#include "solvane/lib/core/EnumValue.h"
#include "solvane/lib/core/ObjectOutput.h"
#include "solvane/lib/core/Type.h"
#include "solvane/lib/core/TypeIdentifier.h"

namespace solvane::core {

using base::core::int32;
using base::core::Object;
using base::core::SmartPtr;
using base::core::String;

namespace {

/// Where the refusals of enumeration attributes point to.
constexpr const char* ENUM_ATTRIBUTE_SOURCE = "solvane/lib/core/EnumAttributeDefinition";

} // namespace

EnumAttributeDefinition::EnumAttributeDefinition(String name, int32 id, bool transient)
    : AttributeDefinition(std::move(name), id, transient) {}

SmartPtr<Type> EnumAttributeDefinition::getType() const {
    return getEnumDefinition()->getValueType();
}

const io::TypeIdentifier* EnumAttributeDefinition::getTypeIdentifier() const {
    return io::Int32TypeIdentifier::instance();
}

SmartPtr<Member> EnumAttributeDefinition::createMember(ModelObject* object) const {
    return new EnumAttribute(object, const_cast<EnumAttributeDefinition*>(this));
}

SmartPtr<Object> EnumAttributeDefinition::getValue(ModelObject* object) const {
    return get(object);
}

bool EnumAttributeDefinition::hasDefault() const {
    return getDefault() != nullptr;
}

bool EnumAttributeDefinition::isDefault(ModelObject* object) const {
    EnumValueDefinition* defaultValue = getDefault();
    return defaultValue != nullptr && get(object) == defaultValue->getValue();
}

void EnumAttributeDefinition::resetToDefault(ModelObject* object) const {
    // An enumeration without values has nothing to store.
    if (EnumValue* value = getDefaultOrFirstValue())
        set(object, value);
}

EnumValue* EnumAttributeDefinition::getDefaultOrFirstValue() const {
    if (EnumValueDefinition* defaultValue = getDefault())
        return defaultValue->getValue();
    EnumDefinition* enumeration = getEnumDefinition();
    return enumeration->getValueCount() > 0 ? enumeration->getValueAt(0)->getValue() : nullptr;
}

void EnumAttributeDefinition::copyValue(ModelObject* copy, ModelObject* source, CloneInformation*, ModelObject*) const {
    set(copy, get(source));
}

void EnumAttributeDefinition::readValue(io::ObjectInput& input, const ReadOptions&, ReadInfo&,
                                        const io::TypeIdentifier* encodedType, ModelObject* object) const {
    const int32 ordinal = encodedType->readAsInt32(input);
    EnumValueDefinition* value = getEnumDefinition()->findValueByOrdinal(ordinal);
    if (value == nullptr)
        throw UnknownEnumValueException(const_cast<EnumAttributeDefinition*>(this), ordinal);
    set(object, value->getValue());
}

void EnumAttributeDefinition::writeValue(ModelObject* object, const WriteOptions&, io::ObjectOutput& output,
                                         WriteInfo&) const {
    // A field never set holds no value (new objects start so): write the value resetToDefault would store, so the
    // reader gets a valid ordinal instead of this process dereferencing null.
    EnumValue* value = get(object);
    if (value == nullptr)
        value = getDefaultOrFirstValue();
    output.writeInt32(value != nullptr ? value->getOrdinal() : 0);
}

void EnumAttributeDefinition::setFromPeer(ModelObject*, EnumValue*) const {
    refuseChange(ENUM_ATTRIBUTE_SOURCE, __LINE__);
}

EnumValueDefinition* EnumAttributeDefinition::getDefault() const {
    return nullptr;
}

void EnumAttributeDefinition::setAndPublish(ModelObject*, EnumValue*) const {
    refuseChange(ENUM_ATTRIBUTE_SOURCE, __LINE__);
}

void EnumAttributeDefinition::publish(ModelObject* object, EnumValue* value) const {
    if (ChangeRecorder* recorder = ChangeRecorder::forObject(object))
        recorder->recordEnumValueChange(object, this, value);
    set(object, value);
}

EnumAttribute::EnumAttribute(ModelObject* object, EnumAttributeDefinition* definition)
    : Attribute(object), mDefinition(definition) {}

EnumAttributeDefinition* EnumAttribute::getDefinition() const {
    return mDefinition;
}

void EnumAttribute::setFromPeer(EnumValue* value) {
    mDefinition->setFromPeer(getObject(), value);
}

UnknownEnumValueException::UnknownEnumValueException(PropertyDefinition* property, int32 value)
    : PropertyException("Unknown enum value", property), mValue(value) {}

int32 UnknownEnumValueException::getValue() const {
    return mValue;
}

} // namespace solvane::core
