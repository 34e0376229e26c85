/*
 * Builds each output frame as a sum of bands, reading every band's waveform at its own playhead
 * and its envelope at one shared stretch position. Playheads advance by the pitch step and the
 * shared position by the ratio, so they drift apart. stretch() moves a playhead back through
 * match() once driftLimit() is exceeded, or sends it to just before a transient. Each jump keeps
 * the old playhead in mFadeFrom and fades over from it. The reader has to produce frames before
 * they are read, hence the produceTo() calls ahead of the lookups.
 */
#include "engine/slave/stretch/MK2TimeStretchWorker.h"

#include "engine/slave/EngineSettings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace engine {

namespace {

/// Drift limits per band in milliseconds, before the grain-size factor.
constexpr double kDriftMs[24] = {50, 40, 30, 20, 15, 10, 10, 10, 10, 10, 10, 10, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};

} // namespace

template <int32 Bands, int32 C>
MK2TimeStretchWorker<Bands, C>::MK2TimeStretchWorker(int32 channels, int32 fileRate, int32 engineRate,
                                                     int32 preserveTransients, bool transientGrainsOnly,
                                                     int32 grainSize)
    : TimeStretchWorker(channels, fileRate, engineRate),
      mReader(std::make_unique<Reader>(channels, static_cast<float>(fileRate), preserveTransients != 2)),
      mPreserveTransients(preserveTransients), mGrainSize(grainSize) {
    (void)transientGrainsOnly; // kept by the clip; this stretcher has no grains
}

// Position zero makes the next stretch() ask for the first boundary, and mFadeLeft at zero keeps
// the cleared fade lengths out of the division there.
template <int32 Bands, int32 C> void MK2TimeStretchWorker<Bands, C>::reset() {
    std::fill(std::begin(mPlayheads), std::end(mPlayheads), 0);
    std::fill(std::begin(mFadeFrom), std::end(mFadeFrom), 0);
    std::fill(std::begin(mFadeLeft), std::end(mFadeLeft), 0);
    std::fill(std::begin(mFadeLength), std::end(mFadeLength), 0);
    mStretchPosition = 0;
    mReader->restart();
}

// At grain size 1, band 0 would get 2 * 50 = 100 ms and is held to 70 ms, or 3360 frames at 48000,
// while band 12 gets 10 ms, or 480 frames.
template <int32 Bands, int32 C> int64 MK2TimeStretchWorker<Bands, C>::driftLimit(int32 band) const noexcept {
    const double factor = mGrainSize == 0 ? 1.5 : (mGrainSize == 1 ? 2.0 : (mGrainSize == 2 ? 3.0 : 1.0));
    const double ms = std::min(factor * kDriftMs[band], 70.0);
    return static_cast<int64>(ms * 0.001 * mFileRate * 0x1p32);
}

// Produces nothing itself, so the frames must already be there. Position 10.25 takes three
// quarters of frame 10 and one quarter of frame 11.
template <int32 Bands, int32 C>
float MK2TimeStretchWorker<Bands, C>::fineAt(int32 band, int32 channel, int64 position) const noexcept {
    const int64 whole = position >> 32;
    const float fraction = static_cast<float>(static_cast<double>(position & 0xFFFFFFFF) * 0x1p-32);
    const float a = mReader->fine(band, channel, whole);
    const float b = mReader->fine(band, channel, whole + 1);
    return a + (b - a) * fraction;
}

template <int32 Bands, int32 C>
int64 MK2TimeStretchWorker<Bands, C>::match(TimeStretchReader& reader, int32 band, int64 crossing, int64 target,
                                            int64 width) noexcept {
    const int32 window = mReader->window(band);
    mReader->produceTo(reader, (crossing >> 32) + window + 1);
    const int64 a = crossing >> 32;
    float h0[C];
    float h1[C];
    for (int32 c = 0; c < C; ++c) {
        // The values just before and at the crossing are the pattern to find; frames before the
        // source start count as zero.
        h0[c] = crossing < kFixedOne ? 0.0f : mReader->fine(band, c, a - 1);
        h1[c] = crossing < 0 ? 0.0f : mReader->fine(band, c, a);
    }
    const int64 w = width < 0 ? -width : width;
    const int64 count = 2 * w + 2;
    const int64 start = (target >> 32) - w - 1;
    mReader->produceTo(reader, start + count + window);
    const float scale = mReader->quadratureScale(band);
    int64 best = target;
    // If no candidate costs less than this, the target itself is returned.
    float lowest = 10000.0f;
    for (int64 k = 0; k < count; ++k) {
        // Candidate p is frame start + k + 1, so v0 lies just before it, as h0 does before the
        // crossing. A half-width of 3 gives 8 candidates, from target - 3 to target + 4.
        const int64 p = ((target >> 32) - w + k) * kFixedOne;
        // The small cost of distance, 0.01 for 100 frames, favours the nearer of two equally good
        // candidates.
        float cost = static_cast<float>(std::fabs(static_cast<double>(p - target)) * 0x1p-32 * 0.0001);
        for (int32 c = 0; c < C; ++c) {
            const float v0 = mReader->fine(band, c, start + k);
            const float v1 = k + 1 < count ? mReader->fine(band, c, start + k + 1) : 0.0f;
            cost += std::fabs(v1 - v0 - (h1[c] - h0[c])) * scale + std::fabs(v0 - h0[c]);
        }
        if (cost < lowest) {
            lowest = cost;
            best = p;
        }
    }
    return best;
}

