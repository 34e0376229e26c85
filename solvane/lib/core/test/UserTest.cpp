#include "solvane/lib/core/User.h"
#include "solvane/lib/core/DefaultObjectManager.h"
#include "solvane/lib/core/Lock.h"
#include "solvane/lib/core/ObjectManagerListener.h"
#include "solvane/lib/core/test/TestModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace solvane::test {
namespace {

using core::DefaultObjectManager;
using core::Lock;
using core::ObjectManager;
using core::User;
using Log = std::vector<std::string>;

/// Logs the user and lock notifications; a removed user must still be listed when the listener hears of it.
class UserListener final : public core::ObjectManagerAdapter {
public:
    UserListener() { incrementRefCount(); }

    void userAdded(ObjectManager*, User* user) override { mLog.push_back("added " + name(user)); }
    void userRemoved(ObjectManager* manager, User* user) override {
        const bool listed = manager->findUserById(user->getUserId()) == user;
        mLog.push_back("removed " + name(user) + (listed ? " (listed)" : " (gone)"));
    }
    void lockAcquired(ObjectManager*, User* user, ModelObject* object) override {
        mLog.push_back("acquired " + name(user) + " " + std::to_string(object->getObjectId()));
    }
    void lockReleased(ObjectManager*, User* user, ModelObject* object) override {
        mLog.push_back("released " + name(user) + " " + std::to_string(object->getObjectId()));
    }

    static std::string name(User* user) { return user->getName().toStdString(); }

    Log mLog;
};

class UserTest : public ::testing::Test {
protected:
    void SetUp() override {
        mRoot = new Circle();
        mRoot->setObjectId(1);
        mObject = new Circle();
        mObject->setObjectId(2);
        mOther = new Circle();
        mOther->setObjectId(3);
        mManager = DefaultObjectManager::create(mRoot.get());
        mManager->addListener(&mListener);
    }
    void TearDown() override { mManager->removeListener(&mListener); }

    UserListener mListener;
    SmartPtr<Circle> mRoot;
    SmartPtr<Circle> mObject;
    SmartPtr<Circle> mOther;
    SmartPtr<DefaultObjectManager> mManager;
};

TEST_F(UserTest, CreateUserMakesNamesUniqueAndGivesConsecutiveIds) {
    const std::vector<std::string> requested = {"A", "A", "A", "B", "A2"};
    const std::vector<std::string> expected = {"A", "A2", "A3", "B", "A22"};
    for (std::size_t i = 0; i < requested.size(); ++i) {
        SmartPtr<User> user = mManager->createUser(String(requested[i]));
        EXPECT_EQ(user->getName().toStdString(), expected[i]);
        EXPECT_EQ(user->getUserId(), static_cast<int32>(i));
        EXPECT_EQ(user->getObjectManager(), mManager.get());
    }
    EXPECT_EQ(mListener.mLog, (Log{"added A", "added A2", "added A3", "added B", "added A22"}));
    User* a3 = mManager->findUserByName("A3");
    ASSERT_NE(a3, nullptr);
    EXPECT_EQ(a3->getUserId(), 2);
    EXPECT_EQ(a3->toString(), "A3");
    EXPECT_EQ(a3->getDisplayName(), "A3");
    EXPECT_EQ(a3->getRoot(), mRoot.get());
    EXPECT_EQ(mManager->findUserById(3)->getName(), "B");
    EXPECT_EQ(mManager->findUserByName("A4"), nullptr);
    EXPECT_EQ(mManager->findUserByName(""), nullptr);
    EXPECT_EQ(mManager->findUserById(5), nullptr);
}

TEST_F(UserTest, RemoveUserTellsTheListenersWhileTheUserIsStillListed) {
    SmartPtr<User> ann = mManager->createUser("ann");
    SmartPtr<User> stranger(new User("stranger", 9));
    mListener.mLog.clear();
    mManager->removeUser(stranger.get());
    EXPECT_TRUE(mListener.mLog.empty()) << "an unknown user changes nothing";
    mManager->removeUser(ann.get());
    EXPECT_EQ(mListener.mLog, (Log{"removed ann (listed)"}));
    EXPECT_EQ(mManager->findUserByName("ann"), nullptr);
    EXPECT_TRUE(mManager->getUsers().empty());
    EXPECT_EQ(mManager->createUser("ann")->getUserId(), 1) << "ids are never reused";
}

TEST_F(UserTest, LockingTwiceCountsHoldsAndTheLastReleaseUnlocks) {
    SmartPtr<User> ann = mManager->createUser("ann");
    mListener.mLog.clear();
    SmartPtr<Lock> first = ann->lock(mObject.get());
    SmartPtr<Lock> second = ann->lock(mObject.get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->getCount(), 2);
    EXPECT_EQ(first->getUser(), ann.get());
    EXPECT_EQ(first->getObject(), mObject.get());
    EXPECT_EQ(mListener.mLog, (Log{"acquired ann 2"})) << "a further hold is no new lock";

    first->release();
    EXPECT_FALSE(first->isReleased());
    EXPECT_TRUE(ann->hasLock(mObject.get()));
    EXPECT_EQ(mManager->findLockHolder(mObject.get()), ann.get());
    first->release();
    EXPECT_TRUE(first->isReleased());
    EXPECT_FALSE(ann->hasLock(mObject.get()));
    EXPECT_TRUE(ann->getLocks().empty());
    EXPECT_EQ(mManager->findLockHolder(mObject.get()), nullptr);
    first->release();
    EXPECT_TRUE(first->isReleased()) << "a released lock stays released";
    EXPECT_EQ(mListener.mLog, (Log{"acquired ann 2", "released ann 2"}));
}

TEST_F(UserTest, AnotherUsersLockIsRefusedSilently) {
    SmartPtr<User> ann = mManager->createUser("ann");
    SmartPtr<User> bob = mManager->createUser("bob");
    mListener.mLog.clear();
    SmartPtr<Lock> annLock = ann->lock(mObject.get());
    EXPECT_EQ(bob->lock(mObject.get()), nullptr);
    SmartPtr<Lock> bobLock = bob->lock(mOther.get());
    ASSERT_NE(bobLock, nullptr) << "locks are per object";
    EXPECT_EQ(mListener.mLog, (Log{"acquired ann 2", "acquired bob 3"}));

    bob->releaseLock(annLock.get());
    EXPECT_TRUE(ann->hasLock(mObject.get())) << "releasing someone else's lock changes nothing";
    EXPECT_EQ(mListener.mLog.size(), 2u);

    annLock->release();
    SmartPtr<Lock> taken = bob->lock(mObject.get());
    ASSERT_NE(taken, nullptr) << "free again";
    EXPECT_EQ(bob->getLocks().size(), 2u);
    EXPECT_EQ(mListener.mLog, (Log{"acquired ann 2", "acquired bob 3", "released ann 2", "acquired bob 2"}));
}

TEST_F(UserTest, AUserOutsideAnyManagerLocksWithoutTellingAnyone) {
    SmartPtr<User> loner(new User("loner", 0));
    EXPECT_EQ(loner->getObjectManager(), nullptr);
    EXPECT_EQ(loner->getRoot(), nullptr);
    SmartPtr<Lock> lock = loner->lock(mObject.get());
    ASSERT_NE(lock, nullptr);
    lock->release();
    EXPECT_FALSE(loner->hasLock(mObject.get()));
    EXPECT_TRUE(mListener.mLog.empty());
}

} // namespace
} // namespace solvane::test
