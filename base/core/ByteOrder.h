#pragma once

#include "base/core/Types.h"

#include <bit>
#include <type_traits>

namespace base::core {

/// The integer with its bytes in the opposite order.
template <class T> constexpr T swapBytes(T value) {
    static_assert(std::is_integral_v<T> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
    using U = std::make_unsigned_t<T>;
    if constexpr (sizeof(T) == 2)
        return static_cast<T>(__builtin_bswap16(static_cast<U>(value)));
    else if constexpr (sizeof(T) == 4)
        return static_cast<T>(__builtin_bswap32(static_cast<U>(value)));
    else
        return static_cast<T>(__builtin_bswap64(static_cast<U>(value)));
}

/// Converts between native order and big-endian (`bigEndian`) or little-endian order. The conversion is its
/// own inverse, so one function serves reading and writing.
template <class T> constexpr T convertByteOrder(T value, bool bigEndian) {
    constexpr bool nativeBig = std::endian::native == std::endian::big;
    return bigEndian == nativeBig ? value : swapBytes(value);
}

} // namespace base::core
