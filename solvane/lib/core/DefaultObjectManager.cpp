#include "solvane/lib/core/DefaultObjectManager.h"

#include "base/core/Assert.h"

namespace solvane::core {

using base::core::SmartPtr;

DefaultObjectManager::DefaultObjectManager() = default;

DefaultObjectManager::~DefaultObjectManager() {
    releaseThread();
}

SmartPtr<DefaultObjectManager> DefaultObjectManager::create(ModelObject* root) {
    SmartPtr<DefaultObjectManager> manager(new DefaultObjectManager());
    manager->setRoot(root);
    return manager;
}

void DefaultObjectManager::setRoot(ModelObject* root) {
    releaseThread();
    mOwnedThread = EventDrivenThread::create("DefaultObjectManager", base::core::Thread::kDefaultPriority);
    mThread = mOwnedThread.get();
    ObjectManager::setRoot(root);
    mThread->addObjectManager(this);
}

void DefaultObjectManager::setRoot(ModelObject* root, EventDrivenThread* thread) {
    releaseThread();
    mThread = thread;
    ObjectManager::setRoot(root);
    if (mThread != nullptr)
        mThread->addObjectManager(this);
}

void DefaultObjectManager::postAction(std::unique_ptr<ObjectManagerAction> action) {
    if (action == nullptr)
        return;
    BASE_ASSERT(mThread != nullptr, "postAction before the manager has a thread");
    if (mThread == nullptr)
        return;
    action->setObjectManager(this);
    mThread->post(std::move(action));
}

bool DefaultObjectManager::isOnManagerThread() {
    if (mInitializing.load())
        return true;
    return mThread != nullptr && mThread->isCurrentThread();
}

void DefaultObjectManager::initialized() {
    mInitializing.store(false);
}

void DefaultObjectManager::processPendingActions() {
    if (mThread == nullptr)
        return;
    // A runnable of this pass may drop the last other reference to the manager, which would destroy the thread
    // that is running the pass.
    SmartPtr<DefaultObjectManager> self(this);
    mThread->processEvents();
}

void DefaultObjectManager::doShutdown() {
    // A manager that has shut down is ticked no more: what it would touch (a parent manager, an engine) may be
    // going away with the objects that own it.
    if (mThread != nullptr)
        mThread->removeObjectManager(this);
    ObjectManager::doShutdown();
    if (mOwnedThread != nullptr)
        mOwnedThread->quit();
}

EventDrivenThread* DefaultObjectManager::getThread() const {
    return mThread;
}

void DefaultObjectManager::tick() {}

void DefaultObjectManager::releaseThread() {
    if (mThread != nullptr)
        mThread->removeObjectManager(this);
    mThread = nullptr;
    if (mOwnedThread != nullptr) {
        mOwnedThread->quit();
        mOwnedThread.reset();
    }
}

} // namespace solvane::core
