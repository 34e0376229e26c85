#pragma once

// Aims: one owner per live document tree. The manager knows every object of its tree by id, follows structural
// changes through a change listener on the root, keeps the document's users, and brackets every change set in an
// action so that listeners (the synchronisation client above all) can act at action boundaries.
//
// Notes:
// - Everything here belongs to the manager's thread and takes no lock, except what other threads call:
//   postAction, postFunction, executeAndWait, requestShutdown, waitForShutdown, shutdown and the shutdown flags.
// - Listeners hear actionStarted and actionFinished for every action, nested ones included. An action whose work
//   throws still ends (endAction runs) before the exception travels on.
// - Objects removed with the deleted flag leave the id map at once but are kept alive until the outermost running
//   action ends, so code in that action (or in an action nested in it) may still touch them.
// - Objects removed without the deleted flag (a move) keep their ids; the manager watches them until they are
//   inserted again.
// - executeAndWait on the manager's own thread runs the action at once, nested in the running action.

#include "base/core/Condition.h"
#include "base/core/Mutex.h"
#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/ModelChangeListener.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ObjectIdMap.h"
#include "solvane/lib/core/ObjectManagerAction.h"
#include "solvane/lib/core/Runnable.h"

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

namespace solvane::core {

class ModelElement;
class ObjectManager;
class ObjectManagerListener;
class Relationship;
class User;

/// Orders counted handles by the address of their targets; lookups by plain pointer make no temporary handle
/// (which would destroy an object nobody counted yet).
struct ByAddress {
    using is_transparent = void;
    template <class T> bool operator()(const base::core::SmartPtr<T>& a, const base::core::SmartPtr<T>& b) const {
        return std::less<const T*>()(a.get(), b.get());
    }
    template <class T> bool operator()(const base::core::SmartPtr<T>& a, const T* b) const {
        return std::less<const T*>()(a.get(), b);
    }
    template <class T> bool operator()(const T* a, const base::core::SmartPtr<T>& b) const {
        return std::less<const T*>()(a, b.get());
    }
};

/// The change listener a manager attaches to its root (and to objects moved out of the tree): it forwards every
/// announcement to the manager.
class ObjectManagerModelChangeListener : public ModelChangeListener {
public:
    /// Forwards to `manager`, which it does not keep alive.
    explicit ObjectManagerModelChangeListener(ObjectManager* manager) : mManager(manager) {}

    void oneToOneRelationshipChanging(Relationship* relationship, ModelObject* newValue, bool deleteOldValue) override;
    void itemInserting(Relationship* relationship, ModelObject* item, base::core::int32 index) override;
    void itemRemoving(Relationship* relationship, ModelObject* item, base::core::int32 index, bool deleted) override;
    void itemsClearing(Relationship* relationship) override;

private:
    ObjectManager* mManager;
};

/// The owner of one live tree of model objects and of its users; see the notes at the top of this header.
class ObjectManager : public base::core::Object, public ObjectIdMap {
public:
    /// An empty manager without root.
    ObjectManager();
    /// Frees what teardown left (nothing, normally).
    ~ObjectManager() override;

    /// Tears down (listeners, users, root, the root-table entry, deferred work) and answers true.
    bool canDestroyNow() override;

    /// The registered object with this id, or null.
    ModelObject* getObjectById(base::core::int32 id) override;
    /// Takes `root` as the document: registers the root table entry and every object's id, and listens to it.
    virtual void setRoot(ModelObject* root);
    /// Creates a user with a name unique among the manager's users (name, name2, name3, ...), the next user id,
    /// and adds it.
    virtual base::core::SmartPtr<User> createUser(const base::core::String& name);
    /// Appends `user` (counted), makes this its manager, then tells the listeners.
    virtual void addUser(User* user);
    /// Tells the listeners while the user is still listed, then releases it and drops its locks without telling;
    /// an unknown user changes nothing.
    virtual void removeUser(User* user);
    /// Queues `action` for the manager's thread; the thread owns it from now on. Callable from any thread.
    virtual void postAction(std::unique_ptr<ObjectManagerAction> action) = 0;
    /// Runs `action` on the manager's thread, nested in an action of its own, and returns once that action has
    /// ended; on the manager's own thread it runs at once. The action stays the caller's. An exception thrown by
    /// the action is thrown here; so is one saying the action was dropped unrun.
    virtual void executeAndWait(ObjectManagerAction& action);
    /// Runs `action` inside an action bracket with the deferred work around it; on the manager's thread.
    virtual void executeAction(ObjectManagerAction& action);
    /// Whether the calling thread counts as the manager's thread.
    virtual bool isOnManagerThread() = 0;
    /// Nothing here: the manager's set-up is complete.
    virtual void initialized();
    /// Tells every listener that an action starts, then deepens the nesting.
    virtual void beginAction();
    /// Ends one nesting level and tells every listener; the outermost end releases the objects deleted meanwhile.
    virtual void endAction();
    /// Runs one pass of the manager's queue on the calling thread.
    virtual void processPendingActions() = 0;
    /// Posts one ShutdownAction; later calls do nothing.
    virtual void requestShutdown();
    /// Blocks until the manager has shut down.
    virtual void waitForShutdown();
    /// On the manager's thread shuts down at once; elsewhere requests it and waits.
    virtual void shutdown();
    /// Tells the listeners, then marks the shutdown done.
    virtual void doShutdown();
    /// Appends `listener` (counted).
    virtual void addListener(ObjectManagerListener* listener);
    /// Removes the first occurrence of `listener`; an unknown one changes nothing.
    virtual void removeListener(ObjectManagerListener* listener);
    /// Tracks a one-to-one strong relationship about to take `newValue`.
    virtual void oneToOneRelationshipChanging(Relationship* relationship, ModelObject* newValue, bool deleteOldValue);
    /// Tracks a strong item about to be inserted.
    virtual void itemInserting(Relationship* relationship, ModelObject* item, base::core::int32 index);
    /// Tracks a strong item about to be removed (deleted, or moved when `deleted` is false).
    virtual void itemRemoving(Relationship* relationship, ModelObject* item, base::core::int32 index, bool deleted);
    /// Tracks the deletion of every item of a strong relationship.
    virtual void itemsClearing(Relationship* relationship);
    /// Runs checkAllInvariants when enabled and the interval has passed since the last run; true.
    virtual bool checkInvariantsPeriodically();
    /// True.
    virtual bool isInvariantCheckingEnabled();
    /// 200 milliseconds.
    virtual base::core::int32 getInvariantCheckInterval();
    /// verifyInvariants on every object reachable from the root through any relationship, each once, targets
    /// before the objects referring to them. A failing invariant throws.
    virtual void checkAllInvariants();
    /// Tells every listener that the manager shut down.
    virtual void notifyShutdown();
    /// Tells every listener that `user` locked `object`.
    virtual void notifyLockAcquired(User* user, ModelObject* object);
    /// Tells every listener that `user` unlocked `object`.
    virtual void notifyLockReleased(User* user, ModelObject* object);

