#pragma once

// Plays one sample through one TimeStretchWorker without ever running the worker on the audio thread.
//
// Aims: per audio block the audio thread posts a job to the engine's "Audio Task" deadline pool; the job runs the
// worker into a ring, and the audio thread plays from the ring a fixed latency behind the write position, so each
// job has that latency (in blocks) as its deadline. A job that misses its deadline stops the engine with a
// "READ underrun" report and silence.
//
// Notes:
// - Jobs of one engine never overlap: every task names the previously posted task as its predecessor.
// - Tasks come from the small-block pools, so processBlock() uses no heap; the onset list of a start is built by
//   the start job on the pool thread. Every task holds a reference to the engine, so the engine outlives its jobs.
// - While the Engine is offline (state 4), or when there is no Engine, jobs run at once on the posting thread.
// - Latency is limited to kMaxLatency, so latency plus the largest block stays inside the ring.
// - A warp mode without a worker plays silence.
// - Warp modes "raw" and "repitch" only copy or resample loaded frames: such a start plays on the audio thread
//   through the engine's own workers (the neutral one at equal file and engine rates, else one resampler) and
//   reader, made with the engine, and posts no jobs. A clip then sounds from its first block whatever the latency,
//   and offline and real-time renders of it are the same.

#include "base/core/DeadlinePool.h"
#include "base/core/SmartPtr.h"
#include "engine/slave/stretch/AbstractTimeStretchEngine.h"
#include "engine/slave/stretch/NeutralRawTimeStrechWorker.h"
#include "engine/slave/stretch/RawTimeStrechWorker.h"
#include "engine/slave/stretch/TimeStretchWorker.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace engine {

/// The background time-stretch engine of one audio player.
class BackgroundProcessingTimeStretchEngine final : public AbstractTimeStretchEngine {
public:
    /// Floats in the ring (8192 stereo frames).
    static constexpr uint32 kRingFloats = 16384;
    /// The largest latency in frames: the ring less the largest internal block.
    static constexpr int32 kMaxLatency = 8192 - 1024;
    /// Deadlines of posted block jobs that can wait at once.
    static constexpr int32 kPendingCapacity = 1024;
    /// The frames around the read position a start or block job asks the sample to keep loaded.
    static constexpr int64 kPrimeBefore = 4096;
    static constexpr int64 kPrimeAfter = 65536;

    /// An engine playing at `engineRate` Hz (the engine's rate rounded to an integer). Throws std::bad_alloc.
    explicit BackgroundProcessingTimeStretchEngine(float engineRate);
    ~BackgroundProcessingTimeStretchEngine() override;

    void setWarpMode(int32 mode, int32 grainSize) override {
        mWarpMode = mode;
        mGrainSize = grainSize;
    }
    void setSample(StretchSampleSource* sample, bool reverse, float endSeconds, float fadeSeconds) override;
    void setTranspose(float value, float slope) override {
        mTranspose = value;
        mTransposeSlope = slope;
    }
    void setFormant(float value, float slope) override {
        mFormant = value;
        mFormantSlope = slope;
    }
    void setPosition(double seconds, double speed) override;
    void setEnd(float seconds) override {
        mEndFrame = endFrameFor(seconds);
        mEndChanged = true;
    }
    void setVolume(float value, float slope) override {
        mVolume = value;
        mVolumeSlope = slope;
    }
    void setGain(float value, float slope) override {
        mGain = value;
        mGainSlope = slope;
    }
    void setPan(float value, float slope) override {
        mPan = value;
        mPanSlope = slope;
    }
    void setLatency(int32 frames) override;
    bool processBlock(ProcessContext& context, float* output, int32 startFrame, int32 endFrame, bool add) override;
    bool isActive() const override { return mStarted || mDrainFrames > 0; }
    void stop(ProcessContext& context) override;
    void setSeekFrame(int64 frame) override { mSeekFrame = frame; }

    /// Forgets the last posted job, which names the engine in turn: the owner calls this when it lets go of the
    /// engine, so the engine goes with its last job.
    void releaseLastTask() noexcept;

