#pragma once

// Ordering of native UTF-8 strings by their bytes, as the application sorts names: no Unicode rules.

#include "base/core/Types.h"

namespace host::services {

using base::core::int32;
using base::core::uint8;

/// At the first differing byte a[k] − b[k] with both taken as signed bytes; on an equal common part the length
/// difference.
int32 compareUtf8(const uint8* a, int32 lengthA, const uint8* b, int32 lengthB);

/// As compareUtf8 with A-Z and a-z equal; the answer at a difference is that of the bytes mapped to lower case.
int32 compareUtf8IgnoreCase(const uint8* a, int32 lengthA, const uint8* b, int32 lengthB);

} // namespace host::services
