#pragma once

// The interface through which the audio player drives the stretching of one sample: configuration per clip start,
// parameter ramps, and one processBlock() per audio block on the audio thread.

#include "base/core/Types.h"

namespace engine {

using base::core::int32;
using base::core::int64;

class ProcessContext;
class StretchSampleSource;

/// Onset times of a sample: the first record's entries are times in seconds (32.32).
struct StretchWarpData {
    /// Records of onset times; only the first one is used.
    const int64* onsetTimes = nullptr;
    /// Entries of the first record.
    int32 onsetCount = 0;
};

/// The stretching of one sample, as the audio thread drives it.
class TimeStretchEngine {
public:
    virtual ~TimeStretchEngine() = default;

    /// The warp mode and grain size of the next start.
    virtual void setWarpMode(int32 mode, int32 grainSize) = 0;
    /// The sample of the next start, its direction, end and end fade (seconds of the file).
    virtual void setSample(StretchSampleSource* sample, bool reverse, float endSeconds, float fadeSeconds) = 0;
    /// The onset source and the per-clip transient options.
    virtual void setSliceSource(const StretchWarpData* warpData, int32 preserveTransients, int32 boundaryMode,
                                bool transientGrainsOnly) = 0;
    /// Transpose in semitones and its change per beat.
    virtual void setTranspose(float value, float slope) = 0;
    /// Formant shift in semitones and its change per beat.
    virtual void setFormant(float value, float slope) = 0;
    /// The file position in seconds (taken only before the first block) and the speed in seconds of file per beat.
    virtual void setPosition(double seconds, double speed) = 0;
    /// Moves the end of playback (seconds of the file).
    virtual void setEnd(float seconds) = 0;
    virtual void setFormantCompensation(bool on) = 0;
    virtual void setElastiqueSetting(int32 value) = 0;
    virtual void setVolume(float value, float slope) = 0;
    virtual void setGain(float value, float slope) = 0;
    virtual void setPan(float value, float slope) = 0;
    /// Frames between writing and playing a frame.
    virtual void setLatency(int32 frames) = 0;
    /// Plays frames startFrame … endFrame − 1 of the block into the interleaved stereo `output` (added when `add`);
    /// false when a stretch job was late (the output is then untouched).
    virtual bool processBlock(ProcessContext& context, float* output, int32 startFrame, int32 endFrame,
                              bool add) = 0;
    /// True while a start is requested or running, or the ring still plays out.
    virtual bool isActive() const = 0;
    /// Stops playback; the ring plays out for the latency.
    virtual void stop(ProcessContext& context) = 0;
    /// The sample frame at which the next start begins reading.
    virtual void setSeekFrame(int64 frame) = 0;
};

} // namespace engine
