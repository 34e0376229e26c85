/*
 * Binds the "UUID" member to the field of a UniqueObject. Reads and stores go through an unchecked
 * downcast to the object's own accessors, and the declaring class comes from the model or, without
 * one, from a climb through the owner's superclasses.
 */
#include "solvane/lib/core/UUIDAttributeDefinition.h"

#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/Model.h"
#include "solvane/lib/core/UniqueObject.h"

namespace solvane::core {

using base::core::int32;
using base::core::UUID;

/// The member id of "UUID", shared with the application.
constexpr int32 UUID_MEMBER_ID = 15;

UniqueObjectClassDefinition::UUIDAttributeDefinition::UUIDAttributeDefinition()
    : core::UUIDAttributeDefinition("UUID", UUID_MEMBER_ID) {}

ClassDefinition* UniqueObjectClassDefinition::UUIDAttributeDefinition::getDeclaringClass() const {
    ClassDefinition* owner = getOwner();
    if (owner == nullptr)
        return nullptr;
    if (Model* model = owner->getModel())
        return model->getCoreModule()->getUniqueObjectClass();
    // The climb goes on only while the next superclass also has member 15. If C derives from B and
    // B from A, and A lacks the member, an owner C yields B.
    while (owner->getSuperclass() != nullptr && owner->getSuperclass()->getMember(UUID_MEMBER_ID) != nullptr)
        owner = owner->getSuperclass();
    return owner;
}

UUID UniqueObjectClassDefinition::UUIDAttributeDefinition::get(ModelObject* object) const {
    return static_cast<UniqueObject*>(object)->getUUID();
}

void UniqueObjectClassDefinition::UUIDAttributeDefinition::set(ModelObject* object, const UUID& value) const {
    static_cast<UniqueObject*>(object)->setUUID(value);
}

} // namespace solvane::core
