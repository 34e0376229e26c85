#pragma once

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/AttributeDefinition.h"
#include "solvane/lib/core/Member.h"
#include "solvane/lib/core/PropertyException.h"

namespace solvane::core {

class EnumDefinition;
class EnumValue;
class EnumValueDefinition;

/// An attribute whose value is a static EnumValue of one enumeration; it travels as the value's int32 ordinal.
/// A generated definition supplies getDeclaringClass, getEnumDefinition, get, set, getDefault (the entry that
/// findValueByOrdinal gives for the schema's default ordinal), setAndPublish (calling `publish`) and, where the
/// schema has a setter, setFromPeer (calling the object's virtual setter). setValue keeps the base's refusal.
class EnumAttributeDefinition : public AttributeDefinition {
public:
    /// The enumeration's value type (null in this system).
    base::core::SmartPtr<Type> getType() const override;
    /// The int32 identifier: values are encoded as their ordinals.
    const io::TypeIdentifier* getTypeIdentifier() const override;
    /// A new EnumAttribute handle of the object and this definition.
    base::core::SmartPtr<Member> createMember(ModelObject* object) const override;
    /// The stored EnumValue itself (a value is an Object: no boxing).
    base::core::SmartPtr<base::core::Object> getValue(ModelObject* object) const override;
    /// getDefault is not null.
    bool hasDefault() const override;
    /// The stored value is the very default value object.
    bool isDefault(ModelObject* object) const override;
    /// Stores the default's value, else the first value added to the enumeration, whatever its ordinal.
    void resetToDefault(ModelObject* object) const override;
    /// set(copy, get(source)).
    void copyValue(ModelObject* copy, ModelObject* source, CloneInformation* information,
                   ModelObject* sourceRoot) const override;
    /// Reads an int32 ordinal through the encoded identifier and stores its value; an ordinal without a value
    /// raises UnknownEnumValueException and leaves the field unchanged.
    void readValue(io::ObjectInput& input, const ReadOptions& options, ReadInfo& info,
                   const io::TypeIdentifier* encodedType, ModelObject* object) const override;
    /// The output's writeInt32 with the stored value's ordinal.
    void writeValue(ModelObject* object, const WriteOptions& options, io::ObjectOutput& output,
                    WriteInfo& info) const override;

    /// The attribute's enumeration (generated).
    virtual EnumDefinition* getEnumDefinition() const = 0;
    /// A change from the application. The library refuses; generated overrides call the object's virtual setter.
    virtual void setFromPeer(ModelObject* object, EnumValue* value) const;
    /// The entry of the default value, or null (the library has none).
    virtual EnumValueDefinition* getDefault() const;
    /// The value in the object's field (generated).
    virtual EnumValue* get(ModelObject* object) const = 0;
    /// Plain store into the object's field (generated).
    virtual void set(ModelObject* object, EnumValue* value) const = 0;
    /// A change made by the engine. The library refuses; generated overrides call `publish`.
    virtual void setAndPublish(ModelObject* object, EnumValue* value) const;

    /// The publishing step: records the change with the recorder of the object's document, then stores it.
    void publish(ModelObject* object, EnumValue* value) const;

protected:
    /// The default's value, else the first value added; null for an enumeration without values.
    EnumValue* getDefaultOrFirstValue() const;
    /// An attribute with this wire name, member id and transient flag.
    EnumAttributeDefinition(base::core::String name, base::core::int32 id, bool transient);
};

/// The handle of an enumeration attribute.
class EnumAttribute final : public Attribute {
public:
    /// A handle of `object` and `definition`.
    EnumAttribute(ModelObject* object, EnumAttributeDefinition* definition);
    /// The definition.
    EnumAttributeDefinition* getDefinition() const override;
    /// The definition's setFromPeer for the handle's object.
    virtual void setFromPeer(EnumValue* value);

private:
    EnumAttributeDefinition* mDefinition;
};

/// A decoded ordinal that no value of the attribute's enumeration has.
class UnknownEnumValueException : public PropertyException {
public:
    /// "Unknown enum value", with the attribute and the ordinal read.
    UnknownEnumValueException(PropertyDefinition* property, base::core::int32 value);
    UnknownEnumValueException(const UnknownEnumValueException& other) = default;
    UnknownEnumValueException* clone() const override { return new UnknownEnumValueException(*this); }

    /// The ordinal that was read.
    virtual base::core::int32 getValue() const;

private:
    base::core::int32 mValue;
};

} // namespace solvane::core
