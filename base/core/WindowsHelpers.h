#pragma once

// Small helpers that the system's code calls where it once called the Windows API: error texts, module machine
// types, window placement, GUID text and per-thread COM initialisation (a no-op here).

#include "base/core/ModuleMachineType.h"
#include "base/core/Monitor.h"
#include "base/core/String.h"
#include "base/core/SystemError.h"
#include "base/core/Types.h"

namespace base::core {

/// A 128-bit globally unique identifier in its memory layout: one 32-bit, two 16-bit fields, eight bytes.
struct Guid {
    uint32 data1 = 0;    ///< First field.
    uint16 data2 = 0;    ///< Second field.
    uint16 data3 = 0;    ///< Third field.
    uint8 data4[8] = {}; ///< The last eight bytes, in memory order.
};

/// The GUID as "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case hexadecimal, without braces.
String guidToString(const Guid& guid);

/// Prepares the calling thread for COM (single-threaded apartment); nothing to do on this platform.
void initializeComForThread();

/// Undoes initializeComForThread(); nothing to do on this platform.
void uninitializeComForThread();

} // namespace base::core
