// libFuzzer target of the records the application lays out in its shared memory: record ids and the headers in
// front of the records, resolved as the engine resolves an id (the header first, then the record size it
// declares). Input: one byte n, n record ids of 4 bytes (little-endian), then the bytes of the sections
// "<base>-1" and "<base>-2" in that order. A resolved record, header and data, must lie inside its section (it is
// written over as a meter writes it); anything else must be an IOException.

#include "base/core/Exception.h"
#include "base/core/SharedMemory.h"
#include "base/core/StringBuilder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

using namespace base::core;

constexpr int32 kBlockSize = 256;
constexpr int32 kInitialBlocks = 4;

/// The application's side: sections 1 and 2 of the series (0 is never made), removed at exit.
struct Sections {
    String base = StringBuilder("fuzz-records-") << static_cast<int32>(::getpid());
    SmartPtr<SharedMemory> first = SharedMemory::createShared(StringBuilder(base) << "-1", 1024);
    SmartPtr<SharedMemory> second = SharedMemory::createShared(StringBuilder(base) << "-2", 2048);
};

bool inside(const uint8* at, uint64 bytes, const SharedMemoryChunk& chunk) {
    return at >= chunk.getData() && static_cast<uint64>(at - chunk.getData()) <= chunk.getSize() &&
           bytes <= chunk.getSize() - static_cast<uint64>(at - chunk.getData());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Sections sections;
    if (size == 0) {
        return 0;
    }
    const std::size_t ids = std::min<std::size_t>(data[0], (size - 1) / 4);
    const std::uint8_t* contents = data + 1 + 4 * ids;
    const std::size_t left = size - 1 - 4 * ids;
    auto* first = static_cast<uint8*>(sections.first->getData());
    auto* second = static_cast<uint8*>(sections.second->getData());
    std::memset(first, 0, sections.first->getSize());
    std::memset(second, 0, sections.second->getSize());
    std::memcpy(first, contents, std::min<std::size_t>(left, 1024));
    if (left > 1024) {
        std::memcpy(second, contents + 1024, std::min<std::size_t>(left - 1024, 2048));
    }

    SharedMemoryClient client(sections.base, kBlockSize, kInitialBlocks);
    for (std::size_t i = 0; i < ids; ++i) {
        uint32 id = 0;
        std::memcpy(&id, data + 1 + 4 * i, 4);
        try {
            const uint32 bytes = SharedMemoryClient::getRecordHeaderValue(client.resolve(id, 0));
            uint8* record = client.resolve(id, bytes);
            const SmartPtr<SharedMemoryChunk> chunk = client.getChunk(SharedMemoryClient::getChunkNumber(id));
            if (!inside(SharedMemoryClient::getRecordHeader(record), uint64(bytes) + 8, *chunk)) {
                std::abort();
            }
            std::memset(record, 0xA5, bytes);
            SharedMemoryClient::clearRecordHeaderFlags(record);
        } catch (const IOException&) {
            // refused: the helper keeps no record
        }
    }
    return 0;
}
