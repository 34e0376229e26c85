/*
 * Adds an end fade to the interpolating worker: restart() sets it for raw and leaves it out for
 * repitch, and applyEndFade() scales one stereo frame.
 */
#include "engine/slave/stretch/RawTimeStrechWorker.h"

namespace engine {

RawTimeStrechWorker::RawTimeStrechWorker(int32 channels, int32 fileRate, int32 engineRate, int64 endFrame,
                                         int64 fadeFrames)
    : InterpolatingTimeStrechWorker(channels, fileRate, engineRate, false) {
    mFade.configure(endFrame, fadeFrames);
}

void RawTimeStrechWorker::restart(bool repitch, int64 endFrame, int64 fadeFrames) noexcept {
    InterpolatingTimeStrechWorker::restart(repitch);
    // The default fade never ends: a level of exactly 1.
    mFade = EndFade{};
    if (!repitch)
        mFade.configure(endFrame, fadeFrames);
}

void RawTimeStrechWorker::applyEndFade(int64 position, float& left, float& right) noexcept {
    // The fade counts whole source frames, so the 32.32 fraction is dropped: position 2.75 takes
    // the level of frame 2.
    const float level = mFade.levelAt(position >> 32);
    left *= level;
    right *= level;
}

} // namespace engine
