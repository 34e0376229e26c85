#include "dpi-hook/DpiAwareness.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include <dlfcn.h>

namespace dpihook {

namespace {

constexpr int kDefaultDpi = 96;

/// The X11 connection resolveX11 keeps open for the life of the process, where the leak checker sees it.
void* gKeptDisplay = nullptr;

} // namespace

Platform resolveX11() {
    Platform platform;
    // Loaded by name and never freed, so the entry points stay valid for the life of the process.
    void* library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return platform;
    }
    using OpenDisplay = void* (*)(const char*);
    using GetDefault = char* (*)(void*, const char*, const char*);
    auto openDisplay = reinterpret_cast<OpenDisplay>(::dlsym(library, "XOpenDisplay"));
    auto getDefault = reinterpret_cast<GetDefault>(::dlsym(library, "XGetDefault"));
    if (openDisplay == nullptr || getDefault == nullptr) {
        return platform;
    }
    // A connection of its own that stays open: the editor windows' connection belongs to the host's main thread.
    void* display = openDisplay(nullptr);
    if (display == nullptr) {
        return platform;
    }
    gKeptDisplay = display;
    platform.available = true;
    if (const char* text = getDefault(display, "Xft", "dpi")) {
        const double dpi = std::strtod(text, nullptr);
        if (dpi >= 24.0 && dpi <= 1200.0) {
            platform.dpi = static_cast<int>(std::lround(dpi));
        }
    }
    return platform;
}

DpiAwareness::DpiAwareness(Resolver resolver) : mResolver(resolver) {}

DpiAwareness& DpiAwareness::instance() {
    static DpiAwareness awareness(&resolveX11);
    return awareness;
}

const Platform& DpiAwareness::platform() {
    static std::mutex resolving;
    if (mResolved.load(std::memory_order_acquire) == 0) {
        std::lock_guard lock(resolving);
        if (mResolved.load() == 0) {
            mPlatform = mResolver();
            mResolved.store(1, std::memory_order_release);
        }
    }
    return mPlatform;
}

int& DpiAwareness::threadRecord() {
    thread_local int context = 0;
    return context;
}

int DpiAwareness::threadContext() {
    int& record = threadRecord();
    if (record == 0) {
        // The trap: a thread that starts while it is armed is made aware as it first runs here.
        record = isArmed() && platform().available ? kPerMonitorAwareV2 : kUnaware;
    }
    return record;
}

bool DpiAwareness::supportsDpiAware() {
    return platform().available;
}

void DpiAwareness::setThreadToDpiAwareAndInstallCreateThreadTrap() {
    if (platform().available) {
        threadRecord() = kPerMonitorAwareV2; // the calling thread first, then the flag
        mArmed.store(1);
    } else {
        mArmed.store(0);
    }
}

void DpiAwareness::setThreadToDpiUnawareAndUninstallCreateThreadTrap() {
    if (platform().available) {
        mArmed.store(0);
        threadRecord() = kUnaware;
    }
}

int DpiAwareness::getDPIForWindow(std::uintptr_t) {
    const Platform& layer = platform();
    return layer.available ? layer.dpi : kDefaultDpi;
}

bool DpiAwareness::scale(std::uintptr_t window, int& x, int& y, bool toPhysical) {
    const Platform& layer = platform();
    if (!layer.available || window == 0) {
        return false;
    }
    const double factor = toPhysical ? layer.dpi / double(kDefaultDpi) : kDefaultDpi / double(layer.dpi);
    const double sx = std::round(x * factor);
    const double sy = std::round(y * factor);
    if (std::fabs(sx) > 2147483647.0 || std::fabs(sy) > 2147483647.0) {
        return false;
    }
    x = static_cast<int>(sx);
    y = static_cast<int>(sy);
    return true;
}

bool DpiAwareness::logicalToPhysical(std::uintptr_t window, int& x, int& y) {
    return scale(window, x, y, true);
}

bool DpiAwareness::physicalToLogical(std::uintptr_t window, int& x, int& y) {
    return scale(window, x, y, false);
}

} // namespace dpihook
