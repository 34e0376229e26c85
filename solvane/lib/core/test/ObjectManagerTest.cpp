/*
 * Checks the object manager: its map from ids to objects, the nesting and bracketing of actions,
 * when deleted objects are released, deferred work, shutdown and calls from other threads. The
 * tests change a tree of TreeNode objects and read the results from ids recorded on destruction
 * and from the log of a RecordingListener. ObjectManagerTest runs posted actions by hand on the
 * test thread, while ThreadedObjectManagerTest gives the manager a thread of its own. In both, the
 * manager must be released before the tree or the thread it was given.
 */
#include "solvane/lib/core/ObjectManager.h"
#include "base/core/Exception.h"
#include "solvane/lib/core/DefaultObjectManager.h"
#include "solvane/lib/core/EventDrivenThread.h"
#include "solvane/lib/core/ObjectClassDefinition.h"
#include "solvane/lib/core/ObjectManagerListener.h"
#include "solvane/lib/core/OneToManyRelationship.h"
#include "solvane/lib/core/OneToManyRelationshipDefinition.h"
#include "solvane/lib/core/OneToOneRelationship.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace solvane::test {
namespace {

using base::core::int32;
using base::core::SmartPtr;
using core::ClassDefinition;
using core::DefaultObjectManager;
using core::EventDrivenThread;
using core::ModelObject;
using core::ObjectManager;
using core::ObjectManagerAction;
using Log = std::vector<std::string>;

// A tree of nodes: "child" (strong one-to-one), "items" (strong one-to-many) and "refs" (weak one-to-many, for
// reference cycles). Nodes record their destruction and their invariant checks by id.

std::vector<int32> gDestroyed;
// Both lists are global because nodes write to them from their own methods, and SetUp empties them
// for each test.
std::vector<int32> gChecked;

// One class definition for all nodes, with both ends of its three relationships in the same class.
// The nested definitions call get() when they are asked and not while being constructed, since the
// constructor below creates them while the static in get() is still being initialised.
class TreeNodeClass final : public core::ObjectClassDefinition {
public:
    class ChildDefinition final : public core::OneToOneRelationshipDefinition {
    public:
        ChildDefinition()
            : OneToOneRelationshipDefinition("child", 1, core::RelationshipKind::strong(), "child", false, true) {}
        ClassDefinition* getDeclaringClass() const override { return get(); }
        ClassDefinition* getTargetClass() const override { return get(); }
        SmartPtr<core::Member> createMember(ModelObject* owner) const override;
        core::OneToOneField getValueField(ModelObject* owner) const override;
    };
    class ItemsDefinition final : public core::OneToManyRelationshipDefinition {
    public:
        ItemsDefinition()
            : OneToManyRelationshipDefinition("items", 2, core::RelationshipKind::strong(), "item", false, 0) {}
        ClassDefinition* getDeclaringClass() const override { return get(); }
        ClassDefinition* getTargetClass() const override { return get(); }
        SmartPtr<core::Member> createMember(ModelObject* owner) const override;
        core::OneToManyField getItemsField(ModelObject* owner) const override;
    };
    class RefsDefinition final : public core::OneToManyRelationshipDefinition {
    public:
        // A weak relationship does not own its targets. That is why the nodes keep these
        // references as raw pointers, and why cycles among them cannot keep a tree alive.
        RefsDefinition()
            : OneToManyRelationshipDefinition("refs", 3, core::RelationshipKind::weak(), "ref", false, 0) {}
        ClassDefinition* getDeclaringClass() const override { return get(); }
        ClassDefinition* getTargetClass() const override { return get(); }
        SmartPtr<core::Member> createMember(ModelObject* owner) const override;
        core::OneToManyField getItemsField(ModelObject* owner) const override;
    };

    TreeNodeClass() : ObjectClassDefinition("tree_node", 0) { defineMembers(); }
    void defineMembers() override {
        ObjectClassDefinition::defineMembers();
        defineMember(mChild, SmartPtr<ChildDefinition>(new ChildDefinition()));
        defineMember(mItems, SmartPtr<ItemsDefinition>(new ItemsDefinition()));
        defineMember(mRefs, SmartPtr<RefsDefinition>(new RefsDefinition()));
    }
    static TreeNodeClass* get() {
        static SmartPtr<TreeNodeClass> instance(new TreeNodeClass());
        return instance.get();
    }

