#pragma once

// Aims: describe a property whose values are other model objects, once per class, so that generic code (readers,
// writers, clone, invariant checks, the synchronisation protocol) reaches targets that generated classes store in
// plain fields. The kind decides ownership: a "strong" target is a child of its owner.
//
// Notes:
// - The three kinds are process-wide String constants compared by address (RelationshipKind), never by text.
// - Storage in the owner, by kind: "weak" a plain `ModelObject*` (no reference), "shared" and "strong" a
//   `SmartPtr<ModelObject>`; one-to-many lists are `std::vector<ModelObject*>` ("weak") or
//   `std::vector<SmartPtr<ModelObject>>`. Generated definitions hand out the field (OneToOneField, OneToManyField);
//   everything generic (counting, items, storing, cloning, reading, writing) works on it here.
// - Reading and cloning store without announcing (storeTarget, appendItem). Editing goes through the generated
//   setters and list accessors, which call the announcing helpers of the kinds (OneToOneRelationshipDefinition::
//   changeAndAnnounce, OneToManyRelationshipDefinition::insertAndAnnounce ...): announce while the old state holds,
//   store, set or clear the containing member of strong targets, then objectAttached for each new strong child.
// - A strong target may have one parent only and may never become its own ancestor: every path that stores into a
//   strong relationship (editing, reading an object reference, cloning) refuses that with InvalidContainmentException
//   before anything changes.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/PropertyDefinition.h"
#include "solvane/lib/core/PropertyException.h"

#include <vector>

namespace solvane::core {

class ClassDefinition;
class ModelObject;
class Relationship;

/// The three relationship kinds. Each is one String object for the whole process; compare their addresses.
class RelationshipKind {
public:
    /// "weak": a plain pointer, no reference, no containment.
    static const base::core::String& weak();
    /// "shared": a counted reference, no containment.
    static const base::core::String& shared();
    /// "strong": a counted reference, and the target is a child of the owner.
    static const base::core::String& strong();
};

/// Base of the one-to-one and one-to-many relationship definitions.
class RelationshipDefinition : public PropertyDefinition {
public:
    // PropertyDefinition's operations, as relationships implement them.

    /// The relationship's value type (the kinds say which).
    base::core::SmartPtr<Type> getType() const override = 0;
    /// The value: the target (one-to-one) or a new ModelObjectVector of the items (one-to-many).
    base::core::SmartPtr<base::core::Object> getValue(ModelObject* owner) const override = 0;
    /// Nothing: a relationship's default is null or the empty list, which a new object already holds.
    void resetToDefault(ModelObject* owner) const override;
    /// Makes the handle, runs its validation hook and reads the targets; nothing else.
    void validate(ModelObject* owner) const override;

    // Operations added by relationships, in order.

    /// The class of the targets (generated).
    virtual ClassDefinition* getTargetClass() const = 0;
    /// The fewest targets the relationship holds.
    virtual base::core::uint64 getMinimumCount() const = 0;
    /// Whether the relationship has a maximum count.
    virtual bool hasMaximumCount() const = 0;
    /// The most targets the relationship holds (meaningful when hasMaximumCount()).
    virtual base::core::uint64 getMaximumCount() const = 0;
    /// One of the three RelationshipKind constants.
    virtual const base::core::String& getKind() const;
    /// The singular name of one item; a one-to-one repeats its own name.
    virtual const base::core::String& getItemName() const;
    /// The number of values (for a non-nullable one-to-one always 1).
    virtual base::core::int32 getCount(ModelObject* owner) const = 0;
    /// The value at `index` (a one-to-one ignores the index); null when the index is out of range.
    virtual ModelObject* getItem(ModelObject* owner, base::core::int32 index) const = 0;
    /// Appends every target that is not null, in order, to `targets`.
    virtual void collectTargets(ModelObject* owner, std::vector<ModelObject*>& targets, bool flag) const = 0;
    /// The last step of a clone, on a copy: weak and shared targets that were copied meanwhile are replaced by
    /// their copies (a reference into the cloned subtree is stored as the original until its copy exists).
    virtual void replaceCopiedTargets(ModelObject* owner, CloneInformation* information) const = 0;
    /// Empties the relationship without announcing anything; strong targets lose `owner` as their parent. A read
    /// that fails uses it on the objects it made, so that references among them (a shared target that is its own
    /// owner, say) cannot keep them alive.
    virtual void releaseTargets(ModelObject* owner) const = 0;

