/*
 * Formats GUIDs as text and gives the per-thread COM calls empty bodies.
 */
#include "base/core/WindowsHelpers.h"

#include <cstdio>

namespace base::core {

String guidToString(const Guid& guid) {
    // The text needs 36 characters and a terminating zero; no field can exceed its width, since
    // each width is the most digits its type can give.
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid.data1,
                  static_cast<unsigned>(guid.data2), static_cast<unsigned>(guid.data3),
                  static_cast<unsigned>(guid.data4[0]), static_cast<unsigned>(guid.data4[1]),
                  static_cast<unsigned>(guid.data4[2]), static_cast<unsigned>(guid.data4[3]),
                  static_cast<unsigned>(guid.data4[4]), static_cast<unsigned>(guid.data4[5]),
                  static_cast<unsigned>(guid.data4[6]), static_cast<unsigned>(guid.data4[7]));
    return String(text);
}

void initializeComForThread() {}

void uninitializeComForThread() {}

} // namespace base::core