    SmartPtr<ChildDefinition> mChild;
    SmartPtr<ItemsDefinition> mItems;
    SmartPtr<RefsDefinition> mRefs;
};

// Changes its relationships through the definitions' own helpers, which both announce and store.
// The owning members decide how long nodes live, and the destructor makes the end of each life
// visible to the tests.
class TreeNode final : public ModelObject {
public:
    explicit TreeNode(int32 id) {
        setObjectId(id);
        bindRelationships();
    }
    // Records the id at the moment of destruction. This runs on whichever thread drops the last
    // reference.
    ~TreeNode() override { gDestroyed.push_back(getObjectId()); }

    ClassDefinition* getClassDefinition() const override { return TreeNodeClass::get(); }
    void bindRelationships() override {
        mChildHandle.bind(this, TreeNodeClass::get()->mChild.get());
        mItemsHandle.bind(this, TreeNodeClass::get()->mItems.get());
        mRefsHandle.bind(this, TreeNodeClass::get()->mRefs.get());
    }
    // Checks nothing itself; it records the order in which the manager visits the nodes.
    void verifyInvariants() override { gChecked.push_back(getObjectId()); }

    void setChild(TreeNode* child, bool deleteOld) {
        TreeNodeClass::get()->mChild->changeAndAnnounce(this, child, deleteOld);
    }
    void insertItem(TreeNode* item, int32 index) { TreeNodeClass::get()->mItems->insertAndAnnounce(this, item, index); }
    // Appends: the current size is the first free index.
    void addItem(TreeNode* item) { insertItem(item, static_cast<int32>(mItems.size())); }
    void removeItem(int32 index, bool deleted) {
        // Null is passed in place of the item, so the index alone says which one to remove.
        TreeNodeClass::get()->mItems->removeAndAnnounce(this, nullptr, index, deleted);
    }
    void clearItems() { TreeNodeClass::get()->mItems->clearAndAnnounce(this); }

    SmartPtr<ModelObject> mChild;
    core::OneToOneRelationship mChildHandle;
    std::vector<SmartPtr<ModelObject>> mItems;
    core::OneToManyRelationship mItemsHandle;
    std::vector<ModelObject*> mRefs;
    core::OneToManyRelationship mRefsHandle;
};

// An unchecked cast, which is enough because the trees here hold nothing but TreeNode objects. A
// null pointer stays null, so lookups that find nothing can go through it.
TreeNode* node(ModelObject* object) {
    return static_cast<TreeNode*>(object);
}

SmartPtr<core::Member> TreeNodeClass::ChildDefinition::createMember(ModelObject* owner) const {
    return &node(owner)->mChildHandle;
}
core::OneToOneField TreeNodeClass::ChildDefinition::getValueField(ModelObject* owner) const {
    return core::OneToOneField{nullptr, &node(owner)->mChild};
}
SmartPtr<core::Member> TreeNodeClass::ItemsDefinition::createMember(ModelObject* owner) const {
    return &node(owner)->mItemsHandle;
}
core::OneToManyField TreeNodeClass::ItemsDefinition::getItemsField(ModelObject* owner) const {
    return core::OneToManyField{nullptr, &node(owner)->mItems};
}
SmartPtr<core::Member> TreeNodeClass::RefsDefinition::createMember(ModelObject* owner) const {
    return &node(owner)->mRefsHandle;
}
core::OneToManyField TreeNodeClass::RefsDefinition::getItemsField(ModelObject* owner) const {
    // The one field here that fills the raw-pointer slot and leaves the owning slot null, in
    // keeping with the weak kind of "refs".
    return core::OneToManyField{&node(owner)->mRefs, nullptr};
}

bool destroyed(int32 id) {
    return std::find(gDestroyed.begin(), gDestroyed.end(), id) != gDestroyed.end();
}

/// Logs every notification with the nesting depth it counts, as the synchronisation client counts it. Calls
/// may come from the manager's thread while the test thread reads, hence the mutex.
class RecordingListener final : public core::ObjectManagerAdapter {
public:
    explicit RecordingListener(std::string name) : mName(std::move(name)) {}

