#pragma once

// The state every time-stretch engine keeps about the sample it plays and the per-clip options.

#include "base/core/Object.h"
#include "engine/slave/stretch/StretchEngineReader.h"
#include "engine/slave/stretch/TimeStretchEngine.h"

namespace engine {

/// The sample, its direction, end and options; base of the background engine.
class AbstractTimeStretchEngine : public TimeStretchEngine, public base::core::RefCountable {
public:
    /// The reader its workers read from.
    using Reader = StretchEngineReader;

    /// An engine playing at `engineRate` Hz.
    explicit AbstractTimeStretchEngine(float engineRate) noexcept : mEngineRate(engineRate) {}

    void setSliceSource(const StretchWarpData* warpData, int32 preserveTransients, int32 boundaryMode,
                        bool transientGrainsOnly) override;
    void setFormantCompensation(bool on) override { mFormantCompensation = on; }
    void setElastiqueSetting(int32 value) override { mElastiqueSetting = value; }

protected:
    /// The sample frame of `seconds` of the file, in single precision and truncated (mirrored when reverse).
    int64 endFrameFor(float seconds) const noexcept;

    StretchSampleSource* mSample = nullptr;
    bool mFormantCompensation = false;
    int32 mElastiqueSetting = 128;
    bool mReverse = false;
    float mEngineRate;
    float mFileRate = 0.0f;
    int64 mEndFrame = 0;
    int64 mFadeFrames = 0;
    bool mEndChanged = false;
    double mSpeed = 0.0;
    bool mStarted = false;
    bool mProcessed = false;
    int32 mPreserveTransients = 0;
    int32 mBoundaryMode = 0;
    const StretchWarpData* mWarpData = nullptr;
    bool mTransientGrainsOnly = false;
    int32 mGrainSize = 1;
};

} // namespace engine