    RelationshipDefinition* asRelationship() override { return this; }
    /// True for the kind "strong".
    bool isStrongRelationship() const override;

    /// True for the kind "weak".
    bool isWeak() const { return mKind == &RelationshipKind::weak(); }
    /// True for the kind "shared".
    bool isShared() const { return mKind == &RelationshipKind::shared(); }
    /// True for the kind "strong".
    bool isStrong() const { return mKind == &RelationshipKind::strong(); }

    /// The target rule of the writers: null -> writeNull; external for the write -> writeExternalReference with the
    /// options' reference text; already written in this write -> writeObjectReference with its index; otherwise the
    /// whole object through its class.
    static void writeTarget(ModelObject* target, const WriteOptions& options, io::ObjectOutput& output,
                            WriteInfo& info);

    /// Refuses (InvalidContainmentException) a target that a strong relationship of `owner` cannot take: one that
    /// already has a parent, or that is `owner` or an ancestor of it. Nothing for the other kinds and for null.
    void checkContainment(ModelObject* owner, ModelObject* target) const;
    /// The embedded handle of `owner` for this relationship (createMember, as the relationship handle class).
    base::core::SmartPtr<Relationship> handleOf(ModelObject* owner) const;
    /// A strong relationship's target that leaves `owner` loses it as its parent; nothing for other kinds.
    void releaseChild(ModelObject* owner, ModelObject* target) const;

protected:
    /// A relationship with this wire name, member id, kind (one of RelationshipKind's constants), item name and
    /// transient flag.
    RelationshipDefinition(base::core::String name, base::core::int32 id, const base::core::String& kind,
                           base::core::String itemName, bool transient);

    /// How a single target of a one-to-one relationship or of one list item is read under `encodedType`: null
    /// (gives null), an inline object, an external reference or an object reference; the class is checked.
    base::core::SmartPtr<ModelObject> readTarget(io::ObjectInput& input, const ReadOptions& options, ReadInfo& info,
                                                 const io::TypeIdentifier* encodedType) const;
    /// The copy of a target within the clone of `sourceRoot`: for weak and shared targets an earlier copy when
    /// there is one, else (and always for strong targets) a new deep copy, which the clone information records.
    base::core::SmartPtr<ModelObject> copyTarget(ModelObject* target, CloneInformation* information,
                                                 ModelObject* sourceRoot) const;

private:
    const base::core::String* mKind;
    base::core::String mItemName;
};

/// A strong relationship was asked to take a target that would have two parents or be its own ancestor.
class InvalidContainmentException : public PropertyException {
public:
    /// "Cannot add an object to relationship <name> in class <class>: " + reason + ".".
    InvalidContainmentException(RelationshipDefinition* relationship, const base::core::String& reason);
    InvalidContainmentException(const InvalidContainmentException& other) = default;
    InvalidContainmentException* clone() const override { return new InvalidContainmentException(*this); }
};

/// A list index that is not valid for the operation (insert: 0 to the count, otherwise below the count).
class ItemIndexOutOfRangeException : public PropertyException {
public:
    /// "Index <index> is out of range for relationship <name> in class <class> with <count> items.".
    ItemIndexOutOfRangeException(RelationshipDefinition* relationship, base::core::int32 index,
                                 base::core::int32 count);
    ItemIndexOutOfRangeException(const ItemIndexOutOfRangeException& other) = default;
    ItemIndexOutOfRangeException* clone() const override { return new ItemIndexOutOfRangeException(*this); }

    /// The refused index.
    base::core::int32 getIndex() const { return mIndex; }

private:
    base::core::int32 mIndex;
};

/// A reference number in the input that names no object read so far.
class BadObjectReferenceException : public PropertyException {
public:
    /// "Bad object reference <n> for relationship <name> in class <class>."
    BadObjectReferenceException(RelationshipDefinition* relationship, base::core::int32 reference);
    BadObjectReferenceException(const BadObjectReferenceException& other) = default;
    BadObjectReferenceException* clone() const override { return new BadObjectReferenceException(*this); }

    /// The relationship (not counted: definitions live as long as the model).
    virtual RelationshipDefinition* getRelationshipDefinition() const;
    /// The reference number found.
    virtual base::core::int32 getReference() const;

private:
    RelationshipDefinition* mRelationship;
    base::core::int32 mReference;
};

} // namespace solvane::core
