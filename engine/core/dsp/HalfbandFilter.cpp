/*
 * Low-passes a buffer in place by sending each sample through two chains of allpass sections and
 * averaging them, the second chain's result taken one frame late. process cuts a block into parts
 * that fit the work buffer; processFrames spreads a part into four lanes, runs the stages over it
 * one after another and mixes the lanes back. The filter's memory sits in the stages and
 * mPreviousB, so it carries across parts and blocks. init has to come first, because process
 * returns at once without a work buffer.
 */
#include "engine/core/dsp/HalfbandFilter.h"

#include "engine/core/dsp/HalfbandAllpassDesign.h"

#include <algorithm>

namespace engine {

namespace {

/// The designs of five and six stages: path A then path B, stage 1 first.
struct LongDesign {
    float a[HalfbandFilter::kMaxStages];
    float b[HalfbandFilter::kMaxStages];
};

/// kLongDesigns[stages − 5][set].
constexpr LongDesign kLongDesigns[2][2] = {
    {
        {{0.023668313f, 0.18989477f, 0.43157318f, 0.66320205f, 0.86001557f},
         {0.090565562f, 0.30785757f, 0.55167824f, 0.76521468f, 0.95247728f}},
        {{0.051457617f, 0.35978657f, 0.67254758f, 0.85908848f, 0.95402098f},
         {0.18621907f, 0.52995139f, 0.78102577f, 0.91418159f, 0.985475f}},
    },
    {
        {{0.016774667f, 0.13902149f, 0.33250111f, 0.53766108f, 0.72141838f, 0.88218582f},
         {0.065013193f, 0.2309413f, 0.43649423f, 0.63296098f, 0.80378085f, 0.95996875f}},
        {{0.036681503f, 0.27463177f, 0.56109899f, 0.76974183f, 0.89226079f, 0.96209455f},
         {0.13654763f, 0.42313862f, 0.67754006f, 0.83988965f, 0.93154198f, 0.98781639f}},
    },
};

} // namespace

void HalfbandFilter::init(uint32 maxFrames) {
    mStageCount = kMaxStages;
    mSet = true;
    selectCoefficients();
    // At least one frame of room is requested, so that the capacity in process is not 0 and its
    // loop moves forward.
    mWork.allocate(std::max<uint32>(maxFrames, 1) * 4);
    clear();
}

void HalfbandFilter::clear() noexcept {
    for (Stage& stage : mStages) {
        stage.mX1 = stage.mX2 = stage.mY1 = stage.mY2 = _mm_setzero_ps();
    }
    mPreviousB[0] = mPreviousB[1] = 0.0f;
}

// Sections that drop out of use keep their last states, and a later call with a higher count
// resumes from them unless clear has run.
void HalfbandFilter::setDesign(uint32 stages, bool set) noexcept {
    mStageCount = std::clamp<uint32>(stages, 1, kMaxStages);
    mSet = set;
    selectCoefficients();
}

void HalfbandFilter::selectCoefficients() noexcept {
    float a[kMaxStages];
    float b[kMaxStages];
    if (mStageCount <= HalfbandAllpassDesign::kMaxDesignStages) {
        // The shorter designs are the shared half-band tables.
        HalfbandAllpassDesign design;
        design.select(mStageCount, mSet ? 1 : 0);
        for (uint32 i = 0; i < mStageCount; ++i) {
            float lanes[4];
            _mm_storeu_ps(lanes, design.mStages[i].mCoefficients);
            a[i] = lanes[0];
            b[i] = lanes[2];
        }
    } else {
        // Rows start at five stages, so a count of 6 reads row 1. Only mStageCount entries are
        // copied, which leaves out the zero padding a five-stage row.
        const LongDesign& design = kLongDesigns[mStageCount - 5][mSet ? 1 : 0];
        std::copy(design.a, design.a + mStageCount, a);
        std::copy(design.b, design.b + mStageCount, b);
    }
    for (uint32 i = 0; i < mStageCount; ++i) {
        mStages[i].mCoefficients = _mm_setr_ps(a[i], b[i], a[i], b[i]);
    }
}

void HalfbandFilter::process(AudioBuffer& buffer, uint32 frames) noexcept {
    if (buffer.isConstant() || mWork.count() == 0) {
        return;
    }
    buffer.setConstant(false);
    const int32 channels = buffer.channels();
    const uint32 capacity = mWork.count() / 4;
    uint32 remaining = std::min(frames, static_cast<uint32>(std::max(buffer.maxFrames(), 0)));
    float* samples = buffer.samples();
    while (remaining > 0) {
        // With room for 512 frames, a block of 1000 runs as 512 and then 488.
        const uint32 part = std::min(remaining, capacity);
        processFrames(samples, channels, part);
        samples += static_cast<std::size_t>(part) * static_cast<std::size_t>(channels);
        remaining -= part;
    }
}

void HalfbandFilter::processFrames(float* samples, int32 channels, uint32 frames) noexcept {
    float* work = mWork.data();
    // For mono, the right lanes receive the same sample as the left ones, so their states advance
    // too although their result is not written.
    const int32 right = channels >= 2 ? 1 : 0;
    for (uint32 f = 0; f < frames; ++f) {
        const float l = samples[f * channels];
        const float r = samples[f * channels + right];
        _mm_store_ps(work + 4 * f, _mm_setr_ps(l, l, r, r));
    }
    // Stage by stage over the part: each stage's recursion is one chain of vector operations.
    for (uint32 i = 0; i < mStageCount; ++i) {
        Stage& stage = mStages[i];
        __m128 x1 = stage.mX1;
        __m128 x2 = stage.mX2;
        __m128 y1 = stage.mY1;
        __m128 y2 = stage.mY2;
        for (uint32 f = 0; f < frames; ++f) {
            const __m128 x = _mm_load_ps(work + 4 * f);
            // Realises (c + z⁻²) / (1 + c·z⁻²): from zero states, the input 1, 0, 0 gives c, 0, 1
            // − c².
            const __m128 y = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(x, y2), stage.mCoefficients), x2);
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            _mm_store_ps(work + 4 * f, y);
        }
        stage.mX1 = x1;
        stage.mX2 = x2;
        stage.mY1 = y1;
        stage.mY2 = y2;
    }
    for (uint32 f = 0; f < frames; ++f) {
        const float* lanes = work + 4 * f;
        // At 0 Hz both paths have gain 1 and average to 1; at half the sample rate the one-frame
        // delay flips path B's sign and the two cancel.
        samples[f * channels] = 0.5f * (lanes[0] + mPreviousB[0]);
        if (channels >= 2) {
            samples[f * channels + 1] = 0.5f * (lanes[2] + mPreviousB[1]);
        }
        mPreviousB[0] = lanes[1];
        mPreviousB[1] = lanes[3];
    }
}

} // namespace engine
