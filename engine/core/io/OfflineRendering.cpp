#include "engine/core/io/OfflineRendering.h"

#include "base/core/Exception.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Outport.h"
#include "engine/core/io/RenderTask.h"
#include "platform/signal-kit/UniformRandom.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace engine {

namespace {

/// Samples of dither drawn per pass; two vectors of this many live on the stack.
constexpr int32 kDitherChunk = 1024;

/// The dither generator of offline renders; it carries on from one render to the next.
std::atomic<uint32> gOfflineDitherState{0x2545F491u};

/// Enters state 3 when a render ends, however it ends, so the device never stays silent.
class OfflineStateGuard {
public:
    /// Enters state 4.
    explicit OfflineStateGuard(Engine& engine) : mEngine(engine) { mEngine.exchangeState(Engine::kOffline); }
    /// Enters state 3.
    ~OfflineStateGuard() { mEngine.exchangeState(Engine::kStopped); }
    OfflineStateGuard(const OfflineStateGuard&) = delete;
    OfflineStateGuard& operator=(const OfflineStateGuard&) = delete;

private:
    Engine& mEngine;
};

/// The block size of offline renders for `engine`.
uint32 offlineBlockFrames(const Engine& engine) {
    return static_cast<uint32>(std::min(engine.getInternalBlockSize(), kMaxOfflineBlockFrames));
}

/// Runs and discards at least kOfflineRollFrames frames in blocks of `frames`, telling `callback` after each.
/// One block of the graph, which runs here as on the audio thread: the real-time trap watches it the same way.
void runGraphBlock(Engine& engine, uint32 frames) {
    base::core::RealtimeScope realtime;
    engine.processInternalBlockDirect(frames);
}

void runRoll(Engine& engine, uint32 frames, Engine::RenderFinishedCallback& callback) {
    for (int64 processed = 0; processed < kOfflineRollFrames; processed += frames) {
        runGraphBlock(engine, frames);
        callback.rolledBlock();
    }
}

} // namespace

float ditherAmplitude(int32 bitDepth) noexcept {
    switch (bitDepth) {
    case 0:
        return 0x1p-8f;
    case 1:
        return 0x1p-16f;
    case 2:
        return 0x1p-24f;
    case 3:
        return 0x1p-32f;
    default:
        return 0.0f;
    }
}

float ditherStep(int32 bitDepth) noexcept {
    return 2.0f * ditherAmplitude(bitDepth);
}

void addDither(float* samples, int32 bitDepth, int32 count, uint32& state) noexcept {
    const float amplitude = ditherAmplitude(bitDepth);
    if (amplitude == 0.0f) {
        return;
    }
    float first[kDitherChunk];
    float second[kDitherChunk];
    for (int32 start = 0; start < count; start += kDitherChunk) {
        const int32 n = std::min(kDitherChunk, count - start);
        signalkit::fillUniform(first, n, -amplitude, amplitude, state);
        signalkit::fillUniform(second, n, -amplitude, amplitude, state);
        float* block = samples + start;
        for (int32 i = 0; i < n; ++i) {
            block[i] += first[i] + second[i];
        }
    }
}

void renderOffline(Engine& engine, const std::vector<OfflineRenderingTask*>& subTasks,
                   Engine::RenderFinishedCallback& callback, int32 bitDepth, bool dither, void* sharedState) {
    OfflineStateGuard offline(engine);

    const std::size_t taskCount = subTasks.size();
    std::vector<int32> latencies(taskCount);
    for (std::size_t i = 0; i < taskCount; ++i) {
        subTasks[i]->prepare(sharedState, i == 0);
        latencies[i] = subTasks[i]->latency();
    }

    const uint32 blockFrames = offlineBlockFrames(engine);
    const int32 frames = static_cast<int32>(blockFrames);
    float interleaved[2 * kMaxOfflineBlockFrames];
    // One entry per possible source channel: channels beyond the first two are not rendered.
    const int32 channelMap[8] = {0, 1, -1, -1, -1, -1, -1, -1};
    const bool isFloat = bitDepth == kFloatBitDepth;
    const bool addsDither = dither && !isFloat;
    uint32 ditherState = gOfflineDitherState.load(std::memory_order_relaxed);

    callback.begin();
    runRoll(engine, blockFrames, callback);
    callback.started();

    bool failed = false;
    base::core::String failure;
    int64 done = 0;
    int64 rendered = 0;
    while (!failed) {
        runGraphBlock(engine, blockFrames);
        const int32 assigned = callback.framesInBlock();
        if (assigned == -1) {
            break;
        }
        std::size_t finishedCount = 0;
        for (std::size_t i = 0; i < taskCount && !failed; ++i) {
            OfflineRenderingTask& task = *subTasks[i];
            AudioOutport* outport = task.outport();
            const AudioBuffer* buffer = outport != nullptr ? outport->chainEndAudioBuffer() : nullptr;
            if (buffer == nullptr || buffer->channels() != 2) {
                // A missing or mono source leaves channels unwritten: they must be silent, not stale.
                std::memset(interleaved, 0, sizeof(float) * 2 * static_cast<std::size_t>(frames));
            }
            if (buffer != nullptr) {
                AudioBuffer::copyToInterleaved(*buffer, interleaved, frames, 2, channelMap, !isFloat);
            }
            if (addsDither) {
                addDither(interleaved, bitDepth, 2 * frames, ditherState);
            }
            const int64 latency = latencies[i];
            const int64 from = std::max<int64>(0, latency - rendered);
            const int64 to = std::min<int64>(frames, done + latency + assigned - rendered);
            if (to < 1) {
                ++finishedCount;
            }
            if (from < to) {
                try {
                    task.write(interleaved + 2 * from, static_cast<int32>(to - from));
                } catch (const base::core::IOException& error) {
                    failed = true;
                    failure = error.getMessage();
                }
            }
        }
        done += assigned;
        rendered += frames;
        if (finishedCount == taskCount) {
            break;
        }
    }
    gOfflineDitherState.store(ditherState, std::memory_order_relaxed);

    callback.finished();
    runRoll(engine, blockFrames, callback);
    for (std::size_t i = 0; i < taskCount; ++i) {
        subTasks[i]->finish(i + 1 == taskCount);
    }
    if (failed) {
        throw base::core::IOException(failure);
    }
}

void renderOneOfflineBlock(Engine& engine) {
    OfflineStateGuard offline(engine);
    runGraphBlock(engine, offlineBlockFrames(engine));
}

} // namespace engine
