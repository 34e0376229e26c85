/*
 * Implements the object tree: each object knows the member that contains it, and paths, parents,
 * roots and ancestors all follow from that link. Children are found the other way, through the
 * owned relationships of the object's class definition. A coming change is reported from the
 * changed object upwards, and each ancestor runs its own observer hooks and then its listeners
 * before passing the call on. Listeners and document roots are kept in process-wide tables keyed
 * by object address, under one lock, so the destructor has to remove an object's entries.
 */
#include "solvane/lib/core/ModelObject.h"

#include "base/core/StringBuilder.h"
#include "solvane/lib/core/AttributeDefinition.h"
#include "solvane/lib/core/ChangeRecorder.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/CloneInformation.h"
#include "solvane/lib/core/InvariantFailedException.h"
#include "solvane/lib/core/Member.h"
#include "solvane/lib/core/ModelChangeListener.h"
#include "solvane/lib/core/ModelPath.h"
#include "solvane/lib/core/OneToManyRelationshipDefinition.h"
#include "solvane/lib/core/Relationship.h"
#include "solvane/lib/core/PropertyDefinition.h"
#include "solvane/lib/core/Type.h"

#include <algorithm>
#include <mutex>
#include <set>

// Explicit instantiation: the members of this vector type are compiled here, where ModelObject is
// a complete type.
template class base::core::Vector<base::core::SmartPtr<solvane::core::ModelObject>>;

namespace solvane::core {

using base::core::int32;
using base::core::Object;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

using ListenerList = std::vector<ModelChangeListener*>;

/// The process-wide side tables and their lock. Never destroyed, so objects that die during process exit may still
/// erase.
struct SideTables {
    // Guards both maps. A std::mutex cannot be locked twice by one thread, so code that holds it
    // must not call back into a function that takes it, nor into listeners.
    std::mutex mMutex;
    std::map<const ModelObject*, ListenerList> mListeners; ///< object to its listeners
    std::map<const ModelObject*, ObjectManager*> mRoots;   ///< document root to its object manager
};

SideTables& sideTables() {
    // Created on the first call; the language makes that initialization run once even when several
    // threads arrive together.
    static auto* tables = new SideTables();
    return *tables;
}

bool isStrong(const Relationship* relationship) {
    return relationship->getDefinition()->isStrongRelationship();
}

/// Visits the subtree below and including `object`, children before their parent.
template <class Visit> void visitPostOrder(ModelObject* root, Visit& visit) {
    // Children before their parent, in order. One list for the whole walk (a vector per object dominated large
    // trees): taking the last pending object first lists each object before its subtree, children last to first,
    // so the list read backwards is the post-order.
    if (root->getClassDefinition()->getOwnedRelationships().empty()) {
        // A class without owned relationships has no children to collect, so the object is visited
        // without allocating the two lists.
        visit(root);
        return;
    }
    // For A with children B and C, where B has child D, objects are taken as A, C, B, D, and
    // reading that backwards visits D, B, C, A. The whole list is complete before the first visit
    // and holds plain pointers, so a visit must not destroy an object that is still to come.
    std::vector<ModelObject*> pending{root};
    std::vector<ModelObject*> order;
    while (!pending.empty()) {
        ModelObject* object = pending.back();
        pending.pop_back();
        order.push_back(object);
        object->getChildren(pending, false);
    }
    for (auto object = order.rbegin(); object != order.rend(); ++object)
        visit(*object);
}

/// The handle that `definition` makes for `object`, as the handle class H; null for no definition.
template <class H> SmartPtr<H> handleOf(MemberDefinition* definition, ModelObject* object) {
    if (definition == nullptr)
        return nullptr;
    SmartPtr<Member> member = definition->createMember(object);
    // The cast is unchecked: H has to suit the kind of member that `definition` describes. The
    // local `member` keeps the handle alive until the returned pointer holds it.
    return static_cast<H*>(member.get());
}

// The id or name was looked up among all members and may belong to an attribute, so the kind is
// tested before the cast in handleOf; any other kind gives null.
template <class H> SmartPtr<H> relationshipOf(MemberDefinition* definition, ModelObject* object) {
    return definition != nullptr && definition->asRelationship() != nullptr ? handleOf<H>(definition, object) : nullptr;
}

/// The last step of a clone: on every copy reachable from `copy` through strong and shared relationships, weak and
/// shared targets that still name an original that was copied take that copy.
void replaceCopiedTargets(ModelObject* copy, CloneInformation* information) {
    // Remembers what has been queued, so an object shared by several owners is handled once and a
    // cycle of shared relationships ends.
    std::set<ModelObject*> visited{copy};
    std::vector<ModelObject*> pending{copy};
    while (!pending.empty()) {
        ModelObject* object = pending.back();
        pending.pop_back();
        for (RelationshipDefinition* relationship : object->getClassDefinition()->getRelationships()) {
            // Runs before the targets are collected, so the walk continues into the targets as
            // they stand after replacement.
            relationship->replaceCopiedTargets(object, information);
            // Weak targets are replaced like the others but not followed, since the walk covers
            // only strong and shared relationships.
            if (relationship->isWeak())
                continue;
            std::vector<ModelObject*> targets;
            relationship->collectTargets(object, targets, false);
            for (ModelObject* target : targets) {
                // Only copies: an original left in place belongs to the source tree.
                if (information->originalOf(target) != nullptr && visited.insert(target).second)
                    pending.push_back(target);
            }
        }
    }
}

/// The address that serves as notifySubtree's tag.
const char gSubtreeNotificationTag = 0;

} // namespace

