#pragma once

// Binds the calling thread to one of the cores it may run on for a scope, as `taskset -c N` would bind a process.

#include <sched.h>

#include <cstdlib>

namespace base::core::test {

/// While alive, the calling thread runs on the first core of its former affinity mask only (threads it starts inherit
/// that); the mask is restored at the end of the scope.
class BoundToOneCore {
public:
    BoundToOneCore() {
        if (sched_getaffinity(0, sizeof(mSaved), &mSaved) != 0)
            std::abort();
        int first = 0;
        while (!CPU_ISSET(first, &mSaved))
            ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof(one), &one) != 0)
            std::abort();
    }
    ~BoundToOneCore() { sched_setaffinity(0, sizeof(mSaved), &mSaved); }
    BoundToOneCore(const BoundToOneCore&) = delete;
    BoundToOneCore& operator=(const BoundToOneCore&) = delete;

private:
    cpu_set_t mSaved;
};

} // namespace base::core::test
