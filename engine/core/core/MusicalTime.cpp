#include "engine/core/core/MusicalTime.h"

#include <algorithm>

namespace engine {

namespace {

/// Floor division for a positive divisor.
constexpr int64 floorDivide(int64 value, int64 divisor) noexcept {
    const int64 quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

} // namespace

EventTime shiftEventTime(EventTime time, int32 shift) noexcept {
    if (isMarkerTime(time) || shift == 0 || time == 0) {
        return time;
    }
    if (shift < 0) {
        // An arithmetic shift never reaches the markers from a non-marker time.
        return shift <= -32 ? (time < 0 ? -1 : 0) : time >> -shift;
    }
    const int64 shifted =
        shift >= 32 ? (time < 0 ? INT64_MIN : INT64_MAX) : static_cast<int64>(time) * (int64{1} << shift);
    // Saturate one short of the markers, so a large time never turns into one.
    return static_cast<EventTime>(std::clamp<int64>(shifted, int64{kCarriedOverTime} + 1, int64{kEndOfTime} - 1));
}

bool GridRecord::isAlignedWith(const GridRecord& other) const noexcept {
    if (!mCode.isValid() || mCode != other.mCode) {
        return false;
    }
    return (mPosition - other.mPosition) % mCode.barLength() == 0;
}

void GridCounter::normalize(GridCode code) noexcept {
    normalizeSteps(mStep, code);
}

void GridCounter::advance(GridCode code) noexcept {
    normalizeSteps(int64{mStep} + 1, code);
    mPosition += code.stepLength();
}

void GridCounter::advanceBy(BeatTime delta, GridCode code) noexcept {
    normalizeSteps(int64{mStep} + ((delta * (code.stepValue() / 4)) >> 32), code);
    mPosition += delta;
}

void GridCounter::normalizeSteps(int64 step, GridCode code) noexcept {
    const int64 stepsPerBeat = code.stepsPerBeat();
    const int64 beatsPerBar = code.numerator();
    if (stepsPerBeat <= 0 || beatsPerBar <= 0) {
        // Carrying would never end: leave the counter as it is (only the step may have moved).
        mStep = static_cast<int16>(step);
        return;
    }
    // Floor division gives what repeated carrying and borrowing would, in one step.
    const int64 beat = int64{mBeat} + floorDivide(step, stepsPerBeat);
    mStep = static_cast<int16>(step - floorDivide(step, stepsPerBeat) * stepsPerBeat);
    mBar = static_cast<int32>(mBar + floorDivide(beat, beatsPerBar));
    mBeat = static_cast<int16>(beat - floorDivide(beat, beatsPerBar) * beatsPerBar);
}

} // namespace engine
