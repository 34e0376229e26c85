#pragma once

#include "base/core/SmartPtr.h"
#include "solvane/lib/core/ObjectClassDefinition.h"

namespace solvane::core {

/// The built-in abstract class "unique_object" (id 11) below "object": its members are "managed_object_ID" (14)
/// and "UUID" (15).
class UniqueObjectClassDefinition : public ObjectClassDefinition {
public:
    /// The attribute "UUID" (member id 15, not transient), a UUID attribute kind over the object's UUID field.
    /// Defined in solvane/lib/core/UUIDAttributeDefinition.h, beside that kind.
    class UUIDAttributeDefinition;

    /// The class "unique_object" with id 11.
    UniqueObjectClassDefinition();
    /// Releases the UUID attribute.
    ~UniqueObjectClassDefinition() override;

    /// The superclass is the class "object" of this class's module.
    void linkSuperclass() override;
    /// The object-id attribute, then a new "UUID" attribute.
    void defineMembers() override;
    /// The "UUID" attribute; null until defineMembers ran.
    virtual UUIDAttributeDefinition* getUUIDAttribute() const;

private:
    base::core::SmartPtr<UUIDAttributeDefinition> mUUIDAttribute;
};

} // namespace solvane::core
