#pragma once

#include "base/core/Semaphore.h"

#include <memory>

namespace base::core {

/// Creates and opens semaphores shared between processes under a name (see NamedObject.h for how the name becomes
/// a POSIX name). The creator owns the name: it is removed when the created Semaphore is destroyed, while
/// processes that opened it keep using the semaphore.
class NamedSemaphore {
public:
    NamedSemaphore() = delete;

    /// Creates the named semaphore with `initialCount`, readable and writable by this user only. Throws IOException
    /// "Could not create named server semaphore" when it cannot be created, also when the name is taken.
    static std::unique_ptr<Semaphore> create(const String& name, int32 initialCount);
    /// Opens the existing named semaphore. Throws IOException "Could not create named client semaphore" when it
    /// cannot be opened, also when it does not exist.
    static std::unique_ptr<Semaphore> open(const String& name);

private:
    /// Wraps a new handle; when that fails the handle is closed (and a created name removed) before rethrowing.
    static std::unique_ptr<Semaphore> wrap(sem_t* handle, const String& name, std::string posixName,
                                           Semaphore::Kind kind);
};

} // namespace base::core
