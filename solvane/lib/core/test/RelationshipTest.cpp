/*
 * Checks how the three relationship kinds, weak, shared and strong, treat their targets: who
 * counts a reference, who becomes the parent, what is announced and in which order, what is
 * refused, and what a clone links to. Groups and circles from TestModule serve as model objects.
 * Listeners and groups that log share one Log per test, so the sequence of its entries shows the
 * order of announcing, storing, containing and attaching. A listener is added to its owner before
 * the changes and removed again before the test ends.
 */
#include "solvane/lib/core/ModelChangeListener.h"
#include "solvane/lib/core/ModelPath.h"
#include "solvane/lib/core/OneToManyRelationship.h"
#include "solvane/lib/core/OneToOneRelationship.h"
#include "solvane/lib/core/RelationshipDefinition.h"
#include "solvane/lib/core/Type.h"
#include "solvane/lib/core/test/RecordingChangeRecorder.h"
#include "solvane/lib/core/test/TestModule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace solvane::test {
namespace {

using core::Relationship;
using Log = std::vector<std::string>;

/// The title of a group, or "null".
std::string nameOf(const ModelObject* object) {
    // A dynamic_cast of null gives null, so a null object drops through to the last return.
    // Anything that is not a group, such as a circle, is named "shape".
    const auto* group = dynamic_cast<const GroupBase*>(object);
    if (group != nullptr)
        return group->getTitle().toStdString();
    return object != nullptr ? "shape" : "null";
}

/// A group that observes its descendants and logs, when one is attached, whether it already has its parent.
class ObservingGroup final : public Group {
public:
    // Tests create this class with new instead of through allocateInstance and makeGroup, so the
    // constructor has to bind the relationships itself.
    explicit ObservingGroup(Log& log) : mLog(log) { bindRelationships(); }
    // Answering true makes this group an observing ancestor, which is what triggers
    // onAttachedToAncestor on the children inserted below it.
    bool observesDescendants() const override { return true; }
    // Does nothing, so the attach entries in the log come from AttachLoggingGroup alone.
    void onAttachedToAncestor(ModelObject*) override {}

    Log& mLog;
};

/// Logs each announcement with the state the relationship still holds.
class LoggingListener final : public core::ModelChangeListener {
public:
    // Tests keep the listener on the stack. The reference it takes on itself keeps balanced
    // retains and releases by others from bringing the count to zero and deleting it.
    explicit LoggingListener(Log& log) : mLog(log) { incrementRefCount(); }

    void oneToOneRelationshipChanging(Relationship* relationship, ModelObject* newValue, bool deleteOld) override {
        // Read from the relationship during the announcement, so the logged value is the old
        // target; it would be the new one if storing came first.
        SmartPtr<base::core::Object> held = relationship->getValue();
        mLog.push_back(relationship->getName().toStdString() + ".changing(" + nameOf(newValue) +
                       ",held=" + nameOf(dynamic_cast<ModelObject*>(held.get())) + (deleteOld ? ",true)" : ",false)"));
    }
    // The count is logged before the item goes in: inserting into an empty list logs count=0.
    void itemInserting(Relationship* relationship, ModelObject* item, int32 index) override {
        mLog.push_back(relationship->getName().toStdString() + ".inserting(" + nameOf(item) + "," +
                       std::to_string(index) + ",count=" + std::to_string(relationship->getCount()) + ")");
    }
    // The count still includes the item being removed, so taking one of two items logs count=2.
    void itemRemoving(Relationship* relationship, ModelObject* item, int32 index, bool deleted) override {
        mLog.push_back(relationship->getName().toStdString() + ".removing(" + nameOf(item) + "," +
                       std::to_string(index) + (deleted ? ",true" : ",false") +
                       ",count=" + std::to_string(relationship->getCount()) + ")");
    }
    void itemsClearing(Relationship* relationship) override {
        mLog.push_back(relationship->getName().toStdString() +
                       ".clearing(count=" + std::to_string(relationship->getCount()) + ")");
    }

private:
    // A reference to the test's own vector, which must outlive the listener; the tests declare the
    // log first for that reason.
    Log& mLog;
};

/// A child that logs, when attached below an observing ancestor, what its parent's list holds at that moment.
class AttachLoggingGroup final : public Group {
public:
    explicit AttachLoggingGroup(Log& log) : mLog(log) { bindRelationships(); }
    // The title and the parent are read at the moment of the call. An entry with parent=owner
    // therefore shows that containment was set before the attach notice, and the title must be
    // given before the insertion to appear here.
    void onAttachedToAncestor(ModelObject* ancestor) override {
        mLog.push_back(getTitle().toStdString() + ".attached(parent=" + nameOf(getParent()) +
                       ",ancestor=" + nameOf(ancestor) + ")");
    }

