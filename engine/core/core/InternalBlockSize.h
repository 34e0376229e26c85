#pragma once

// The internal block size of the running engine, as processors that build ports at run time need it.
// The engine sets it when it starts, before it builds any processor.

#include "base/core/Types.h"

namespace engine {

using base::core::int32;

/// The largest internal block size; the value until an engine sets one.
inline constexpr int32 kMaxInternalBlockSize = 1024;

/// The running engine's internal block size in frames.
int32 runningInternalBlockSize() noexcept;

/// Sets the running engine's internal block size (1 to kMaxInternalBlockSize; other values are ignored).
void setRunningInternalBlockSize(int32 frames) noexcept;

} // namespace engine
