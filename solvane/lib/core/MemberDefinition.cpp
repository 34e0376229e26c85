/*
 * Holds what member definitions share, a name, an id and the class they are registered in, and
 * answers every kind query with null or false until a kind's own class overrides it. The module is
 * reached through the owner, so it is null before registration.
 */
#include "solvane/lib/core/MemberDefinition.h"

#include "solvane/lib/core/ClassDefinition.h"

namespace solvane::core {

using base::core::int32;
using base::core::String;

MemberDefinition::MemberDefinition(String name, int32 id) : DefinitionWithType(std::move(name)), mId(id) {}

const String& MemberDefinition::getName() const {
    return Definition::getName();
}

ModuleDefinition* MemberDefinition::getModule() const {
    return mOwner != nullptr ? mOwner->getModule() : nullptr;
}

Model* MemberDefinition::getModel() const {
    return Definition::getModel();
}

int32 MemberDefinition::getId() const {
    return mId;
}

ClassDefinition* MemberDefinition::getOwner() const {
    return mOwner;
}

PropertyDefinition* MemberDefinition::asProperty() {
    return nullptr;
}

AttributeDefinition* MemberDefinition::asAttribute() {
    return nullptr;
}

RelationshipDefinition* MemberDefinition::asRelationship() {
    return nullptr;
}

OperationDefinition* MemberDefinition::asOperation() {
    return nullptr;
}

bool MemberDefinition::isStrongRelationship() const {
    return false;
}

bool MemberDefinition::membersMatch(const MemberDefinition* other) const {
    if (other == this)
        return true;
    if (mOwner == nullptr || other->mOwner == nullptr)
        return false;
    // Ids are unique only within a class, so two unrelated classes may both use id 3; equal ids or
    // names count only when one owner derives from the other. `other` must not be null.
    if (!mOwner->isSubclassOf(other->mOwner) && !other->mOwner->isSubclassOf(mOwner))
        return false;
    return mId != 0 ? mId == other->mId : getName().equals(other->getName());
}

} // namespace solvane::core
