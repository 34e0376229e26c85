/*
 * Checks how model objects form a containment tree and whom they tell when it changes. Node has
 * two strong relationships and writes to a shared Log when a hook is called or a value is stored,
 * and LoggingListener writes the announcements it hears to the same Log. The change tests build a
 * small tree, clear the log, make a change and compare the whole sequence, so the order of entries
 * is itself under test. The class definition is shared by the tests, while nodes, listeners and
 * logs belong to one test each. Member lookup and cloning are tested on the Circle class of
 * TestModule.
 */
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/CloneInformation.h"
#include "solvane/lib/core/IDAttributeDefinition.h"
#include "solvane/lib/core/Member.h"
#include "solvane/lib/core/ModelChangeListener.h"
#include "solvane/lib/core/OneToManyRelationship.h"
#include "solvane/lib/core/OneToOneRelationship.h"
#include "solvane/lib/core/test/RecordingChangeRecorder.h"
#include "solvane/lib/core/test/TestModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace solvane::test {
namespace {

using base::core::Object;
using core::Relationship;
using Log = std::vector<std::string>;

// A container class with one strong one-to-one ("child") and one strong one-to-many ("items") relationship,
// written the way generated code changes them: announce, store, set or clear the containing member, announce each
// new child (spelled out here, with a log entry at the store, rather than through the definitions' helpers).

class Node;

/// "child": a strong, nullable one-to-one of nodes.
class ChildDefinition final : public core::OneToOneRelationshipDefinition {
public:
    ChildDefinition() : OneToOneRelationshipDefinition("child", 1, core::RelationshipKind::strong(), "child", false, true) {}
    ClassDefinition* getDeclaringClass() const override { return getOwner(); }
    ClassDefinition* getTargetClass() const override;
    // The field has two slots: the first is for raw pointers, the second for owning SmartPtrs. A
    // strong relationship such as this one fills the second and leaves the first null.
    core::OneToOneField getValueField(ModelObject* object) const override;
    SmartPtr<core::Member> createMember(ModelObject* object) const override;
};

/// "items": a strong one-to-many of nodes.
class ItemsDefinition final : public core::OneToManyRelationshipDefinition {
public:
    ItemsDefinition() : OneToManyRelationshipDefinition("items", 2, core::RelationshipKind::strong(), "item", false, 0) {}
    ClassDefinition* getDeclaringClass() const override { return getOwner(); }
    ClassDefinition* getTargetClass() const override;
    core::OneToManyField getItemsField(ModelObject* object) const override;
    SmartPtr<core::Member> createMember(ModelObject* object) const override;
};

// Both relationships lead back to this class, so a single node type is enough to build trees of
// any depth.
class NodeClass final : public core::ObjectClassDefinition {
public:
    // The virtual call made here reaches the defineMembers below, because NodeClass is the class
    // being constructed and nothing derives from it.
    NodeClass() : ObjectClassDefinition("node", 0) { defineMembers(); }
    void defineMembers() override {
        ObjectClassDefinition::defineMembers();
        // The order of these calls is visible to callers: "child" is defined before "items", so
        // getChildren lists the one-to-one child before the items. The definitions are built while
        // get() is still initialising its static, so their constructors must not call get(). They
        // ask for the target class later, when getTargetClass is called.
        defineMember(mChild, SmartPtr<ChildDefinition>(new ChildDefinition()));
        defineMember(mItems, SmartPtr<ItemsDefinition>(new ItemsDefinition()));
    }
    static NodeClass* get() {
        // Built on the first call and kept by this SmartPtr until the program ends, so the raw
        // pointers handed out stay valid throughout the tests.
        static SmartPtr<NodeClass> instance(new NodeClass());
        return instance.get();
    }

