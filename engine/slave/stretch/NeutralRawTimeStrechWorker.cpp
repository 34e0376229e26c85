/*
 * Plays source frames one to one and scales them by an end fade. stretch() passes a block that
 * lies before the fade straight from the reader's pointers to the output, and scales any other
 * block into mLeft and mRight first. mPosition counts the frames since reset() or restart() and
 * places the fade, so it also advances over frames that were not loaded.
 */
#include "engine/slave/stretch/NeutralRawTimeStrechWorker.h"

#include <algorithm>

namespace engine {

NeutralRawTimeStrechWorker::NeutralRawTimeStrechWorker(int32 channels, int32 fileRate, int32 engineRate,
                                                       int64 endFrame, int64 fadeFrames)
    : TimeStretchWorker(channels, fileRate, engineRate) {
    mFade.configure(endFrame, fadeFrames);
}

void NeutralRawTimeStrechWorker::reset() {
    mPosition = 0;
}

void NeutralRawTimeStrechWorker::restart(int64 endFrame, int64 fadeFrames) noexcept {
    mPosition = 0;
    mFade.configure(endFrame, fadeFrames);
}

void NeutralRawTimeStrechWorker::stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames, int64,
                                         float, float, int64) {
    frames = std::min(frames, kMaxStretchFrames);
    const int32 count = static_cast<int32>(frames);
    const float* left = nullptr;
    const float* right = nullptr;
    // Frames that are not loaded play as silence; the source moves on with the output.
    const bool loaded = reader.read(count, left, right);
    if (!loaded)
        reader.skip(count);
    // The last frame of the block decides: from position 1000, 512 frames end at 1511, so
    // fadeStart and endFrame must both be 1511 or later.
    if (loaded && mPosition + count - 1 <= std::min(mFade.fadeStart, mFade.endFrame)) {
        // Before the fade every level is 1: the frames go out as they are.
        mPosition += count;
        output.writeFrames(frames, left, right);
        return;
    }
    for (int32 i = 0; i < count; ++i) {
        const float level = mFade.levelAt(mPosition);
        mLeft[i] = loaded ? left[i] * level : 0.0f;
        mRight[i] = loaded ? right[i] * level : 0.0f;
        ++mPosition;
    }
    output.writeFrames(frames, mLeft, mRight);
}

} // namespace engine
