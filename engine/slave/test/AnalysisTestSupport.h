#pragma once

// Shared memory as the application lays it out for analysis tests: chunks 0-2 of a per-process name, a slot
// writer that puts a record-size header at an offset, and atoms made through the registered modules with their
// helper bound.

#include "base/core/SharedMemory.h"
#include "base/core/SmartPtr.h"
#include "engine/slave/model/EngineDocumentClient.h"
#include "engine/slave/model/analysis/AnalysisAtom.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/test/RegisteredModelSupport.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace vnl::core::test {

/// The application's side: three chunks of `blockSize` x `blocks` (x 2 for chunk 2) bytes, and the engine's
/// current client over them while it lives.
class ApplicationMemory {
public:
    static constexpr base::core::int32 kBlockSize = 4096;
    static constexpr base::core::int32 kBlocks = 64;

    ApplicationMemory() : mName(uniqueName()) {
        for (base::core::int32 n = 0; n < 3; ++n) {
            const base::core::uint64 size = base::core::uint64{kBlockSize} * kBlocks * (n == 2 ? 2 : 1);
            mChunks[n] = base::core::SharedMemory::createShared(
                base::core::String(mName.toStdString() + "-" + std::to_string(n)), size);
        }
        // As the engine does before another project's memory: no slot may outlive the chunks its record lies in
        // (a memory made while another lives would otherwise leave the older one's slots pointing into chunks the
        // replaced client no longer maps).
        EngineSharedMemoryHelper::releaseAllSlots();
        setCurrentSharedMemoryClient(new base::core::SharedMemoryClient(mName, kBlockSize, kBlocks));
    }
    ~ApplicationMemory() {
        EngineSharedMemoryHelper::releaseAllSlots();
        setCurrentSharedMemoryClient(nullptr);
    }

    /// True when the engine's `address` is byte `offset` + 8 (the record of the slot there) of chunk `n`: the two
    /// sides map the chunk at different addresses, so a mark written through one is looked for through the other.
    bool isRecordAt(const base::core::uint8* address, base::core::int32 n, base::core::uint32 offset) const {
        if (address == nullptr) {
            return false;
        }
        const base::core::uint32 mark = 0x5EED0000u + offset;
        std::memcpy(const_cast<base::core::uint8*>(address), &mark, sizeof(mark));
        const bool found = field<base::core::uint32>(n, offset, 0) == mark;
        std::memset(const_cast<base::core::uint8*>(address), 0, sizeof(mark));
        return found;
    }
    /// Chunk `n`'s bytes as the application sees them.
    base::core::uint8* chunk(base::core::int32 n) const { return static_cast<base::core::uint8*>(mChunks[n]->getData()); }
    /// Writes a slot header of `bytes` record bytes and allocator bits at `offset` of chunk `n`; returns its id.
    base::core::int32 slot(base::core::int32 n, base::core::uint32 offset, base::core::uint32 bytes,
                           base::core::uint64 allocatorBits = 0xABCDEFull) const {
        const base::core::uint64 header = (allocatorBits << 24) | (bytes & 0xFFFFFF);
        std::memcpy(chunk(n) + offset, &header, sizeof(header));
        return static_cast<base::core::int32>((static_cast<base::core::uint32>(n) << 24) | offset);
    }
    /// The slot header at `offset` of chunk `n`.
    base::core::uint64 header(base::core::int32 n, base::core::uint32 offset) const {
        base::core::uint64 value;
        std::memcpy(&value, chunk(n) + offset, sizeof(value));
        return value;
    }
    /// Field T at byte `at` of the record in the slot at `offset` of chunk `n`.
    template <typename T>
    T field(base::core::int32 n, base::core::uint32 offset, base::core::uint32 at) const {
        T value;
        std::memcpy(&value, chunk(n) + offset + 8 + at, sizeof(T));
        return value;
    }

private:
    static std::string uniqueName() {
        static int counter = 0;
        return "analysis-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    }

    base::core::String mName;
    base::core::SmartPtr<base::core::SharedMemory> mChunks[3];
};

/// A new `module`.`name` atom of type T with a new shared-memory helper of slot `id`, enabled as given.
template <typename T>
base::core::SmartPtr<T> makeAnalysisAtom(const char* name, base::core::int32 id, bool enabled = true) {
    base::core::SmartPtr<T> atom(dynamic_cast<T*>(allocate("vantel_core", name).get()));
    EXPECT_NE(atom.get(), nullptr) << name;
    base::core::SmartPtr<solvane::core::ModelObject> helper = allocate("vantel_core", "engine_shared_memory_helper");
    auto* memoryHelper = dynamic_cast<EngineSharedMemoryHelper*>(helper.get());
    memoryHelper->setSharedMemoryId(id);
    memoryHelper->setShouldBeUpdatedByEngine(enabled);
    atom->getEngineAnalysisHelperRelationship()->getDefinition()->storeTarget(atom.get(), helper.get());
    return atom;
}

} // namespace vnl::core::test
