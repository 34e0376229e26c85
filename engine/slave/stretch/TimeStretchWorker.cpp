/*
 * Writes stretched stereo frames into the output ring while applying the volume, gain and pan
 * ramps, and computes the level of the fade before the end of playback. The write index and ramp
 * values persist in the record, so consecutive calls continue seamlessly.
 */
#include "engine/slave/stretch/TimeStretchWorker.h"

#include "platform/signal-kit/VectorArithmetic.h"

#include <algorithm>
#include <cmath>

namespace engine {

void StretchOutput::writeFrames(uint32 count, const float* left, const float* right) noexcept {
    const uint32 mask = ringSize - 1;
    if (volume == 1.0f && gain == 1.0f && pan == 0.0f && volumeSlope == 0.0f && gainSlope == 0.0f &&
        panSlope == 0.0f) {
        // In runs up to the ring's end, so that no index is masked.
        for (uint32 done = 0; done < count;) {
            const uint32 at = writeIndex & mask;
            // Halved because a frame takes two floats: with a ring of 8 and `at` 6, one frame fits
            // before the index wraps to 0.
            const uint32 run = std::min(count - done, (ringSize - at) / 2);
            signalkit::interleaveVectors(left + done, right + done, ring + at, static_cast<int>(run));
            done += run;
            writeIndex = (at + 2 * run) & mask;
        }
        return;
    }
    const float beats = static_cast<float>(static_cast<double>(beatsPerFrame) * 0x1p-32);
    for (uint32 i = 0; i < count; ++i) {
        float g = gain > 0.0f ? std::fmin(gain, 1.0f) : 0.0f; // NaN counts as 0
        if (volume != 1.0f || volumeSlope != 0.0f) {
            // The cube makes volume 0.5 a factor of 0.125.
            g *= volume * volume * volume;
        }
        float leftFactor = g;
        float rightFactor = g;
        if (pan != 0.0f || panSlope != 0.0f) {
            const float l = 1.0f - pan;
            const float r = 1.0f + pan;
            // Centre gives 1.1805121 − 0.180356, about 1.0 per side; pan +1 gives 0 on the left
            // and about 1.64 on the right.
            leftFactor = g * (1.1805121f * l - 0.180356f * l * l);
            rightFactor = g * (1.1805121f * r - 0.180356f * r * r);
        }
        ring[writeIndex & mask] = left[i] * leftFactor;
        ring[(writeIndex + 1) & mask] = right[i] * rightFactor;
        writeIndex = (writeIndex + 2) & mask;
        volume += volumeSlope * beats;
        gain += gainSlope * beats;
        pan += panSlope * beats;
    }
}

void StretchOutput::writeSilence(uint32 count) noexcept {
    const uint32 mask = ringSize - 1;
    for (uint32 i = 0; i < count; ++i) {
        ring[writeIndex & mask] = 0.0f;
        ring[(writeIndex + 1) & mask] = 0.0f;
        writeIndex = (writeIndex + 2) & mask;
    }
}

void EndFade::configure(int64 end, int64 fadeLength) noexcept {
    endFrame = end;
    fadeStart = end - fadeLength;
    // Without a fade the start equals the end, so levelAt() never uses this value; 1.0 just avoids
    // dividing by zero.
    inverseFadeLength = fadeLength > 0 ? 1.0f / static_cast<float>(fadeLength) : 1.0f;
}

// Keeps the fade length, so inverseFadeLength stays valid, and never starts the fade behind the
// position. With end 1000, fade 100 and position 500, a new end of 300 gives a fade from 500 to
// 600. Once the fade start is reached, the end stays put.
void EndFade::moveEnd(int64 position, int64 end) noexcept {
    if (position >= fadeStart) {
        return;
    }
    const int64 fadeLength = endFrame - fadeStart;
    fadeStart = std::max(position, end - fadeLength);
    endFrame = fadeStart + fadeLength;
}

float EndFade::levelAt(int64 position) const noexcept {
    if (position > endFrame) {
        return 0.0f;
    }
    if (position > fadeStart) {
        return 1.0f - static_cast<float>(position - fadeStart) * inverseFadeLength;
    }
    return 1.0f;
}

} // namespace engine