ModelObject::ModelObject() = default;

String ModelObject::toString() const {
    StringBuilder text(Object::toString());
    text << "path = " << getPath()->toString();
    return String(text);
}

SmartPtr<ModelPath> ModelObject::getPath() const {
    return getPath(false);
}

// Builds the path from the root down by recursing into the parent first; an object with no
// containing member ends the recursion as the root. The third item of a one-to-many relationship
// gets its parent's path followed by that relationship and index 2, while a single-valued member
// adds just its definition.
SmartPtr<ModelPath> ModelObject::getPath(bool flag) const {
    if (mContainingMember == nullptr)
        return RootPath::instance();
    MemberDefinition* definition = mContainingMember->getDefinition();
    ModelObject* parent = mContainingMember->getObject();
    SmartPtr<ModelPath> parentPath = parent->getPath(flag);
    RelationshipDefinition* relationship = definition->asRelationship();
    // A dynamic_cast of null yields null, so a containing member that is not a relationship also
    // falls through to the plain member path.
    if (auto* list = dynamic_cast<OneToManyRelationshipDefinition*>(relationship)) {
        // The index is the item's position at the time of this call, looked up in the parent's
        // list; the const_cast only meets the parameter type of indexOf.
        const int32 index = list->indexOf(parent, const_cast<ModelObject*>(this));
        return new IndexedMemberPath(parentPath, list, static_cast<base::core::uint64>(index));
    }
    return new MemberPath(parentPath, definition);
}

ModelObject::~ModelObject() {
    mContainingMember = nullptr;
    // Entries are keyed by address: a later object at the same address must not inherit them.
    {
        SideTables& tables = sideTables();
        const std::lock_guard<std::mutex> lock(tables.mMutex);
        // The empty test spares the search in the usual case of no listeners at all, as this runs
        // for every object destroyed.
        if (!tables.mListeners.empty())
            tables.mListeners.erase(this);
        if (!tables.mRoots.empty())
            tables.mRoots.erase(this);
    }
    // Called after the block above has released the side-table lock, so nothing it does runs while
    // that lock is held.
    ChangeRecorder::unregisterRoot(this);
}

ModelObject* ModelObject::getParent() const {
    return mContainingMember != nullptr ? mContainingMember->getObject() : nullptr;
}

void ModelObject::checkInvariants() {
    getClassDefinition()->checkInvariants(this);
}

