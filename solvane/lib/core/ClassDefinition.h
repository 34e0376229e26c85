#pragma once

// Aims: describe every model class at run time so that generic code (the encodings, cloning, the object managers,
// the synchronisation protocol) can walk any object through its members without knowing its C++ class.
//
// Notes:
// - A class definition owns its member definitions; every class has its own definition objects for all its members,
//   inherited ones included, registered in the fixed member order: "managed_object_ID" (member id 14) first, then
//   the members of the root-most ancestor in declaration order, then those of each further class down to this one.
//   A redefinition of an inherited member keeps the inherited position. The compact encoding depends on this order.
// - Member ids repeat across classes; every lookup here is within this class.
// - Lookups by name or id return null when nothing matches; they are ordered-map searches without allocation.
// - Definitions are built once at start-up and read-only afterwards; nothing takes a lock.

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/ClassKey.h"
#include "solvane/lib/core/Definition.h"
#include "solvane/lib/core/MemberKey.h"

#include <map>
#include <vector>

namespace solvane::core {

class AttributeDefinition;
class ClassType;
class CloneInformation;
class Invariant;
class MemberDefinition;
class ModelObject;
class OperationDefinition;
class PropertyDefinition;
class RelationshipDefinition;

/// The run-time description of one class: id, names, superclass, subclasses and members.
class ClassDefinition : public DefinitionWithType {
public:
    /// A class with this wire name and class id (0: known by name only), in no module yet.
    ClassDefinition(base::core::String name, base::core::int32 id);
    /// Releases the members and the class type.
    ~ClassDefinition() override;

    /// The simple wire name.
    const base::core::String& getName() const override;
    /// The owning module; null before `addClass`.
    ModuleDefinition* getModule() const override;
    /// The module's model.
    Model* getModel() const override;
    /// The class type of this class.
    base::core::SmartPtr<Type> getType() const override;
    /// False here; abstract classes answer true.
    virtual bool isAbstract() const;
    /// False here; true exactly in classes that override createInstance.
    virtual bool hasDefaultConstructor() const;
    /// A new instance made with the default constructor. The base ends the process (no default constructor).
    virtual base::core::SmartPtr<ModelObject> createInstance() const;
    /// A new, empty instance of the concrete class; the caller takes the first counted reference. Readers and
    /// copying use it. The base ends the process (the class is abstract).
    virtual ModelObject* allocateInstance() const;
    /// Not implemented: reports a soft assertion failure and adds nothing.
    virtual void addInvariant(base::core::String invariant);
    /// Appends an invariant (counted) that every object of this class must satisfy; subclasses do not inherit it.
    void attachInvariant(base::core::SmartPtr<Invariant> invariant);
    /// The attached invariants in the order they are checked.
    const std::vector<base::core::SmartPtr<Invariant>>& getInvariants() const { return mInvariants; }

    /// The class id; 0 when the class is known by name only.
    base::core::int32 getId() const { return mId; }
    /// Module name, '.', class name; empty while the class is in no module.
    const base::core::String& getQualifiedName() const { return mQualifiedName; }
    /// The key the constructor's id and simple name make.
    const ClassKey& getKey() const { return mKey; }
    /// The superclass; null for a root class.
    ClassDefinition* getSuperclass() const { return mSuperclass; }
    /// The direct subclasses in the order they were linked.
    const std::vector<ClassDefinition*>& getSubclasses() const { return mSubclasses; }
    /// Sets the superclass and, when not null, joins its subclass list.
    void setSuperclass(ClassDefinition* superclass);
    /// Called by ModuleDefinition::addClass: sets the module and the qualified name.
    void setModule(ModuleDefinition* module);

    /// Registers a member: sets its owner, appends it, enters it by name (replacing) and by id when not 0
    /// (replacing), and appends it to the kind lists its run-time class belongs to.
    void addMember(MemberDefinition* member);
    /// The member with this name, or null.
    MemberDefinition* getMember(const base::core::String& name) const;
    /// The member with this id, or null.
    MemberDefinition* getMember(base::core::int32 id) const;
    /// The property with this name, or null (also when the member is no property).
    PropertyDefinition* getProperty(const base::core::String& name) const;
    /// The property with this id, or null.
    PropertyDefinition* getProperty(base::core::int32 id) const;
    /// The property by the key's id when it is not 0, else by its name.
    PropertyDefinition* getProperty(const MemberKey& key) const;
    /// The attribute with this name, or null.
    AttributeDefinition* getAttribute(const base::core::String& name) const;
    /// The attribute with this id, or null.
    AttributeDefinition* getAttribute(base::core::int32 id) const;
    /// The relationship with this name, or null.
    RelationshipDefinition* getRelationship(const base::core::String& name) const;
    /// The relationship with this id, or null.
    RelationshipDefinition* getRelationship(base::core::int32 id) const;
    /// All members in member order.
    const std::vector<base::core::SmartPtr<MemberDefinition>>& getMembers() const { return mMembers; }
    /// The properties (attributes and relationships) in member order: the order the encodings use.
    const std::vector<PropertyDefinition*>& getProperties() const { return mProperties; }
    /// The attributes in member order.
    const std::vector<AttributeDefinition*>& getAttributes() const { return mAttributes; }
    /// The relationships of every kind in member order.
    const std::vector<RelationshipDefinition*>& getRelationships() const { return mRelationships; }
    /// The "strong" relationships (the owned children) in member order.
    const std::vector<RelationshipDefinition*>& getOwnedRelationships() const { return mOwnedRelationships; }
    /// The operations in member order.
    const std::vector<OperationDefinition*>& getOperations() const { return mOperations; }

    /// True when this class is `other` or one of its superclasses is.
    bool isSubclassOf(const ClassDefinition* other) const;
    /// Validates every property of the object in property order, then evaluates the invariants in order over it:
    /// the first false one throws InvariantFailedException, one that cannot be evaluated (or gives no bool)
    /// InvariantCouldNotBeEvaluatedException. The object stays as it was.
    void checkInvariants(ModelObject* object) const;
    /// Copies `source` into a new instance of this class stored in `result`: transient properties are reset, the
    /// others copied; owned children are copied through their own classes.
    void cloneObject(ModelObject* source, base::core::SmartPtr<ModelObject>& result, CloneInformation* information,
                     ModelObject* sourceRoot) const;

protected:
    /// One step of a generated `defineMembers`: stores the fresh definition in the class's field for the member
    /// (replacing a previous one) and registers it.
    template <class D> void defineMember(base::core::SmartPtr<D>& field, base::core::SmartPtr<D> definition) {
        field = std::move(definition);
        addMember(field.get());
    }

private:
    base::core::int32 mId;
    base::core::String mQualifiedName;
    ClassDefinition* mSuperclass = nullptr;
    std::vector<ClassDefinition*> mSubclasses;
    std::vector<base::core::SmartPtr<MemberDefinition>> mMembers;
    std::map<base::core::String, MemberDefinition*> mMembersByName;
    std::map<base::core::int32, MemberDefinition*> mMembersById;
    std::vector<PropertyDefinition*> mProperties;
    std::vector<AttributeDefinition*> mAttributes;
    std::vector<RelationshipDefinition*> mRelationships;
    std::vector<RelationshipDefinition*> mOwnedRelationships;
    std::vector<OperationDefinition*> mOperations;
    std::vector<base::core::SmartPtr<Invariant>> mInvariants;
    ModuleDefinition* mModule = nullptr;
    base::core::SmartPtr<ClassType> mType;
    ClassKey mKey;
};

} // namespace solvane::core
