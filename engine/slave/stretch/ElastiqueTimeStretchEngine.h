#pragma once

// The worker of the warp modes "elastique_pro", "elastique", "elastique_eco" and "elastique_solo": one pooled
// stretch-kit instance fed from the reader in chunks of at most 512 output frames, with the drift between the
// requested and the consumed source position corrected through the stretch factor.

#include "engine/slave/stretch/ElastiqueInstanceCache.h"
#include "engine/slave/stretch/TimeStretchWorker.h"

namespace engine {

/// The stretch-kit adapter.
class ElastiqueTimeStretchEngine final : public TimeStretchWorker {
public:
    /// Output frames per kit call.
    static constexpr uint32 kChunkFrames = 512;

    /// A worker on `instance` (owned; given back with releaseToCurrent() on destruction), reset and given the
    /// setting.
    ElastiqueTimeStretchEngine(int32 channels, int32 fileRate, int32 engineRate, ElastiqueInstance* instance,
                               int32 elastiqueSetting);
    ~ElastiqueTimeStretchEngine() override;

    /// Nothing: the kit is reset when the worker takes it.
    void reset() override {}
    void stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames, int64 ratio, float pitch,
                 float formant, int64 beatsPerFrame) override;

    /// Source frames (32.32) requested so far.
    int64 expectedSource() const noexcept { return mExpectedSource; }

private:
    ElastiqueInstance* mInstance;
    stretchkit::StretchKitInstance* mKit;
    int64 mExpectedSource = 0;
    float mOutLeft[kMaxStretchFrames];
    float mOutRight[kMaxStretchFrames];
};

} // namespace engine