// Copies in three passes whose order matters. If A owns B and C, and B refers weakly to C, the
// copy of B may be made before the copy of C exists and still name the original C. The second pass
// redirects it to the new C, and only then does onCloned run, children first, on a tree whose
// references are settled.
SmartPtr<ModelObject> ModelObject::clone() {
    SmartPtr<CloneInformation> information(new CloneInformation());
    SmartPtr<ModelObject> copy;
    getClassDefinition()->cloneObject(this, copy, information.get(), this);
    replaceCopiedTargets(copy.get(), information.get());
    // Each copy is handed the original it was made from, as recorded in `information` during
    // copying.
    auto callOnCloned = [&information](ModelObject* object) { object->onCloned(information->originalOf(object)); };
    visitPostOrder(copy.get(), callOnCloned);
    return copy;
}

void ModelObject::bindRelationships() {}

void ModelObject::onCloned(ModelObject*) {}

void ModelObject::onRead(const ReadOptions&) {}

void ModelObject::onAttachedToAncestor(ModelObject*) {}

void ModelObject::onDetachedFromAncestor(ModelObject*, bool) {}

// With false here and in observesChildren, the change methods skip reading the old targets and
// walking their subtrees. A class that overrides onAttachedToAncestor's counterpart on the
// observing side has to return true for its descendants to be told about it.
bool ModelObject::observesDescendants() const {
    return false;
}

bool ModelObject::observesChildren() const {
    return false;
}

void ModelObject::onChildRemoving(ModelObject*, bool) {}

// Places the object in the tree or, with null, makes it a root. Parent lookup, paths and the
// upward forwarding of changes all read this link.
void ModelObject::setContainingMember(Member* member) {
    mContainingMember = member;
}

// Appends to `children` and never clears it; visitPostOrder depends on this, as it passes its list
// of pending objects.
void ModelObject::getChildren(std::vector<ModelObject*>& children, bool flag) const {
    auto* self = const_cast<ModelObject*>(this);
    for (RelationshipDefinition* relationship : getClassDefinition()->getOwnedRelationships())
        relationship->collectTargets(self, children, flag);
}

// Lists each object before its own subtree and leaves out this object: for children B and C, where
// B has child D, it appends B, D, C. That is the parent-first counterpart of visitPostOrder.
void ModelObject::getDescendants(std::vector<ModelObject*>& descendants, bool flag) const {
    std::vector<ModelObject*> children;
    getChildren(children, flag);
    for (ModelObject* child : children) {
        descendants.push_back(child);
        child->getDescendants(descendants, flag);
    }
}

// An unknown id gives a null definition, which handleOf turns into a null handle; the lookups by
// name below behave the same way.
SmartPtr<Property> ModelObject::getProperty(int32 id) {
    return handleOf<Property>(getClassDefinition()->getProperty(id), this);
}

SmartPtr<Property> ModelObject::getProperty(const String& name) {
    return handleOf<Property>(getClassDefinition()->getProperty(name), this);
}

void ModelObject::getProperties(std::vector<SmartPtr<Property>>& properties) {
    for (PropertyDefinition* property : getClassDefinition()->getProperties())
        properties.push_back(handleOf<Property>(property, this));
}

SmartPtr<Attribute> ModelObject::getAttribute(int32 id) {
    return handleOf<Attribute>(getClassDefinition()->getAttribute(id), this);
}

SmartPtr<Attribute> ModelObject::getAttribute(const String& name) {
    return handleOf<Attribute>(getClassDefinition()->getAttribute(name), this);
}

void ModelObject::getAttributes(std::vector<SmartPtr<Attribute>>& attributes) {
    for (AttributeDefinition* attribute : getClassDefinition()->getAttributes())
        attributes.push_back(handleOf<Attribute>(attribute, this));
}

SmartPtr<Member> ModelObject::getMember(int32 id) {
    return handleOf<Member>(getClassDefinition()->getMember(id), this);
}