template <int32 Bands, int32 C>
void MK2TimeStretchWorker<Bands, C>::stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames,
                                             int64 ratio, float pitch, float, int64) {
    frames = std::min(frames, kMaxStretchFrames);
    const int64 step = static_cast<int64>(static_cast<double>(pitch) * 0x1p32);
    if (mStretchPosition == 0) {
        mNextBoundary = reader.nextSliceBoundary(0, 0, 0);
    }
    const bool transients = mPreserveTransients != 0 && mNextBoundary != kNoBoundary;
    int64 limits[Bands];
    for (int32 b = 0; b < Bands; ++b) {
        limits[b] = driftLimit(b);
    }
    // 10 ms in output frames, 480 at 48000, used as the fade length at a transient.
    const int64 e = mEngineRate / 100;
    const bool amplify = gKesolaParameters.uhdEnableAmplifier.load(std::memory_order_relaxed);
    const int32 solo = gKesolaParameters.soloSubband.load(std::memory_order_relaxed);
    for (int32 c = 0; c < C; ++c) {
        std::memset(mOut[c], 0, sizeof(float) * frames);
    }
    for (uint32 i = 0; i < frames; ++i) {
        // The boundary is tested again because the last one can be used up within the block, while
        // transients is set once per call.
        const bool atBoundary = transients && mNextBoundary != kNoBoundary && mStretchPosition + e * ratio >= mNextBoundary;
        const int64 whole = mStretchPosition >> 32;
        mReader->produceTo(reader, whole + mReader->maxWindow() + 2);
        const float fraction = static_cast<float>(static_cast<double>(mStretchPosition & 0xFFFFFFFF) * 0x1p-32);
        for (int32 b = 0; b < Bands; ++b) {
            const int32 window = mReader->window(b);
            const int32 fade = mReader->fadeLength(b);
            // A drift fade started this close could still be running at the boundary, and a fading
            // band skips the jump below.
            const bool nearBoundary = transients && mNextBoundary != kNoBoundary &&
                                      mStretchPosition + (fade + e) * ratio > mNextBoundary;
            mReader->produceTo(reader, (mPlayheads[b] >> 32) + window + 2);
            float g = 0.0f;
            const bool fading = mFadeLeft[b] > 0;
            if (fading) {
                // Weight of the old playhead: 1 on the first frame of the fade, 0.5 halfway and
                // close to 0 on the last.
                g = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * mFadeLeft[b] / mFadeLength[b]));
            }
            for (int32 c = 0; c < C; ++c) {
                const float e0 = mReader->envelope(b, c, whole + window);
                const float e1 = mReader->envelope(b, c, whole + window + 1);
                const float target = e0 + (e1 - e0) * fraction;
                float x = fineAt(b, c, mPlayheads[b]);
                if (fading) {
                    x = (1.0f - g) * x + g * fineAt(b, c, mFadeFrom[b]);
                }
                // The offset leaves a little of the waveform where the envelope is zero; an
                // envelope of 0.5 gives a gain of 0.51.
                const float y = amplify ? (target + 0.01f) * x : x;
                // Bands that are not heard still advance, so their playheads stay in step when the
                // solo setting changes.
                if (solo == -1 || solo == b) {
                    mOut[c][i] += y;
                }
            }
            if (fading) {
                mFadeFrom[b] += step;
                --mFadeLeft[b];
            }
            mPlayheads[b] += step;
            if (mFadeLeft[b] > 0) {
                continue;
            }
            if (atBoundary) {
                mFadeFrom[b] = mPlayheads[b];
                mFadeLength[b] = mFadeLeft[b] = static_cast<int32>(e);
                // After e frames at the pitch step the playhead is on the boundary, just as the
                // fade ends.
                mPlayheads[b] = mNextBoundary - e * step;
            } else if (!nearBoundary) {
                const int64 drift = mPlayheads[b] - mStretchPosition;
                if ((drift < 0 ? -drift : drift) > limits[b]) {
                    const int64 h = fade / 2;
                    // Matching half a fade ahead makes the waveforms agree, at a pitch speed of 1,
                    // where both playheads have equal weight.
                    const int64 crossing = (mPlayheads[b] >> 32) + h;
                    mReader->produceTo(reader, crossing + 1 + window);
                    // Without an upward crossing the playhead plays on and the test is repeated on
                    // the next frame.
                    if (mReader->crossing(b, crossing - 1) < 0.0f && mReader->crossing(b, crossing) > 0.0f) {
                        mFadeFrom[b] = mPlayheads[b];
                        mFadeLength[b] = mFadeLeft[b] = fade;
                        // Half the drift as search width keeps the result nearer to the stretched
                        // position: a drift of 2000 frames searches about 1000 to either side.
                        mPlayheads[b] = match(reader, b, mPlayheads[b] + h * kFixedOne,
                                              mStretchPosition + h * kFixedOne, (drift >> 32) / 2) -
                                        h * kFixedOne;
                    }
                }
            }
        }
        mStretchPosition += ratio;
        // This waits until the band loop is over because every band's jump uses the old boundary.
        if (atBoundary) {
            mPassedBoundary = mNextBoundary;
            mNextBoundary = reader.nextSliceBoundary(mStretchPosition, mPassedBoundary, static_cast<int32>(i));
        }
    }
    // With one channel C - 1 is 0, so both sides get the same data.
    output.writeFrames(frames, mOut[0], mOut[C - 1]);
}

// The members are defined in this source file, so other sources can link only against these two
// forms. kDriftMs has 24 entries, which is the upper limit for Bands.
template class MK2TimeStretchWorker<24, 1>;
template class MK2TimeStretchWorker<24, 2>;

} // namespace engine
