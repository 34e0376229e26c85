#pragma once

// The custom frame of titled windows: the application draws the whole window and names the caption areas; the
// library decides which part of the window a pointer press hits (caption, a resize border or the client area).

#include <vector>

namespace window_shell {

/// A client-area region that acts as caption; right and bottom are exclusive.
struct CaptionArea {
    int id = 0;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

/// Window states as the application numbers them.
enum WindowState : int { kNormal = 0, kMaximised = 1, kMinimised = 2, kFullScreen = 3 };

/// Size hints in pixels; all 0 until the application sets them.
struct SizeHints {
    bool set = false;
    int minWidth = 0;
    int minHeight = 0;
    int maxWidth = 0;
    int maxHeight = 0;

    bool fixedHorizontally() const { return minWidth >= maxWidth; }
    bool fixedVertically() const { return minHeight >= maxHeight; }
    /// Maximising is refused once hints with equal minimum and maximum in one direction are set.
    bool refusesMaximise() const { return set && (maxWidth == minWidth || maxHeight == minHeight); }
};

/// What a point of a titled window is.
enum class HitArea { Client, Caption, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

/// Replaces the area with the same id or appends it; with remove, deletes the area with that id.
void addOrRemoveCaptionArea(std::vector<CaptionArea>& areas, bool remove, int id, int x, int y, int width,
                            int height);

/// The resize border width at a DPI: 7 pixels at 96 DPI.
int resizeBorderWidth(int dpi);

struct HitTestInput {
    int width = 0;  ///< window size in pixels
    int height = 0;
    int x = 0;      ///< point in window pixels
    int y = 0;
    int state = kNormal;
    int dpi = 96;
    SizeHints hints;
    const std::vector<CaptionArea>* captionAreas = nullptr;
};

/// The part of a titled window at a point: borders first (where the size is not fixed), then caption areas.
HitArea hitTest(const HitTestInput& input);

} // namespace window_shell