    void actionStarted(ObjectManager*) override {
        std::lock_guard<std::mutex> lock(mMutex);
        // Counted before the entry is written, whereas actionFinished writes its entry before
        // counting down. A start and its finish therefore carry the same number: a nested action
        // gives started2 and finished2 between started1 and finished1.
        ++mDepth;
        mMaxDepth = std::max(mMaxDepth, mDepth);
        mLog.push_back(mName + ".started" + std::to_string(mDepth));
    }
    void actionFinished(ObjectManager*) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mLog.push_back(mName + ".finished" + std::to_string(mDepth));
        --mDepth;
    }
    void objectManagerShutDown(ObjectManager*) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mLog.push_back(mName + ".shutDown");
    }

    // Returns a copy made under the lock, so the test can compare it while the manager's thread
    // goes on appending.
    Log log() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLog;
    }
    // Lets a test put its own entries into the same log, which shows where its code ran relative
    // to the notifications.
    void note(const std::string& text) {
        std::lock_guard<std::mutex> lock(mMutex);
        mLog.push_back(text);
    }
    int depth() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDepth;
    }
    int maxDepth() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mMaxDepth;
    }

private:
    std::string mName;
    std::mutex mMutex;
    Log mLog;
    int mDepth = 0;
    int mMaxDepth = 0;
};

/// An action that calls a function object; the caller keeps it.
class CallAction final : public ObjectManagerAction {
public:
    explicit CallAction(std::function<void(ObjectManager*)> function) : mFunction(std::move(function)) {}
    // The function is called and not used up, so the same action can be executed more than once.
    void execute(ObjectManager* manager) override { mFunction(manager); }

private:
    std::function<void(ObjectManager*)> mFunction;
};

/// A thread that records what its loop reports instead of printing it.
class RecordingThread final : public EventDrivenThread {
public:
    RecordingThread() : EventDrivenThread("Object Manager", 2) {}
    // Called with an exception that escaped an action nobody was waiting for. It arrives on this
    // thread while the test reads from another, so the list has its own mutex.
    void onCrash(const base::core::Exception& exception) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCrashes.push_back(exception.getMessage().toStdString());
    }
    Log crashes() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCrashes;
    }

private:
    std::mutex mMutex;
    Log mCrashes;
};

class ObjectManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The manager goes first, while the tree it watches still exists. The lists are cleared
        // after the tree is released, because destroying an old tree adds its ids to gDestroyed.
        // One test calls SetUp again for every case, so the order matters beyond the first run.
        mManager.reset();
        mRoot.reset();
        gDestroyed.clear();
        gChecked.clear();
        // root 1 { child 2 { items [3 { items [5] }, 4] } }
        mRoot = new TreeNode(1);
        // These local references end with SetUp. After that a node is kept alive by its parent
        // alone, so removing it from the tree can really destroy it.
        SmartPtr<TreeNode> child(new TreeNode(2));
        SmartPtr<TreeNode> three(new TreeNode(3));
        SmartPtr<TreeNode> four(new TreeNode(4));
        SmartPtr<TreeNode> five(new TreeNode(5));
        mRoot->setChild(child.get(), true);
        child->addItem(three.get());
        child->addItem(four.get());
        three->addItem(five.get());
    }

    // Looks the node up in the manager and not in the tree, so it gives null for an unknown id and
    // for an object already deleted. A manager must have been created first.
    TreeNode* at(int32 id) { return node(mManager->getObjectById(id)); }

    /// A manager pumped by hand on the test thread.
    void createPumpedManager() { mManager = DefaultObjectManager::create(mRoot.get()); }

    /// Runs `function` as one action of the pumped manager.
    void runAction(std::function<void(ObjectManager*)> function) {
        // Posting only queues the function; the next call runs it on this thread. When runAction
        // returns, the end of the action has been handled too, including the release of deleted
        // objects.
        mManager->postFunction(std::move(function));
        mManager->processPendingActions();
    }

    SmartPtr<TreeNode> mRoot;
    SmartPtr<DefaultObjectManager> mManager;
};

TEST_F(ObjectManagerTest, SetRootRegistersEveryObjectByIdAndForObjectFindsTheManager) {
    createPumpedManager();
    for (int32 id = 1; id <= 5; ++id) {
        ASSERT_NE(at(id), nullptr) << id;
        EXPECT_EQ(at(id)->getObjectId(), id);
    }
    EXPECT_EQ(mManager->getObjectById(99), nullptr);
    EXPECT_EQ(mManager->getRoot(), mRoot.get());
    EXPECT_EQ(ObjectManager::forObject(at(5)), mManager.get());
    EXPECT_EQ(ObjectManager::forObject(&at(3)->mItemsHandle), mManager.get()) << "a member handle's owner";
    SmartPtr<TreeNode> loose(new TreeNode(6));
    EXPECT_EQ(ObjectManager::forObject(loose.get()), nullptr);

    SmartPtr<TreeNode> seven(new TreeNode(7));
    // Node 7 is added while 6 is still outside the managed tree. Inserting 6 must then register
    // both, not just the node that was passed in.
    loose->addItem(seven.get());
    at(4)->addItem(loose.get());
    EXPECT_EQ(mManager->getObjectById(6), loose.get()) << "an inserted subtree is registered";
    EXPECT_EQ(mManager->getObjectById(7), seven.get());
    EXPECT_EQ(ObjectManager::forObject(seven.get()), mManager.get());
}

