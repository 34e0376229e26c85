#include "host/services/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host::services {

namespace {

/// Closes a file descriptor on every way out.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::unique_ptr<MappedFile> MappedFile::map(const base::core::String& path, bool writable) {
    const std::string nativePath = path.toStdString();
    // O_NONBLOCK: a FIFO or device at the path must not block the open; only regular files are mapped.
    const FileDescriptor file{::open(nativePath.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0)
        return nullptr;
    struct stat status;
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0)
        return nullptr;
    const auto length = static_cast<uint64>(status.st_size);
    void* address = ::mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, file.fd, 0);
    if (address == MAP_FAILED)
        return nullptr;
    return std::unique_ptr<MappedFile>(new MappedFile(address, length));
}

MappedFile::~MappedFile() { ::munmap(mAddress, mLength); }

} // namespace host::services
