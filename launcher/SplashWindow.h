#pragma once

// The splash picture shown while the Java virtual machine starts.
//
// Aims / Notes
// - The splash lives on its own thread, "Splash", with its own X connection, so that the main thread goes on
//   creating the JVM; the main thread waits only until the windows exist.
// - Two windows: an unmapped owner window, whose id the application receives ("-DsplashHWND=0x" + 16 hex digits),
//   and the visible borderless splash window, transient for the owner. The application removes the splash by
//   sending the owner a WM_PROTOCOLS client message with WM_DELETE_WINDOW (as a window manager asks a window to
//   close) or by destroying it; both windows go and the thread ends.
// - With a compositor (an owner of _NET_WM_CM_S<screen>) the window takes a 32-bit ARGB visual and the picture's
//   own transparency; without one it shows the picture over black on the default visual.
// - The picture is drawn at one image pixel per screen pixel at 192 DPI and scaled for the primary screen's DPI
//   (the Xft.dpi resource that desktops set for scaling, else 96).

#include "base/core/String.h"
#include "base/core/Types.h"

namespace launcher {

using base::core::String;

/// The reference DPI of the splash pictures.
inline constexpr base::core::uint32 kSplashReferenceDpi = 192;

/// The picture's path relative to the install folder: "/resources/splash-ostrel-" + variant + ".png" when the first
/// line of perUserFolder/.splash names a variant, else "/resources/splash-ostrel-suite.png". A variant that could
/// leave the resources folder (a separator, "..") is refused with a log line.
String resolveSplashImagePath(const String& perUserFolder);

/// The DPI from the Xft.dpi resource of the display; 96 when there is no display, no resource or no usable value.
base::core::uint32 getPrimaryMonitorDpi();

/// The window size of a picture: each side x dpi / 192, in unsigned 32-bit arithmetic, rounded down.
void computeSplashSize(base::core::uint32 imageWidth, base::core::uint32 imageHeight, base::core::uint32 dpi,
                       base::core::uint32& width, base::core::uint32& height);

/// Shows the splash and returns the owner window's id, or 0 when there is no splash ("Could not load splash screen
/// image." is shown when the picture cannot be read).
base::core::uint64 startSplashThread(const String& imagePath, base::core::uint32 dpi);

} // namespace launcher
