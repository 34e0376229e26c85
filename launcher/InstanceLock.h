#pragma once

// One running instance per user and instance name.
//
// The lock is an exclusive flock on a file in the product's per-user folder. The kernel drops it when the process
// ends, however it ends, so a crashed instance never blocks the next start. The descriptor is close-on-exec: the
// processes the application starts must not keep the lock alive after it has gone.

#include "base/core/String.h"

namespace launcher {

using base::core::String;

/// Holds the single-instance lock from a successful acquire() until destruction.
class InstanceLock {
public:
    /// What acquire() found.
    enum Result {
        /// This process now holds the lock: it is the first instance.
        Acquired,
        /// Another process holds the lock: this is a second start.
        HeldElsewhere,
        /// The lock file could not be opened or locked; start as the first instance without the guarantee.
        Failed,
    };

    InstanceLock() = default;
    /// Releases the lock.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    /// The lock file of an instance name: folder + "/single-instance" + name + ".lock".
    static String getLockFilePath(const String& productFolder, const String& instanceName);

    /// Opens (creating, mode 0600) and tries to lock the file without waiting.
    Result acquire(const String& lockFilePath);

private:
    int mFileDescriptor = -1;
};

} // namespace launcher
