#pragma once

// Warp mode "raw" at differing file and engine rates: the source resampled by the pitch factor, with the end fade.

#include "engine/slave/stretch/InterpolatingTimeStrechWorker.h"

namespace engine {

/// The resampling raw worker.
class RawTimeStrechWorker final : public InterpolatingTimeStrechWorker {
public:
    /// A worker ending at `endFrame` with an end fade of `fadeFrames` (source frames from the start position).
    RawTimeStrechWorker(int32 channels, int32 fileRate, int32 engineRate, int64 endFrame, int64 fadeFrames);

    void setEndFrame(int64 endFrame) override { mFade.moveEnd(mPosition >> 32, endFrame); }

protected:
    void applyEndFade(int64 position, float& left, float& right) noexcept override;

private:
    EndFade mFade;
};

} // namespace engine