SmartPtr<Member> ModelObject::getMember(const String& name) {
    return handleOf<Member>(getClassDefinition()->getMember(name), this);
}

void ModelObject::getMembers(std::vector<SmartPtr<Member>>& members) {
    for (const SmartPtr<MemberDefinition>& member : getClassDefinition()->getMembers())
        members.push_back(member->createMember(this));
}

SmartPtr<Relationship> ModelObject::getRelationship(int32 id) {
    return relationshipOf<Relationship>(getClassDefinition()->getMember(id), this);
}

SmartPtr<Relationship> ModelObject::getRelationship(const String& name) {
    return relationshipOf<Relationship>(getClassDefinition()->getMember(name), this);
}

void ModelObject::getRelationships(std::vector<SmartPtr<Relationship>>& relationships) {
    for (const SmartPtr<MemberDefinition>& member : getClassDefinition()->getMembers()) {
        // Filters the full member list by kind, so the handles come in the order of getMembers.
        if (member->asRelationship() != nullptr)
            relationships.push_back(handleOf<Relationship>(member.get(), this));
    }
}

SmartPtr<Type> ModelObject::getType() const {
    return getClassDefinition()->getType();
}

// The table stores a plain pointer and takes no ownership, so the listener must be removed before
// it is destroyed. Adding it twice makes it hear each change twice.
void ModelObject::addModelChangeListener(ModelChangeListener* listener) {
    SideTables& tables = sideTables();
    const std::lock_guard<std::mutex> lock(tables.mMutex);
    tables.mListeners[this].push_back(listener);
}

void ModelObject::removeModelChangeListener(ModelChangeListener* listener) {
    SideTables& tables = sideTables();
    const std::lock_guard<std::mutex> lock(tables.mMutex);
    auto& table = tables.mListeners;
    auto entry = table.find(this);
    if (entry == table.end())
        return;
    ListenerList& listeners = entry->second;
    auto found = std::find(listeners.begin(), listeners.end(), listener);
    // Erases one occurrence only; a listener added twice needs two removals.
    if (found != listeners.end())
        listeners.erase(found);
    // Dropping the empty list lets the whole table become empty again, which is what the quick
    // exits in listenersOf and the destructor test for.
    if (listeners.empty())
        table.erase(entry);
}

template <class Announce> void ModelObject::tellListeners(Announce announce) const {
    // The list is copied under the lock and the calls run without it, so a listener may add or
    // remove listeners from inside its callback. One that is removed during the round is still
    // called from the copy and has to stay alive until the round ends.
    const ListenerList snapshot = listenersOf(this);
    for (ModelChangeListener* listener : snapshot)
        announce(listener);
}

void ModelObject::oneToOneRelationshipChanging(Relationship* relationship, ModelObject* newValue, bool deleteOldValue) {
    if (isStrong(relationship) && (observesChildren() || observesDescendants())) {
        // The change has not been made yet, so this reads the outgoing value, and `held` keeps a
        // reference to it while the hooks run. The value is read from the relationship's own
        // object rather than from this one, because ancestors run the same code for a change
        // further down.
        SmartPtr<Object> held = relationship->getDefinition()->getValue(relationship->getObject());
        if (auto* oldValue = dynamic_cast<ModelObject*>(held.get())) {
            if (observesChildren())
                onChildRemoving(oldValue, deleteOldValue);
            if (observesDescendants())
                announceDetached(oldValue, this, deleteOldValue);
        }
    }
    tellListeners([&](ModelChangeListener* listener) {
        listener->oneToOneRelationshipChanging(relationship, newValue, deleteOldValue);
    });
    // The same arguments go up unchanged, so listeners on the changed object hear first and those
    // on the root last.
    if (ModelObject* parent = getParent())
        parent->oneToOneRelationshipChanging(relationship, newValue, deleteOldValue);
}