TEST_F(ObjectManagerTest, TeardownLeavesTheTreeWithoutManagerOrListener) {
    createPumpedManager();
    ASSERT_FALSE(ModelObject::listenersOf(mRoot.get()).empty());
    // Drops the last reference to the manager, which has to take its listener off the tree, while
    // mRoot keeps the nodes alive.
    mManager.reset();
    EXPECT_EQ(ObjectManager::forObject(mRoot.get()), nullptr);
    EXPECT_TRUE(ModelObject::listenersOf(mRoot.get()).empty());
    EXPECT_TRUE(gDestroyed.empty()) << "the tree stays its owner's";
}

TEST_F(ObjectManagerTest, DeletedObjectsLeaveTheIdMapAtOnceAndLiveUntilTheActionEnds) {
    struct Case {
        const char* name;
        // Looks its nodes up when it is called, not when the table is built. The tree is rebuilt
        // for every case, so nodes captured earlier would belong to an old tree.
        std::function<void()> remove;
        std::vector<int32> deletedIds;
    };
    // The expected ids cover whole subtrees: removing item 0 of node 2 deletes 3 and also 5
    // beneath it, and replacing the root's child deletes everything but the root.
    const std::vector<Case> cases = {
        {"removeItem", [this] { at(2)->removeItem(0, true); }, {3, 5}},
        {"clearItems", [this] { at(2)->clearItems(); }, {3, 5, 4}},
        {"replace one-to-one", [this] { mRoot->setChild(nullptr, true); }, {2, 3, 5, 4}},
    };
    for (const Case& c : cases) {
        SetUp();
        createPumpedManager();
        // Inside the action a deleted object can no longer be found by id but is still alive, so
        // code in the same action may go on using a pointer it holds.
        runAction([&](ObjectManager*) {
            c.remove();
            for (int32 id : c.deletedIds) {
                EXPECT_EQ(mManager->getObjectById(id), nullptr) << c.name << ": " << id;
                EXPECT_FALSE(destroyed(id)) << c.name << ": " << id << " died inside the action";
            }
        });
        for (int32 id : c.deletedIds)
            EXPECT_TRUE(destroyed(id)) << c.name << ": " << id << " outlived the action";
        EXPECT_NE(mManager->getObjectById(1), nullptr) << c.name;
        mManager.reset();
        mRoot.reset();
    }
}

TEST_F(ObjectManagerTest, ObjectsDeletedBeforeANestedActionSurviveItUntilTheOutermostActionEnds) {
    createPumpedManager();
    RecordingListener listener("l");
    // The listener is a stack object; its own reference keeps the count above zero after the
    // manager drops its reference.
    listener.incrementRefCount();
    mManager->addListener(&listener);
    runAction([&](ObjectManager* manager) {
        // Fetched before the nested action and used within it. Node 3 itself stays in the tree;
        // the inner action removes its item 5.
        TreeNode* three = at(3);
        at(2)->removeItem(1, true);                                            // deletes 4
        CallAction inner([&](ObjectManager*) { three->removeItem(0, true); }); // deletes 5
        manager->executeAndWait(inner);
        EXPECT_FALSE(destroyed(4)) << "deleted by the enclosing action, which still runs";
        // The end of the inner action must not release anything yet. Both nodes wait for the
        // outermost end, although 5 was deleted by the inner action.
        EXPECT_FALSE(destroyed(5)) << "the enclosing action still runs";
        EXPECT_EQ(mManager->getObjectById(5), nullptr);
    });
    EXPECT_TRUE(destroyed(4));
    EXPECT_TRUE(destroyed(5));
    EXPECT_EQ(listener.maxDepth(), 2);
    EXPECT_EQ(listener.depth(), 0);
    mManager->removeListener(&listener);
}

