#include "base/core/Monitor.h"

#include <atomic>
#include <cstdint>

namespace base::core {

namespace {

std::atomic<const WorkAreaProvider*> gWorkAreaProvider{nullptr};

/// The rectangle's placement on one axis: its slack on the work area and its relative place within it.
struct AxisPlacement {
    int64 slack;
    float fraction;
};

AxisPlacement placeOnAxis(int32 low, int32 high, int32 areaLow, int32 areaHigh) {
    const int64 slack = (static_cast<int64>(areaHigh) - areaLow) - (static_cast<int64>(high) - low);
    if (slack <= 0) {
        return {0, 0.0f};
    }
    float fraction = static_cast<float>(static_cast<int64>(low) - areaLow) / static_cast<float>(slack);
    if (fraction >= 1.0f) {
        fraction = 1.0f;
    } else if (!(fraction > 0.0f)) {
        fraction = 0.0f;
    }
    return {slack, fraction};
}

/// Moves [low, high) to its relative place in the slack, keeping its length.
void moveOnAxis(int32& low, int32& high, int32 areaLow, const AxisPlacement& placement) {
    const int64 length = static_cast<int64>(high) - low;
    const float position = static_cast<float>(placement.slack) * placement.fraction + static_cast<float>(areaLow);
    // Single precision as the placement always was; clamped so that no rounding at the int32 limits overflows.
    if (position >= 2147483648.0f) {
        low = INT32_MAX;
    } else if (position < -2147483648.0f) {
        low = INT32_MIN;
    } else {
        low = static_cast<int32>(position);
    }
    high = static_cast<int32>(low + length);
}

/// Fewer than 40 pixels would stay visible, or the rectangle sticks out by less than 100 pixels.
bool needsMove(int32 low, int32 high, int32 areaLow, int32 areaHigh) {
    const int64 outLow = static_cast<int64>(areaLow) - low;
    const int64 outHigh = static_cast<int64>(high) - areaHigh;
    return static_cast<int64>(low) + 40 > areaHigh || static_cast<int64>(high) - 40 < areaLow ||
           (outLow >= 1 && outLow <= 99) || (outHigh >= 1 && outHigh <= 99);
}

} // namespace

void setWorkAreaProvider(const WorkAreaProvider* provider) {
    gWorkAreaProvider.store(provider);
}

Rect getWorkArea(const Rect& rect) {
    const WorkAreaProvider* provider = gWorkAreaProvider.load();
    return provider != nullptr ? provider->getWorkArea(rect) : DEFAULT_WORK_AREA;
}

Rect fitRectToWorkArea(const Rect& rect, const Rect& workArea) {
    Rect result = rect;
    moveOnAxis(result.left, result.right, workArea.left,
               placeOnAxis(rect.left, rect.right, workArea.left, workArea.right));
    moveOnAxis(result.top, result.bottom, workArea.top,
               placeOnAxis(rect.top, rect.bottom, workArea.top, workArea.bottom));
    return result;
}

Rect keepRectOnWorkArea(const Rect& rect, const Rect& workArea) {
    Rect result = rect;
    if (needsMove(rect.left, rect.right, workArea.left, workArea.right)) {
        moveOnAxis(result.left, result.right, workArea.left,
                   placeOnAxis(rect.left, rect.right, workArea.left, workArea.right));
    }
    if (needsMove(rect.top, rect.bottom, workArea.top, workArea.bottom)) {
        moveOnAxis(result.top, result.bottom, workArea.top,
                   placeOnAxis(rect.top, rect.bottom, workArea.top, workArea.bottom));
    }
    return result;
}

void fitRectToMonitor(Rect& rect) {
    rect = fitRectToWorkArea(rect, getWorkArea(rect));
}

void keepRectOnMonitor(Rect& rect) {
    rect = keepRectOnWorkArea(rect, getWorkArea(rect));
}

} // namespace base::core