    /// The manager whose tree holds `element` (a model object, or a member handle's object), or null.
    static ObjectManager* forObject(ModelElement* element);

    /// Posts an action that calls `function` with the manager.
    void postFunction(std::function<void(ObjectManager*)> function);
    /// Runs `runnable` at the next action boundary; after a shutdown request it is destroyed unrun.
    void addDeferredRunnable(std::unique_ptr<Runnable> runnable);
    /// addDeferredRunnable of a runnable that calls `function`.
    void addDeferredFunction(std::function<void()> function);
    /// Runs the deferred runnables in order, then destroys them. Runnables added meanwhile wait for the next
    /// boundary.
    void runDeferredRunnables();

    /// The root, or null before setRoot.
    ModelObject* getRoot() const { return mRoot.get(); }
    /// Whether a shutdown was requested.
    bool isShutdownRequested() const { return mShutdownRequested.load(); }
    /// Whether the shutdown is done.
    bool isShutdownDone() const { return mShutdownDone.load(); }
    /// The users in the order they were added.
    const std::vector<base::core::SmartPtr<User>>& getUsers() const { return mUsers; }
    /// The first user with this name, or null.
    User* findUserByName(const base::core::String& name) const;
    /// The first user with this id, or null.
    User* findUserById(base::core::int32 id) const;
    /// The first user holding a lock on `object`, or null.
    User* findLockHolder(const ModelObject* object) const;

protected:
    /// Sets the done flag (under the shutdown mutex); the enclosing executeAction wakes the waiters.
    void markShutdownDone();

private:
    using ObjectSet = std::set<base::core::SmartPtr<ModelObject>, ByAddress>;

    /// Registers `object` and its descendants under their ids (id 0 is not registered).
    void registerSubtree(ModelObject* object);
    /// An object leaves the tree: deleted (unregistered, kept until the action ends) or moved (watched).
    void forget(ModelObject* object, bool deleted);
    /// An object enters the tree: a moved one completes its move, anything else is registered.
    void adopt(ModelObject* object);
    /// Tells `tell(listener)` to every listener in list order, re-reading the list at each step.
    template <class Tell> void tellListeners(Tell tell);
    /// Tells `tell(listener)` to every listener of a copy of the list taken first.
    template <class Tell> void tellListenersOfCopy(Tell tell);

    base::core::SmartPtr<ModelObject> mRoot;
    std::unordered_map<base::core::int32, ModelObject*> mObjectsById;
    std::vector<base::core::SmartPtr<ObjectManagerListener>> mListeners;
    std::vector<base::core::SmartPtr<User>> mUsers;
    base::core::SmartPtr<ObjectManagerModelChangeListener> mModelChangeListener;
    base::core::int32 mNextUserId = 0;
    base::core::Mutex mShutdownMutex;
    base::core::Condition mShutdownCondition;
    std::atomic<bool> mShutdownRequested{false};
    std::atomic<bool> mShutdownDone{false};
    base::core::int32 mActionDepth = 0;
    ObjectSet mDetachedObjects;
    ObjectSet mDeletedObjects;
    /// Monotonic milliseconds of the last periodic invariant check; 0 before the first.
    base::core::int64 mLastInvariantCheck = 0;
    bool mRunningDeferred = false;
    std::vector<std::unique_ptr<Runnable>> mDeferredRunnables;
};

} // namespace solvane::core
