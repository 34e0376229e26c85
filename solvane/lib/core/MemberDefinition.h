#pragma once

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/Definition.h"

namespace solvane::core {

class AttributeDefinition;
class ClassDefinition;
class Member;
class ModelObject;
class OperationDefinition;
class PropertyDefinition;
class RelationshipDefinition;

/// A member of a class (attribute, relationship or operation) with a wire name and a member id unique within its
/// class. Each class registers its own definition object per member, inherited ones included.
///
/// Generated member definitions override `getDeclaringClass` (the declaring class's singleton) and `createMember`
/// (the per-object handle); the typed kinds add their own operations.
class MemberDefinition : public DefinitionWithType {
public:
    /// The wire name.
    const base::core::String& getName() const override;
    /// The owner's module.
    ModuleDefinition* getModule() const override;
    /// The owner's model.
    Model* getModel() const override;
    /// The type of the member's value (abstract here).
    base::core::SmartPtr<Type> getType() const override = 0;
    /// The member id; 0 when the member is known by name only.
    virtual base::core::int32 getId() const;
    /// The class the member is registered in; null before.
    virtual ClassDefinition* getOwner() const;
    /// The class whose definition declares the member; equals the owner only in the declaring class itself.
    virtual ClassDefinition* getDeclaringClass() const = 0;
    /// The per-object member handle for `object`.
    virtual base::core::SmartPtr<Member> createMember(ModelObject* object) const = 0;

    // Run-time kind of the member. ClassDefinition::addMember sorts members into its kind lists by these answers;
    // each kind's base class overrides its own query (AttributeDefinition, RelationshipDefinition,
    // OperationDefinition), so no class here needs to see the classes above it.

    /// This member as a property, or null.
    virtual PropertyDefinition* asProperty();
    /// This member as an attribute, or null.
    virtual AttributeDefinition* asAttribute();
    /// This member as a relationship, or null.
    virtual RelationshipDefinition* asRelationship();
    /// This member as an operation, or null.
    virtual OperationDefinition* asOperation();
    /// True for a relationship of the kind "strong" (its targets are children of the owner).
    virtual bool isStrongRelationship() const;

    /// Set when the member is registered with a class.
    void setOwner(ClassDefinition* owner) { mOwner = owner; }
    /// True for the same object, or when the owners are related (either is a subclass of the other) and the ids
    /// are equal (this member's id not 0) or else the names are equal.
    bool membersMatch(const MemberDefinition* other) const;

protected:
    /// A member with this wire name and member id, not registered yet.
    MemberDefinition(base::core::String name, base::core::int32 id);

private:
    ClassDefinition* mOwner = nullptr;
    base::core::int32 mId;
};

} // namespace solvane::core
