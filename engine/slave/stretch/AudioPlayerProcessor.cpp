/*
 * Plays one clip by driving a time-stretch engine and keeping its own copy of the clip's options,
 * position and speed. configure() loads sample and options, setPosition() sets where and how fast
 * to play, and process() then renders blocks and moves the position on. matches() compares a new
 * clip event with that copy, so the copy has to change together with the engine.
 */
#include "engine/slave/stretch/AudioPlayerProcessor.h"

#include "engine/core/core/Engine.h"
#include "engine/core/core/ProcessContext.h"

#include <cmath>

namespace engine {

namespace {

/// Whether the mode plays without the per-clip stretch options (raw and repitch).
bool ignoresOptions(int32 mode) noexcept { return mode == 0 || mode == 2; }

} // namespace

// A rate of zero or less falls back to the current sample rate.
AudioPlayerProcessor::AudioPlayerProcessor(float engineRate)
    : mEngine(new BackgroundProcessingTimeStretchEngine(
          engineRate > 0.0f ? engineRate : static_cast<float>(currentSampleRate()))) {}

AudioPlayerProcessor::~AudioPlayerProcessor() {
    // A sample still playing is released here, while its owner keeps it; a stopped one was released by the stop job.
    if (mSample != nullptr) {
        mSample->primeWindow(0, 0);
    }
    if (mEngine != nullptr) {
        mEngine->releaseLastTask();
    }
}

void AudioPlayerProcessor::configure(StretchSampleSource* sample, const StretchWarpData* warpData, int32 mode,
                                     int32 preserveTransients, int32 boundaryMode, int32 grainSize,
                                     bool transientGrainsOnly, bool reverse, bool formantCompensation,
                                     float endSeconds, float fadeSeconds) {
    mWarpMode = mode;
    mPreserveTransients = preserveTransients;
    mBoundaryMode = boundaryMode;
    mGrainSize = grainSize;
    mReverse = reverse;
    mTransientGrainsOnly = transientGrainsOnly;
    mFormantCompensation = formantCompensation;
    // Held for the destructor, which releases the window of a sample that stop() has not cleared.
    mSample = sample;
    mEngine->setWarpMode(mode, grainSize);
    mEngine->setSample(sample, reverse, endSeconds, fadeSeconds);
    mEngine->setSliceSource(warpData, preserveTransients, boundaryMode, transientGrainsOnly);
    mEngine->setTranspose(0.0f, 0.0f);
    mEngine->setFormantCompensation(formantCompensation);
    // Volume and gain start at 1 and pan at 0, all with zero slope, so no ramp from an earlier
    // clip carries over.
    mEngine->setVolume(1.0f, 0.0f);
    mEngine->setGain(1.0f, 0.0f);
    mEngine->setPan(0.0f, 0.0f);
}

bool AudioPlayerProcessor::matches(int32 mode, int32 preserveTransients, int32 boundaryMode, int32 grainSize,
                                   bool reverse, bool transientGrainsOnly, bool formantCompensation, double position,
                                   double speed) const {
    if (mEngine == nullptr || mode != mWarpMode) {
        return false;
    }
    // Modes 0 and 2 skip the option checks, including speed, so a tempo change alone does not end
    // a match there.
    const bool options = !ignoresOptions(mode);
    if (options && (preserveTransients != mPreserveTransients || boundaryMode != mBoundaryMode ||
                    grainSize != mGrainSize || transientGrainsOnly != mTransientGrainsOnly || speed != mSpeed)) {
        return false;
    }
    // The position must agree within a millisecond: 2.0004 continues a clip at 2.0, 2.002 does
    // not. Whether the engine is still running is not looked at here; isActive() tells that.
    return formantCompensation == mFormantCompensation && reverse == mReverse &&
           std::fabs(position - mPosition) < 0.001;
}

void AudioPlayerProcessor::setPosition(double seconds, double speed) {
    mEngine->setPosition(seconds, speed);
    mPosition = seconds;
    mSpeed = speed;
}

void AudioPlayerProcessor::stop(ProcessContext& context) {
    if (mEngine != nullptr) {
        mEngine->stop(context);
    }
    // With the sample cleared, the destructor leaves its window alone.
    mSample = nullptr;
}

void AudioPlayerProcessor::process(ProcessContext& context, int32 startFrame, int32 endFrame, float* output) {
    mEngine->processBlock(context, output, startFrame, endFrame, true);
    // Without tempo and without a beat table the clip stands.
    if (context.mTempo == nullptr && context.mSpanTable == nullptr) {
        return;
    }
    // The span counts beats in units of 2^-32, so 2^31 is half a beat; at speed 0.5 the position
    // moves on by 0.25 seconds.
    const int64 delta = context.beatSpan(startFrame * kOneFrame, endFrame * kOneFrame);
    mPosition += static_cast<double>(delta) * 0x1p-32 * mSpeed;
}

void AudioPlayerProcessor::setParameter(int32 kind, double value, double slope) {
    // Narrowing to float keeps about seven significant digits of value and slope.
    const float v = static_cast<float>(value);
    const float s = static_cast<float>(slope);
    switch (kind) {
    case kTranspose:
        mEngine->setTranspose(v, s);
        break;
    case kVolume:
        mEngine->setVolume(v, s);
        break;
    case kPan:
        mEngine->setPan(v, s);
        break;
    case kGain:
        mEngine->setGain(v, s);
        break;
    case kFormant:
        mEngine->setFormant(v, s);
        break;
    default:
        break;
    }
}

} // namespace engine
