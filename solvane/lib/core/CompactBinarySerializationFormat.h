#pragma once

#include "base/core/SmartPtr.h"
#include "base/core/Types.h"
#include "solvane/lib/core/Model.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/SerializationFormat.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace solvane::core {

/// The compact binary encoding: the wire form of every message between the engine and the application.
class CompactBinarySerializationFormat final : public io::SerializationFormat {
public:
    /// A format whose readers resolve classes in `model` and select members with `readOptions` (each held counted,
    /// each may be null; a reader without a model refuses every object).
    CompactBinarySerializationFormat(Model* model, const ReadOptions* readOptions);

    /// A CompactBinaryObjectInput over the stream with the model and read options.
    base::core::SmartPtr<io::ObjectInput> createObjectInput(base::core::InputStream* stream) override;
    /// A CompactBinaryObjectInput taking its values straight from `size` bytes at `data` (borrowed).
    base::core::SmartPtr<io::ObjectInput> createObjectInput(const base::core::uint8* data, std::size_t size);
    /// A CompactBinaryObjectOutput over the stream.
    base::core::SmartPtr<io::ObjectOutput> createObjectOutput(base::core::OutputStream* stream) override;
    /// Null: the encoding is no text.
    const base::core::TextEncoding* getTextEncoding() const override;

    /// The process-wide format without model and read options, for writing.
    static CompactBinarySerializationFormat& instance();

private:
    base::core::SmartPtr<Model> mModel;
    base::core::SmartPtr<ReadOptions> mReadOptions;
};

/// What the compact writer and reader share.
namespace compact {

/// An empty single-object value.
inline constexpr base::core::int32 NULL_CODE = 0;
/// A reference to an object written before in the same tree; the 1-based write index follows.
inline constexpr base::core::int32 REFERENCE_CODE = 1;
/// A reference to an object outside the tree; its reference text follows.
inline constexpr base::core::int32 EXTERNAL_REFERENCE_CODE = 2;
/// The end of an object list.
inline constexpr base::core::int32 LIST_END_CODE = 3;
/// An object of a class without id; the qualified class name follows.
inline constexpr base::core::int32 CLASS_NAME_CODE = 4;

/// Writes the big-endian image of a number (integer or IEEE 754 bit pattern) to `bytes`.
template <class T> void storeBigEndian(T value, base::core::uint8* bytes) {
    using Bits = std::conditional_t<sizeof(T) == 2, base::core::uint16,
                                    std::conditional_t<sizeof(T) == 4, base::core::uint32, base::core::uint64>>;
    Bits bits = std::bit_cast<Bits>(value);
    for (std::size_t i = sizeof(T); i-- > 0;) {
        bytes[i] = static_cast<base::core::uint8>(bits);
        bits = static_cast<Bits>(bits >> 8);
    }
}

/// The number whose big-endian image is at `bytes`.
template <class T> T loadBigEndian(const base::core::uint8* bytes) {
    using Bits = std::conditional_t<sizeof(T) == 2, base::core::uint16,
                                    std::conditional_t<sizeof(T) == 4, base::core::uint32, base::core::uint64>>;
    Bits bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bits = static_cast<Bits>((bits << 8) | bytes[i]);
    return std::bit_cast<T>(bits);
}

} // namespace compact

} // namespace solvane::core