    SmartPtr<ChildDefinition> mChild;
    SmartPtr<ItemsDefinition> mItems;
};

/// A node that logs what it hears.
class Node final : public ModelObject {
public:
    // The log is held by reference and must outlive the node, which is why each test declares its
    // Log before its nodes. With both flags left false, a node causes no child or descendant
    // entries for its own subtree.
    Node(const char* name, Log& log, bool observesChildren = false, bool observesDescendants = false)
        : mName(name), mLog(log), mObservesChildren(observesChildren), mObservesDescendants(observesDescendants) {
        bindRelationships();
    }

    ClassDefinition* getClassDefinition() const override { return NodeClass::get(); }
    // Gives each handle its owner and its definition. The constructor does this at once, since the
    // setters below pass the handles to the announcement methods and to setContainingMember.
    void bindRelationships() override {
        mChildHandle.bind(this, NodeClass::get()->mChild.get());
        mItemsHandle.bind(this, NodeClass::get()->mItems.get());
    }
    // This flag decides whether the node itself hears onChildRemoving. The next one works the
    // other way round: when a node observes its descendants, it is the descendants that are told,
    // with the observing node as the ancestor argument.
    bool observesChildren() const override { return mObservesChildren; }
    bool observesDescendants() const override { return mObservesDescendants; }
    void onChildRemoving(ModelObject* child, bool deleted) override {
        mLog.push_back(mName + ".onChildRemoving(" + nameOf(child) + "," + (deleted ? "true" : "false") + ")");
    }
    void onDetachedFromAncestor(ModelObject* ancestor, bool deleted) override {
        mLog.push_back(mName + ".detached(" + nameOf(ancestor) + "," + (deleted ? "true" : "false") + ")");
    }
    void onAttachedToAncestor(ModelObject* ancestor) override {
        mLog.push_back(mName + ".attached(" + nameOf(ancestor) + ")");
    }
    // Logs one of the possible combinations, the subtree tag with a false flag. Other tags, and
    // the same tag with a true flag, pass without an entry, so the expected logs do not show them.
    void onNotification(const void* tag, bool flag) override {
        if (tag == getSubtreeNotificationTag() && !flag)
            mLog.push_back(mName + ".notified");
    }

    // Replaces the child in a fixed order: announce, release the old child from its member, store,
    // then contain and attach the new one. Passing the current child, or null when none is set,
    // returns early and leaves no log entry.
    void setChild(Node* child) {
        if (child == mChild.get())
            return;
        // Comes before anything is touched, so listeners and hooks can still read the old value.
        // The true says that the old child is being deleted, not moved; it reappears as the last
        // argument in the logged entries.
        oneToOneRelationshipChanging(&mChildHandle, child, true);
        // A second reference to the old child. The assignment to mChild gives up the node's own
        // reference, and this one keeps the old child alive until the method returns.
        SmartPtr<ModelObject> old = mChild;
        if (old != nullptr)
            old->setContainingMember(nullptr);
        mChild = child;
        mLog.push_back(mName + ".stored");
        if (child != nullptr) {
            // The containing member is set before objectAttached, so by the time the attach hooks
            // run the child is both stored and linked to its parent.
            child->setContainingMember(&mChildHandle);
            objectAttached(child);
        }
    }
    // The item must not be null, and the index must lie between 0 and the current size; an index
    // equal to the size appends. Unlike setChild, this makes no check for an item that is already
    // in the list.
    void insertItem(Node* item, int32 index) {
        // Announced while the list is still unchanged: the index is where the item will be, not
        // where it is.
        itemInserting(&mItemsHandle, item, index);
        mItems.insert(mItems.begin() + index, item);
        mLog.push_back(mName + ".stored");
        item->setContainingMember(&mItemsHandle);
        objectAttached(item);
    }
    void removeItem(int32 index, bool deleted) {
        // Keeps the item alive past the erase below, which drops the list's reference. Without it,
        // an item owned by the list alone would be gone before its containing member is cleared.
        SmartPtr<ModelObject> item = mItems[static_cast<std::size_t>(index)];
        // The deleted flag goes no further than this announcement. Whether the item dies depends
        // on the references that remain when the method returns.
        itemRemoving(&mItemsHandle, item.get(), index, deleted);
        mItems.erase(mItems.begin() + index);
        mLog.push_back(mName + ".stored");
        item->setContainingMember(nullptr);
    }

