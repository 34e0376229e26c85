#pragma once

// Warp mode "raw" at equal file and engine rates: the source frames one to one, with the end fade. It reads exactly
// the frames it plays, straight from the reader (no buffering ring), so it is small and allocates nothing after
// construction: the background engine keeps one to play such clips on the audio thread.

#include "engine/slave/stretch/TimeStretchWorker.h"

namespace engine {

/// Copies source frames to the output unchanged (ratio, pitch and formant are not used).
class NeutralRawTimeStrechWorker final : public TimeStretchWorker {
public:
    /// A worker ending at `endFrame` with an end fade of `fadeFrames` (source frames from the start position).
    NeutralRawTimeStrechWorker(int32 channels, int32 fileRate, int32 engineRate, int64 endFrame, int64 fadeFrames);

    void reset() override;
    /// reset() with a new end and end fade (source frames from the start position).
    void restart(int64 endFrame, int64 fadeFrames) noexcept;
    void stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames, int64 ratio, float pitch,
                 float formant, int64 beatsPerFrame) override;
    void setEndFrame(int64 endFrame) override { mFade.moveEnd(mPosition, endFrame); }

private:
    int64 mPosition = 0;
    EndFade mFade;
    float mLeft[kMaxStretchFrames];
    float mRight[kMaxStretchFrames];
};

} // namespace engine
