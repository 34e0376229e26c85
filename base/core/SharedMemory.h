#pragma once

// Named shared memory: audio between the engine and its plug-in hosts, and the blocks the application hands the
// engine for meters and analysis.
//
// A section is a POSIX shared memory object named by toPosixObjectName (NamedObject.h), readable and writable by
// this user only. The creator makes a new object (never one that exists already) and removes its name when it
// closes; processes that mapped it keep their mapping. Opening checks that the object holds at least the bytes
// asked for, so nothing is mapped beyond its end.
//
// SharedMemoryClient reads the application's growing series of sections ("<base>-1", "<base>-2", ..., each twice
// the size of the one before) and turns 32-bit record ids into addresses. Ids come from another process: every id
// is checked against the size of its section before an address is made from it.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"

#include <optional>
#include <string>
#include <vector>

namespace base::core {

/// One mapped shared memory section.
class SharedMemory : public Object {
public:
    /// An unmapped section.
    SharedMemory() = default;
    /// close().
    ~SharedMemory() override;

    /// Maps `size` bytes of the existing section `name` for reading and writing. IOException
    /// "Could not open shared memory with name \"<name>\" and size of <size>" when it does not exist or cannot be
    /// opened, "Could not map shared memory with name \"<name>\" and size of <size>" when it is smaller than `size`
    /// or cannot be mapped.
    void open(const String& name, uint64 size);
    /// Creates the section `name` of `size` bytes (zero-filled) and maps it. IOException
    /// "Could not create shared memory with name \"<name>\" and size of <size>" when it cannot be made, also when
    /// the name exists already; the "Could not map" text of open when mapping fails.
    void create(const String& name, uint64 size);
    /// Unmaps the section and closes it; the creator also removes the name. Nothing when not mapped.
    void close();

    /// A new section mapped by open.
    static SmartPtr<SharedMemory> openShared(const String& name, uint64 size);
    /// A new section made by create; its bytes read as zero.
    static SmartPtr<SharedMemory> createShared(const String& name, uint64 size);

    /// The mapped address, or null.
    void* getData() const { return mData; }
    /// The mapped bytes, 0 when not mapped.
    uint64 getSize() const { return mSize; }
    /// True when the section was opened rather than created.
    bool isOpened() const { return mOpened; }

private:
    /// Maps `size` bytes of the open object; IOException "Could not map ..." (the object stays open) on failure.
    void map(const String& name, uint64 size);

    int mMapping = -1;        ///< The shared memory object, or -1.
    void* mData = nullptr;    ///< The mapped address, or null.
    uint64 mSize = 0;         ///< The mapped bytes.
    bool mOpened = false;     ///< Opened rather than created.
    std::string mCreatedName; ///< The POSIX name to remove on close when this section created it, else empty.
};

class SharedMemoryClient;

/// One opened section of a SharedMemoryClient.
class SharedMemoryChunk : public Object {
public:
    /// Chunk `number` of `client` (not counted) over `memory`.
    SharedMemoryChunk(SharedMemoryClient* client, int32 number, SharedMemory* memory);

    /// The chunk's data + 8 + `offset`: the data of the record whose header lies at `offset`. IOException
    /// "Shared memory offset <offset> with <bytes> bytes lies outside chunk <n> of <size> bytes" unless the
    /// header and `bytes` bytes of data lie inside the chunk.
    uint8* address(int32 offset, uint64 bytes = 0) const;

    /// The owning client.
    SharedMemoryClient* getClient() const { return mClient; }
    /// The chunk number.
    int32 getNumber() const { return mNumber; }
    /// The mapped address.
    uint8* getData() const { return mData; }
    /// The mapped bytes.
    uint64 getSize() const { return mMemory->getSize(); }

private:
    SharedMemoryClient* mClient;    ///< The owning client (not counted).
    int32 mNumber;                  ///< The chunk number.
    SmartPtr<SharedMemory> mMemory; ///< The opened section.
    uint8* mData;                   ///< The mapped address.
};

/// Opens the numbered sections of a base name on first use and resolves record ids into addresses; used by one
/// thread at a time.
class SharedMemoryClient : public Object {
public:
    /// A client of the sections "<baseName>-<n>" of `initialBlocks` × 2^(n−1) blocks of `blockSize` bytes.
    SharedMemoryClient(const String& baseName, int32 blockSize, int32 initialBlocks);

    /// Chunk `number`, opening its section on first use (IOException from SharedMemory::open when the application
    /// has not created it, or when its size does not fit 64 bits).
    SmartPtr<SharedMemoryChunk> getChunk(int32 number);
    /// The blocks of chunk `number`: mInitialBlocks for numbers below 2, else mInitialBlocks × 2^(number−1)
    /// (0 when that does not fit 64 bits).
    uint64 getBlockCount(int32 number) const;
    /// The address of the data of record `id` (chunk in bits 24-31, header offset in bits 0-23), checked to hold
    /// the header and `bytes` bytes of data inside the chunk (IOException otherwise, see SharedMemoryChunk::address).
    uint8* resolve(uint32 id, uint64 bytes = 0);

    /// The base name.
    const String& getBaseName() const { return mBaseName; }
    /// Bytes per block.
    int32 getBlockSize() const { return mBlockSize; }
    /// Blocks in the first chunk.
    int32 getInitialBlocks() const { return mInitialBlocks; }

    /// Bits 24-31 of a record id.
    static int32 getChunkNumber(uint32 id) { return static_cast<int32>(id >> 24); }
    /// Bits 0-23 of a record id.
    static int32 getChunkOffset(uint32 id) { return static_cast<int32>(id & 0xFFFFFF); }
    /// The 8-byte header before a record's data.
    static uint8* getRecordHeader(uint8* data) { return data - 8; }
    /// The low 24 bits of the header's first 32-bit word.
    static uint32 getRecordHeaderValue(const uint8* data);
    /// Keeps only the low 24 bits of the 64-bit header.
    static void clearRecordHeaderFlags(uint8* data);

private:
    /// The bytes of chunk `number`; none when they do not fit 64 bits.
    std::optional<uint64> getChunkSize(int32 number) const;

    String mBaseName;                                 ///< Names are mBaseName + "-" + chunk number.
    int32 mBlockSize;                                 ///< Bytes per block.
    int32 mInitialBlocks;                             ///< Blocks in the first chunk.
    std::vector<SmartPtr<SharedMemoryChunk>> mChunks; ///< Indexed by chunk number; null until first use.
};

} // namespace base::core