    // A null pointer and an object that is no Node both give "null", because dynamic_cast returns
    // null in either case.
    static std::string nameOf(const ModelObject* object) {
        const auto* node = dynamic_cast<const Node*>(object);
        return node != nullptr ? node->mName : "null";
    }

    std::string mName;
    Log& mLog;
    bool mObservesChildren;
    bool mObservesDescendants;
    SmartPtr<ModelObject> mChild;
    core::OneToOneRelationship mChildHandle;
    std::vector<SmartPtr<ModelObject>> mItems;
    core::OneToManyRelationship mItemsHandle;
};

ClassDefinition* ChildDefinition::getTargetClass() const {
    return NodeClass::get();
}

core::OneToOneField ChildDefinition::getValueField(ModelObject* object) const {
    // The cast is unchecked, so the object must be a Node. That holds because this definition is
    // registered with NodeClass alone.
    return {nullptr, &static_cast<Node*>(object)->mChild};
}

SmartPtr<core::Member> ChildDefinition::createMember(ModelObject* object) const {
    // Returns the handle embedded in the node, not a new one, so repeated calls yield the same
    // object. setContainingMember is given that very handle too.
    return &static_cast<Node*>(object)->mChildHandle;
}

ClassDefinition* ItemsDefinition::getTargetClass() const {
    return NodeClass::get();
}

core::OneToManyField ItemsDefinition::getItemsField(ModelObject* object) const {
    return {nullptr, &static_cast<Node*>(object)->mItems};
}

SmartPtr<core::Member> ItemsDefinition::createMember(ModelObject* object) const {
    return &static_cast<Node*>(object)->mItemsHandle;
}

/// Logs each announcement with what the relationship still held when it arrived.
class LoggingListener final : public core::ModelChangeListener {
public:
    // The listeners here live on the stack. The extra reference keeps the count from reaching zero
    // when a SmartPtr elsewhere lets go, which would otherwise try to delete a stack object.
    LoggingListener(const char* name, Log& log) : mName(name), mLog(log) { incrementRefCount(); }

