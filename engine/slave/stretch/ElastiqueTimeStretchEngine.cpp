/*
 * Drives a pooled kit instance chunk by chunk: it derives the stretch, pitch and formant factors,
 * asks the kit how much input it needs, reads that from the source and processes it.
 * mExpectedSource adds up the source length the ratio asked for, and its difference from the kit's
 * own consumed count bends the next stretch factor. The kit may be missing, in which case silence
 * is written and the count still advances.
 */
#include "engine/slave/stretch/ElastiqueTimeStretchEngine.h"

#include <algorithm>
#include <cmath>
#include <xmmintrin.h>

namespace engine {

namespace {

/// Flush-to-zero, denormals-are-zero, every exception masked, round to nearest.
constexpr unsigned kKitMxcsr = 0x9FC0;

} // namespace

ElastiqueTimeStretchEngine::ElastiqueTimeStretchEngine(int32 channels, int32 fileRate, int32 engineRate,
                                                       ElastiqueInstance* instance, int32 elastiqueSetting)
    : TimeStretchWorker(channels, fileRate, engineRate), mInstance(instance),
      mKit(instance != nullptr ? instance->kit.get() : nullptr) {
    // A pooled instance may have served another worker, so it is reset before the new setting is
    // applied. mKit only borrows the kit; mInstance keeps owning it.
    if (mKit != nullptr) {
        mKit->reset();
        mKit->setSetting(elastiqueSetting);
    }
}

ElastiqueTimeStretchEngine::~ElastiqueTimeStretchEngine() { ElastiqueInstanceCache::releaseToCurrent(mInstance); }

void ElastiqueTimeStretchEngine::stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames,
                                         int64 ratio, float pitch, float formant, int64) {
    uint32 remaining = std::min(frames, kMaxStretchFrames);
    while (remaining > 0) {
        const uint32 chunk = std::min(remaining, kChunkFrames);
        if (mKit == nullptr) {
            // The kit could not create this instance: silence, and the source still follows the ratio.
            output.writeSilence(chunk);
            mExpectedSource += static_cast<int64>(chunk) * ratio;
            remaining -= chunk;
            continue;
        }
        double factor;
        if (mExpectedSource > 0) {
            const int64 limit = (ratio < 0 ? -ratio : ratio) / 2;
            const int64 error =
                std::clamp((mKit->consumedFrames() * kFixedOne - mExpectedSource) >> 15, -limit, limit);
            factor = std::max(1.0 / (static_cast<double>(ratio - error) * 0x1p-32), 0.0);
        } else {
            factor = 1.0 / (static_cast<double>(ratio) * 0x1p-32);
        }
        float stretchFactor = static_cast<float>(factor);
        // Twelve units of formant halve the factor, and 24 reach the lower bound of 0.25.
        const float formantFactor = std::clamp(std::exp2(-formant / 12.0f), 0.25f, 4.0f);
        // std::clamp would pass a NaN through, so it is caught first.
        float pitchFactor = std::isnan(pitch) ? 0.25f : std::clamp(pitch, 0.25f, 4.0f);
        // Keeps pitch × stretch at 0.125 or more, raising the pitch first. Pitch 0.25 with stretch
        // 0.25 becomes pitch 0.5; with stretch 0.02 the pitch stops at 4 and the stretch rises to
        // 0.03125.
        if (pitchFactor * stretchFactor < 0.125f) {
            pitchFactor = std::clamp(0.125f / stretchFactor, 0.25f, 4.0f);
            stretchFactor = std::max(0.125f / pitchFactor, stretchFactor);
        }
        // A ratio of 0 also ends up here, because its factor is infinite.
        if (stretchFactor > 100.0f) {
            mKit->setStretchAndPitch(6.0f, &pitchFactor, 0);
            mKit->setLargeStretch(true, 0);
        } else {
            mKit->setStretchAndPitch(stretchFactor, &pitchFactor, 0);
        }
        mKit->setFormant(formantFactor);
        const int32 needed =
            std::clamp(mKit->inputFramesNeeded(static_cast<int32>(chunk)), 0, stretchkit::StretchKitInstance::kMaxInputFrames);
        const float* left = nullptr;
        const float* right = nullptr;
        if (!reader.read(needed, left, right)) {
            reader.skip(needed); // the kit gets whatever the buffers hold; the source moves on
        }
        const float* inputs[2] = {left, right};
        float* outputs[2] = {mOutLeft, mOutRight};
        // The caller's floating-point control word is saved and put back, so the kit's denormal
        // and rounding modes do not leak into other code on this thread.
        const unsigned savedMxcsr = _mm_getcsr();
        _mm_setcsr(kKitMxcsr);
        const int32 result = mKit->process(inputs, needed, outputs, static_cast<int32>(chunk));
        _mm_setcsr(savedMxcsr);
        if (result == stretchkit::kStretchKitOk) {
            output.writeFrames(chunk, mOutLeft, mChannels == 1 ? mOutLeft : mOutRight);
        } else {
            output.writeSilence(chunk);
        }
        // Counted even when the kit reported an error, so the requested position keeps pace with
        // the output written.
        mExpectedSource += static_cast<int64>(chunk) * ratio;
        remaining -= chunk;
    }
}

} // namespace engine
