#pragma once

#include "base/core/Mutex.h"

namespace base::core {

/// The recursive lock: the same pthread mutex as Mutex, reporting itself as recursive.
class RecursiveMutex : public Mutex {
public:
    /// True.
    bool isRecursive() override;
};

} // namespace base::core
