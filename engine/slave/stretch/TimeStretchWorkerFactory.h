#pragma once

// The warp-mode factory: the TimeStretchWorker that plays a clip's warp mode.
//
// Warp modes ("vantel_core.warp_mode"): 0 raw, 1 stretch, 2 repitch, 3 stretch_subbands, 4 stretch_subbands_24,
// 5 slice, 6 cyclic, 7 stretch_complex, 8 stretch_next, 10 elastique_pro, 11 elastique, 12 elastique_eco,
// 13 elastique_solo; there is no 9.

#include "engine/slave/stretch/TimeStretchWorker.h"

#include <memory>

namespace engine {

/// The warp modes.
enum WarpMode : int32 {
    kWarpRaw = 0,
    kWarpStretch = 1,
    kWarpRepitch = 2,
    kWarpStretchSubbands = 3,
    kWarpStretchSubbands24 = 4,
    kWarpSlice = 5,
    kWarpCyclic = 6,
    kWarpStretchComplex = 7,
    kWarpStretchNext = 8,
    kWarpElastiquePro = 10,
    kWarpElastique = 11,
    kWarpElastiqueEco = 12,
    kWarpElastiqueSolo = 13,
};

/// The worker of `mode` for a sample of `channels` at `fileRate` played at `engineRate` (both Hz); `endFrame` and
/// `fadeFrames` (source frames from the start position) serve the raw modes; `preserveTransients` (0 off, 1 soft,
/// 2 hard), `transientGrainsOnly` and `grainSize` (0 small, 1 normal, 2 large) are the clip's options;
/// `elastiqueSetting` goes to the stretch kit. Null for a mode without a worker (9, negative, above 13). Modes 10 to
/// 13 take a ready instance of their pool (ElastiqueInstanceCache::current()).
std::unique_ptr<TimeStretchWorker> createTimeStretchWorker(int32 mode, int32 channels, int32 fileRate,
                                                           int32 engineRate, float endFrame, float fadeFrames,
                                                           int32 preserveTransients, bool transientGrainsOnly,
                                                           int32 grainSize, int32 elastiqueSetting);

} // namespace engine
