/*
 * Holds what the automation lanes say about one parameter during a block and combines it into a
 * value. The lane side calls beginBlock, then setLane and pushEvent; the parameter side reads the
 * lanes, combine and updateHold. beginBlock clears the events but not the lane states, which stay
 * until setLane replaces them.
 */
#include "engine/slave/model/parameter/AutomationLaneChain.h"

#include "engine/core/port/PortFactory.h"
#include "engine/slave/model/track/AutomationLane.h"

#include <algorithm>

namespace vnl::core {

void AutomationLaneTarget::leaveLane(AutomationLaneChain* chain) noexcept {
    if (chain != nullptr && chain->laneNode() != nullptr)
        chain->laneNode()->forgetTarget(this);
}

AutomationLaneChain::AutomationLaneChain(int32 laneKind, int32 lanes, int32 eventCode)
    : mLaneKind(laneKind), mLaneCount(std::clamp(lanes, 1, kMaxLanes)),
      mEvents(engine::createEventBuffer(eventCode, kEventCapacity)) {
    // The multiplicative lane rests at 1.
    mLanes[2].mValue = 1.0;
}

void AutomationLaneChain::beginBlock(bool transportPlaying, bool clipPlaying) noexcept {
    mTransportPlaying = transportPlaying;
    mClipPlaying = clipPlaying;
    mEvents->clear();
}

void AutomationLaneChain::setLane(int32 lane, bool active, double value) noexcept {
    if (lane < 0 || lane >= mLaneCount) {
        return;
    }
    mLanes[static_cast<size_t>(lane)] = Lane{active, value};
}

bool AutomationLaneChain::pushEvent(const void* event, base::core::uint32 size) noexcept {
    if (mEvents->count() >= mEvents->capacity()) {
        mDroppedEvents.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    return mEvents->pushBytes(event, size);
}

bool AutomationLaneChain::isAnyLaneActive() const noexcept {
    for (int32 lane = 0; lane < mLaneCount; ++lane) {
        if (mLanes[static_cast<size_t>(lane)].mActive) {
            return true;
        }
    }
    return false;
}

// Leaves `value` untouched when it returns false.
bool AutomationLaneChain::absoluteValue(double& value) const noexcept {
    if (mLanes[0].mActive) {
        value = mLanes[0].mValue;
        return true;
    }
    if (mHasNeutralValue) {
        value = mNeutralValue;
        return true;
    }
    return false;
}

// Example with range 0 to 1, base 0.5 and origin 0: an additive lane at 0.2 gives 0.7, then a
// factor of 0.5 gives 0.35. Without a relative lane the value is returned unclamped.
double AutomationLaneChain::combine(double base, double min, double max, double origin) const noexcept {
    double value = 0.0;
    if (!absoluteValue(value)) {
        value = base;
    }
    if (!isRelativeLaneActive()) {
        return value;
    }
    if (isLaneActive(1)) {
        value += laneValue(1) * (max - min);
    }
    if (isLaneActive(2)) {
        value = origin + (value - origin) * laneValue(2);
    }
    return std::min(std::max(value, min), max);
}

// Keeps the chain driving until delayed playback has run out. With a delay of 100 and blocks of
// 64, the hold starts at 163 and falls to 99, 35 and 0, so three quiet blocks still return true
// and the fourth returns false.
bool AutomationLaneChain::updateHold(int32 frames) noexcept {
    if (isAnyLaneActive() || !mEvents->isEmpty()) {
        mHold = std::max(mAlignmentDelay, 0) + frames - 1;
        return true;
    }
    if (mHold > 0) {
        mHold = std::max(mHold - frames, 0);
        return true;
    }
    return false;
}

} // namespace vnl::core
