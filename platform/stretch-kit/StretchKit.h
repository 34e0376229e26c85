#pragma once

// The stretching kit's contract: one instance stretches and pitch-shifts one stream of one or two channels, chunk by
// chunk, in real time.
//
// Aims: the élastique adapter of the time stretchers talks to this interface only, so the kit behind it (Rubber Band
// here, a fake in the adapter's tests) can change without touching the adapter.
//
// Notes:
// - createStretchKitInstance checks its limits and answers an error code; on error the instance stays null.
// - The caller asks inputFramesNeeded(n) for a chunk of n output frames (at most kMaxChunkFrames), then hands that
//   many input frames to process(), which writes exactly n frames into the caller's buffers.
// - Every call after creation is meant for one thread at a time (a pool thread of the stretch engine); process()
//   allocates nothing.

#include "base/core/Types.h"

#include <memory>

namespace stretchkit {

using base::core::int32;
using base::core::int64;

/// Result codes of the kit.
enum StretchKitResult : int32 {
    kStretchKitOk = 0,
    /// Block size outside 1 … 1024, or the quality argument not above 0.
    kStretchKitBadBlockSize = 5000003,
    /// Sample rate outside 8000 … 384000 Hz.
    kStretchKitBadSampleRate = 5000004,
    /// Channel count outside 1 … 48.
    kStretchKitBadChannels = 5000005,
    /// The kit could not initialise the instance (also an unknown mode).
    kStretchKitInitFailed = 1000001,
    /// A call with arguments the instance cannot take (process with too many frames).
    kStretchKitBadArgument = 5000006,
};

/// The kit's modes.
enum StretchKitMode : int32 {
    kStretchKitPro = 0,
    kStretchKitStandard = 1,
    kStretchKitEco = 2,
    kStretchKitSolo = 3,
};

/// One kit instance.
class StretchKitInstance {
public:
    /// The most output frames of one chunk.
    static constexpr int32 kMaxChunkFrames = 512;
    /// The most input frames inputFramesNeeded() answers and process() takes.
    static constexpr int32 kMaxInputFrames = 16384;

    virtual ~StretchKitInstance() = default;

    /// Finishes the set-up after creation; `option` is reserved (0).
    virtual int32 setUp(int32 option) = 0;
    /// Forgets all state; the consumed-frames counter returns to 0.
    virtual void reset() = 0;
    /// A quality setting of the instance (the application's value, 128 by default).
    virtual void setSetting(int32 setting) = 0;
    /// Source frames consumed since the last reset.
    virtual int64 consumedFrames() const = 0;
    /// Sets the stretch factor (output frames per input frame, 0 or more) and the pitch factor; the kit may limit
    /// the pitch factor and writes back the one it uses. `option` is reserved (0).
    virtual int32 setStretchAndPitch(float stretch, float* pitch, int32 option) = 0;
    /// With `on`, the stretch factor set last is taken as a very large stretch the kit holds at its own limit.
    virtual int32 setLargeStretch(bool on, int32 option) = 0;
    /// The formant factor (1 keeps the formants where the pitch factor puts them).
    virtual int32 setFormant(float factor) = 0;
    /// The input frames to hand to process() for `outputFrames` output frames (0 … kMaxInputFrames).
    virtual int32 inputFramesNeeded(int32 outputFrames) = 0;
    /// Consumes `inputFrames` frames of inputs[0] (and inputs[1] for two channels) and writes `outputFrames` frames
    /// into outputs[0] and outputs[1] (outputs[1] is left alone for one channel); output the kit does not have yet
    /// reads as zeros. 0 on success.
    virtual int32 process(const float* const* inputs, int32 inputFrames, float* const* outputs,
                          int32 outputFrames) = 0;
};

/// Creates an instance for `blockSize` frames per engine block (1 … 1024), `channels` (1 … 48), `sampleRate`
/// (8000 … 384000 Hz), `mode` (StretchKitMode) and a quality argument that must be above 0. Answers a
/// StretchKitResult; `instance` is set only on success.
int32 createStretchKitInstance(std::unique_ptr<StretchKitInstance>& instance, int32 blockSize, int32 channels,
                               float sampleRate, int32 mode, float quality);

} // namespace stretchkit
