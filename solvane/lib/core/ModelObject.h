#pragma once

// Aims: one small base for every live object of a model document (generated schema classes, engine classes and
// protocol messages): identity, its place in the containment tree, member lookup through its class definition, deep
// copies, and the announcements through which structural changes climb the tree to the listeners object managers
// attach.
//
// Notes:
// - An object carries only its id, its containing member and a write index; listener lists live in a process-wide
//   side table, so an object without listeners costs one failed map lookup per announcement. The side tables
//   (listeners, root to object manager) are shared by every object manager of the process, and the engine runs
//   several at once on different threads (the configuration client and the project clients, each with its reader
//   and writer), so they are guarded by one mutex, held only for the lookup or change itself. A dying object
//   erases its own entries, so no entry outlives its object.
// - A structural change is announced while the relationship still holds the old state; the generated code then
//   stores the new state, sets or clears the containing member of the strong targets that enter or leave, and
//   finally announces each new strong child with `objectAttached`.
// - Member handles come from the definitions' `createMember`; lookups never throw and give null for unknown members.
//
// Names the generated code follows where other texts name the same operation differently: the hook after reading
// is `onRead` (also called afterRead and onCompleted); the containing-member setter is `setContainingMember`; the
// five announcements are `oneToOneRelationshipChanging`, `itemInserting`, `itemRemoving`, `itemsClearing` and
// `objectAttached`.

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "base/core/Vector.h"
#include "solvane/lib/core/ModelElement.h"

#include <map>
#include <vector>

namespace solvane::core {

class Attribute;
class ClassDefinition;
class CloneInformation;
class Member;
class ModelChangeListener;
class ModelObject;
class ModelPath;
class ObjectManager;
class Property;
class ReadOptions;
class Relationship;
class Type;

/// The boxed form of a one-to-many relationship's items (what its definition's getValue returns).
using ModelObjectVector = base::core::Vector<base::core::SmartPtr<ModelObject>>;

/// Base class of every object of a model document.
class ModelObject : public ModelElement {
public:
    /// Object id 0, no containing member, write index -1.
    ModelObject();
    /// Clears the containing member and erases the object's entries from the side tables.
    ~ModelObject() override;

    /// Object's text immediately followed by "path = " and the text of the object's path.
    base::core::String toString() const override;
    /// The object's path from the root of its tree: the root path without a containing member, an indexed step in
    /// a one-to-many relationship, otherwise a member step.
    virtual base::core::SmartPtr<ModelPath> getPath() const;
    /// The same path; `flag` is handed to the parent's path unchanged and read by nothing.
    virtual base::core::SmartPtr<ModelPath> getPath(bool flag) const;
    /// The class definition of the object; the generated base returns its class singleton.
    virtual ClassDefinition* getClassDefinition() const = 0;
    /// The owner of the containing member, or null.
    virtual ModelObject* getParent() const;
    /// Validates the object's properties through its class (invariants are evaluated there).
    virtual void checkInvariants();
    /// A deep copy: id 0, no containing member, write index -1; weak and shared references to objects that were
    /// copied name the copies; `onCloned` has run on every copy.
    virtual base::core::SmartPtr<ModelObject> clone();
    /// Hook, empty: a generated base binds its embedded relationship handles to their definitions and to itself.
    /// Called right after allocation when an object is read or cloned.
    virtual void bindRelationships();
    /// Hook, empty: called on each copy, children first, once a clone is complete.
    virtual void onCloned(ModelObject* source);
    /// Hook, empty: called by the object readers after every member of the object was read.
    virtual void onRead(const ReadOptions& options);
    /// Hook, empty: the object or one of its ancestors was attached below `ancestor`, which observes descendants.
    virtual void onAttachedToAncestor(ModelObject* ancestor);
    /// Hook, empty: the object is about to leave `ancestor`, which observes descendants.
    virtual void onDetachedFromAncestor(ModelObject* ancestor, bool deleted);
    /// False: the object hears nothing of its descendants.
    virtual bool observesDescendants() const;
    /// False: the object hears nothing of its children.
    virtual bool observesChildren() const;
    /// Hook, empty: a child (or, below an observing ancestor, a descendant) is about to be removed.
    virtual void onChildRemoving(ModelObject* child, bool deleted);
    /// Stores the containing member; null detaches the object.
    virtual void setContainingMember(Member* member);
    /// Appends the targets of every strong relationship of the class (collectTargets), in member order; null
    /// targets are left out.
    virtual void getChildren(std::vector<ModelObject*>& children, bool flag) const;
    /// Appends all descendants, depth first, each child before its own descendants.
    virtual void getDescendants(std::vector<ModelObject*>& descendants, bool flag) const;
    /// The handle of the property with this member id, or null.
    virtual base::core::SmartPtr<Property> getProperty(base::core::int32 id);
    /// The handle of the property with this name, or null.
    virtual base::core::SmartPtr<Property> getProperty(const base::core::String& name);
    /// Appends a handle for every property, in the class's property order.
    virtual void getProperties(std::vector<base::core::SmartPtr<Property>>& properties);
    /// The handle of the attribute with this member id, or null.
    virtual base::core::SmartPtr<Attribute> getAttribute(base::core::int32 id);
    /// The handle of the attribute with this name, or null.
    virtual base::core::SmartPtr<Attribute> getAttribute(const base::core::String& name);
    /// Appends a handle for every attribute, in member order.
    virtual void getAttributes(std::vector<base::core::SmartPtr<Attribute>>& attributes);
    /// The handle of any member with this member id, or null.
    virtual base::core::SmartPtr<Member> getMember(base::core::int32 id);
    /// The handle of any member with this name, or null.
    virtual base::core::SmartPtr<Member> getMember(const base::core::String& name);
    /// Appends a handle for every member, in member order.
    virtual void getMembers(std::vector<base::core::SmartPtr<Member>>& members);
    /// The handle of the relationship with this member id, or null.
    virtual base::core::SmartPtr<Relationship> getRelationship(base::core::int32 id);
    /// The handle of the relationship with this name, or null.
    virtual base::core::SmartPtr<Relationship> getRelationship(const base::core::String& name);
    /// Appends a handle for every relationship of any kind, in member order.
    virtual void getRelationships(std::vector<base::core::SmartPtr<Relationship>>& relationships);
    /// The class type of the object's class.
    virtual base::core::SmartPtr<Type> getType() const;
    /// Appends `listener` to the object's listeners (a listener added twice is told twice).
    virtual void addModelChangeListener(ModelChangeListener* listener);
    /// Removes the first occurrence of `listener`; the object's table entry goes with its last listener.
    virtual void removeModelChangeListener(ModelChangeListener* listener);
    /// Announces, before it happens, that a one-to-one relationship of this object or of a descendant takes
    /// `newValue`; climbs to the root.
    virtual void oneToOneRelationshipChanging(Relationship* relationship, ModelObject* newValue, bool deleteOldValue);
    /// Announces an insertion before it happens; climbs to the root.
    virtual void itemInserting(Relationship* relationship, ModelObject* item, base::core::int32 index);
    /// Announces a removal before it happens; climbs to the root.
    virtual void itemRemoving(Relationship* relationship, ModelObject* item, base::core::int32 index, bool deleted);
    /// Announces that all items are about to go; climbs to the root.
    virtual void itemsClearing(Relationship* relationship);
    /// Announces a child that was just inserted or set; climbs to the root. Listeners are not told.
    virtual void objectAttached(ModelObject* child);
    /// Calls `checkInvariants`; the engine's base model class overrides it.
    virtual void verifyInvariants();
    /// True when checkInvariants returns normally, false when it throws InvariantFailedException (or its subclass);
    /// other exceptions pass through.
    virtual bool invariantsHold();
    /// Hook, empty: see notifySubtree.
    virtual void onNotification(const void* tag, bool flag);