    Log& mLog;
};

// The title identifies the group in log entries through nameOf. The cast relies on the group class
// allocating a Group.
SmartPtr<Group> makeGroup(const char* title) {
    SmartPtr<ModelObject> object = TestModule::get().getGroupClass()->allocateInstance();
    object->bindRelationships();
    auto* group = static_cast<Group*>(object.get());
    TestModule::get().getGroupClass()->getTitleDefinition()->set(group, title);
    return group;
}

// Circles carry no title here and appear in logs as "shape", so two of them cannot be told apart
// by the log text alone.
SmartPtr<Circle> makeCircle() {
    SmartPtr<ModelObject> object = TestModule::get().getCircleClass()->allocateInstance();
    object->bindRelationships();
    return static_cast<Circle*>(object.get());
}

GroupClass* groupClass() {
    return TestModule::get().getGroupClass();
}

TEST(RelationshipTest, KindsAreThreeConstantsComparedByIdentity) {
    // Kinds are returned by reference and compared by address, so each definition has to hand out
    // the shared constant and not a copy.
    EXPECT_EQ(&groupClass()->getPartnerDefinition()->getKind(), &core::RelationshipKind::weak());
    EXPECT_EQ(&groupClass()->getBuddyDefinition()->getKind(), &core::RelationshipKind::shared());
    EXPECT_EQ(&groupClass()->getChildrenDefinition()->getKind(), &core::RelationshipKind::strong());
    EXPECT_TRUE(core::RelationshipKind::strong().equals("strong"));
    EXPECT_TRUE(groupClass()->getMainDefinition()->isStrongRelationship());
    EXPECT_FALSE(groupClass()->getBuddyDefinition()->isStrongRelationship());
    // Only the strong ones are owned, in member order.
    const auto& owned = groupClass()->getOwnedRelationships();
    // The partner, buddy and friends relationships are absent because they are weak or shared. The
    // size is asserted first, since the next lines index into the vector.
    ASSERT_EQ(owned.size(), 2u);
    EXPECT_EQ(owned[0], groupClass()->getMainDefinition());
    EXPECT_EQ(owned[1], groupClass()->getChildrenDefinition());
}

TEST(RelationshipTest, DefinitionsAnswerCountsDefaultsAndTypes) {
    SmartPtr<Group> group = makeGroup("g");
    core::OneToOneRelationshipDefinition* main = groupClass()->getMainDefinition();
    core::OneToOneRelationshipDefinition* partner = groupClass()->getPartnerDefinition();
    core::OneToManyRelationshipDefinition* children = groupClass()->getChildrenDefinition();
    // A non-nullable one-to-one counts 1 even while empty; its handle counts what it holds.
    EXPECT_EQ(main->getCount(group.get()), 1);
    EXPECT_EQ(group->getMainRelationship()->getCount(), 0);
    EXPECT_EQ(partner->getCount(group.get()), 0);
    EXPECT_TRUE(main->isRequired());
    EXPECT_FALSE(main->hasDefault());
    EXPECT_FALSE(partner->isRequired());
    EXPECT_TRUE(partner->hasDefault());
    // A required one-to-one has a minimum of 1 and no default; an optional one ranges from 0 to 1
    // and has one.
    EXPECT_EQ(main->getMinimumCount(), 1u);
    EXPECT_EQ(partner->getMinimumCount(), 0u);
    EXPECT_EQ(partner->getMaximumCount(), 1u);
    EXPECT_FALSE(children->isRequired());
    EXPECT_TRUE(children->isDefault(group.get()));
    EXPECT_FALSE(children->hasMaximumCount());
    // A list has a separate name for a single item, while a one-to-one relationship uses its own
    // name for its target.
    EXPECT_EQ(children->getItemName(), String("child"));
    EXPECT_EQ(partner->getItemName(), String("partner"));
    EXPECT_EQ(children->getTypeIdentifier(), io::ObjectListTypeIdentifier::instance());
    EXPECT_EQ(main->getType()->toString(), String("value<test_module.shape>"));
    EXPECT_EQ(children->getType()->toString(), String("value<list<test_module.group>>"));
}

/// One row per one-to-one kind: what setting a target does to ownership and counts.
struct OneToOneCase {
    const char* name;
    // Pointers to members let one loop body run the same steps through different accessors.
    core::OneToOneRelationship* (GroupBase::*handle)();
    void (GroupBase::*set)(Group*);
    // True if storing the target adds one reference to it.
    bool counted;
    // True if the owner becomes the target's parent. Both rows expect false, as neither weak nor
    // shared targets are contained.
    bool contained;
};

TEST(RelationshipTest, SettingAOneToOneTargetFollowsItsKind) {
    const OneToOneCase cases[] = {
        {"partner", &GroupBase::getPartnerRelationship, &GroupBase::setPartner, false, false},
        {"buddy", &GroupBase::getBuddyRelationship, &GroupBase::setBuddy, true, false},
    };
    for (const OneToOneCase& row : cases) {
        SCOPED_TRACE(row.name);
        Log log;
        SmartPtr<Group> owner = makeGroup("owner");
        SmartPtr<Group> first = makeGroup("first");
        SmartPtr<Group> second = makeGroup("second");
        LoggingListener listener(log);
        owner->addModelChangeListener(&listener);
        // The count is compared with this baseline, so references held by the test itself do not
        // matter. A shared target is expected at one above it while stored, a weak one at the same
        // number.
        const int32 before = first->getRefCount();
        (owner.get()->*row.set)(first.get());
        (owner.get()->*row.set)(first.get()); // the same target again announces nothing
        EXPECT_EQ(first->getRefCount() - before, row.counted ? 1 : 0);
        EXPECT_EQ((owner.get()->*row.handle)()->getTarget(), first.get());
        EXPECT_EQ(first->getParent(), row.contained ? owner.get() : nullptr);
        (owner.get()->*row.set)(second.get());
        (owner.get()->*row.set)(nullptr);
        // Back at the baseline for both kinds: a shared reference to the first group was given up
        // when the second replaced it.
        EXPECT_EQ(first->getRefCount(), before);
        const std::string name = row.name;
        // Four calls give three entries, because the repeated target is dropped before the
        // announcement. Each entry's held value is the target of the entry before it.
        EXPECT_EQ(log, (Log{name + ".changing(first,held=null,true)", name + ".changing(second,held=first,true)",
                            name + ".changing(null,held=second,true)"}));
        // The listener is declared after the owner and so is destroyed first; leaving it
        // registered would keep a dangling pointer in the owner.
        owner->removeModelChangeListener(&listener);
    }
}

TEST(RelationshipTest, AStrongOneToOneAnnouncesStoresContainsThenAttaches) {
    Log log;
    SmartPtr<ObservingGroup> owner(new ObservingGroup(log));
    LoggingListener listener(log);
    owner->addModelChangeListener(&listener);
    SmartPtr<Circle> first = makeCircle();
    SmartPtr<Circle> second = makeCircle();
    owner->setMain(first.get());
    EXPECT_EQ(first->getParent(), owner.get());
    // The containing member is the owner's relationship handle itself, which tells an object where
    // in its parent it sits.
    EXPECT_EQ(first->getContainingMember(), owner->getMainRelationship());
    owner->setMain(second.get());
    // Replacing a strong target clears its parent. The circle itself lives on because the test
    // still holds a reference.
    EXPECT_EQ(first->getParent(), nullptr);
    EXPECT_EQ(second->getParent(), owner.get());
    EXPECT_EQ(log, (Log{"main.changing(shape,held=null,true)", "main.changing(shape,held=shape,true)"}));
    std::vector<ModelObject*> children;
    // The list of children is empty here, so the one contained object found is the current main
    // target.
    owner->getChildren(children, false);
    EXPECT_EQ(children, (std::vector<ModelObject*>{second.get()}));
    owner->removeModelChangeListener(&listener);
}

TEST(RelationshipTest, AStrongListAnnouncesStoresContainsThenAttaches) {
    Log log;
    SmartPtr<ObservingGroup> owner(new ObservingGroup(log));
    // Without a title the parent and ancestor in the attach entries would not read as "owner".
    TestModule::get().getGroupClass()->getTitleDefinition()->set(owner.get(), "owner");
    LoggingListener listener(log);
    owner->addModelChangeListener(&listener);
    SmartPtr<AttachLoggingGroup> a(new AttachLoggingGroup(log));
    SmartPtr<AttachLoggingGroup> b(new AttachLoggingGroup(log));
    groupClass()->getTitleDefinition()->set(a.get(), "a");
    groupClass()->getTitleDefinition()->set(b.get(), "b");

    owner->insertChild(a.get(), 0);
    // Inserting at 0 again pushes the first child to index 1, which the lookups below rely on.
    owner->insertChild(b.get(), 0);
    EXPECT_EQ(owner->getChild(0), b.get());
    EXPECT_EQ(owner->indexOfChild(a.get()), 1);
    EXPECT_EQ(owner->indexOfChild(owner.get()), 2); // not in the list: the count
    EXPECT_EQ(a->getParent(), owner.get());
    owner->removeChild(b.get(), 0, true);
    EXPECT_EQ(b->getParent(), nullptr);
    owner->clearChildren();
    owner->clearChildren(); // empty: nothing announced
    EXPECT_EQ(a->getParent(), nullptr);
    // Each attach entry directly follows the insert entry of the same child and already names its
    // parent: announce, store and contain, then attach. Two clears give one entry, since the
    // second finds the list empty.
    EXPECT_EQ(log, (Log{"children.inserting(a,0,count=0)", "a.attached(parent=owner,ancestor=owner)",
                        "children.inserting(b,0,count=1)", "b.attached(parent=owner,ancestor=owner)",
                        "children.removing(b,0,true,count=2)", "children.clearing(count=1)"}));
    owner->removeModelChangeListener(&listener);
}

TEST(RelationshipTest, AWeakListNeverContainsItsItems) {
    SmartPtr<Group> owner = makeGroup("owner");
    SmartPtr<Group> a = makeGroup("a");
    const int32 before = a->getRefCount();
    owner->insertFriend(a.get(), 0);
    // A weak list accepts null as an item and counts it, so the list now has two entries and one
    // real target.
    owner->insertFriend(nullptr, 1);
    EXPECT_EQ(a->getParent(), nullptr);
    EXPECT_EQ(a->getRefCount(), before);
    EXPECT_EQ(owner->getFriendsRelationship()->getCount(), 2);
    EXPECT_EQ(owner->getFriendsRelationship()->getItem(1), nullptr);
    std::vector<ModelObject*> targets;
    // Collecting targets skips the null entry, so one object comes back although the count is 2.
    groupClass()->getFriendsDefinition()->collectTargets(owner.get(), targets, false);
    EXPECT_EQ(targets, (std::vector<ModelObject*>{a.get()}));
    // A null item means that the entry at the index is removed whatever it is. Here that is the
    // group at 0, and the stored null moves down from 1 to 0.
    owner->removeFriend(nullptr, 0);
    EXPECT_EQ(owner->getFriend(0), nullptr);
    owner->clearFriends();
    EXPECT_EQ(owner->getFriendsCount(), 0);
}

TEST(RelationshipTest, ListIndexesAreCheckedBeforeAnythingHappens) {
    Log log;
    SmartPtr<Group> owner = makeGroup("owner");
    SmartPtr<Group> a = makeGroup("a");
    SmartPtr<Group> b = makeGroup("b");
    owner->insertChild(a.get(), 0);
    LoggingListener listener(log);
    owner->addModelChangeListener(&listener);
    core::OneToManyRelationshipDefinition* children = groupClass()->getChildrenDefinition();
    struct Case {
        const char* name;
        std::function<void()> call;
        int32 index;
    };
    // The list holds one child. Insertion accepts 0 and 1, the latter being an append, so 2 is the
    // first index too high; removal accepts 0 only, so 1 already fails.
    const Case cases[] = {
        {"insert below 0", [&] { children->insertAndAnnounce(owner.get(), b.get(), -1); }, -1},
        {"insert past the end", [&] { children->insertAndAnnounce(owner.get(), b.get(), 2); }, 2},
        {"remove at the count", [&] { children->removeAndAnnounce(owner.get(), nullptr, 1, true); }, 1},
        {"remove below 0", [&] { children->removeAndAnnounce(owner.get(), nullptr, -1, true); }, -1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        try {
            row.call();
            ADD_FAILURE() << "no exception";
        } catch (const core::ItemIndexOutOfRangeException& exception) {
            EXPECT_EQ(exception.getIndex(), row.index);
            EXPECT_EQ(exception.getProperty(), children);
        }
    }
    // Index 0 is valid here, but the item named is not the one stored there, which is refused with
    // the more general exception.
    EXPECT_THROW(children->removeAndAnnounce(owner.get(), b.get(), 0, true), core::PropertyException);
    // No entry at all means that the checks run before listeners are told, so a listener never
    // hears of a change that is then refused.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(owner->getChildrenCount(), 1);
    EXPECT_EQ(b->getParent(), nullptr);
    owner->removeModelChangeListener(&listener);
}

TEST(RelationshipTest, StrongTargetsCannotBecomeTheirOwnAncestorsOrHaveTwoParents) {
    SmartPtr<Group> root = makeGroup("root");
    SmartPtr<Group> child = makeGroup("child");
    SmartPtr<Group> other = makeGroup("other");
    SmartPtr<Circle> circle = makeCircle();
    root->insertChild(child.get(), 0);
    root->setMain(circle.get());
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* reason;
    };
    // The child in the first row already has a parent as well, yet the ancestor reason is
    // expected, so that check comes first. The last row calls appendItem directly, to show that
    // the rule also holds on the path without announcements.
    const Case cases[] = {
        {"itself", [&] { child->insertChild(child.get(), 0); }, "it would become its own ancestor"},
        {"its parent", [&] { child->insertChild(root.get(), 0); }, "it would become its own ancestor"},
        {"a contained list item", [&] { other->insertChild(child.get(), 0); }, "it already has a parent"},
        {"a contained one-to-one target", [&] { other->setMain(circle.get()); }, "it already has a parent"},
        {"stored without announcing",
         [&] { groupClass()->getChildrenDefinition()->appendItem(other.get(), child.get()); },
         "it already has a parent"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        try {
            row.call();
            ADD_FAILURE() << "no exception";
        } catch (const core::InvalidContainmentException& exception) {
            EXPECT_NE(exception.getMessage().toStdString().find(row.reason), std::string::npos)
                << exception.getMessage().toStdString();
        }
    }
    // A refused call must leave both sides as they were: the old parents remain, and neither the
    // child nor the other group has gained anything.
    EXPECT_EQ(child->getParent(), root.get());
    EXPECT_EQ(circle->getParent(), root.get());
    EXPECT_EQ(root->getParent(), nullptr);
    EXPECT_EQ(child->getChildrenCount(), 0);
    EXPECT_EQ(other->getChildrenCount(), 0);
    EXPECT_EQ(other->getMain(), nullptr);
    // Once removed, the object may move.
    root->removeChild(child.get(), 0, false);
    // Removal cleared the parent, so the insertion refused above is accepted now.
    other->insertChild(child.get(), 0);
    EXPECT_EQ(child->getParent(), other.get());
    // The path starts below the topmost ancestor, which is now the other group: its first child
    // gives "children#0".
    EXPECT_EQ(child->getPath()->toString(), String("children#0"));
}

TEST(RelationshipTest, PublishingATargetRecordsItAndKeepsTheField) {
    RecordingChangeRecorder recorder;
    SmartPtr<Group> root = makeGroup("root");
    SmartPtr<Group> target = makeGroup("target");
    core::ChangeRecorder::registerRoot(root.get(), &recorder);
    // Publishing hands the change to the recorder registered for the root. This recorder only
    // logs, so the target is not stored in the field.
    root->setPartnerAndPublish(target.get());
    // Setting a value through the handle takes the same way to the recorder, which gives the
    // second entry with "null".
    root->getPartnerRelationship()->setValue(nullptr);
    core::ChangeRecorder::unregisterRoot(root.get());
    ASSERT_EQ(recorder.mChanges.size(), 2u);
    EXPECT_EQ(recorder.mChanges[0].mOperation, "recordPointerChange");
    EXPECT_EQ(recorder.mChanges[0].mObject, root.get());
    EXPECT_EQ(recorder.mChanges[0].mMemberId, PARTNER_ID);
    EXPECT_EQ(recorder.mChanges[0].mTarget, target.get());
    EXPECT_EQ(recorder.mChanges[1].mNewValue, "null");
    EXPECT_EQ(root->getPartner(), nullptr);
}

TEST(RelationshipTest, CloneKeepsWeakAndSharedCyclesInsideTheCopy) {
    SmartPtr<Group> root = makeGroup("root");
    SmartPtr<Group> a = makeGroup("a");
    SmartPtr<Group> b = makeGroup("b");
    root->insertChild(a.get(), 0);
    root->insertChild(b.get(), 1);
    // When a is copied, b has no copy yet, so this link can only be completed once the whole
    // subtree has been copied.
    a->setPartner(b.get());      // weak, forward: b is copied after a
    b->setBuddy(a.get());        // shared, backward
    b->setPartner(root.get());   // weak up to the clone root
    a->insertFriend(b.get(), 0); // weak list: forward, root, itself, twice the same
    a->insertFriend(root.get(), 1);
    a->insertFriend(a.get(), 2);
    a->insertFriend(b.get(), 3);

    // Links between objects inside the subtree must lead to the copies, whatever their kind or
    // direction; one still pointing into the source would tie the two trees together.
    SmartPtr<ModelObject> copied = root->clone();
    auto* copy = static_cast<Group*>(copied.get());
    ASSERT_EQ(copy->getChildrenCount(), 2);
    Group* copyA = copy->getChild(0);
    Group* copyB = copy->getChild(1);
    EXPECT_NE(copyA, a.get());
    EXPECT_EQ(copyA->getTitle(), String("a"));
    EXPECT_EQ(copyA->getParent(), copy);
    EXPECT_EQ(copyA->getPartner(), copyB);
    EXPECT_EQ(copyB->getBuddy(), copyA);
    EXPECT_EQ(copyB->getPartner(), copy);
    // All four entries survive in their order, including the duplicate: both links to b lead to
    // the same copy.
    ASSERT_EQ(copyA->getFriendsCount(), 4);
    EXPECT_EQ(copyA->getFriend(0), copyB);
    EXPECT_EQ(copyA->getFriend(1), copy);
    EXPECT_EQ(copyA->getFriend(2), copyA);
    EXPECT_EQ(copyA->getFriend(3), copyB);
    // The source is untouched.
    EXPECT_EQ(a->getPartner(), b.get());
    EXPECT_EQ(a->getFriend(0), b.get());
    // A buddy is a counted reference, and source and copy each hold their own, so each is cleared
    // separately.
    b->setBuddy(nullptr);
    copyB->setBuddy(nullptr);
}

TEST(RelationshipTest, CloneOfASubtreeSharesOneCopyOfAnOutsideCycleAndLeavesAncestorsOut) {
    SmartPtr<Group> root = makeGroup("root");
    SmartPtr<Group> a = makeGroup("a");
    SmartPtr<Group> inner = makeGroup("inner");
    SmartPtr<Group> x = makeGroup("x");
    SmartPtr<Group> y = makeGroup("y");
    root->insertChild(a.get(), 0);
    a->insertChild(inner.get(), 0);
    a->setPartner(root.get()); // weak one-to-one up to an ancestor of the clone root: left empty
    a->setBuddy(x.get());      // shared, outside: deep-copied once
    inner->setBuddy(x.get());
    x->setBuddy(y.get()); // a shared cycle outside the subtree
    y->setBuddy(x.get());
    inner->insertFriend(root.get(), 0); // weak item outside the subtree: stays the original

    // The clone starts at a, so root lies outside it as an ancestor, while x and y are outside but
    // reachable through shared links.
    SmartPtr<ModelObject> copied = a->clone();
    auto* copy = static_cast<Group*>(copied.get());
    // The copy is a new top object: its parent is not taken over from the source.
    EXPECT_EQ(copy->getParent(), nullptr);
    EXPECT_EQ(copy->getPartner(), nullptr);
    Group* copyX = copy->getBuddy();
    ASSERT_NE(copyX, nullptr);
    EXPECT_NE(copyX, x.get());
    Group* copyInner = copy->getChild(0);
    // Two objects in the subtree share x, and their copies must share one copy of it; copying once
    // per link would give two.
    EXPECT_EQ(copyInner->getBuddy(), copyX);
    ASSERT_NE(copyX->getBuddy(), nullptr);
    EXPECT_EQ(copyX->getBuddy()->getTitle(), String("y"));
    // Two steps along the copied cycle lead back to the start, so copying ends at objects already
    // copied and does not recurse forever.
    EXPECT_EQ(copyX->getBuddy()->getBuddy(), copyX);
    // A weak list keeps the original for an item outside the subtree, unlike the weak one-to-one
    // link to the same root, which is left empty.
    EXPECT_EQ(copyInner->getFriend(0), root.get());
    // Break the counted cycles so that everything is freed.
    copyX->getBuddy()->setBuddy(nullptr);
    // These two hold each other by counted references, so neither would reach zero when the local
    // pointers go. The locals keep both alive while the links are cleared.
    x->setBuddy(nullptr);
    y->setBuddy(nullptr);
}

} // namespace
} // namespace solvane::test