// No observer hook runs here, as the item is not in the tree yet; objectAttached tells observers
// about new subtrees.
void ModelObject::itemInserting(Relationship* relationship, ModelObject* item, int32 index) {
    tellListeners([&](ModelChangeListener* listener) { listener->itemInserting(relationship, item, index); });
    if (ModelObject* parent = getParent())
        parent->itemInserting(relationship, item, index);
}

void ModelObject::itemRemoving(Relationship* relationship, ModelObject* item, int32 index, bool deleted) {
    if (isStrong(relationship) && item != nullptr) {
        if (observesDescendants())
            detachDescendantsFrom(item, true);
        if (observesChildren())
            onChildRemoving(item, deleted);
        if (observesDescendants())
            announceDetached(item, this, deleted);
    }
    // Listeners are told even when the relationship is not strong or the item is null; those
    // conditions limit only the observer hooks above.
    tellListeners([&](ModelChangeListener* listener) { listener->itemRemoving(relationship, item, index, deleted); });
    if (ModelObject* parent = getParent())
        parent->itemRemoving(relationship, item, index, deleted);
}

void ModelObject::itemsClearing(Relationship* relationship) {
    if (isStrong(relationship) && (observesChildren() || observesDescendants())) {
        std::vector<ModelObject*> items;
        // Collected while the relationship is still full. Every item is then announced as deleted,
        // since clearing carries no flag to say otherwise.
        relationship->getDefinition()->collectTargets(relationship->getObject(), items, false);
        for (ModelObject* item : items) {
            if (observesChildren())
                onChildRemoving(item, true);
            if (observesDescendants())
                announceDetached(item, this, true);
        }
    }
    tellListeners([&](ModelChangeListener* listener) { listener->itemsClearing(relationship); });
    if (ModelObject* parent = getParent())
        parent->itemsClearing(relationship);
}

// Starts at the parent of the new subtree and climbs to the root. If R observes and its child P
// does not, attaching X with child Y under P skips P, and then Y and X, in that order, are told
// about ancestor R.
void ModelObject::objectAttached(ModelObject* child) {
    if (observesDescendants())
        announceAttached(child, this);
    if (ModelObject* parent = getParent())
        parent->objectAttached(child);
}

void ModelObject::verifyInvariants() {
    checkInvariants();
}

// Turns only InvariantFailedException into false; any other exception passes through to the
// caller.
bool ModelObject::invariantsHold() {
    try {
        checkInvariants();
        return true;
    } catch (const InvariantFailedException&) {
        return false;
    }
}

void ModelObject::onNotification(const void*, bool) {}

ModelObject* ModelObject::getRoot() {
    ModelObject* root = this;
    for (ModelObject* parent = getParent(); parent != nullptr; parent = parent->getParent())
        root = parent;
    return root;
}

// The search starts at the parent, so the object itself is never returned, and the nearest match
// wins over one closer to the root.
ModelObject* ModelObject::findAncestor(const ClassDefinition* classDefinition) const {
    for (ModelObject* ancestor = getParent(); ancestor != nullptr; ancestor = ancestor->getParent()) {
        if (ancestor->isInstanceOf(classDefinition))
            return ancestor;
    }
    return nullptr;
}

// An object is not its own descendant, and a null `other` gives false because the loop ends before
// a null ancestor is compared.
bool ModelObject::isDescendantOf(const ModelObject* other) const {
    for (ModelObject* ancestor = getParent(); ancestor != nullptr; ancestor = ancestor->getParent()) {
        if (ancestor == other)
            return true;
    }
    return false;
}

bool ModelObject::isInstanceOf(const ClassDefinition* classDefinition) const {
    return getClassDefinition()->isSubclassOf(classDefinition);
}

// Reaches this object last, after everything below it. Receivers recognize the call by comparing
// the pointer with getSubtreeNotificationTag, since the address is the identity and the value
// behind it has no meaning.
void ModelObject::notifySubtree() {
    auto notify = [](ModelObject* object) { object->onNotification(getSubtreeNotificationTag(), false); };
    visitPostOrder(this, notify);
}

