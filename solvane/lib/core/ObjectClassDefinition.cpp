#include "solvane/lib/core/ObjectClassDefinition.h"

#include "solvane/lib/core/IDAttributeDefinition.h"

namespace solvane::core {

using base::core::int32;
using base::core::String;

ObjectClassDefinition::ObjectClassDefinition() : ObjectClassDefinition("object", 10) {}

ObjectClassDefinition::ObjectClassDefinition(String name, int32 id) : ClassDefinition(std::move(name), id) {}

ObjectClassDefinition::~ObjectClassDefinition() = default;

bool ObjectClassDefinition::isAbstract() const {
    return true;
}

void ObjectClassDefinition::linkSuperclass() {}

void ObjectClassDefinition::defineMembers() {
    defineMember(mIdAttribute, base::core::SmartPtr<IDAttributeDefinition>(new IDAttributeDefinition()));
}

void ObjectClassDefinition::completeDefinition() {}

ObjectClassDefinition::IDAttributeDefinition* ObjectClassDefinition::getIdAttribute() const {
    return mIdAttribute.get();
}

} // namespace solvane::core

