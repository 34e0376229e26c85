#pragma once

// Warp mode "raw" at differing file and engine rates: the source resampled by the pitch factor, with the end fade.
// The background engine keeps one to play such starts on the audio thread, and repitch starts too: restarted as
// repitch it follows the ratio without an end, as the repitch worker does.

#include "engine/slave/stretch/InterpolatingTimeStrechWorker.h"

namespace engine {

/// The resampling raw worker.
class RawTimeStrechWorker final : public InterpolatingTimeStrechWorker {
public:
    /// A worker ending at `endFrame` with an end fade of `fadeFrames` (source frames from the start position).
    RawTimeStrechWorker(int32 channels, int32 fileRate, int32 engineRate, int64 endFrame, int64 fadeFrames);

    /// reset() for a start of raw with a new end and end fade, or with `repitch` of repitch (no end).
    void restart(bool repitch, int64 endFrame, int64 fadeFrames) noexcept;
    void setEndFrame(int64 endFrame) override {
        if (!repitch())
            mFade.moveEnd(mPosition >> 32, endFrame);
    }

protected:
    void applyEndFade(int64 position, float& left, float& right) noexcept override;

private:
    EndFade mFade;
};

} // namespace engine
