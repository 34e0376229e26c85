/*
 * Reports the lock as recursive and leaves locking itself to Mutex.
 */
#include "base/core/RecursiveMutex.h"

namespace base::core {

bool RecursiveMutex::isRecursive() {
    return true;
}

} // namespace base::core
