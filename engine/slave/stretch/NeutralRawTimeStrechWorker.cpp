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
    mBuffer.resetFill();
}

void NeutralRawTimeStrechWorker::stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames, int64,
                                         float, float, int64) {
    frames = std::min(frames, kMaxStretchFrames);
    const int32 count = static_cast<int32>(frames);
    mBuffer.readChannel(reader, mPosition, count, 0, mLeft);
    mBuffer.readChannel(reader, mPosition, count, 1, mRight);
    for (int32 i = 0; i < count; ++i) {
        const float level = mFade.levelAt(mPosition);
        mLeft[i] *= level;
        mRight[i] *= level;
        ++mPosition;
    }
    output.writeFrames(frames, mLeft, mRight);
}

} // namespace engine
