#include "solvane/lib/core/ObjectManager.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "base/core/ScopedLock.h"
#include "base/core/Semaphore.h"
#include "base/core/StringBuilder.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/Member.h"
#include "solvane/lib/core/ObjectManagerListener.h"
#include "solvane/lib/core/Relationship.h"
#include "solvane/lib/core/RelationshipDefinition.h"
#include "solvane/lib/core/User.h"

#include <algorithm>
#include <exception>
#include <unordered_set>
#include <utility>

namespace solvane::core {

using base::core::int32;
using base::core::int64;
using base::core::ScopedLock;
using base::core::Semaphore;
using base::core::SmartPtr;
using base::core::String;

namespace {

/// The targets the relationship currently holds, nulls left out.
std::vector<ModelObject*> targetsOf(Relationship* relationship) {
    std::vector<ModelObject*> targets;
    relationship->getDefinition()->collectTargets(relationship->getObject(), targets, false);
    return targets;
}

bool isStrong(const Relationship* relationship) {
    return relationship->getDefinition()->isStrongRelationship();
}

/// Milliseconds on the monotonic clock, so that interval checks do not follow wall-clock steps.
int64 monotonicMillis() {
    return static_cast<int64>(base::core::getTimeNanos(false) / 1'000'000);
}

/// Asks the manager to shut down on its own thread.
class ShutdownAction final : public ObjectManagerAction {
public:
    void execute(ObjectManager* manager) override { manager->doShutdown(); }
};

/// Calls a function object with the manager.
class FunctionAction final : public ObjectManagerAction {
public:
    explicit FunctionAction(std::function<void(ObjectManager*)> function) : mFunction(std::move(function)) {}
    void execute(ObjectManager* manager) override { mFunction(manager); }

private:
    std::function<void(ObjectManager*)> mFunction;
};

/// Calls a function object without arguments.
class FunctionRunnable final : public Runnable {
public:
    explicit FunctionRunnable(std::function<void()> function) : mFunction(std::move(function)) {}
    void run() override { mFunction(); }

private:
    std::function<void()> mFunction;
};

/// Runs the caller's action nested on the manager's thread. The caller is woken when this wrapper is destroyed,
/// that is once the wrapper's own action has ended (its listeners have heard actionFinished), also when the action
/// threw and when the wrapper is dropped without running (its queue went away), so the caller never waits for ever.
class ExecAndNotifyAction final : public ObjectManagerAction {
public:
    ExecAndNotifyAction(ObjectManagerAction& action, Semaphore& done, std::exception_ptr& failure)
        : mAction(action), mDone(done), mFailure(failure) {}

    ~ExecAndNotifyAction() override {
        if (!mRan)
            mFailure = std::make_exception_ptr(base::core::Exception("Action was destroyed without running"));
        // The caller may return and drop mDone and mFailure as soon as this releases.
        mDone.release(1);
    }