TEST_F(ObjectManagerTest, AMoveWithinOneActionKeepsIdsAndWatchesTheDetachedSubtree) {
    createPumpedManager();
    TreeNode* three = at(3);
    runAction([&](ObjectManager*) {
        // Keeps node 3 alive independently of the tree while it has no parent.
        SmartPtr<ModelObject> moving = three;
        // False marks the removal as a move and not a deletion, so the ids of 3 and of 5 beneath
        // it stay in the map.
        at(2)->removeItem(0, false);
        EXPECT_EQ(three->getParent(), nullptr);
        EXPECT_EQ(mManager->getObjectById(3), three) << "a moved object keeps its id";
        EXPECT_EQ(mManager->getObjectById(5), at(5));
        ASSERT_FALSE(ModelObject::listenersOf(three).empty()) << "the manager watches the detached subtree";

        SmartPtr<TreeNode> eight(new TreeNode(8));
        three->addItem(eight.get());
        EXPECT_EQ(mManager->getObjectById(8), eight.get()) << "changes while detached still reach the manager";
        // Index 0 is still node 5, as 8 was appended behind it. A real deletion inside a detached
        // subtree is honoured at once.
        three->removeItem(0, true); // deletes 5
        EXPECT_EQ(mManager->getObjectById(5), nullptr);

        // Node 4 has moved up to index 0 by now, which does not matter because it is looked up by
        // id.
        at(4)->addItem(three);
        EXPECT_TRUE(ModelObject::listenersOf(three).empty()) << "the move is complete";
    });
    EXPECT_FALSE(destroyed(3));
    EXPECT_TRUE(destroyed(5));
    EXPECT_EQ(mManager->getObjectById(3), three);
    EXPECT_EQ(three->getParent(), mManager->getObjectById(4));
    EXPECT_EQ(mManager->getObjectById(8)->getParent(), three);
}

TEST_F(ObjectManagerTest, EveryActionIsBracketedForEveryListenerNestedOnesIncluded) {
    createPumpedManager();
    RecordingListener a("a");
    RecordingListener b("b");
    a.incrementRefCount();
    b.incrementRefCount();
    mManager->addListener(&a);
    mManager->addListener(&b);
    runAction([&](ObjectManager* manager) {
        a.note("outer");
        CallAction inner([&](ObjectManager*) { a.note("inner"); });
        manager->executeAndWait(inner);
        EXPECT_EQ(inner.getObjectManager(), manager);
    });
    // The notes are written through listener a alone, so its log shows them inside the right
    // brackets while the log of b holds the bare pairs.
    EXPECT_EQ(a.log(), (Log{"a.started1", "outer", "a.started2", "inner", "a.finished2", "a.finished1"}));
    EXPECT_EQ(b.log(), (Log{"b.started1", "b.started2", "b.finished2", "b.finished1"}));
    mManager->removeListener(&a);
    mManager->removeListener(&b);
    // Removes b a second time; a listener that is no longer registered is accepted without an
    // error.
    mManager->removeListener(&b);
    runAction([](ObjectManager*) {});
    EXPECT_EQ(a.log().size(), 6u) << "removed listeners hear nothing";
}

TEST_F(ObjectManagerTest, DeferredRunnablesRunAtTheNextActionBoundary) {
    createPumpedManager();
    RecordingListener listener("l");
    listener.incrementRefCount();
    mManager->addListener(&listener);
    mManager->addDeferredFunction([&] { listener.note("deferred before"); });
    runAction([&](ObjectManager* manager) {
        listener.note("execute");
        // The manager pointer is captured by value, because the action's parameter no longer
        // exists when the deferred function runs.
        manager->addDeferredFunction([&listener, manager] {
            listener.note("deferred inside");
            manager->addDeferredFunction([&] { listener.note("deferred by a deferred one"); });
        });
    });
    // Work deferred before the action runs after its start and before its body; work deferred by
    // the body runs before the finish. Both boundaries lie inside the bracket.
    EXPECT_EQ(listener.log(), (Log{"l.started1", "deferred before", "execute", "deferred inside", "l.finished1"}));
    runAction([](ObjectManager*) {});
    // The first action left five entries, 0 to 4. Entry 5 is the start of the second action, so
    // the function that was deferred last is at 6.
    EXPECT_EQ(listener.log()[6], "deferred by a deferred one") << "added while running: the next boundary";
    mManager->removeListener(&listener);
}

