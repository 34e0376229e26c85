/*
 * Forwards each of the six free functions to the one process-wide DpiAwareness instance, so the
 * state they share lives there and not here. Window handles become plain integers on the way.
 */
#include "dpi-hook/DpiHook.h"

#include "dpi-hook/DpiAwareness.h"

#include <cstdint>

using dpihook::DpiAwareness;

namespace {

// The handle's bits are the id and the pointer is not dereferenced, so null becomes 0.
std::uintptr_t windowId(HWND window) {
    return reinterpret_cast<std::uintptr_t>(window);
}

} // namespace

bool supportsDpiAware() {
    return DpiAwareness::instance().supportsDpiAware();
}

void setThreadToDpiAwareAndInstallCreateThreadTrap() {
    DpiAwareness::instance().setThreadToDpiAwareAndInstallCreateThreadTrap();
}

void setThreadToDpiUnawareAndUninstallCreateThreadTrap() {
    DpiAwareness::instance().setThreadToDpiUnawareAndUninstallCreateThreadTrap();
}

int getDPIForWindow(HWND window) {
    return DpiAwareness::instance().getDPIForWindow(windowId(window));
}

bool logicalToPhysical(HWND window, int& x, int& y) {
    return DpiAwareness::instance().logicalToPhysical(windowId(window), x, y);
}

bool physicalToLogical(HWND window, int& x, int& y) {
    return DpiAwareness::instance().physicalToLogical(windowId(window), x, y);
}
