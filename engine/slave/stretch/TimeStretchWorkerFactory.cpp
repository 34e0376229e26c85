/*
 * Builds the worker that plays a clip's warp mode and hands its ownership to the caller. One
 * switch on the mode picks the class; each worker gets the channel count and both rates, plus just
 * those clip options its constructor takes, so the end and the fade reach the raw workers alone.
 * The elastique modes first acquire an instance from the current cache and pass it to their
 * worker. A mode without a case gives null.
 */
#include "engine/slave/stretch/TimeStretchWorkerFactory.h"

#include "engine/core/core/Engine.h"
#include "engine/slave/stretch/ComplexTimeStretchWorker.h"
#include "engine/slave/stretch/ElastiqueInstanceCache.h"
#include "engine/slave/stretch/ElastiqueTimeStretchEngine.h"
#include "engine/slave/stretch/InterpolatingTimeStrechWorker.h"
#include "engine/slave/stretch/KESOLA.h"
#include "engine/slave/stretch/MK2TimeStretchWorker.h"
#include "engine/slave/stretch/NeutralRawTimeStrechWorker.h"
#include "engine/slave/stretch/OLATimeStretchWorker.h"
#include "engine/slave/stretch/RawTimeStrechWorker.h"
#include "engine/slave/stretch/Slice2TimeStrechWorker.h"

#include <algorithm>

namespace engine {

std::unique_ptr<TimeStretchWorker> createTimeStretchWorker(int32 mode, int32 channels, int32 fileRate,
                                                           int32 engineRate, float endFrame, float fadeFrames,
                                                           int32 preserveTransients, bool transientGrainsOnly,
                                                           int32 grainSize, int32 elastiqueSetting) {
    // `mode` is a plain int32, so the compiler does not report an enumerator left without a case:
    // a new WarpMode needs its own case here, or it ends in the default like mode 9.
    switch (mode) {
    case kWarpRaw:
        // Equal rates need no rate conversion. A 44,100 Hz file in a 48,000 Hz engine does: 44,100
        // / 48,000 = 0.91875 source frames per output frame when untransposed. The casts drop the
        // fraction in both branches.
        if (fileRate == engineRate) {
            return std::make_unique<NeutralRawTimeStrechWorker>(channels, fileRate, engineRate,
                                                                static_cast<int64>(endFrame),
                                                                static_cast<int64>(fadeFrames));
        }
        return std::make_unique<RawTimeStrechWorker>(channels, fileRate, engineRate, static_cast<int64>(endFrame),
                                                     static_cast<int64>(fadeFrames));
    case kWarpStretch:
    case kWarpStretchSubbands:
        return std::make_unique<KESOLA>(channels, fileRate, engineRate, mode == kWarpStretchSubbands,
                                        preserveTransients, transientGrainsOnly, grainSize);
    case kWarpStretchSubbands24:
        // The channel count is also a template argument, fixed at compile time, so the run-time
        // count has to choose between two instantiations; 2 takes the stereo one, anything else
        // the other.
        if (channels == 2) {
            return std::make_unique<MK2TimeStretchWorker<24, 2>>(channels, fileRate, engineRate, preserveTransients,
                                                                 transientGrainsOnly, grainSize);
        }
        return std::make_unique<MK2TimeStretchWorker<24, 1>>(channels, fileRate, engineRate, preserveTransients,
                                                             transientGrainsOnly, grainSize);
    case kWarpSlice:
        return std::make_unique<Slice2TimeStrechWorker>(channels, fileRate, engineRate, grainSize);
    case kWarpCyclic:
    case kWarpStretchNext:
        // The mode is not passed on, so cyclic and stretch_next get identically built workers.
        return std::make_unique<OLATimeStretchWorker>(channels, fileRate, engineRate, grainSize);
    case kWarpStretchComplex:
        return std::make_unique<ComplexTimeStretchWorker>(channels, fileRate, engineRate, grainSize);
    case kWarpRepitch:
        return std::make_unique<InterpolatingTimeStrechWorker>(channels, fileRate, engineRate, true);
    case kWarpElastiquePro:
    case kWarpElastique:
    case kWarpElastiqueEco:
    case kWarpElastiqueSolo: {
        // A block size of zero or less falls back to 1024 frames, so the instance is requested for
        // a positive size.
        const int32 blockSize = currentInternalBlockSize() > 0 ? currentInternalBlockSize() : 1024;
        // The mode selects the pool, and the request names the engine's rate; the file's rate goes
        // to the worker alone.
        ElastiqueInstance* instance = ElastiqueInstanceCache::acquireFromCurrent(
            ElastiqueInstanceCache::poolForWarpMode(mode), channels, blockSize, engineRate);
        return std::make_unique<ElastiqueTimeStretchEngine>(channels, fileRate, engineRate, instance,
                                                            elastiqueSetting);
    }
    default:
        return nullptr;
    }
}

} // namespace engine
