/*
 * Wraps a pthread condition; wait gets the native mutex by a run-time cast of the lock's mutex,
 * and a failed cast counts as an illegal state.
 */
#include "base/core/Condition.h"

#include "base/core/Assert.h"
#include "base/core/Mutex.h"

namespace base::core {

Condition::Condition() {
    pthread_cond_init(&mCondition, nullptr);
}

Condition::~Condition() {
    pthread_cond_destroy(&mCondition);
}

void Condition::wait(ScopedLock& lock) {
    auto* mutex = dynamic_cast<Mutex*>(&lock.getMutex());
    if (mutex == nullptr)
        BASE_ABORT("Illegal state: Condition::wait needs a lock on a Mutex or RecursiveMutex");
    pthread_cond_wait(&mCondition, mutex->getNativeMutex());
}

void Condition::notifyAll() {
    pthread_cond_broadcast(&mCondition);
}

} // namespace base::core
