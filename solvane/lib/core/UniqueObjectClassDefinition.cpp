/*
 * Sets up the built-in class in steps: the constructor fixes the name and id, linkSuperclass asks
 * the module for the superclass, and defineMembers creates the attribute that getUUIDAttribute
 * hands out.
 */
#include "solvane/lib/core/UniqueObjectClassDefinition.h"

#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/UUIDAttributeDefinition.h"

namespace solvane::core {

UniqueObjectClassDefinition::UniqueObjectClassDefinition() : ObjectClassDefinition("unique_object", 11) {}

// Defaulted here, where UUIDAttributeDefinition is a complete type; the header only declares it,
// and releasing the smart pointer needs the full definition.
UniqueObjectClassDefinition::~UniqueObjectClassDefinition() = default;

void UniqueObjectClassDefinition::linkSuperclass() {
    // The class belongs to the core module, whose object class is the superclass.
    setSuperclass(static_cast<CoreModuleDefinition*>(getModule())->getObjectClass());
}

void UniqueObjectClassDefinition::defineMembers() {
    ObjectClassDefinition::defineMembers();
    defineMember(mUUIDAttribute, base::core::SmartPtr<UUIDAttributeDefinition>(new UUIDAttributeDefinition()));
}

UniqueObjectClassDefinition::UUIDAttributeDefinition* UniqueObjectClassDefinition::getUUIDAttribute() const {
    return mUUIDAttribute.get();
}

} // namespace solvane::core

