/*
 * Filters the buffered source into bands and derives per band a smoothed amplitude envelope and
 * the band divided by it, kept in rings indexed by absolute frame. The constructor fixes each
 * band's window, fade length and quadrature scale and allocates the rings. Each produceBands()
 * call then filters one hop per channel, runs the followers over it and advances the frame
 * counter. Follower state carries over between steps, so the steps depend on their order.
 */
#include "engine/slave/stretch/SubbandEnvelopeFollowingTimeStretchReader.h"

#include "engine/slave/EngineSettings.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

/// Band edges in Hz: the critical bands of the Bark scale, the last one at 20 kHz (not used by the split).
constexpr float kBandEdges[24] = {100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270, 1480,  1720,
                                  2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 20000};

} // namespace

template <int32 Bands, int32 C>
SubbandEnvelopeFollowingTimeStretchReader<Bands, C>::SubbandEnvelopeFollowingTimeStretchReader(int32 channels,
                                                                                              float fileRate,
                                                                                              bool notHard) {
    (void)channels; // the buffering reader duplicates a mono sample into both channels
    mFilter.configure(Bands, 0, kTaps, BandSplitFilter::kFftSize, kBandEdges, fileRate);
    const size_t ringFloats = static_cast<size_t>(Bands * C) * BandSplitFilter::kRingSize;
    mBands = std::make_unique<float[]>(ringFloats);
    mFine = std::make_unique<float[]>(ringFloats);
    mEnvelope = std::make_unique<float[]>(ringFloats);
    if (C == 2) {
        mCrossing = std::make_unique<float[]>(static_cast<size_t>(Bands) * BandSplitFilter::kRingSize);
    }
    mFrame = std::make_unique<float[]>(BandSplitFilter::kFftSize);
    const int32 rate = static_cast<int32>(fileRate);
    const double filterLength = gKesolaParameters.uhdFilterLength.load(std::memory_order_relaxed);
    const int32 fadeTime = gKesolaParameters.uhdFadeTime.load(std::memory_order_relaxed);
    const int32 minimum = notHard ? rate / 100 : rate / 200;
    for (int32 b = 0; b < Bands; ++b) {
        const double edge = kBandEdges[b];
        // About fileRate / (π · edge), which makes the one-sample difference of a sine at half the
        // edge as large as the sine itself. At 44,100 Hz and edge 100 the scale is 140.4; a 50 Hz
        // sine's difference peaks at 0.00712 and comes out at 1.0.
        mQuadratureScale[b] = static_cast<float>(0.31831927423205475 * fileRate / edge);
        // With a filter length of 1.0 at 44,100 Hz, edge 100 gives 44,100 / 60 = 735 frames; edge
        // 20,000 gives 5, so there the minimum of 441 or 220 frames wins.
        const double frames = std::floor(std::ceil(fileRate / std::max(0.5 * edge + 10.0, 50.0)) * filterLength);
        // The upper limit is the size of the follower lines, which push() indexes up to the
        // window; the lower one keeps its division valid.
        mWindow[b] = std::clamp(std::max(static_cast<double>(minimum), frames), 1.0, static_cast<double>(kMaxWindow));
        mFadeLength[b] = std::max(fadeTime, static_cast<int32>(std::ceil(fileRate / (0.5 * edge + 10.0))));
        mMaxWindowFrames = std::max(mMaxWindowFrames, mWindow[b]);
        for (int32 c = 0; c < C; ++c) {
            mFollowers[b][c].first.line = std::make_unique<float[]>(kMaxWindow);
            mFollowers[b][c].second.line = std::make_unique<float[]>(kMaxWindow);
        }
    }
}

// The index wraps at the window, so its slot was written `window` calls ago; this holds only while
// each average gets the same window on every call. Early means are low because the sum is divided
// by the full window from the start.
template <int32 Bands, int32 C>
double SubbandEnvelopeFollowingTimeStretchReader<Bands, C>::push(MovingAverage& average, int32 window,
                                                                  double value) noexcept {
    // The line holds the last `window` values (zeros while it fills); the sum moves by the new minus the oldest.
    float& oldest = average.line[static_cast<size_t>(average.index)];
    average.sum += value - oldest;
    oldest = static_cast<float>(value);
    average.index = average.index + 1 < window ? average.index + 1 : 0;
    return average.sum / window;
}

template <int32 Bands, int32 C>
void SubbandEnvelopeFollowingTimeStretchReader<Bands, C>::produceBands(TimeStretchReader& reader) noexcept {
    const int64 first = mBandFramesProduced;
    const uint16 ringPosition = static_cast<uint16>(first & kRingMask);
    for (int32 c = 0; c < C; ++c) {
        readChannel(reader, first - kLatency, static_cast<int32>(BandSplitFilter::kFftSize), c, mFrame.get());
        float* rings[Bands];
        for (int32 b = 0; b < Bands; ++b) {
            rings[b] = ring(mBands, b, c);
        }
        mFilter.process(mFrame.get(), rings, ringPosition);
    }
    for (int32 b = 0; b < Bands; ++b) {
        const int32 window = mWindow[b];
        const float scale = mQuadratureScale[b];
        for (int32 c = 0; c < C; ++c) {
            Follower& follower = mFollowers[b][c];
            const float* band = ring(mBands, b, c);
            float* envelope = ring(mEnvelope, b, c);
            float* fineRing = ring(mFine, b, c);
            for (int32 j = 0; j < kHop; ++j) {
                const int64 t = first + j;
                const float x = band[t & kRingMask];
                const float q = (x - follower.previous) * scale;
                follower.previous = x;
                const double e = std::sqrt(static_cast<double>(q) * q + static_cast<double>(x) * x);
                const double a = push(follower.first, window, e);
                const double env = push(follower.second, window, a);
                envelope[t & kRingMask] = static_cast<float>(env);
                // Each average delays by (window − 1) / 2 frames, both together by window − 1, so
                // the envelope at t is centred next to band frame t − window. With a window of 441
                // the first step yields envelopes 0 … 4095 but fine frames only 0 … 3654.
                const int64 u = t - window;
                if (u >= 0) {
                    // The 0.01 keeps the quotient finite in silence.
                    fineRing[u & kRingMask] = static_cast<float>(band[u & kRingMask] / (env + 0.01));
                }
            }
        }
        // Runs after the channel loop because it adds the fine frames of both channels.
        if (C == 2) {
            float* crossingRing = mCrossing.get() + static_cast<size_t>(b) * BandSplitFilter::kRingSize;
            for (int32 j = 0; j < kHop; ++j) {
                const int64 u = first + j - window;
                if (u >= 0) {
                    crossingRing[u & kRingMask] = fine(b, 0, u) + fine(b, 1, u);
                }
            }
        }
    }
    mBandFramesProduced += kHop;
}

template class SubbandEnvelopeFollowingTimeStretchReader<24, 1>;
template class SubbandEnvelopeFollowingTimeStretchReader<24, 2>;

} // namespace engine