    /// Frames between writing and playing, as limited.
    int32 latency() const noexcept { return static_cast<int32>(mLatency); }
    /// The sample frame the next start reads from.
    int64 seekFrame() const noexcept { return mSeekFrame; }
    /// The warp mode of the current worker (read after the jobs ran).
    int32 workerMode() const noexcept { return mWorkerMode; }
    /// Whether a worker exists (read after the jobs ran).
    bool hasWorker() const noexcept { return mWorker != nullptr; }
    /// Whether the current start plays on the audio thread.
    bool playsDirectly() const noexcept { return mDirect; }
    /// The block deadline of the last job that finished (0 before any).
    int64 finishedJobDeadline() const noexcept { return mFinishedStamp.load(std::memory_order_acquire); }

private:
    class StretchTask;
    class StartTask;
    class BlockTask;
    class StopTask;
    struct StartJob;
    struct BlockJob;
    /// The sample and chunk range last asked to stay loaded.
    struct PrimeState {
        StretchSampleSource* sample = nullptr;
        int64 chunkLow = -1;
        int64 chunkHigh = -1;
    };

    /// Runs `task` at once while offline or without an Engine, else posts it to the "Audio Task" pool; it becomes
    /// the predecessor of the next task.
    void submitStretchTask(const base::core::SmartPtr<StretchTask>& task);
    /// The predecessor of a new task.
    base::core::SmartPtr<base::core::DeadlineThreadPool::Task> predecessor() const;

    void runStart(StartJob& job);
    void runBlock(const BlockJob& job);
    void runStop();
    /// Whether a start of the current sample and mode plays on the audio thread.
    bool playableDirectly() const noexcept;
    /// The audio-thread worker of a start of the current sample and mode, restarted.
    TimeStretchWorker& restartedDirectWorker() noexcept;
    /// The block's frames from `worker` reading `reader` into the ring at the job's write index.
    void render(const BlockJob& job, TimeStretchWorker& worker, StretchEngineReader& reader, PrimeState& prime,
                int64 seekFrame);
    /// Asks the sample to keep [max(0, p − 4096), p + 65536] loaded (mirrored when reverse) when its chunk range
    /// changed.
    static void primeAround(PrimeState& prime, StretchSampleSource* sample, bool reverse, int64 position);
    /// Lets the sample of `prime` free what it kept loaded.
    static void releasePrime(PrimeState& prime);

    // Audio-thread state.
    uint32 mRingMask = kRingFloats - 1;
    base::core::SmartPtr<StretchTask> mLastTask;
    /// The sample the jobs read from the last start job posted until the stop job after it: what a job pins.
    StretchSampleSource* mJobSample = nullptr;
    int32 mWarpMode = 0;
    bool mFirstBlock = true;
    int64 mSeekFrame = 0;
    uint32 mLatency = 0;
    uint32 mLatencyBlocks = 0;
    uint32 mWriteIndex = 0;
    /// Frees the ring's aligned block.
    struct FreeAligned {
        void operator()(float* block) const noexcept;
    };
    std::unique_ptr<float[], FreeAligned> mRing;
    float mRateRatio = 0.0f;
    int64 mDrainFrames = 0;
    float mVolume = 0.0f, mVolumeSlope = 0.0f, mGain = 0.0f, mGainSlope = 0.0f, mPan = 0.0f, mPanSlope = 0.0f;
    float mTranspose = 0.0f, mTransposeSlope = 0.0f, mFormant = 0.0f, mFormantSlope = 0.0f;
    int64 mPending[kPendingCapacity] = {};
    int32 mPendingHead = 0;
    int32 mPendingCount = 0;
    bool mDirect = false;
    TimeStretchWorker* mDirectWorker = nullptr;
    NeutralRawTimeStrechWorker mDirectNeutral{2, 0, 0, 0, 0};
    RawTimeStrechWorker mDirectResampler{2, 0, 0, 0, 0};
    // A block's frames, or the resampler's chunk where that is more.
    StretchEngineReader mDirectReader{static_cast<int32>(std::max<uint32>(
        kMaxStretchFrames, static_cast<uint32>(BufferingTimeStretchReader<4096>::kChunkFrames)))};
    PrimeState mDirectPrime;

    // Shared between the jobs and the audio thread.
    std::atomic<int64> mFinishedStamp{0};
    std::atomic<bool> mLate{false};

    // Job state.
    std::unique_ptr<TimeStretchWorker> mWorker;
    int32 mWorkerMode = -1;
    StretchEngineReader mReader;
    int64 mJobSeekFrame = 0;
    PrimeState mJobPrime;
};

} // namespace engine
