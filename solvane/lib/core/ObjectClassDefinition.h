#pragma once

#include "base/core/SmartPtr.h"
#include "solvane/lib/core/ClassDefinition.h"

namespace solvane::core {

/// Base of every class of model objects: the class "object" itself (id 10) and, through the generated class
/// definitions, every schema class. It supplies the link phases the module's link step runs.
///
/// What a generated class definition supplies:
/// - a constructor passing the wire name and class id;
/// - for a concrete class, `isAbstract` returning false and `allocateInstance` returning a new engine object;
/// - `linkSuperclass`: `setSuperclass` (which also joins the superclass's subclass list) with the superclass's
///   class-definition singleton, for a root class the core module's "object" class of the class's model;
/// - `defineMembers`: first the superclass's `defineMembers` called directly on this class (so the chain ends here
///   and registers "managed_object_ID"), then per own member in declaration order
///   `defineMember(m<Member>Definition, create<Member>Definition())`. The factories are virtual, one per member,
///   inherited ones first; a redefinition overrides the inherited factory and so keeps the inherited position.
/// The generated pattern's "identity attribute" is the object-id attribute here (`getIdAttribute`).
class ObjectClassDefinition : public ClassDefinition {
public:
    /// The built-in object-id attribute "managed_object_ID" (member id 14, transient); an Int32AttributeDefinition
    /// over the model object's own id. Defined in solvane/lib/core/IDAttributeDefinition.h.
    class IDAttributeDefinition;

    /// The class "object" with id 10.
    ObjectClassDefinition();
    /// Any other class of model objects.
    ObjectClassDefinition(base::core::String name, base::core::int32 id);
    /// Releases the object-id attribute.
    ~ObjectClassDefinition() override;

    /// True; concrete generated classes answer false.
    bool isAbstract() const override;
    /// Links the superclass; empty here ("object" is a root).
    virtual void linkSuperclass();
    /// Makes a new object-id attribute, keeps it and registers it as this class's first member.
    virtual void defineMembers();
    /// Runs after every class of the module has defined its members; empty here.
    virtual void completeDefinition();
    /// The object-id attribute of this class; null until defineMembers ran.
    virtual IDAttributeDefinition* getIdAttribute() const;

private:
    base::core::SmartPtr<IDAttributeDefinition> mIdAttribute;
};

} // namespace solvane::core
