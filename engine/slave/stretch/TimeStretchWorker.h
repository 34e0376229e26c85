#pragma once

// The interface every warp mode's stretcher implements, the reader it pulls source frames from and the output
// record it writes into.
//
// Aims: one stretcher object per warp mode (TimeStretchWorker) pulls frames of one sample through a
// TimeStretchReader and writes exactly the requested stereo frames, with volume, gain and pan applied, into a
// StretchOutput: a window onto a ring of interleaved stereo frames that the background engine owns.
//
// Notes:
// - Workers run on the "Audio Task" pool, never on the audio thread, one job at a time per worker; stretch()
//   allocates nothing.
// - Positions, ratios and beat quantities are 32.32 fixed point (1.0 is 2^32).
// - Calling order: reset(), then stretch() calls with setEndFrame() between them; every new reader installation is
//   preceded by reset().

#include "base/core/Types.h"

#include <cstdint>
#include <limits>

namespace engine {

using base::core::int32;
using base::core::int64;
using base::core::uint32;

/// 1.0 in 32.32 fixed point.
inline constexpr int64 kFixedOne = int64{1} << 32;
/// The "no boundary" answer of nextSliceBoundary().
inline constexpr int64 kNoBoundary = std::numeric_limits<int64>::max();
/// The most frames of one stretch() call.
inline constexpr uint32 kMaxStretchFrames = 1024;

/// The record a worker writes into: a ring of interleaved stereo floats and the ramps applied while writing.
struct StretchOutput {
    /// Floats in the ring; a power of two.
    uint32 ringSize = 0;
    /// Float index of the next left sample; even, masked with ringSize − 1 at each use.
    uint32 writeIndex = 0;
    /// The caller's ring.
    float* ring = nullptr;
    float volume = 1.0f;
    float volumeSlope = 0.0f;
    float gain = 1.0f;
    float gainSlope = 0.0f;
    /// −1 left … +1 right.
    float pan = 0.0f;
    float panSlope = 0.0f;
    /// Beats per output frame (32.32), for the ramps.
    int64 beatsPerFrame = 0;

    /// Writes `count` frames of `left` and `right`, scaled by the ramps.
    void writeFrames(uint32 count, const float* left, const float* right) noexcept;
    /// Writes `count` silent frames; the ramps do not move.
    void writeSilence(uint32 count) noexcept;
};

/// The source of a worker: frames of the sample at the reader's position.
class TimeStretchReader {
public:
    virtual ~TimeStretchReader() = default;
    /// Reads `count` frames of both channels at the position and advances it; the same pointer twice for a mono
    /// sample. False when the data was not loaded yet (the position stays).
    virtual bool read(int32 count, const float*& left, const float*& right) = 0;
    /// The first slice boundary after `position` (32.32 source frames), `base` being the source position of output
    /// frame `outputFrame` of the current block; kNoBoundary when there is none.
    virtual int64 nextSliceBoundary(int64 base, int64 position, int32 outputFrame) = 0;
    /// Advances the position without reading.
    virtual void skip(int64 frames) = 0;
};

/// The stretcher of one warp mode.
class TimeStretchWorker {
public:
    /// A worker for a sample of `channels` at `fileRate` Hz, played at `engineRate` Hz.
    TimeStretchWorker(int32 channels, int32 fileRate, int32 engineRate) noexcept
        : mChannels(channels), mFileRate(fileRate), mEngineRate(engineRate) {}
    virtual ~TimeStretchWorker() = default;
    TimeStretchWorker(const TimeStretchWorker&) = delete;
    TimeStretchWorker& operator=(const TimeStretchWorker&) = delete;

    /// Forgets all state; the source position returns to 0 (where the reader was installed).
    virtual void reset() = 0;
    /// Writes exactly `frames` (at most kMaxStretchFrames) stereo frames into `output`. `ratio`: source frames per
    /// output frame (32.32); `pitch`: playback speed of the source; `formant`: formant shift in semitones;
    /// `beatsPerFrame`: beats per output frame (32.32, 0 without tempo).
    virtual void stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames, int64 ratio, float pitch,
                         float formant, int64 beatsPerFrame) = 0;
    /// Moves the end of playback (source frames from the start position); nothing by default.
    virtual void setEndFrame(int64 endFrame) { (void)endFrame; }

    int32 channels() const noexcept { return mChannels; }
    int32 fileRate() const noexcept { return mFileRate; }
    int32 engineRate() const noexcept { return mEngineRate; }

protected:
    int32 mChannels;
    int32 mFileRate;
    int32 mEngineRate;
};

/// The end fade of the raw workers, in frames of their own source position.
struct EndFade {
    int64 endFrame = std::numeric_limits<int64>::max() / 2;
    int64 fadeStart = std::numeric_limits<int64>::max() / 2;
    float inverseFadeLength = 1.0f;

    /// An end at `endFrame` with a fade of `fadeLength` frames before it.
    void configure(int64 endFrame, int64 fadeLength) noexcept;
    /// Moves the end (the rule of setEndFrame) while `position` is before the fade start.
    void moveEnd(int64 position, int64 endFrame) noexcept;
    /// The level at whole source frame `position`: 1 before the fade, falling through it, 0 past the end.
    float levelAt(int64 position) const noexcept;
};

} // namespace engine