const void* ModelObject::getSubtreeNotificationTag() {
    return &gSubtreeNotificationTag;
}

// Tells every object of the subtree, its root included, about the same `ancestor`, children before
// parents, so a parent is told only after its whole subtree.
void ModelObject::announceDetached(ModelObject* subtreeRoot, ModelObject* ancestor, bool deleted) {
    auto detach = [ancestor, deleted](ModelObject* object) { object->onDetachedFromAncestor(ancestor, deleted); };
    visitPostOrder(subtreeRoot, detach);
}

void ModelObject::announceAttached(ModelObject* subtreeRoot, ModelObject* ancestor) {
    auto attach = [ancestor](ModelObject* object) { object->onAttachedToAncestor(ancestor); };
    visitPostOrder(subtreeRoot, attach);
}

// Announces to everything below `observer` but not to `observer` itself, hence the start from its
// children. An object that does not observe costs only the test.
void ModelObject::detachDescendantsFrom(ModelObject* observer, bool deleted) {
    if (!observer->observesDescendants())
        return;
    std::vector<ModelObject*> children;
    observer->getChildren(children, false);
    for (ModelObject* child : children)
        announceDetached(child, observer, deleted);
}

void ModelObject::attachDescendantsTo(ModelObject* observer) {
    if (!observer->observesDescendants())
        return;
    std::vector<ModelObject*> children;
    observer->getChildren(children, false);
    for (ModelObject* child : children)
        announceAttached(child, observer);
}

// Links every observer in the tree with the objects below it, deepest observers first. In a chain
// A, B, C where A and B observe, C is told about B, then C about A, then B about A.
void ModelObject::attachAllObservers(ModelObject* root) {
    auto attach = [](ModelObject* object) { attachDescendantsTo(object); };
    visitPostOrder(root, attach);
}

// Returns a copy, so the caller can use the list after the lock is gone; an object without
// listeners gives an empty list.
std::vector<ModelChangeListener*> ModelObject::listenersOf(const ModelObject* object) {
    SideTables& tables = sideTables();
    const std::lock_guard<std::mutex> lock(tables.mMutex);
    if (tables.mListeners.empty())
        return {};
    auto found = tables.mListeners.find(object);
    return found != tables.mListeners.end() ? found->second : ListenerList();
}

void ModelObject::registerRoot(const ModelObject* root, ObjectManager* manager) {
    SideTables& tables = sideTables();
    const std::lock_guard<std::mutex> lock(tables.mMutex);
    // A second registration of the same root replaces the manager stored before.
    tables.mRoots[root] = manager;
}

void ModelObject::unregisterRoot(const ModelObject* root, const ObjectManager* manager) {
    SideTables& tables = sideTables();
    const std::lock_guard<std::mutex> lock(tables.mMutex);
    auto entry = tables.mRoots.find(root);
    // Erases the entry only while it still names this manager, so a late call from an earlier
    // manager leaves a newer registration in place.
    if (entry != tables.mRoots.end() && entry->second == manager)
        tables.mRoots.erase(entry);
}

// Climbs from the object itself, so the nearest registered object decides. The lock is held for
// the whole climb, and the empty test first avoids the climb when no root is registered.
ObjectManager* ModelObject::findRootManager(const ModelObject* object) {
    SideTables& tables = sideTables();
    const std::lock_guard<std::mutex> lock(tables.mMutex);
    if (tables.mRoots.empty())
        return nullptr;
    for (; object != nullptr; object = object->getParent()) {
        auto found = tables.mRoots.find(object);
        if (found != tables.mRoots.end())
            return found->second;
    }
    return nullptr;
}

bool ModelObject::isRegisteredRoot(const ModelObject* object) {
    SideTables& tables = sideTables();
    const std::lock_guard<std::mutex> lock(tables.mMutex);
    // Tests this object alone, not its ancestors: a child of a registered root gives false,
    // although findRootManager finds the manager for it.
    return tables.mRoots.count(object) != 0;
}

} // namespace solvane::core
