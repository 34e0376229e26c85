/*
 * Serves source frames either at full band or from one of four band rings filled on demand.
 * readBand() picks the path: the full-band one fills the source buffer and copies from it, the
 * band one runs produceBands() until the last requested frame exists. Both channels advance
 * together under one frame counter.
 */
#include "engine/slave/stretch/SubbandTimeStretchReader.h"

#include <cstring>

namespace engine {

namespace {

/// Band edges in Hz; neighbouring bands meet at half these values.
constexpr float kBandEdges[SubbandTimeStretchReader::kBands - 1] = {250.0f, 920.0f, 3150.0f};

} // namespace

SubbandTimeStretchReader::SubbandTimeStretchReader(float fileRate)
    : mFrame(std::make_unique<float[]>(BandSplitFilter::kFftSize)) {
    mFilter.configure(kBands, 0, kTaps, BandSplitFilter::kFftSize, kBandEdges, fileRate);
    for (auto& ring : mBandRings) {
        ring = std::make_unique<float[]>(BandSplitFilter::kRingSize);
    }
}

void SubbandTimeStretchReader::produceBands(TimeStretchReader& reader) noexcept {
    // The first step reads source frames −512 … 7679 and yields band frames 0 … 7167; asking for
    // band frame 7168 triggers a second step that reads from 6656.
    const int64 start = mBandFramesProduced - kLatency;
    for (int32 channel = 0; channel < 2; ++channel) {
        readChannel(reader, start, static_cast<int32>(BandSplitFilter::kFftSize), channel, mFrame.get());
        float* rings[kBands];
        for (int32 b = 0; b < kBands; ++b) {
            rings[b] = mBandRings[channel * kBands + b].get();
        }
        mFilter.process(mFrame.get(), rings, static_cast<uint16>(mBandFramesProduced & kRingMask));
    }
    mBandFramesProduced += kHop;
}

bool SubbandTimeStretchReader::readBand(TimeStretchReader& reader, bool useBands, int32 band, int64 start,
                                        int32 count, int32 channel, float* out) noexcept {
    if (!useBands) {
        // The whole range must be available before anything is copied, so a failure leaves `out`
        // all zeros, never partly filled.
        if (!fillTo(reader, start + count - 1)) {
            std::memset(out, 0, sizeof(float) * static_cast<size_t>(count));
            return false;
        }
        for (int32 i = 0; i < count; ++i) {
            out[i] = frameAt(channel, start + i);
        }
        return true;
    }
    produceTo(reader, start + count - 1);
    for (int32 i = 0; i < count; ++i) {
        out[i] = bandAt(channel, band, start + i);
    }
    return true;
}

} // namespace engine