TEST_F(ObjectManagerTest, ShutdownOnTheManagersThreadIsDirectAndDropsLaterDeferredWork) {
    createPumpedManager();
    RecordingListener listener("l");
    listener.incrementRefCount();
    mManager->addListener(&listener);
    ASSERT_TRUE(mManager->isOnManagerThread()) << "every thread counts while initialising";
    // No thread was given to the manager, so this call does the whole shutdown before it returns.
    // The threaded test further down gets a start and a finish around the same notification.
    mManager->shutdown();
    EXPECT_TRUE(mManager->isShutdownRequested());
    EXPECT_TRUE(mManager->isShutdownDone());
    EXPECT_EQ(listener.log(), (Log{"l.shutDown"})) << "no action bracket";

    bool ran = false;
    mManager->addDeferredFunction([&] { ran = true; });
    // Even an explicit run finds nothing to do: work added after the shutdown is dropped, not kept
    // for later.
    mManager->runDeferredRunnables();
    EXPECT_FALSE(ran);
    mManager->removeListener(&listener);
}

TEST_F(ObjectManagerTest, CheckAllInvariantsChecksEachObjectOnceTargetsFirst) {
    createPumpedManager();
    // Weak references 3 -> 4 -> 3 and 4 -> 1 form cycles.
    at(3)->mRefs.push_back(at(4));
    // The references are written straight into the field, without an announcement; the check reads
    // them from there.
    at(4)->mRefs.push_back(at(3));
    at(4)->mRefs.push_back(mRoot.get());
    mManager->checkAllInvariants();
    // From 1 the walk goes to 2, then 3, then 5, which has no targets and is checked first. Back
    // in 3 it follows the reference to 4, whose own references, 3 and 1, are already being
    // visited, so 4 comes next. Then 3, 2 and 1 finish in turn, and 2 does not check its item 4
    // again.
    EXPECT_EQ(gChecked, (std::vector<int32>{5, 4, 3, 2, 1}));
    gChecked.clear();
    EXPECT_TRUE(mManager->checkInvariantsPeriodically());
    EXPECT_EQ(gChecked.size(), 5u) << "the first periodic check runs";
}

/// A manager on a started "Object Manager" thread, used from the test thread as another thread would.
class ThreadedObjectManagerTest : public ObjectManagerTest {
protected:
    void SetUp() override {
        ObjectManagerTest::SetUp();
        mThread = std::make_unique<RecordingThread>();
        mManager = new DefaultObjectManager();
        // The tree, the thread and the listener are all in place before the thread starts, so the
        // listener hears every action. Until initialized() is called, each thread counts as the
        // manager's own; after it, the test thread is a foreign one.
        mManager->setRoot(mRoot.get(), mThread.get());
        mListener.incrementRefCount();
        mManager->addListener(&mListener);
        mManager->initialized();
        mThread->start();
    }
    void TearDown() override {
        // The thread is told to quit before the manager is taken apart. The thread object goes
        // last because setRoot handed the manager a raw pointer to it.
        mThread->quit();
        mManager->removeListener(&mListener);
        mManager.reset();
        mThread.reset();
    }

    std::unique_ptr<RecordingThread> mThread;
    RecordingListener mListener{"l"};
};

TEST_F(ThreadedObjectManagerTest, ExecuteAndWaitFromAnotherThreadRunsNestedOnTheManagersThread) {
    ASSERT_FALSE(mManager->isOnManagerThread());
    bool onThread = false;
    CallAction action([&](ObjectManager* manager) {
        onThread = manager->isOnManagerThread() && mThread->isCurrentThread();
        mListener.note("action");
    });
    mManager->executeAndWait(action);
    EXPECT_TRUE(onThread);
    // The calling thread's action runs at depth 2, inside an action that carries it to the
    // manager's thread. The call returns after the outer finish, so the log can be compared
    // directly.
    EXPECT_EQ(mListener.log(), (Log{"l.started1", "l.started2", "action", "l.finished2", "l.finished1"}));
    EXPECT_EQ(action.getObjectManager(), mManager.get()) << "the action stays the caller's";
    mManager->executeAndWait(action);
    // Each run adds five entries, two starts, the note and two finishes, which makes ten after the
    // second.
    EXPECT_EQ(mListener.log().size(), 10u) << "the caller may run its action again";
}

