/*
 * Turns a name into a POSIX semaphore shared between processes and hands it back as an owned
 * Semaphore. Creating and opening both translate the name, call sem_open and pass the raw handle
 * to wrap, which records which side made the name. A refused sem_open ends in an IOException.
 */
#include "base/core/NamedSemaphore.h"

#include "base/core/Exception.h"
#include "base/core/NamedObject.h"

#include <cerrno>
#include <fcntl.h>

namespace base::core {

std::unique_ptr<Semaphore> NamedSemaphore::create(const String& name, int32 initialCount) {
    std::string posixName = toPosixObjectName(name);
    sem_t* handle = SEM_FAILED;
    // O_EXCL: a name that another creator holds is never shared by accident; one that a crashed creator left
    // behind is removed first.
    const auto createExclusive = [&] {
        return sem_open(posixName.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600, static_cast<unsigned>(initialCount));
    };
    // A negative count skips creation, since the cast to unsigned would turn -1 into 4294967295;
    // handle stays SEM_FAILED and the throw below reports it.
    if (initialCount >= 0) {
        handle = createExclusive();
        if (handle == SEM_FAILED && errno == EEXIST && removeLeftoverNamedObject(semaphoreFile(posixName)))
            handle = createExclusive();
    }
    if (handle == SEM_FAILED)
        throw IOException("Could not create named server semaphore");
    return wrap(handle, name, std::move(posixName), Semaphore::CreatedNamed);
}

std::unique_ptr<Semaphore> NamedSemaphore::open(const String& name) {
    std::string posixName = toPosixObjectName(name);
    sem_t* handle = sem_open(posixName.c_str(), O_RDWR);
    if (handle == SEM_FAILED)
        throw IOException("Could not create named client semaphore");
    return wrap(handle, name, std::move(posixName), Semaphore::OpenedNamed);
}

std::unique_ptr<Semaphore> NamedSemaphore::wrap(sem_t* handle, const String& name, std::string posixName,
                                                Semaphore::Kind kind) {
    try {
        // posixName is not moved from here, as the handler below still needs it for sem_unlink.
        return std::unique_ptr<Semaphore>(new Semaphore(handle, name, posixName, kind));
    } catch (...) {
        sem_close(handle);
        if (kind == Semaphore::CreatedNamed)
            sem_unlink(posixName.c_str());
        throw;
    }
}

} // namespace base::core
