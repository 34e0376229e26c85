#include "base/core/Mutex.h"

namespace base::core {

Mutex::Mutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mMutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

Mutex::~Mutex() {
    pthread_mutex_destroy(&mMutex);
}

void Mutex::lock() {
    pthread_mutex_lock(&mMutex);
}

bool Mutex::tryLock() {
    return pthread_mutex_trylock(&mMutex) == 0;
}

void Mutex::unlock() {
    pthread_mutex_unlock(&mMutex);
}

bool Mutex::isRecursive() {
    return false;
}

} // namespace base::core