TEST_F(ThreadedObjectManagerTest, ExecuteAndWaitOnTheManagersOwnThreadRunsAtOnce) {
    CallAction outer([&](ObjectManager* manager) {
        CallAction inner([&](ObjectManager*) { mListener.note("inner"); });
        // Already on the manager's thread, so the inner action runs directly, one level deeper.
        // Queueing it and waiting would block the very thread that has to run it.
        manager->executeAndWait(inner);
        mListener.note("after inner");
    });
    mManager->executeAndWait(outer);
    EXPECT_EQ(mListener.log(), (Log{"l.started1", "l.started2", "l.started3", "inner", "l.finished3", "after inner",
                                    "l.finished2", "l.finished1"}));
}

TEST_F(ThreadedObjectManagerTest, AnActionThatThrowsStillEndsAndTheThreadGoesOn) {
    mManager->postFunction([&](ObjectManager*) {
        // Deletes before throwing, so the test can see that the release at the end of an action
        // also happens on the way out of an exception.
        at(2)->removeItem(1, true); // deletes 4
        throw base::core::Exception("broken action");
    });
    CallAction after([&](ObjectManager*) { mListener.note("after"); });
    // Doubles as a wait: the failing function was posted earlier from this same thread, so it has
    // run by the time this returns.
    mManager->executeAndWait(after);
    EXPECT_EQ(mListener.log(),
              (Log{"l.started1", "l.finished1", "l.started1", "l.started2", "after", "l.finished2", "l.finished1"}));
    EXPECT_EQ(mThread->crashes(), (Log{"broken action"}));
    EXPECT_TRUE(destroyed(4)) << "the failed action's end released what it deleted";
}

TEST_F(ThreadedObjectManagerTest, ExecuteAndWaitHandsTheActionsExceptionToTheCaller) {
    // A derived exception type, caught below as that same type: the caller gets the original
    // exception and not a general replacement.
    CallAction failing([](ObjectManager*) { throw base::core::IOException("no answer"); });
    try {
        mManager->executeAndWait(failing);
        ADD_FAILURE() << "no exception";
    } catch (const base::core::IOException& exception) {
        EXPECT_EQ(exception.getMessage(), "no answer");
    }
    // Back to 0 although the action threw at depth 2, so both brackets were closed.
    EXPECT_EQ(mListener.depth(), 0);
    EXPECT_EQ(mListener.maxDepth(), 2);
    CallAction after([&](ObjectManager*) { mListener.note("after"); });
    mManager->executeAndWait(after);
    EXPECT_EQ(mListener.log().back(), "l.finished1");
    EXPECT_TRUE(mThread->crashes().empty()) << "the caller got it";
}

TEST_F(ThreadedObjectManagerTest, ShutdownFromAnotherThreadWaitsAndTellsOnce) {
    mManager->requestShutdown();
    mManager->requestShutdown();
    // Two requests are already under way; this call waits for the shutdown they caused and does
    // not start another.
    mManager->shutdown();
    EXPECT_TRUE(mManager->isShutdownDone());
    EXPECT_EQ(mListener.log(), (Log{"l.started1", "l.shutDown", "l.finished1"}))
        << "one shutdown, and the waiter wakes after its action ended";
}

TEST_F(ThreadedObjectManagerTest, WorkPostedFromManyThreadsRunsOnTheManagersThread) {
    constexpr int kThreads = 4;
    constexpr int kPosts = 200;
    // Needs no lock: the posted functions and the reading action all run on one thread. They hold
    // a reference to it, so it must outlive them, and the loop below waits until all 800 have run.
    int count = 0; // touched on the manager's thread only
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i)
                mManager->postFunction([&](ObjectManager* manager) { count += manager->isOnManagerThread() ? 1 : 0; });
        });
    }
    for (std::thread& producer : producers)
        producer.join();
    // Order holds per producer only, so read until everything arrived (or give up after a generous while).
    int seen = 0;
    // Copies the count on the manager's thread while the test thread is blocked in executeAndWait,
    // which makes seen readable afterwards without a lock.
    CallAction read([&](ObjectManager*) { seen = count; });
    // At most 5000 rounds with a pause of a millisecond after each incomplete one, so lost work
    // ends in a failed comparison after some seconds and not in a hang.
    for (int attempt = 0; attempt < 5000 && seen < kThreads * kPosts; ++attempt) {
        mManager->executeAndWait(read);
        if (seen < kThreads * kPosts)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(seen, kThreads * kPosts);
}

} // namespace
} // namespace solvane::test
