/*
 * Maps POSIX shared memory objects and turns record ids into checked addresses inside them. A
 * section is opened or created first, then measured or sized, then mapped; a failure at any of
 * these steps goes through close(), which undoes whatever was recorded so far. The client opens a
 * chunk's section on first use and keeps it in mChunks, so addresses from resolve() stay usable
 * while the client holds that chunk and its section stays mapped.
 */
#include "base/core/SharedMemory.h"

#include "base/core/Exception.h"
#include "base/core/NamedObject.h"
#include "base/core/StringBuilder.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base::core {

namespace {

/// Raises "<action> shared memory with name \"<name>\" and size of <size>".
[[noreturn]] void throwSharedMemoryError(const char* action, const String& name, uint64 size) {
    throw IOException(StringBuilder(action) << " shared memory with name \"" << name << "\" and size of " << size);
}

/// Opens the POSIX shared memory object `posixName`, retrying interrupted calls.
int openObject(const std::string& posixName, int flags) {
    // On failure errno is left as shm_open set it, which create() needs to recognise EEXIST. The
    // mode 0600 only matters when O_CREAT is among the flags.
    int object;
    do {
        object = ::shm_open(posixName.c_str(), flags | O_CLOEXEC, 0600);
    } while (object < 0 && errno == EINTR);
    return object;
}

} // namespace

SharedMemory::~SharedMemory() {
    close();
}

void SharedMemory::open(const String& name, uint64 size) {
    close();
    const int object = openObject(toPosixObjectName(name), O_RDWR);
    if (object < 0)
        throwSharedMemoryError("Could not open", name, size);
    // Recorded before any check, so that close() releases the descriptor on the failure paths
    // below.
    mMapping = object;
    mOpened = true;
    // Mapping past the object's end would turn every access there into a SIGBUS.
    struct stat status {};
    // The sign is tested before the cast, since a negative size would turn into a huge unsigned
    // one. A larger object is accepted, and only its first `size` bytes are mapped.
    if (::fstat(object, &status) != 0 || status.st_size < 0 || static_cast<uint64>(status.st_size) < size) {
        close();
        throwSharedMemoryError("Could not map", name, size);
    }
    try {
        map(name, size);
    } catch (...) {
        close();
        throw;
    }
}

void SharedMemory::create(const String& name, uint64 size) {
    close();
    std::string posixName = toPosixObjectName(name);
    // O_EXCL: an existing object of that name (another creator's) is never shared; one that a crashed process left
    // behind is removed first.
    int object = openObject(posixName, O_RDWR | O_CREAT | O_EXCL);
    // The second attempt keeps O_EXCL: if another process takes the name after the removal, this
    // fails instead of sharing its object.
    if (object < 0 && errno == EEXIST && removeLeftoverNamedObject(sharedMemoryFile(posixName)))
        object = openObject(posixName, O_RDWR | O_CREAT | O_EXCL);
    if (object < 0)
        throwSharedMemoryError("Could not create", name, size);
    mMapping = object;
    // Set only once the object is ours, and before it is sized: from here on a failure's close()
    // also unlinks the name.
    mCreatedName = std::move(posixName);
    // The whole 64-bit size; a new object reads as zeros, so it needs no filling.
    int result = -1;
    // A size beyond off_t would change its value in the cast, so result stays -1 and the failure
    // branch below runs.
    if (size <= static_cast<uint64>(std::numeric_limits<off_t>::max())) {
        do {
            result = ::ftruncate(object, static_cast<off_t>(size));
        } while (result != 0 && errno == EINTR);
    }
    if (result != 0) {
        close();
        throwSharedMemoryError("Could not create", name, size);
    }
    try {
        map(name, size);
    } catch (...) {
        close();
        throw;
    }
}

// mData and mSize change only on success, so after a failure the caller's close() has no mapping
// to undo. A size of 0 is refused as well, because mmap cannot map zero bytes.
void SharedMemory::map(const String& name, uint64 size) {
    void* data = MAP_FAILED;
    if (size > 0 && size <= std::numeric_limits<size_t>::max())
        data = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, mMapping, 0);
    if (data == MAP_FAILED)
        throwSharedMemoryError("Could not map", name, size);
    mData = data;
    mSize = size;
}

// Each member returns to its empty value, so a second call does nothing and open() or create() can
// reuse the object.
void SharedMemory::close() {
    if (mData != nullptr)
        ::munmap(mData, static_cast<size_t>(mSize));
    mData = nullptr;
    mSize = 0;
    if (mMapping >= 0)
        ::close(mMapping);
    mMapping = -1;
    if (!mCreatedName.empty())
        ::shm_unlink(mCreatedName.c_str());
    mCreatedName.clear();
    mOpened = false;
}

SmartPtr<SharedMemory> SharedMemory::openShared(const String& name, uint64 size) {
    SmartPtr<SharedMemory> memory(new SharedMemory());
    memory->open(name, size);
    return memory;
}

