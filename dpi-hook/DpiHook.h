#pragma once

// The DPI hook library's six exports, with C++ linkage: importers bind them by their decorated names. Built as
// "dpi-hook" (64-bit) and, for 32-bit processes, "dpi-hook-32" from the same source.
//
// Notes
// - HWND is our layer's window handle: on Linux an X11 window id carried in a pointer-sized handle.

/// A window handle of the platform layer.
struct HWND__;
using HWND = HWND__*;

#define DPI_HOOK_EXPORT __attribute__((visibility("default")))

/// True when per-monitor DPI awareness is available.
DPI_HOOK_EXPORT bool supportsDpiAware();
/// Makes the calling thread per-monitor DPI aware and arms the create-thread trap (threads that start afterwards
/// are made aware too); below the first level it disarms the trap and does nothing else.
DPI_HOOK_EXPORT void setThreadToDpiAwareAndInstallCreateThreadTrap();
/// Disarms the trap, then makes the calling thread DPI unaware; nothing below the first level.
DPI_HOOK_EXPORT void setThreadToDpiUnawareAndUninstallCreateThreadTrap();
/// The DPI of `window`; 96 when the platform has no answer.
DPI_HOOK_EXPORT int getDPIForWindow(HWND window);
/// Converts the point (x, y) of `window` from logical to physical coordinates; false (x and y unchanged) when
/// that cannot be done.
DPI_HOOK_EXPORT bool logicalToPhysical(HWND window, int& x, int& y);
/// The same from physical to logical coordinates.
DPI_HOOK_EXPORT bool physicalToLogical(HWND window, int& x, int& y);
