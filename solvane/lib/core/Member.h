#pragma once

#include "base/core/Object.h"
#include "base/core/PrimitiveValue.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "solvane/lib/core/AttributeDefinition.h"
#include "solvane/lib/core/MemberDefinition.h"
#include "solvane/lib/core/ModelElement.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/PropertyDefinition.h"

namespace solvane::core {

class ModelPath;
class Type;

/// A member handle: one model object paired with one of its class's member definitions, for generic code
/// (expressions, paths, object managers, the protocol). It does not keep its object alive.
class Member : public ModelElement {
public:
    /// Clears the object pointer.
    ~Member() override;

    /// The same handle, or a handle of the same object whose definition matches this one's (same definition, or
    /// related owner classes and the same member id, else the same name).
    bool equals(const ModelElement* other) const override;
    /// The member's definition.
    virtual MemberDefinition* getDefinition() const = 0;
    /// Validation hook; does nothing for every handle.
    virtual void validate();
    /// The definition's name.
    virtual const base::core::String& getName() const;
    /// MemberPath(path of the object, the definition); a one-to-one relationship gives its own path form.
    virtual base::core::SmartPtr<ModelPath> getPath() const;
    /// The same path; `flag` is handed up the parent chain unchanged and read by nothing.
    virtual base::core::SmartPtr<ModelPath> getPath(bool flag) const;

    /// The model object the handle belongs to. For a handle "the object" is its model object, so this replaces
    /// Object::getObject (the handle itself) in every member handle.
    ModelObject* getObject() override { return mObject; }
    /// The model object the handle belongs to.
    ModelObject* getObject() const { return mObject; }

protected:
    /// A handle of `object`.
    explicit Member(ModelObject* object) : mObject(object) {}
    /// Binds a handle made without its object (the relationship handles that objects embed).
    void setObject(ModelObject* object) { mObject = object; }

private:
    ModelObject* mObject;
};

/// The handle of an attribute or a relationship.
class Property : public Member {
public:
    PropertyDefinition* getDefinition() const override = 0;
    /// The definition's transient flag.
    virtual bool isTransient() const;
    /// Whether the definition has a default.
    virtual bool hasDefault() const;
    /// Whether the object's value is the default.
    virtual bool isDefault() const;
    /// The type of the value.
    virtual base::core::SmartPtr<Type> getType() const;

protected:
    using Member::Member;
};

/// The handle of an attribute; every operation forwards to the definition with the handle's object.
class Attribute : public Property {
public:
    /// The handle's type name, "[value=", the text of getValue() and "]".
    base::core::String toString() const override;
    AttributeDefinition* getDefinition() const override = 0;
    /// True when `other` is an attribute handle of the same object and definition.
    virtual bool isSameAttribute(const base::core::Object* other) const;
    /// Refused by every attribute (the definition aborts).
    virtual void addObserver(base::core::Object* observer);
    /// The value, boxed.
    virtual base::core::SmartPtr<base::core::Object> getValue() const;
    /// The definition's isCoreAttribute.
    virtual bool isCoreAttribute() const;
    /// The definition's isSchemaFlagged.
    virtual bool isSchemaFlagged() const;
    /// Refused by every attribute (the definition aborts).
    virtual void removeObserver(base::core::Object* observer);
    /// Unboxes and publishes through the definition.
    virtual void setValue(base::core::Object* value);

protected:
    using Property::Property;
};

/// The handle of a numeric attribute.
class NumericAttribute : public Attribute {
public:
    NumericAttributeDefinition* getDefinition() const override = 0;
    /// The definition's maximum, or null.
    virtual base::core::SmartPtr<base::core::Number> getMaximum() const;
    /// The definition's minimum, or null.
    virtual base::core::SmartPtr<base::core::Number> getMinimum() const;

protected:
    using Attribute::Attribute;
};

} // namespace solvane::core
