/*
 * Stores a list of port codes, the first four inside the object and the others in a heap array
 * that exists only for longer lists. The other constructors that allocate delegate to the counting
 * one, which sizes the storage before codes are set.
 */
#include "engine/core/port/PortLayout.h"

#include <algorithm>
#include <utility>

namespace engine {

PortLayout::PortLayout(int64 count) : mCount(count < 0 ? 0 : count) {
    if (mCount > kInlineCodes) {
        // Six codes need two heap entries, and code 5 is then mExtra[1]. The array starts zeroed,
        // like the inline codes.
        mExtra = std::make_unique<int32[]>(static_cast<std::size_t>(mCount - kInlineCodes));
    }
}

PortLayout::PortLayout(std::initializer_list<int32> codes) : PortLayout(static_cast<int64>(codes.size())) {
    int64 index = 0;
    for (int32 code : codes) {
        setCode(index++, code);
    }
}

PortLayout::PortLayout(const PortLayout& other) : PortLayout(other.mCount) {
    for (int64 i = 0; i < mCount; ++i) {
        setCode(i, other.code(i));
    }
}

PortLayout& PortLayout::operator=(const PortLayout& other) {
    if (this != &other) {
        // Copying first means a failed allocation leaves this layout unchanged, since the move
        // cannot throw.
        PortLayout copy(other);
        *this = std::move(copy);
    }
    return *this;
}

PortLayout::PortLayout(PortLayout&& other) noexcept
    : mExtra(std::move(other.mExtra)), mCount(std::exchange(other.mCount, 0)) {
    std::copy(other.mInline, other.mInline + kInlineCodes, mInline);
}

PortLayout& PortLayout::operator=(PortLayout&& other) noexcept {
    if (this != &other) {
        std::copy(other.mInline, other.mInline + kInlineCodes, mInline);
        mExtra = std::move(other.mExtra);
        // Zeroing the count keeps the source consistent with its lost heap array.
        mCount = std::exchange(other.mCount, 0);
    }
    return *this;
}

bool operator==(const PortLayout& a, const PortLayout& b) noexcept {
    if (a.mCount != b.mCount) {
        return false;
    }
    for (int64 i = 0; i < a.mCount; ++i) {
        if (a.code(i) != b.code(i)) {
            return false;
        }
    }
    return true;
}

} // namespace engine
