#pragma once

// What the DPI hook's exports do, over a layer of ours for the platform: per-thread DPI awareness contexts, the
// create-thread trap, and scale answers for editor windows.
//
// Aims
// - The platform is resolved lazily, once, on first use (also when that fails): on Linux libX11 is loaded by name
//   and never unloaded, and the X server's logical DPI ("Xft.dpi", else 96) gives every window's scale.
// - The levels keep their meaning: level V2 when the X11 layer answers (a display can be opened), below V1 when
//   it does not.
//
// Notes
// - Linux has no per-thread awareness call and no thread-attach notification: a thread's context is a record of
//   this library, and the trap gives a thread the armed context when it first asks for its context. The flags
//   are single bytes read and written without locks, as the exports may be called from any thread.

#include <atomic>
#include <cstdint>

namespace dpihook {

/// DPI awareness contexts.
enum Context : int { kUnaware = -1, kPerMonitorAware = -3, kPerMonitorAwareV2 = -4 };

/// What the platform layer answered when it was resolved.
struct Platform {
    bool available = false; ///< the layer answers (level V2)
    int dpi = 96;           ///< the logical DPI of the display
};

/// Resolves the platform layer; replaceable for tests.
using Resolver = Platform (*)();

/// The library's process-wide state.
class DpiAwareness {
public:
    explicit DpiAwareness(Resolver resolver);

    /// The process's instance, resolving through libX11.
    static DpiAwareness& instance();

    bool supportsDpiAware();
    void setThreadToDpiAwareAndInstallCreateThreadTrap();
    void setThreadToDpiUnawareAndUninstallCreateThreadTrap();
    int getDPIForWindow(std::uintptr_t window);
    bool logicalToPhysical(std::uintptr_t window, int& x, int& y);
    bool physicalToLogical(std::uintptr_t window, int& x, int& y);

    /// The calling thread's context (the armed context for a thread that has none yet while the trap is armed).
    int threadContext();
    bool isArmed() const noexcept { return mArmed.load() != 0; }

private:
    /// Resolves once; later calls return the first answer.
    const Platform& platform();
    /// The calling thread's record: 0 until set.
    static int& threadRecord();
    /// Scales (x, y) by the display DPI over 96 (or back); false when the layer has no answer, the window is none
    /// or the result does not fit.
    bool scale(std::uintptr_t window, int& x, int& y, bool toPhysical);

    Resolver mResolver;
    std::atomic<std::uint8_t> mResolved{0};
    std::atomic<std::uint8_t> mArmed{0};
    Platform mPlatform;
};

/// The X11 layer: libX11 loaded by name, the display's "Xft.dpi" resource.
Platform resolveX11();

} // namespace dpihook
