#pragma once

// The piece a clip player holds to play one audio clip through time stretching: it owns one background engine,
// remembers the configuration the engine was started with (so the clip player can ask whether a clip event can
// continue on it), keeps the clip's playback position in seconds of the file and forwards parameter ramps.
// Everything runs on the audio thread, inside the clip player's processing.

#include "base/core/SmartPtr.h"
#include "engine/slave/stretch/BackgroundProcessingTimeStretchEngine.h"

namespace engine {

/// One clip's playback through a background time-stretch engine.
class AudioPlayerProcessor {
public:
    /// Parameter kinds of setParameter().
    enum ParameterKind : int32 {
        kTranspose = 2,
        kVolume = 3,
        kPan = 4,
        kGain = 10,
        kFormant = 12,
    };

    /// A player with an engine at the current engine's sample rate rounded to an integer (`engineRate` when
    /// given, for players made without an engine).
    explicit AudioPlayerProcessor(float engineRate = 0.0f);
    /// Releases the playing sample's window and lets go of the engine; jobs still pending keep it until they ran.
    /// The sample's owner keeps it until then (model thread).
    virtual ~AudioPlayerProcessor();

    /// Stores the options and the sample and starts the engine's configuration for them.
    void configure(StretchSampleSource* sample, const StretchWarpData* warpData, int32 mode, int32 preserveTransients,
                   int32 boundaryMode, int32 grainSize, bool transientGrainsOnly, bool reverse,
                   bool formantCompensation, float endSeconds, float fadeSeconds);
    /// Whether a clip event with these options can continue on the running engine.
    bool matches(int32 mode, int32 preserveTransients, int32 boundaryMode, int32 grainSize, bool reverse,
                 bool transientGrainsOnly, bool formantCompensation, double position, double speed) const;
    void setPosition(double seconds, double speed);
    void setEnd(float seconds) { mEngine->setEnd(seconds); }
    void setLatency(int32 frames) { mEngine->setLatency(frames); }
    void setElastiqueSetting(int32 value) { mEngine->setElastiqueSetting(value); }
    bool isActive() const { return mEngine != nullptr && mEngine->isActive(); }
    /// Stops the engine; the sample is forgotten.
    void stop(ProcessContext& context);
    /// Adds the block's frames startFrame … endFrame − 1 to the interleaved stereo `output` and advances the
    /// position by the block's beats × speed.
    void process(ProcessContext& context, int32 startFrame, int32 endFrame, float* output);
    /// Forwards a parameter ramp of `kind` (other kinds do nothing).
    void setParameter(int32 kind, double value, double slope);

    StretchSampleSource* sample() const noexcept { return mSample; }
    int32 warpMode() const noexcept { return mWarpMode; }
    double position() const noexcept { return mPosition; }
    BackgroundProcessingTimeStretchEngine& engine() noexcept { return *mEngine; }

private:
    base::core::SmartPtr<BackgroundProcessingTimeStretchEngine> mEngine;
    int32 mWarpMode = 0;
    int32 mPreserveTransients = 0;
    int32 mBoundaryMode = 0;
    int32 mGrainSize = 0;
    bool mReverse = false;
    bool mTransientGrainsOnly = false;
    bool mFormantCompensation = false;
    double mPosition = 0.0;
    double mSpeed = 0.0;
    StretchSampleSource* mSample = nullptr;
};

} // namespace engine
