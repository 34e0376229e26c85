#pragma once

// Pieces shared by the rate conversion processors: the checks of the layouts they are built from, the frame
// counts a block may touch, the constant-input shortcut and one pass through the stages of a half-band filter.

#include "base/core/Types.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/dsp/HalfbandAllpassDesign.h"
#include "engine/core/port/PortLayout.h"

#include <emmintrin.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace engine {

using base::core::int32;

/// The channel count of the first code of `layout`, which must be audio (64-bit when `allow64` is set); throws
/// std::invalid_argument naming `processor` otherwise.
inline int32 firstAudioChannels(const PortLayout& layout, const char* processor, bool allow64 = false) {
    if (layout.count() < 1 || !isAudioCode(layout.code(0)) || (!allow64 && is64BitAudioCode(layout.code(0)))) {
        throw std::invalid_argument(std::string(processor) + ": the layout has no audio port first");
    }
    return channelCountOfCode(layout.code(0));
}

/// Makes `out` a copy of the constant `in` when both have the same sample form, else constant zero; a buffer of
/// another form is never read past its constant frame.
inline void copyConstantInput(AudioBuffer& out, const AudioBuffer& in) noexcept {
    if (in.channels() == out.channels() && in.bytesPerSample() == out.bytesPerSample()) {
        out.copyFrom(in, 0);
    } else {
        out.clear();
    }
}

/// `wanted` frames, limited to what `buffer` holds: a block never runs past a buffer it was not sized for.
inline int32 framesWithin(int32 wanted, const AudioBuffer& buffer) noexcept {
    return std::clamp(wanted, 0, buffer.maxFrames());
}

/// The input frames an upsampler by `factor` reads in a block of `frames` output frames: no more than `in` holds,
/// nor more than `out` has room for once multiplied.
inline int32 upsamplerInputFrames(int32 frames, const AudioBuffer& in, const AudioBuffer& out, int32 factor) noexcept {
    return std::min(framesWithin(frames / factor, in), out.maxFrames() / factor);
}

/// The output frames a downsampler by `factor` writes for a block of `frames` input frames: no more than the
/// frames `in` holds give, nor more than `out` has room for.
inline int32 downsamplerOutputFrames(int32 frames, const AudioBuffer& in, const AudioBuffer& out,
                                     int32 factor) noexcept {
    return std::min(framesWithin(frames, in) / factor, out.maxFrames());
}

/// Runs `lanes` through the stages in use of `filter`: y = (x − y1) × coefficient + x1, then x1 = x, y1 = y.
inline __m128 runHalfbandStages(HalfbandAllpassDesign& filter, __m128 lanes) noexcept {
    for (uint32 i = 0; i < filter.mStageCount; ++i) {
        HalfbandAllpassDesign::Stage& stage = filter.mStages[i];
        const __m128 y = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(lanes, stage.mOutput), stage.mCoefficients), stage.mInput);
        stage.mInput = lanes;
        stage.mOutput = y;
        lanes = y;
    }
    return lanes;
}

} // namespace engine
