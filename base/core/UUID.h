#pragma once

#include "base/core/String.h"
#include "base/core/Types.h"

#include <array>
#include <cstddef>
#include <functional>

namespace base::core {

/// The system's 16-byte identifier, a plain value copied by value.
///
/// Byte i of the array is byte i of the canonical text form, so byte 0 gives the first two hexadecimal digits.
/// Random identifiers come from the operating system's random source: they name system objects (semaphores) shared
/// between processes, so they must not repeat across threads, processes or processes started in the same second.
class UUID {
public:
    /// Number of bytes in an identifier.
    static constexpr int BYTE_COUNT = 16;
    /// Number of code points in the text form.
    static constexpr int TEXT_LENGTH = 36;

    /// The identifier of 16 zero bytes.
    UUID() = default;
    /// Bytes 0-7 from `mostSignificant`, bytes 8-15 from `leastSignificant`, each most significant byte first.
    UUID(uint64 mostSignificant, uint64 leastSignificant);
    /// The identifier holding these bytes in order.
    explicit UUID(const std::array<uint8, BYTE_COUNT>& bytes) : mBytes(bytes) {}

    /// Bytes 0-7 read as one number, most significant byte first.
    uint64 getMostSignificantBits() const;
    /// Bytes 8-15 read as one number, most significant byte first.
    uint64 getLeastSignificantBits() const;
    /// The 16 bytes in text-form order.
    const std::array<uint8, BYTE_COUNT>& getBytes() const { return mBytes; }

    /// Byte-wise equality over all 16 bytes.
    bool operator==(const UUID& other) const = default;

    /// Parses the 36-character form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (either case of hexadecimal digit);
    /// throws InvalidUUIDException for any other text, the null String included.
    static UUID parse(const String& text);
    /// The 36-character form in lower-case hexadecimal.
    String toString() const;

    /// A new random version-4 identifier (RFC 4122 version and variant bits) from the system's random source;
    /// throws IOException when that source cannot be read.
    static UUID randomUUID();

private:
    std::array<uint8, BYTE_COUNT> mBytes{};
};

/// Fills `size` bytes with the operating system's cryptographically secure random source (getrandom);
/// throws IOException when the source cannot be read. Safe on any thread; no state is kept.
void fillWithSystemRandomBytes(void* data, std::size_t size);

} // namespace base::core

/// Hashes the 16 bytes, so identifiers can key unordered containers.
template <> struct std::hash<base::core::UUID> { std::size_t operator()(const base::core::UUID& uuid) const noexcept; };
