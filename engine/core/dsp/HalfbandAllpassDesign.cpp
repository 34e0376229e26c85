/*
 * Keeps the coefficients and states of a two-path half-band allpass filter. select picks a row of
 * the fixed table, spreads it over the vector lanes through setCoefficients and then clears the
 * states. The stage count bounds every loop, so it has to be set before the others run, and stages
 * beyond it keep their old contents.
 */
#include "engine/core/dsp/HalfbandAllpassDesign.h"

#include "base/core/Assert.h"

namespace engine {

namespace {

/// One design: the first-path and second-path coefficients, stage 1 first.
struct Design {
    // Shorter designs leave the remaining entries zero; they are not loaded, as copying stops at
    // the stage count.
    float a[HalfbandAllpassDesign::kMaxDesignStages];
    float b[HalfbandAllpassDesign::kMaxDesignStages];
};

/// kDesigns[set][stages − 1].
constexpr Design kDesigns[2][HalfbandAllpassDesign::kMaxDesignStages] = {
    {
        {{0.23647103f}, {0.71454215f}},
        {{0.079866424f, 0.54535365f}, {0.28382933f, 0.8344119f}},
        {{0.060297392f, 0.4125907f, 0.7727156f}, {0.21597144f, 0.6043586f, 0.9238861f}},
        {{0.03583279f, 0.27204013f, 0.5720572f, 0.8271248f}, {0.13409014f, 0.42432487f, 0.70629215f, 0.9415031f}},
    },
    {
        {{0.23647103f}, {0.71454215f}},
        {{0.12073212f, 0.66320205f}, {0.39036217f, 0.8907868f}},
        {{0.12714142f, 0.6528246f, 0.9176943f}, {0.4005679f, 0.8204164f, 0.97631145f}},
        {{0.07711508f, 0.48207062f, 0.79682046f, 0.94125146f}, {0.26596853f, 0.66510415f, 0.8841015f, 0.9820054f}},
    },
};

} // namespace

void HalfbandAllpassDesign::select(uint32 stages, uint32 set) noexcept {
    BASE_ASSERT(stages <= kMaxDesignStages && set <= 1, "no half-band design for these stages and set");
    // The limit holds even if execution continues after the assertion, keeping the table index at
    // most 3.
    if (stages > kMaxDesignStages) {
        stages = kMaxDesignStages;
    }
    mStageCount = stages;
    if (stages > 0) {
        // Any set other than 0 selects the second; with 3 stages this reads row 2. Zero stages
        // have no row, hence the check above.
        const Design& design = kDesigns[set == 0 ? 0 : 1][stages - 1];
        setCoefficients(design.a, design.b);
    }
    clearState();
}

void HalfbandAllpassDesign::reset() noexcept {
    mStageCount = 0;
    select(kMaxDesignStages, 0);
}

void HalfbandAllpassDesign::setCoefficients(const float* firstPath, const float* secondPath) noexcept {
    for (uint32 i = 0; i < mStageCount; ++i) {
        // The lowest lane comes first: both channels of the first path, then both of the second.
        mStages[i].mCoefficients = _mm_setr_ps(firstPath[i], firstPath[i], secondPath[i], secondPath[i]);
    }
}

void HalfbandAllpassDesign::clearState() noexcept {
    mPreviousInput = _mm_setzero_ps();
    for (uint32 i = 0; i < mStageCount; ++i) {
        mStages[i].mOutput = _mm_setzero_ps();
        mStages[i].mInput = _mm_setzero_ps();
    }
}

// This filter's own stage count decides how much is copied, so states match fully only when both
// use equally many stages.
void HalfbandAllpassDesign::copyState(const HalfbandAllpassDesign& other) noexcept {
    mPreviousInput = other.mPreviousInput;
    for (uint32 i = 0; i < mStageCount; ++i) {
        mStages[i].mOutput = other.mStages[i].mOutput;
        mStages[i].mInput = other.mStages[i].mInput;
    }
}

} // namespace engine
