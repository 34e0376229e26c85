#pragma once

// One sample voice of the sample player: the playing sample, its read heads, ranges, loop, grain and fade state.
// Positions and steps are signed 32.32 fixed-point source frames.

#include "base/core/SmartPtr.h"
#include "base/core/Types.h"
#include "engine/slave/model/sampling/SamplerResourceData.h"

#include <random>

namespace vnl::common_atoms {

/// A read head.
struct SamplerReadHead {
    int64 mPosition = 0;
    int64 mPreviousPosition = 0;
    bool mDirection = false; ///< set: the head moves against the sign of its step
    float mRateFactor = 0.0f;
    float mSignFactor = 0.0f; ///< multiplies what the head reads; 0 silences it
};

/// The voice modes (kernel groups).
enum class SamplerVoiceMode : int32 { Direct = 0, Granular = 1, PitchSynchronous = 2 };

/// One voice; see the top of the header.
struct SamplePlayerVoice {
    int64 mBaseStep = 0;
    base::core::SmartPtr<SingleSampleResourceData> mSampleData;
    SamplerReadHead mHeads[4];
    uint32_t mCurrentHead = 0;
    int64 mStartPosition = 0;
    int64 mEndPosition = 0;
    int64 mFadePoint = 0;
    int64 mLoopStartPosition = 0;
    int64 mLoopEndPosition = 0;
    int64 mLoopCrossfadeLength = 0;
    int32 mLoopMode = 0;
    bool mReversed = false;
    bool mInsideLoop = false;
    float mSourceRate = 0.0f;
    int32 mVoiceMode = 0;
    int32 mPlaybackMode = 0;
    int64 mPlayPosition = 0;
    int64 mPositionStep = 0;
    double mSpeed = 1.0;
    float mPitchKey = 0.0f;
    double mPitchFactor = 1.0;
    int64 mSourceFrameCount = 0;
    int32 mSourceChannels = 0;
    bool mActive = false;
    int32 mKey = 0;
    float mOutputRate = 0.0f;
    double mRateRatio = 0.0;
    float mSemitoneOffset = 0.0f;
    float mKeytrack = 0.0f;
    float mGain = 0.0f;
    float mFadeOutSlope = 0.0f;
    float mCrossfadePhase = 0.0f;
    float mCrossfadePhaseRate = 0.0f;
    float mFadeInTarget = 0.0f;
    float mFadeInSlope = 0.0f;
    float mLoopCrossfadeRate = 1.0f;
    bool mFadingIn = false;
    bool mEnded = false;
    bool mPingPongBackward = false;
    bool mModuleOversampling = false;
    float mFadeSeconds = 0.0f;
    std::mt19937 mRandom;

    /// A voice whose generator is seeded with `seed` (each voice its own).
    explicit SamplePlayerVoice(uint32_t seed = 5489u) : mRandom(seed) {}
};

} // namespace vnl::common_atoms
