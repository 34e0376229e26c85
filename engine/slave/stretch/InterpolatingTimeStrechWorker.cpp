/*
 * Reads the source at a position that advances by a fixed step per output frame within each call,
 * taken from the tempo ratio or the pitch factor. The choice between plain and oversampled
 * rendering is made when a call finds the position at 0, so reset() and restart() also reopen that
 * choice.
 */
#include "engine/slave/stretch/InterpolatingTimeStrechWorker.h"

#include <algorithm>

namespace engine {

InterpolatingTimeStrechWorker::InterpolatingTimeStrechWorker(int32 channels, int32 fileRate, int32 engineRate,
                                                             bool repitch)
    : TimeStretchWorker(channels, fileRate, engineRate), mRepitch(repitch) {
    // The position moves on whether or not the source was loaded; the buffer moves with it.
    mBuffer.setSkipsUnloaded(true);
}

void InterpolatingTimeStrechWorker::reset() noexcept {
    mPosition = 0;
    mBuffer.resetFill();
    // Drops the filter's history, so the end of the previous run does not sound in the next start.
    mDecimator.clear();
}

void InterpolatingTimeStrechWorker::restart(bool repitch) noexcept {
    mRepitch = repitch;
    reset();
}

void InterpolatingTimeStrechWorker::stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames,
                                            int64 ratio, float pitch, float, int64) {
    frames = std::min(frames, kMaxStretchFrames);
    const int64 step = mRepitch ? ratio : static_cast<int64>(static_cast<double>(pitch) * 0x1p32);
    // Later calls keep the choice even if the step crosses the threshold, so the decimator is not
    // switched in or out during a run. A start at pitch 1.5 is oversampled, one at 1.1 is not.
    if (mPosition == 0) {
        mOversample = step >= kOversampleStep;
    }
    for (uint32 i = 0; i < frames; ++i) {
        float left;
        float right;
        if (!mOversample) {
            left = mBuffer.interpolate(reader, mPosition, 0);
            right = mBuffer.interpolate(reader, mPosition, 1);
            applyEndFade(mPosition, left, right);
            mPosition += step;
        } else {
            const float left1 = mBuffer.interpolate(reader, mPosition, 0);
            const float right1 = mBuffer.interpolate(reader, mPosition, 1);
            // With a step of 1.5 from position 0, the reads fall at 0 and 0.75 and the next frame
            // starts at 1.5. The end fade is given the second read point, 0.75.
            mPosition += step / 2;
            const float left2 = mBuffer.interpolate(reader, mPosition, 0);
            const float right2 = mBuffer.interpolate(reader, mPosition, 1);
            mDecimator.process(left1, right1, left2, right2, left, right);
            applyEndFade(mPosition, left, right);
            mPosition += step / 2;
        }
        mLeft[i] = left;
        mRight[i] = right;
    }
    output.writeFrames(frames, mLeft, mRight);
}

} // namespace engine