    void oneToOneRelationshipChanging(Relationship* relationship, ModelObject* newValue, bool deleteOld) override {
        // Reads the relationship at the moment of the announcement. This is the proof that
        // announcing comes before storing: when "child" is set on an empty owner the entry says
        // held=null, while an announcement made after the store would show held=child.
        SmartPtr<Object> held = relationship->getDefinition()->getValue(relationship->getObject());
        mLog.push_back(mName + ".oneToOne(" + Node::nameOf(newValue) +
                       ",held=" + Node::nameOf(dynamic_cast<ModelObject*>(held.get())) + "," +
                       (deleteOld ? "true" : "false") + ")");
    }
    void itemInserting(Relationship*, ModelObject* item, int32 index) override {
        mLog.push_back(mName + ".inserting(" + Node::nameOf(item) + "," + std::to_string(index) + ")");
    }
    void itemRemoving(Relationship*, ModelObject* item, int32 index, bool deleted) override {
        mLog.push_back(mName + ".removing(" + Node::nameOf(item) + "," + std::to_string(index) + "," +
                       (deleted ? "true" : "false") + ")");
    }
    void itemsClearing(Relationship* relationship) override {
        mLog.push_back(mName + ".clearing(" + relationship->getName().toStdString() + ")");
    }

private:
    std::string mName;
    Log& mLog;
};

TEST(ModelObjectTest, ANewObjectIsItsOwnRoot) {
    Log log;
    SmartPtr<Node> node(new Node("n", log));
    // Id 0 and write index -1 are the values of an object that has not been given any. The clone
    // test at the end expects the same pair on a fresh copy.
    EXPECT_EQ(node->getObjectId(), 0);
    EXPECT_EQ(node->getWriteIndex(), -1);
    EXPECT_EQ(node->getParent(), nullptr);
    EXPECT_EQ(node->getContainingMember(), nullptr);
    EXPECT_EQ(node->getRoot(), node.get());
    EXPECT_EQ(node->findAncestor(NodeClass::get()), nullptr) << "never the object itself";
    EXPECT_FALSE(node->isDescendantOf(node.get()));
    EXPECT_TRUE(node->isInstanceOf(NodeClass::get()));
}

TEST(ModelObjectTest, SettingAStrongChildAnnouncesStoresContainsAndAttachesInThatOrder) {
    Log log;
    SmartPtr<Node> top(new Node("top", log, false, true));
    SmartPtr<Node> owner(new Node("owner", log));
    SmartPtr<Node> child(new Node("child", log));
    SmartPtr<Node> grandchild(new Node("grandchild", log));
    top->setChild(owner.get());
    // The child gets its own child before it joins the tree, so that a single setChild attaches a
    // subtree of two nodes.
    child->setChild(grandchild.get());
    // Building the tree has already logged entries such as "top.stored" and "owner.attached(top)";
    // they are dropped here to leave just the change under test.
    log.clear();
    LoggingListener ownerListener("ownerListener", log);
    LoggingListener topListener("topListener", log);
    owner->addModelChangeListener(&ownerListener);
    top->addModelChangeListener(&topListener);

    owner->setChild(child.get());

    // Listeners hear of the change from the changed object upwards, owner before top. After the
    // store, the attach hooks run deepest node first. Both name top, because it is the one
    // ancestor here that observes descendants; owner does not, so there is no "attached(owner)".
    EXPECT_EQ(log, (Log{"ownerListener.oneToOne(child,held=null,true)", "topListener.oneToOne(child,held=null,true)",
                        "owner.stored", "grandchild.attached(top)", "child.attached(top)"}));
    EXPECT_EQ(child->getParent(), owner.get());
    EXPECT_EQ(grandchild->getRoot(), top.get());
    EXPECT_TRUE(grandchild->isDescendantOf(top.get()));
    EXPECT_EQ(grandchild->findAncestor(NodeClass::get()), child.get());
    // The listeners are declared after the nodes and so are destroyed before them. Removing them
    // here keeps the nodes from holding registrations for listeners that no longer exist.
    owner->removeModelChangeListener(&ownerListener);
    top->removeModelChangeListener(&topListener);
}

TEST(ModelObjectTest, ReplacingAStrongChildDetachesTheOldOneFirst) {
    Log log;
    // Observes both children and descendants, so one change yields the onChildRemoving entry as
    // well as the detach entries.
    SmartPtr<Node> owner(new Node("owner", log, true, true));
    SmartPtr<Node> old(new Node("old", log));
    SmartPtr<Node> oldChild(new Node("oldChild", log));
    SmartPtr<Node> replacement(new Node("new", log));
    old->setChild(oldChild.get());
    owner->setChild(old.get());
    log.clear();

    owner->setChild(replacement.get());

    // The announcement alone produces the first three entries: the owner's hook, then the detach
    // hooks from the deepest node up. They all come before "owner.stored", so the old subtree is
    // told while it is still in place. The true in each comes from the deleteOld argument in
    // setChild.
    EXPECT_EQ(log, (Log{"owner.onChildRemoving(old,true)", "oldChild.detached(owner,true)", "old.detached(owner,true)",
                        "owner.stored", "new.attached(owner)"}));
    EXPECT_EQ(old->getParent(), nullptr);
    EXPECT_EQ(replacement->getParent(), owner.get());
}

TEST(ModelObjectTest, RemovingAnItemTellsTheItemsObserversFirstThenTheOwner) {
    Log log;
    SmartPtr<Node> top(new Node("top", log));
    SmartPtr<Node> owner(new Node("owner", log, true, true));
    // The item observes its own descendants, which makes the leaf hear twice: once from the item
    // and once from the owner.
    SmartPtr<Node> item(new Node("item", log, false, true));
    SmartPtr<Node> leaf(new Node("leaf", log));
    top->setChild(owner.get());
    item->insertItem(leaf.get(), 0);
    owner->insertItem(item.get(), 0);
    LoggingListener topListener("topListener", log);
    top->addModelChangeListener(&topListener);
    log.clear();

    owner->removeItem(0, false);

    // The leaf's first entry says true although removeItem was called with false; the caller's
    // flag shows up from the owner's entries onwards. The top node observes nothing, so no entry
    // names it as an ancestor, yet a listener registered on it still hears about the removal two
    // levels down, after the hooks and before the store.
    EXPECT_EQ(log, (Log{"leaf.detached(item,true)", "owner.onChildRemoving(item,false)", "leaf.detached(owner,false)",
                        "item.detached(owner,false)", "topListener.removing(item,0,false)", "owner.stored"}));
    EXPECT_EQ(item->getParent(), nullptr);
    top->removeModelChangeListener(&topListener);
}

TEST(ModelObjectTest, InsertingAndClearingReachListenersUpTheTree) {
    Log log;
    SmartPtr<Node> top(new Node("top", log));
    SmartPtr<Node> owner(new Node("owner", log));
    top->setChild(owner.get());
    LoggingListener ownerListener("ownerListener", log);
    LoggingListener topListener("topListener", log);
    owner->addModelChangeListener(&ownerListener);
    top->addModelChangeListener(&topListener);
    log.clear();

    // Makes the announcement by itself, with no change to the list, which is empty at this point.
    // Listeners are told all the same.
    owner->itemsClearing(&owner->mItemsHandle);
    SmartPtr<Node> item(new Node("item", log));
    owner->insertItem(item.get(), 0);

    // No node here observes anything, so the insertion ends with "owner.stored" and no attach
    // entry follows.
    EXPECT_EQ(log, (Log{"ownerListener.clearing(items)", "topListener.clearing(items)",
                        "ownerListener.inserting(item,0)", "topListener.inserting(item,0)", "owner.stored"}));
    owner->removeModelChangeListener(&ownerListener);
    top->removeModelChangeListener(&topListener);
}

TEST(ModelObjectTest, ChildrenComeInMemberOrderAndNotificationsChildrenFirst) {
    Log log;
    SmartPtr<Node> root(new Node("root", log));
    SmartPtr<Node> a(new Node("a", log));
    SmartPtr<Node> b(new Node("b", log));
    SmartPtr<Node> c(new Node("c", log));
    root->insertItem(b.get(), 0);
    root->insertItem(c.get(), 1);
    // Set after the items on purpose: "a" must still come first below, which shows that the order
    // follows the member definitions and not the time of insertion.
    root->setChild(a.get());
    SmartPtr<Node> aChild(new Node("aChild", log));
    a->setChild(aChild.get());

    std::vector<ModelObject*> children;
    root->getChildren(children, false);
    EXPECT_EQ(children, (std::vector<ModelObject*>{a.get(), b.get(), c.get()}));
    std::vector<ModelObject*> descendants;
    root->getDescendants(descendants, false);
    // Each object is followed directly by its own descendants: aChild stands between a and b. The
    // notification order below is the reverse in one respect, as a node comes after everything
    // beneath it and the root is last.
    EXPECT_EQ(descendants, (std::vector<ModelObject*>{a.get(), aChild.get(), b.get(), c.get()}));

    log.clear();
    root->notifySubtree();
    EXPECT_EQ(log, (Log{"aChild.notified", "a.notified", "b.notified", "c.notified", "root.notified"}));
}

TEST(ModelObjectTest, ListenerEntriesGoWithTheirLastListenerAndWithTheirObject) {
    Log log;
    LoggingListener listener("listener", log);
    SmartPtr<Node> node(new Node("node", log));
    node->addModelChangeListener(&listener);
    // The same listener is added a second time. Additions are counted, so it takes two removals
    // before the object has no listeners.
    node->addModelChangeListener(&listener);
    node->removeModelChangeListener(&listener);
    EXPECT_EQ(ModelObject::listenersOf(node.get()).size(), 1U);
    node->removeModelChangeListener(&listener);
    EXPECT_TRUE(ModelObject::listenersOf(node.get()).empty());

    // An object that dies with listeners still registered leaves no entry behind for a later object at its address.
    node->addModelChangeListener(&listener);
    // Registers the node as a root as well, so that its destruction has two kinds of entry to
    // clear.
    ModelObject::registerRoot(node.get(), nullptr);
    // Remembered as a lookup key. Once the next statement has dropped the last reference, no
    // object lives at this address and it must not be dereferenced.
    const ModelObject* address = node.get();
    node = nullptr;
    EXPECT_TRUE(ModelObject::listenersOf(address).empty());
    EXPECT_FALSE(ModelObject::isRegisteredRoot(address));
}

TEST(ModelObjectTest, TheRecorderIsFoundThroughTheRootAndLeavesWithIt) {
    Log log;
    RecordingChangeRecorder recorder;
    SmartPtr<Node> root(new Node("root", log));
    SmartPtr<Node> child(new Node("child", log));
    SmartPtr<Node> outsider(new Node("outsider", log));
    root->setChild(child.get());
    core::ChangeRecorder::registerRoot(root.get(), &recorder);
    EXPECT_EQ(core::ChangeRecorder::forObject(child.get()), &recorder);
    EXPECT_EQ(core::ChangeRecorder::forObject(outsider.get()), nullptr);
    // The child leaves the tree but stays alive through the test's own SmartPtr. It is now its own
    // root, and no recorder is registered for it, so the lookup that succeeded before gives null.
    root->setChild(nullptr);
    EXPECT_EQ(core::ChangeRecorder::forObject(child.get()), nullptr);
    core::ChangeRecorder::unregisterRoot(root.get());
    EXPECT_EQ(core::ChangeRecorder::forObject(root.get()), nullptr);
}

TEST(ModelObjectTest, MembersAreLookedUpWithinTheObjectsClass) {
    // allocateInstance returns a temporary, which lives until the end of this declaration. By then
    // circle holds a reference of its own.
    SmartPtr<Circle> circle(static_cast<Circle*>(TestModule::get().getCircleClass()->allocateInstance()));
    CircleClass* circleClass = circle->getClassDefinition();
    ShapeClass* shapeClass = TestModule::get().getShapeClass();

    std::vector<std::string> names;
    for (const SmartPtr<core::MemberDefinition>& member : circleClass->getMembers())
        names.push_back(member->getName().toStdString());
    // Inherited members come first and the circle's own "radius" last. A member added to the shape
    // class therefore changes this list in the middle, not at the end.
    EXPECT_EQ(names, (std::vector<std::string>{"managed_object_ID",
                                               "visible",
                                               "count",
                                               "offset",
                                               "gain",
                                               "level",
                                               "label",
                                               "identity",
                                               "colour",
                                               "note",
                                               "tint",
                                               "bytes",
                                               "shorts",
                                               "ints",
                                               "longs",
                                               "floats",
                                               "doubles",
                                               "strings",
                                               "flags",
                                               "radius"}));
    // The lookup does not reach down into subclasses: the shape class knows nothing of the radius.
    EXPECT_EQ(shapeClass->getMember(RADIUS_ID), nullptr);
    EXPECT_NE(circleClass->getVisibleDefinition(), shapeClass->getVisibleDefinition()) << "one definition per class";
    // An inherited definition remembers two classes. The declaring class is the one that
    // introduced the member, here the shape, and the owner is the class whose list this particular
    // definition is in, here the circle.
    EXPECT_EQ(circleClass->getVisibleDefinition()->getDeclaringClass(), shapeClass);
    EXPECT_EQ(circleClass->getVisibleDefinition()->getOwner(), circleClass);
    EXPECT_TRUE(circleClass->isSubclassOf(shapeClass));
    EXPECT_TRUE(shapeClass->isAbstract());
    EXPECT_FALSE(circleClass->isAbstract());

    circle->setObjectId(77);
    // The object id can be read as an ordinary attribute, so the 77 set through the object comes
    // back through the handle.
    SmartPtr<core::Attribute> id = circle->getAttribute(14);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(static_cast<core::Int32Attribute*>(id.get())->get(), 77);
    SmartPtr<core::Attribute> radius = circle->getAttribute("radius");
    ASSERT_NE(dynamic_cast<core::DoubleAttribute*>(radius.get()), nullptr);
    EXPECT_EQ(radius->getDefinition(), circleClass->getRadiusDefinition());
    EXPECT_EQ(radius->getObject(), circle.get());
    // Handles are compared with equals, not by pointer, so one found by name matches one found by
    // id. A handle for another member of the same circle does not match.
    EXPECT_TRUE(radius->equals(circle->getMember(RADIUS_ID).get()));
    EXPECT_TRUE(radius->isSameAttribute(circle->getProperty(RADIUS_ID).get()));
    EXPECT_FALSE(radius->equals(circle->getMember("level").get()));
    // Lookups that find nothing return null and do not throw, whether the name or the id is
    // unknown or the member is of the wrong kind.
    EXPECT_EQ(circle->getMember("nothing"), nullptr);
    EXPECT_EQ(circle->getProperty(999), nullptr);
    EXPECT_EQ(circle->getRelationship(RADIUS_ID), nullptr) << "an attribute is no relationship";
    circle->setRadius(2.5);
    // The handle was fetched before setRadius, yet it shows 2.5: it reads the object when asked
    // and keeps no copy of the value.
    EXPECT_NE(radius->toString().toStdString().find("[value=2.5]"), std::string::npos)
        << radius->toString().toStdString();

    std::vector<SmartPtr<core::Member>> members;
    circle->getMembers(members);
    EXPECT_EQ(members.size(), circleClass->getMembers().size());
    std::vector<SmartPtr<core::Attribute>> attributes;
    circle->getAttributes(attributes);
    EXPECT_EQ(attributes.size(), circleClass->getAttributes().size());
    EXPECT_EQ(circle->getType(), circleClass->getType());
}

TEST(ModelObjectTest, ACloneCopiesValuesAndResetsTransientOnes) {
    SmartPtr<Circle> circle(static_cast<Circle*>(TestModule::get().getCircleClass()->allocateInstance()));
    CircleClass* circleClass = circle->getClassDefinition();
    circle->setObjectId(5);
    circle->setLabel("original");
    circle->setRadius(3.0);
    circle->getInts() = {1, 2, 3};
    // Gives the transient member a value first. Without it the empty note on the copy would prove
    // nothing, since it could have been empty all along.
    circleClass->getNoteDefinition()->set(circle.get(), "scratch");

    SmartPtr<ModelObject> copy = circle->clone();
    auto* circleCopy = dynamic_cast<Circle*>(copy.get());
    ASSERT_NE(circleCopy, nullptr);
    EXPECT_NE(circleCopy, circle.get());
    // The copy does not take over the id 5. It starts like a new object, so two objects do not end
    // up sharing one id.
    EXPECT_EQ(circleCopy->getObjectId(), 0);
    EXPECT_EQ(circleCopy->getWriteIndex(), -1);
    EXPECT_EQ(circleCopy->getLabel(), String("original"));
    EXPECT_EQ(circleCopy->getRadius(), 3.0);
    EXPECT_EQ(circleCopy->getInts(), (std::vector<int32>{1, 2, 3}));
    EXPECT_TRUE(circleCopy->getNote().isEmpty()) << "transient members are reset, not copied";
}

} // namespace
} // namespace solvane::test
