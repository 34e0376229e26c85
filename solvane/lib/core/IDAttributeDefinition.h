#pragma once

#include "base/core/SmartPtr.h"
#include "base/core/Types.h"
#include "solvane/lib/core/ObjectClassDefinition.h"
#include "solvane/lib/core/TypedAttributeDefinitions.h"

namespace solvane::core {

/// "managed_object_ID" (member id 14): the model object's own 32-bit id seen as a transient int32 attribute with no
/// default and no bounds. Every class of model objects registers its own instance as its first member; its handle
/// is the int32 kind's Int32Attribute.
class ObjectClassDefinition::IDAttributeDefinition final : public Int32AttributeDefinition {
public:
    /// The attribute "managed_object_ID", member id 14, transient.
    IDAttributeDefinition();

    /// The core module's class "object" of the owner's model (the owner's root class before the owner's module is
    /// registered with a model).
    ClassDefinition* getDeclaringClass() const override;
    /// The object's id.
    base::core::int32 get(ModelObject* object) const override;
    /// Stores the object's id.
    void set(ModelObject* object, base::core::int32 value) const override;
    /// Sets the object's id to 0.
    void resetToDefault(ModelObject* object) const override;
};

} // namespace solvane::core
