/*
 * Runs both filter paths for both channels at once in the four lanes of an SSE register. Each
 * frame builds on the state of the last, so every voice needs its own filter.
 */
#include "engine/slave/stretch/StretchHalfband.h"

namespace engine {

StretchHalfband::StretchHalfband(const float* firstPath, const float* secondPath, uint32 sections) noexcept {
    mDesign.select(sections, 0);
    mDesign.setCoefficients(firstPath, secondPath);
    mDesign.clearState();
}

void StretchHalfband::process(float left1, float right1, float left2, float right2, float& left,
                              float& right) noexcept {
    alignas(16) float previous[4];
    _mm_store_ps(previous, mDesign.mPreviousInput);
    // The half-step pair of the previous frame has to be taken out before mPreviousInput is
    // overwritten with this frame's pair, which waits for the next call.
    __m128 x = _mm_setr_ps(left1, right1, previous[0], previous[1]);
    mDesign.mPreviousInput = _mm_setr_ps(left2, right2, 0.0f, 0.0f);
    for (uint32 s = 0; s < mDesign.mStageCount; ++s) {
        HalfbandAllpassDesign::Stage& stage = mDesign.mStages[s];
        const __m128 y = _mm_add_ps(_mm_mul_ps(stage.mCoefficients, _mm_sub_ps(x, stage.mOutput)), stage.mInput);
        stage.mInput = x;
        stage.mOutput = y;
        x = y;
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, x);
    left = 0.5f * (lanes[0] + lanes[2]);
    right = 0.5f * (lanes[1] + lanes[3]);
}

} // namespace engine