SmartPtr<SharedMemory> SharedMemory::createShared(const String& name, uint64 size) {
    SmartPtr<SharedMemory> memory(new SharedMemory());
    memory->create(name, size);
    return memory;
}

SharedMemoryChunk::SharedMemoryChunk(SharedMemoryClient* client, int32 number, SharedMemory* memory)
    : mClient(client), mNumber(number), mMemory(memory), mData(static_cast<uint8*>(memory->getData())) {}

uint8* SharedMemoryChunk::address(int32 offset, uint64 bytes) const {
    // The offset is the record's header; header and data must both lie inside the mapping.
    const uint64 size = getSize();
    // Written as subtractions because offset + 8 + bytes could wrap around. In a chunk of 64
    // bytes, offset 48 leaves 16, of which 8 are header: 8 bytes of data pass, 9 are refused.
    if (offset < 0 || static_cast<uint64>(offset) > size || size - static_cast<uint64>(offset) < 8 ||
        size - static_cast<uint64>(offset) - 8 < bytes) {
        throw IOException(StringBuilder("Shared memory offset ")
                          << offset << " with " << bytes << " bytes lies outside chunk " << mNumber << " of " << size
                          << " bytes");
    }
    return mData + 8 + offset;
}

SharedMemoryClient::SharedMemoryClient(const String& baseName, int32 blockSize, int32 initialBlocks)
    : mBaseName(baseName), mBlockSize(blockSize), mInitialBlocks(initialBlocks) {}

uint64 SharedMemoryClient::getBlockCount(int32 number) const {
    if (mInitialBlocks < 0)
        return 0;
    const uint64 initial = static_cast<uint64>(mInitialBlocks);
    if (number < 2)
        return initial;
    const int32 shift = number - 1;
    // Checks that no set bit is shifted out; shifts of 64 or more are undefined and must be caught
    // first. With 3 initial blocks, chunk 3 shifts by 2 and has 12.
    if (shift >= 64 || (initial >> (64 - shift)) != 0)
        return 0;
    return initial << shift;
}

std::optional<uint64> SharedMemoryClient::getChunkSize(int32 number) const {
    const uint64 blocks = getBlockCount(number);
    const uint64 blockSize = mBlockSize > 0 ? static_cast<uint64>(mBlockSize) : 0;
    // Zero blocks mean overflow only if the initial count is positive; otherwise the size is
    // really 0, which map() later refuses. The division tests the product without computing it:
    // 2^40 blocks of 2^24 bytes exceed the limit of 2^40 - 1 and give no size.
    if ((blocks == 0 && number >= 2 && mInitialBlocks > 0) ||
        (blockSize != 0 && blocks > std::numeric_limits<uint64>::max() / blockSize))
        return std::nullopt;
    return blocks * blockSize;
}

SmartPtr<SharedMemoryChunk> SharedMemoryClient::getChunk(int32 number) {
    if (number < 0)
        throw IOException(StringBuilder("Invalid shared memory chunk number ") << number);
    const size_t index = static_cast<size_t>(number);
    // Chunks may be asked for in any order; the skipped numbers get null entries.
    if (mChunks.size() <= index)
        mChunks.resize(index + 1);
    if (!mChunks[index]) {
        // A chunk number comes from another process; one whose size cannot exist is refused, not wrapped around.
        const std::optional<uint64> size = getChunkSize(number);
        if (!size) {
            throw IOException(StringBuilder("Shared memory chunk ")
                              << number << " of \"" << mBaseName << "\" is too large");
        }
        SmartPtr<SharedMemory> memory = SharedMemory::openShared(StringBuilder(mBaseName) << "-" << number, *size);
        // Stored only after the section has opened, so a failed attempt leaves the entry null and
        // the next call tries again.
        mChunks[index] = new SharedMemoryChunk(this, number, memory.get());
    }
    return mChunks[index];
}

uint8* SharedMemoryClient::resolve(uint32 id, uint64 bytes) {
    // Id 0x02000040 means chunk 2 with its header at offset 64, so the result is that chunk's data
    // + 72.
    return getChunk(getChunkNumber(id))->address(getChunkOffset(id), bytes);
}

uint32 SharedMemoryClient::getRecordHeaderValue(const uint8* data) {
    uint32 word;
    // Copied with memcpy because the header need not be aligned for a 32-bit read. A word of
    // 0x81000040 yields 0x40.
    std::memcpy(&word, data - 8, sizeof(word));
    return word & 0xFFFFFF;
}

void SharedMemoryClient::clearRecordHeaderFlags(uint8* data) {
    uint64 header;
    std::memcpy(&header, data - 8, sizeof(header));
    // Clears the upper 40 bits, including the whole second word. On a little-endian machine the
    // bits kept are those getRecordHeaderValue() returns.
    header &= 0xFFFFFF;
    std::memcpy(data - 8, &header, sizeof(header));
}

} // namespace base::core