    void execute(ObjectManager* manager) override {
        mRan = true;
        try {
            mAction.setObjectManager(manager);
            mAction.run();
        } catch (...) {
            mFailure = std::current_exception();
        }
    }

private:
    ObjectManagerAction& mAction;
    Semaphore& mDone;
    std::exception_ptr& mFailure;
    bool mRan = false;
};

} // namespace

// ---- ObjectManagerAction ----

ObjectManagerAction::ObjectManagerAction() = default;

ObjectManagerAction::~ObjectManagerAction() = default;

void ObjectManagerAction::run() {
    if (mObjectManager != nullptr)
        mObjectManager->executeAction(*this);
}

void ObjectManagerAction::setObjectManager(ObjectManager* manager) {
    mObjectManager = manager;
}

// ---- ObjectManagerModelChangeListener ----

void ObjectManagerModelChangeListener::oneToOneRelationshipChanging(Relationship* relationship, ModelObject* newValue,
                                                                    bool deleteOldValue) {
    mManager->oneToOneRelationshipChanging(relationship, newValue, deleteOldValue);
}

void ObjectManagerModelChangeListener::itemInserting(Relationship* relationship, ModelObject* item, int32 index) {
    mManager->itemInserting(relationship, item, index);
}

void ObjectManagerModelChangeListener::itemRemoving(Relationship* relationship, ModelObject* item, int32 index,
                                                    bool deleted) {
    mManager->itemRemoving(relationship, item, index, deleted);
}

void ObjectManagerModelChangeListener::itemsClearing(Relationship* relationship) {
    mManager->itemsClearing(relationship);
}

// ---- ObjectManager ----

ObjectManager::ObjectManager() = default;

ObjectManager::~ObjectManager() = default;

bool ObjectManager::canDestroyNow() {
    if (mRoot != nullptr) {
        if (mModelChangeListener != nullptr)
            mRoot->removeModelChangeListener(mModelChangeListener.get());
        ModelObject::unregisterRoot(mRoot.get(), this);
    }
    // Moved objects that outlive the manager must not keep a listener that points at it.
    if (mModelChangeListener != nullptr) {
        for (const SmartPtr<ModelObject>& object : mDetachedObjects)
            object->removeModelChangeListener(mModelChangeListener.get());
    }
    mRoot.reset();
    mObjectsById.clear();
    mListeners.clear();
    // A lock keeps its user alive and the user its locks: the cycle goes with the manager.
    for (const SmartPtr<User>& user : mUsers)
        user->mLocks.clear();
    mUsers.clear();
    mModelChangeListener.reset();
    mDetachedObjects.clear();
    mDeletedObjects.clear();
    mDeferredRunnables.clear();
    return true;
}

ModelObject* ObjectManager::getObjectById(int32 id) {
    auto found = mObjectsById.find(id);
    return found != mObjectsById.end() ? found->second : nullptr;
}

void ObjectManager::setRoot(ModelObject* root) {
    SmartPtr<ModelObject> previous = mRoot;
    if (previous != nullptr && mModelChangeListener != nullptr) {
        previous->removeModelChangeListener(mModelChangeListener.get());
        ModelObject::unregisterRoot(previous.get(), this);
    }
    mRoot = root;
    if (root == nullptr)
        return;
    ModelObject::registerRoot(root, this);
    registerSubtree(root);
    mModelChangeListener = new ObjectManagerModelChangeListener(this);
    root->addModelChangeListener(mModelChangeListener.get());
}

SmartPtr<User> ObjectManager::createUser(const String& name) {
    String candidate = name;
    for (int32 counter = 2; findUserByName(candidate) != nullptr; ++counter) {
        base::core::StringBuilder text(name);
        text.append(counter);
        candidate = String(text);
    }
    SmartPtr<User> user(new User(candidate, mNextUserId));
    ++mNextUserId;
    addUser(user.get());
    return user;
}

void ObjectManager::addUser(User* user) {
    if (user == nullptr)
        return;
    mUsers.emplace_back(user);
    user->mObjectManager = this;
    tellListeners([this, user](ObjectManagerListener* listener) { listener->userAdded(this, user); });
}

void ObjectManager::removeUser(User* user) {
    if (std::find(mUsers.begin(), mUsers.end(), user) == mUsers.end())
        return;
    SmartPtr<User> keep(user);
    tellListeners([this, user](ObjectManagerListener* listener) { listener->userRemoved(this, user); });
    auto found = std::find(mUsers.begin(), mUsers.end(), user);
    if (found != mUsers.end())
        mUsers.erase(found);
    // Outside the manager its locks bind nobody any more; dropping them ends the user-lock reference cycle.
    user->mLocks.clear();
}

void ObjectManager::executeAndWait(ObjectManagerAction& action) {
    if (isOnManagerThread()) {
        // Waiting here would wait for this very thread.
        action.setObjectManager(this);
        action.run();
        return;
    }
    Semaphore done;
    std::exception_ptr failure;
    postAction(std::make_unique<ExecAndNotifyAction>(action, done, failure));
    done.acquire();
    if (failure != nullptr)
        std::rethrow_exception(failure);
}

void ObjectManager::executeAction(ObjectManagerAction& action) {
    beginAction();
    try {
        runDeferredRunnables();
        action.execute(this);
        runDeferredRunnables();
    } catch (...) {
        // The bracket closes whatever happened inside, so nesting counts and the deleted objects stay right.
        endAction();
        throw;
    }
    endAction();
    if (mShutdownDone.load()) {
        ScopedLock lock(mShutdownMutex);
        mShutdownCondition.notifyAll();
    }
}

void ObjectManager::initialized() {}

void ObjectManager::beginAction() {
    tellListeners([this](ObjectManagerListener* listener) { listener->actionStarted(this); });
    ++mActionDepth;
}

void ObjectManager::endAction() {
    --mActionDepth;
    tellListeners([this](ObjectManagerListener* listener) { listener->actionFinished(this); });
    // An enclosing action may still hold objects deleted before a nested action ran (for instance while it pumps
    // the queue waiting for an answer), so they go only when no action runs any more.
    if (mActionDepth <= 0) {
        ObjectSet deleted;
        deleted.swap(mDeletedObjects);
    }
}

void ObjectManager::requestShutdown() {
    ScopedLock lock(mShutdownMutex);
    if (mShutdownRequested.load())
        return;
    mShutdownRequested.store(true);
    postAction(std::make_unique<ShutdownAction>());
}

void ObjectManager::waitForShutdown() {
    ScopedLock lock(mShutdownMutex);
    while (!mShutdownDone.load())
        mShutdownCondition.wait(lock);
}

void ObjectManager::shutdown() {
    if (isOnManagerThread()) {
        {
            ScopedLock lock(mShutdownMutex);
            mShutdownRequested.store(true);
        }
        doShutdown();
        // Outside an action nothing else would wake a thread already waiting for this shutdown.
        ScopedLock lock(mShutdownMutex);
        mShutdownCondition.notifyAll();
        return;
    }
    requestShutdown();
    waitForShutdown();
}

void ObjectManager::doShutdown() {
    notifyShutdown();
    markShutdownDone();
}

void ObjectManager::markShutdownDone() {
    // Waiters wake only once the action around the shutdown has ended (executeAction), so that nothing they
    // release afterwards is still told about that action.
    ScopedLock lock(mShutdownMutex);
    mShutdownDone.store(true);
}

void ObjectManager::addListener(ObjectManagerListener* listener) {
    if (listener != nullptr)
        mListeners.emplace_back(listener);
}

void ObjectManager::removeListener(ObjectManagerListener* listener) {
    auto found = std::find(mListeners.begin(), mListeners.end(), listener);
    if (found != mListeners.end())
        mListeners.erase(found);
}

void ObjectManager::oneToOneRelationshipChanging(Relationship* relationship, ModelObject* newValue,
                                                 bool deleteOldValue) {
    if (!isStrong(relationship))
        return;
    if (ModelObject* current = relationship->getDefinition()->getItem(relationship->getObject(), 0))
        forget(current, deleteOldValue);
    if (newValue != nullptr)
        adopt(newValue);
}

void ObjectManager::itemInserting(Relationship* relationship, ModelObject* item, int32) {
    if (isStrong(relationship) && item != nullptr)
        adopt(item);
}

void ObjectManager::itemRemoving(Relationship* relationship, ModelObject* item, int32, bool deleted) {
    if (isStrong(relationship) && item != nullptr)
        forget(item, deleted);
}

void ObjectManager::itemsClearing(Relationship* relationship) {
    if (!isStrong(relationship))
        return;
    for (ModelObject* item : targetsOf(relationship))
        forget(item, true);
}

bool ObjectManager::checkInvariantsPeriodically() {
    if (!isInvariantCheckingEnabled())
        return true;
    const int64 now = monotonicMillis();
    if (now - mLastInvariantCheck < getInvariantCheckInterval())
        return true;
    checkAllInvariants();
    mLastInvariantCheck = now;
    return true;
}

bool ObjectManager::isInvariantCheckingEnabled() {
    return true;
}

int32 ObjectManager::getInvariantCheckInterval() {
    return 200;
}

void ObjectManager::checkAllInvariants() {
    if (mRoot == nullptr)
        return;
    // Depth first without recursion (reference chains may be long): an object is checked once all its
    // relationship targets are.
    struct Frame {
        ModelObject* object;
        std::vector<ModelObject*> targets;
        std::size_t next;
    };
    auto targetsOfObject = [](ModelObject* object) {
        std::vector<ModelObject*> targets;
        for (RelationshipDefinition* relationship : object->getClassDefinition()->getRelationships())
            relationship->collectTargets(object, targets, false);
        return targets;
    };
    std::unordered_set<ModelObject*> visited;
    std::vector<Frame> stack;
    visited.insert(mRoot.get());
    stack.push_back(Frame{mRoot.get(), targetsOfObject(mRoot.get()), 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.targets.size()) {
            ModelObject* target = top.targets[top.next++];
            if (visited.insert(target).second)
                stack.push_back(Frame{target, targetsOfObject(target), 0});
            continue;
        }
        ModelObject* object = top.object;
        stack.pop_back();
        object->verifyInvariants();
    }
}

void ObjectManager::notifyShutdown() {
    tellListenersOfCopy([this](ObjectManagerListener* listener) { listener->objectManagerShutDown(this); });
}

void ObjectManager::notifyLockAcquired(User* user, ModelObject* object) {
    tellListenersOfCopy([&](ObjectManagerListener* listener) { listener->lockAcquired(this, user, object); });
}

void ObjectManager::notifyLockReleased(User* user, ModelObject* object) {
    tellListenersOfCopy([&](ObjectManagerListener* listener) { listener->lockReleased(this, user, object); });
}

ObjectManager* ObjectManager::forObject(ModelElement* element) {
    if (element == nullptr)
        return nullptr;
    ModelObject* object = nullptr;
    if (auto* member = dynamic_cast<Member*>(element))
        object = member->getObject();
    else
        object = dynamic_cast<ModelObject*>(element);
    return ModelObject::findRootManager(object);
}

void ObjectManager::postFunction(std::function<void(ObjectManager*)> function) {
    postAction(std::make_unique<FunctionAction>(std::move(function)));
}

void ObjectManager::addDeferredRunnable(std::unique_ptr<Runnable> runnable) {
    if (mShutdownRequested.load())
        return;
    mDeferredRunnables.push_back(std::move(runnable));
}

void ObjectManager::addDeferredFunction(std::function<void()> function) {
    addDeferredRunnable(std::make_unique<FunctionRunnable>(std::move(function)));
}

void ObjectManager::runDeferredRunnables() {
    if (mDeferredRunnables.empty())
        return;
    std::vector<std::unique_ptr<Runnable>> pending;
    pending.swap(mDeferredRunnables);
    mRunningDeferred = true;
    std::size_t next = 0;
    try {
        for (; next < pending.size(); ++next)
            pending[next]->run();
    } catch (...) {
        // What did not run yet waits for the next boundary, ahead of anything added meanwhile.
        mDeferredRunnables.insert(mDeferredRunnables.begin(), std::make_move_iterator(pending.begin() + next + 1),
                                  std::make_move_iterator(pending.end()));
        pending.clear();
        mRunningDeferred = false;
        throw;
    }
    pending.clear();
    mRunningDeferred = false;
}

User* ObjectManager::findUserByName(const String& name) const {
    for (const SmartPtr<User>& user : mUsers) {
        const String& userName = user->getName();
        if (userName.length() == name.length() && userName == name)
            return user.get();
    }
    return nullptr;
}

User* ObjectManager::findUserById(int32 id) const {
    for (const SmartPtr<User>& user : mUsers) {
        if (user->getUserId() == id)
            return user.get();
    }
    return nullptr;
}

User* ObjectManager::findLockHolder(const ModelObject* object) const {
    for (const SmartPtr<User>& user : mUsers) {
        if (user->hasLock(object))
            return user.get();
    }
    return nullptr;
}

void ObjectManager::registerSubtree(ModelObject* object) {
    std::vector<ModelObject*> objects{object};
    object->getDescendants(objects, false);
    for (ModelObject* member : objects) {
        if (member->getObjectId() != 0)
            mObjectsById[member->getObjectId()] = member;
    }
}

void ObjectManager::forget(ModelObject* object, bool deleted) {
    if (deleted) {
        mDeletedObjects.insert(SmartPtr<ModelObject>(object));
        std::vector<ModelObject*> objects{object};
        object->getDescendants(objects, false);
        for (ModelObject* member : objects) {
            // Only the object's own entry: a later object registered under the same id stays.
            auto found = mObjectsById.find(member->getObjectId());
            if (found != mObjectsById.end() && found->second == member)
                mObjectsById.erase(found);
        }
        return;
    }
    // A move: its ids stay registered, and changes inside the detached subtree still reach the manager.
    if (mDetachedObjects.insert(SmartPtr<ModelObject>(object)).second && mModelChangeListener != nullptr)
        object->addModelChangeListener(mModelChangeListener.get());
}

void ObjectManager::adopt(ModelObject* object) {
    auto detached = mDetachedObjects.find(static_cast<const ModelObject*>(object));
    if (detached != mDetachedObjects.end()) {
        // The move completes; the ids never left.
        if (mModelChangeListener != nullptr)
            object->removeModelChangeListener(mModelChangeListener.get());
        mDetachedObjects.erase(detached);
        return;
    }
    registerSubtree(object);
}

template <class Tell> void ObjectManager::tellListeners(Tell tell) {
    for (std::size_t index = 0; index < mListeners.size(); ++index) {
        SmartPtr<ObjectManagerListener> listener = mListeners[index];
        tell(listener.get());
    }
}

template <class Tell> void ObjectManager::tellListenersOfCopy(Tell tell) {
    const std::vector<SmartPtr<ObjectManagerListener>> listeners = mListeners;
    for (const SmartPtr<ObjectManagerListener>& listener : listeners)
        tell(listener.get());
}

} // namespace solvane::core
