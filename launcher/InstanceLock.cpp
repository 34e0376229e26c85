#include "launcher/InstanceLock.h"

#include "base/core/StringBuilder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace launcher {

InstanceLock::~InstanceLock() {
    if (mFileDescriptor >= 0) {
        close(mFileDescriptor);
    }
}

String InstanceLock::getLockFilePath(const String& productFolder, const String& instanceName) {
    return String(base::core::StringBuilder(productFolder) << "/single-instance" << instanceName << ".lock");
}

InstanceLock::Result InstanceLock::acquire(const String& lockFilePath) {
    const int fd = open(lockFilePath.toStdString().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Failed;
    }
    int result;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const bool held = errno == EWOULDBLOCK;
        close(fd);
        return held ? HeldElsewhere : Failed;
    }
    if (mFileDescriptor >= 0) {
        close(mFileDescriptor);
    }
    mFileDescriptor = fd;
    return Acquired;
}

} // namespace launcher
