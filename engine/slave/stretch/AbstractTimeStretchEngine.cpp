/*
 * Keeps the slice options it is handed and turns a time in the file into a sample frame, counted
 * back from the sample's end in reverse.
 */
#include "engine/slave/stretch/AbstractTimeStretchEngine.h"

namespace engine {

void AbstractTimeStretchEngine::setSliceSource(const StretchWarpData* warpData, int32 preserveTransients,
                                               int32 boundaryMode, bool transientGrainsOnly) {
    mWarpData = warpData;
    mPreserveTransients = preserveTransients;
    mBoundaryMode = boundaryMode;
    mTransientGrainsOnly = transientGrainsOnly;
}

int64 AbstractTimeStretchEngine::endFrameFor(float seconds) const noexcept {
    const float frames = seconds * mFileRate;
    // With 1000 frames at 100 Hz, 2 seconds gives 200 forward and 800 in reverse.
    if (mReverse && mSample != nullptr) {
        return static_cast<int64>(static_cast<float>(mSample->frameCount()) - frames);
    }
    return static_cast<int64>(frames);
}

} // namespace engine
