#pragma once

// Placing window rectangles on the work area of their monitor (plug-in editor windows).
//
// The placement itself is a pure function of (rectangle, work area). The work area comes from a provider that a
// display layer may install; without one every rectangle lies on a fixed default work area.

#include "base/core/Types.h"

namespace base::core {

/// A rectangle in screen pixels: left, top, right, bottom (right and bottom exclusive).
struct Rect {
    int32 left = 0;   ///< Left edge.
    int32 top = 0;    ///< Top edge.
    int32 right = 0;  ///< Right edge.
    int32 bottom = 0; ///< Bottom edge.

    /// Same four edges.
    friend bool operator==(const Rect&, const Rect&) = default;
};

/// The work area used when no display layer has installed a provider.
constexpr Rect DEFAULT_WORK_AREA{0, 0, 1920, 1080};

/// Answers the work area (the monitor minus task bars) of the monitor nearest to a rectangle.
class WorkAreaProvider {
public:
    /// Providers are used through the base.
    virtual ~WorkAreaProvider() = default;
    /// The work area of the monitor nearest to `rect`.
    virtual Rect getWorkArea(const Rect& rect) const = 0;
};

/// Installs the provider (borrowed; it must outlive its use), or removes it with null.
void setWorkAreaProvider(const WorkAreaProvider* provider);

/// The work area of the monitor nearest to `rect`: the provider's answer, else DEFAULT_WORK_AREA.
Rect getWorkArea(const Rect& rect);

/// `rect` moved onto `workArea` keeping its size and its relative place in the slack; a rectangle larger than the
/// work area is aligned to its left or top edge.
Rect fitRectToWorkArea(const Rect& rect, const Rect& workArea);

/// `rect` moved onto `workArea` only in a direction in which fewer than 40 pixels would stay visible or it sticks
/// out by less than 100 pixels; otherwise left where it is in that direction.
Rect keepRectOnWorkArea(const Rect& rect, const Rect& workArea);

/// fitRectToWorkArea with the work area of the nearest monitor, in place.
void fitRectToMonitor(Rect& rect);

/// keepRectOnWorkArea with the work area of the nearest monitor, in place.
void keepRectOnMonitor(Rect& rect);

} // namespace base::core
