#pragma once

#include "solvane/lib/core/TypedAttributeDefinitions.h"
#include "solvane/lib/core/UniqueObjectClassDefinition.h"

namespace solvane::core {

/// "UUID" (member id 15, not transient): the UUID of a UniqueObject. Read-only on both publishing paths: its
/// setAndPublish and setFromPeer keep the refusing defaults.
class UniqueObjectClassDefinition::UUIDAttributeDefinition final : public core::UUIDAttributeDefinition {
public:
    /// The attribute "UUID", member id 15.
    UUIDAttributeDefinition();

    /// The core module's class "unique_object" (before the owner's module is registered: the root-most class of
    /// the owner's ancestors that still has a "UUID" member).
    ClassDefinition* getDeclaringClass() const override;
    /// The object's UUID; the object is a UniqueObject.
    base::core::UUID get(ModelObject* object) const override;
    /// Stores the object's UUID.
    void set(ModelObject* object, const base::core::UUID& value) const override;
};

} // namespace solvane::core
