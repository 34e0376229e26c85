#include "platform/midi/JackMidiFrameClock.h"

#include <cmath>

namespace platform::midi {

JackMidiFrameClock::CycleMap JackMidiFrameClock::addCycle(uint32 counted, int64 nowNanos, uint32 frames,
                                                          double nominalRate) noexcept {
    const double nominalSlope = 1e9 / nominalRate;
    // Missed cycles advance the count by more than a period; a count that went back is a new server's.
    const auto advanced = mCount > 0 ? static_cast<int32>(counted - static_cast<uint32>(latest().mFrame)) : 0;
    const int64 frame = mCount > 0 ? latest().mFrame + advanced : counted;
    if (mCount > 0 && advanced != 0) {
        const Line line = fit(nominalSlope);
        if (advanced < 0 || std::abs(static_cast<double>(nowNanos) - line.timeOf(frame)) > kResetNanos)
            mCount = 0;
    }
    // A late callback can read the count of the cycle it ran for already: it adds nothing.
    if (mCount == 0 || advanced != 0) {
        mCallbacks[mNext] = {mCount > 0 ? frame : static_cast<int64>(counted), nowNanos};
        mNext = (mNext + 1) % kCallbacks;
        if (mCount < kCallbacks)
            ++mCount;
    }
    const Line line = fit(nominalSlope);
    return {static_cast<int64>(std::llround(line.timeOf(latest().mFrame) - frames * line.mSlope)), line.mSlope};
}

JackMidiFrameClock::Line JackMidiFrameClock::fit(double nominalSlope) const noexcept {
    // Relative to the latest callback, so that the sums stay exact in doubles.
    const Callback& last = latest();
    double meanFrame = 0.0, meanTime = 0.0;
    for (int32 i = 0; i < mCount; ++i) {
        const Callback& callback = mCallbacks[(mNext + kCallbacks - 1 - i) % kCallbacks];
        meanFrame += static_cast<double>(callback.mFrame - last.mFrame);
        meanTime += static_cast<double>(callback.mTime - last.mTime);
    }
    meanFrame /= mCount;
    meanTime /= mCount;
    double covariance = 0.0, variance = 0.0;
    for (int32 i = 0; i < mCount; ++i) {
        const Callback& callback = mCallbacks[(mNext + kCallbacks - 1 - i) % kCallbacks];
        const double frame = static_cast<double>(callback.mFrame - last.mFrame) - meanFrame;
        covariance += frame * (static_cast<double>(callback.mTime - last.mTime) - meanTime);
        variance += frame * frame;
    }
    double slope = mCount >= kMinCallbacks && variance > 0.0 ? covariance / variance : nominalSlope;
    // A server at a quarter or four times its nominal rate is none we can follow: keep the nominal rate.
    if (!(slope > nominalSlope / 4 && slope < nominalSlope * 4))
        slope = nominalSlope;
    return {static_cast<double>(last.mFrame) + meanFrame, static_cast<double>(last.mTime) + meanTime, slope};
}

} // namespace platform::midi
