#pragma once

// Warp mode "raw" at equal file and engine rates: the source frames one to one, with the end fade.

#include "engine/slave/stretch/BufferingTimeStretchReader.h"

namespace engine {

/// Copies source frames to the output unchanged (ratio, pitch and formant are not used).
class NeutralRawTimeStrechWorker final : public TimeStretchWorker {
public:
    /// A worker ending at `endFrame` with an end fade of `fadeFrames` (source frames from the start position).
    NeutralRawTimeStrechWorker(int32 channels, int32 fileRate, int32 engineRate, int64 endFrame, int64 fadeFrames);

    void reset() override;
    void stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames, int64 ratio, float pitch,
                 float formant, int64 beatsPerFrame) override;
    void setEndFrame(int64 endFrame) override { mFade.moveEnd(mPosition, endFrame); }

private:
    BufferingTimeStretchReader<16384> mBuffer;
    int64 mPosition = 0;
    EndFade mFade;
    float mLeft[kMaxStretchFrames];
    float mRight[kMaxStretchFrames];
};

} // namespace engine