    /// The object's id within its document; 0 when it has none yet.
    base::core::int32 getObjectId() const { return mObjectId; }
    /// Replaces the object's id.
    void setObjectId(base::core::int32 id) { mObjectId = id; }
    /// 1-based position among the objects of the running write; -1 when not written yet.
    base::core::int16 getWriteIndex() const { return mWriteIndex; }
    /// Used only by the object writers.
    void setWriteIndex(base::core::int16 index) { mWriteIndex = index; }
    /// The parent's member that holds this object through a strong relationship; null for a root.
    Member* getContainingMember() const { return mContainingMember; }
    /// The last object reached through getParent (the object itself when it has no parent).
    ModelObject* getRoot();
    /// The nearest proper ancestor whose class is `classDefinition` or a subclass of it, or null.
    ModelObject* findAncestor(const ClassDefinition* classDefinition) const;
    /// True when `other` is a proper ancestor of this object.
    bool isDescendantOf(const ModelObject* other) const;
    /// True when the object's class is `classDefinition` or a subclass of it.
    bool isInstanceOf(const ClassDefinition* classDefinition) const;
    /// Calls onNotification(getSubtreeNotificationTag(), false) on the object and everything it owns, children
    /// before their parent.
    void notifySubtree();
    /// The fixed tag notifySubtree hands out.
    static const void* getSubtreeNotificationTag();

    /// Calls onDetachedFromAncestor(ancestor, deleted) on every object of the subtree, children first.
    static void announceDetached(ModelObject* subtreeRoot, ModelObject* ancestor, bool deleted);
    /// Calls onAttachedToAncestor(ancestor) on every object of the subtree, children first.
    static void announceAttached(ModelObject* subtreeRoot, ModelObject* ancestor);
    /// When `observer` observes descendants: announceDetached(child, observer, deleted) for each of its children.
    static void detachDescendantsFrom(ModelObject* observer, bool deleted);
    /// When `observer` observes descendants: announceAttached(child, observer) for each of its children.
    static void attachDescendantsTo(ModelObject* observer);
    /// attachDescendantsTo on every object of the tree, children first; run once after a whole tree was read.
    static void attachAllObservers(ModelObject* root);

    /// A copy of the listeners of `object` in registration order; empty when it has none.
    static std::vector<ModelChangeListener*> listenersOf(const ModelObject* object);
    /// Records `manager` as the object manager of the document root `root` (the process-wide root table).
    static void registerRoot(const ModelObject* root, ObjectManager* manager);
    /// Erases the root table's entry of `root` when it names `manager`.
    static void unregisterRoot(const ModelObject* root, const ObjectManager* manager);
    /// The object manager of the nearest object from `object` up its parents that the root table holds; null when
    /// none does.
    static ObjectManager* findRootManager(const ModelObject* object);
    /// Whether the root table holds an entry for `object` (for tests).
    static bool isRegisteredRoot(const ModelObject* object);

private:
    /// Runs `announce(listener)` for each listener of this object, on a copy of the list so that a listener may
    /// remove itself.
    template <class Announce> void tellListeners(Announce announce) const;

    base::core::int32 mObjectId = 0;
    Member* mContainingMember = nullptr;
    base::core::int16 mWriteIndex = -1;
};

} // namespace solvane::core
