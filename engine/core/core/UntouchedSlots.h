#pragma once

// A fixed number of slots for trivially copyable records whose storage is reserved but left unwritten until a
// record is stored: a large ring that is never used costs address space, not resident memory (the allocator hands
// out fresh pages that the kernel maps on first write). A slot is read only after it was written.

#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace engine {

/// `count` slots of T, allocated on construction (model thread) and never written by it.
template <typename T> class UntouchedSlots {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    /// Throws std::bad_alloc.
    explicit UntouchedSlots(std::size_t count) : mBytes(new unsigned char[count * sizeof(T)]), mCount(count) {}

    std::size_t size() const noexcept { return mCount; }

    /// The record in slot `index` (written before).
    T load(std::size_t index) const noexcept {
        T record;
        std::memcpy(static_cast<void*>(&record), mBytes.get() + index * sizeof(T), sizeof(T));
        return record;
    }
    /// Writes `record` into slot `index`.
    void store(std::size_t index, const T& record) noexcept {
        std::memcpy(mBytes.get() + index * sizeof(T), static_cast<const void*>(&record), sizeof(T));
    }

private:
    std::unique_ptr<unsigned char[]> mBytes; // default-initialised: no byte written
    std::size_t mCount;
};

} // namespace engine
