/*
 * Presents the id that a model object already stores as an int32 attribute. Reads, writes and
 * resets go to the object's own id accessors, so the definition keeps no value and one instance
 * can serve many objects.
 */
#include "solvane/lib/core/IDAttributeDefinition.h"

#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/Model.h"
#include "solvane/lib/core/ModelObject.h"

namespace solvane::core {

using base::core::int32;

/// The member id of "managed_object_ID", shared with the application.
constexpr int32 OBJECT_ID_MEMBER_ID = 14;

ObjectClassDefinition::IDAttributeDefinition::IDAttributeDefinition()
    : Int32AttributeDefinition("managed_object_ID", OBJECT_ID_MEMBER_ID, true, nullptr, nullptr, nullptr) {}

ClassDefinition* ObjectClassDefinition::IDAttributeDefinition::getDeclaringClass() const {
    ClassDefinition* owner = getOwner();
    if (owner == nullptr)
        return nullptr;
    if (Model* model = owner->getModel())
        return model->getCoreModule()->getObjectClass();
    // With no model the core module is out of reach, so the climb ends at the class without a
    // superclass: for C under B under A, the result is A.
    while (owner->getSuperclass() != nullptr)
        owner = owner->getSuperclass();
    return owner;
}

int32 ObjectClassDefinition::IDAttributeDefinition::get(ModelObject* object) const {
    return object->getObjectId();
}

void ObjectClassDefinition::IDAttributeDefinition::set(ModelObject* object, int32 value) const {
    object->setObjectId(value);
}

void ObjectClassDefinition::IDAttributeDefinition::resetToDefault(ModelObject* object) const {
    object->setObjectId(0);
}

} // namespace solvane::core

