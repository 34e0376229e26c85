/*
 * Keeps a window's list of caption areas, keyed by id, and classifies a point of the window for
 * pointer presses. The hit test works only on the values passed in, so it needs no X connection.
 * The window state is decided first, then corners, single edges and caption areas, with client
 * area as the fallback.
 */
#include "native-window-shell/WindowFrame.h"

#include <algorithm>

namespace window_shell {
namespace {

bool inCaption(const std::vector<CaptionArea>* areas, int x, int y) {
    if (areas == nullptr)
        return false;
    return std::any_of(areas->begin(), areas->end(), [&](const CaptionArea& a) {
        return x >= a.left && x < a.right && y >= a.top && y < a.bottom;
    });
}

} // namespace

void addOrRemoveCaptionArea(std::vector<CaptionArea>& areas, bool remove, int id, int x, int y, int width,
                            int height) {
    auto same = std::find_if(areas.begin(), areas.end(), [id](const CaptionArea& a) { return a.id == id; });
    if (remove) {
        if (same != areas.end())
            areas.erase(same);
        return;
    }
    const CaptionArea area{id, x, y, x + width, y + height};
    if (same != areas.end())
        *same = area;
    else
        areas.push_back(area);
}

// Integer division rounds down: 144 DPI gives 1008 / 96 = 10 pixels, not 10.5.
int resizeBorderWidth(int dpi) { return dpi * 7 / 96; }

HitArea hitTest(const HitTestInput& in) {
    if (in.state == kFullScreen)
        return HitArea::Client;
    if (in.state == kMaximised)
        return in.y < 7 || inCaption(in.captionAreas, in.x, in.y) ? HitArea::Caption : HitArea::Client;
    const int b = resizeBorderWidth(in.dpi);
    const int right = in.width - 1;
    const int bottom = in.height - 1;
    const bool left = in.x < b;
    const bool top = in.y < b;
    // With width 800 and a 7-pixel border, right - b is 792, so columns 793 to 799 match, as many
    // as columns 0 to 6 on the left.
    const bool rightBorder = in.x > right - b;
    const bool bottomBorder = in.y > bottom - b;
    const bool fixedH = in.hints.fixedHorizontally();
    const bool fixedV = in.hints.fixedVertically();
    // Hints still at 0 count as fixed, since 0 >= 0, so no border is reported until a maximum
    // exceeds its minimum. Corners need both directions free; otherwise the single-edge tests
    // below decide.
    const bool free = !fixedH && !fixedV;
    if (left && top && free)
        return HitArea::TopLeft;
    if (left && bottomBorder && free)
        return HitArea::BottomLeft;
    if (left && !fixedH)
        return HitArea::Left;
    if (rightBorder && top && free)
        return HitArea::TopRight;
    if (rightBorder && bottomBorder && free)
        return HitArea::BottomRight;
    if (rightBorder && !fixedH)
        return HitArea::Right;
    if (top && !fixedV)
        return HitArea::Top;
    if (bottomBorder && !fixedV)
        return HitArea::Bottom;
    if (inCaption(in.captionAreas, in.x, in.y))
        return HitArea::Caption;
    return HitArea::Client;
}

} // namespace window_shell
