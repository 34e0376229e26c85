#pragma once

// A multi-channel delay of a whole number of frames through a circular buffer whose length is a power of two.
//
// Notes
// - Frames are stored interleaved; indexes wrap by AND with the length − 1. Each frame is read before the input
//   frame is written over it, so a time equal to the length (or 0) delays by the whole length, and a time above the
//   length acts as the time modulo the length.
// - With 1 or 2 channels and a time of at least 4 frames, process() moves groups of 4 floats. A group read may run
//   past the end of the circle; 4 spare floats after it always mirror its first 4 floats, so such a read sees the
//   frames at the start. The output is the same as frame by frame.
// - process() runs on the audio thread: no allocation, no locks. init() allocates and belongs to the model side;
//   an owner that needs a longer maximum builds a new Delay and swaps it in.

#include "base/core/Types.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"

namespace engine {

using base::core::int32;
using base::core::uint32;

/// Delays an interleaved AudioBuffer by a number of frames.
class Delay {
public:
    /// Shortest circular buffer in frames.
    static constexpr int32 kMinimumLength = 8;
    /// Longest circular buffer in frames that init() accepts.
    static constexpr int32 kMaximumLength = int32{1} << 30;
    /// Floats after the circular buffer that mirror its first floats.
    static constexpr int32 kSpareFloats = 4;

    /// Empty: no buffer until init().
    Delay() noexcept = default;

    /// Allocates a zeroed circular buffer of the smallest power of two ≥ maxDelay frames (at least 8) of
    /// `channels` channels, plus the spare floats, and sets time, write index and mute frames to 0. Throws
    /// std::bad_alloc (also for a maximum above kMaximumLength) and std::invalid_argument for fewer than 1 channel.
    void init(int32 maxDelay, int32 channels);

    /// Sets the delay in frames; a time above the buffer length fails an assertion and is stored all the same.
    void setTime(int32 time);

    /// Makes the next `count` output frames silent, whatever the buffer holds.
    void setMuteFrames(uint32 count) noexcept { mMuteFrames = count; }

    /// Writes `frames` delayed frames into `output` (made full) and stores the input frames; a constant input
    /// stores its one frame `frames` times. Both buffers have the delay's channel count and room for `frames`.
    void process(const AudioBuffer& input, AudioBuffer& output, int32 frames) noexcept;

    /// Length of the circular buffer in frames; 0 before init().
    int32 cbufLen() const noexcept { return mCbufLen; }
    /// The delay in frames.
    int32 time() const noexcept { return mTime; }
    /// The frame the next input frame is written to.
    int32 writeIndex() const noexcept { return mWriteIndex; }
    /// Channels per frame.
    int32 channels() const noexcept { return mChannels; }
    /// Output frames still to be silenced.
    uint32 muteFrames() const noexcept { return mMuteFrames; }
    /// The circular buffer and its spare floats.
    const FloatArray& buffer() const noexcept { return mBuffer; }

private:
    /// Reads and writes one frame; the output frame is silent when `mute` is set.
    void processFrame(const float* input, float* output, bool mute) noexcept;
    /// Reads and writes 4 / kChannels frames as one group of 4 floats; the write index is a multiple of that.
    template <int32 kChannels> void processGroup(const float* input, float* output) noexcept;
    /// Runs `frames` frames of 1 or 2 channels, in groups wherever the write index allows.
    template <int32 kChannels>
    void processGrouped(const float* input, int32 inputStride, float* output, int32 frames) noexcept;
    /// Copies the first floats of the circle into the spare floats after it.
    void mirrorStart() noexcept;
    /// The read frame for the current write index.
    int32 readIndex() const noexcept {
        return static_cast<int32>((static_cast<uint32>(mWriteIndex) - static_cast<uint32>(mTime)) &
                                  static_cast<uint32>(mCbufLen - 1));
    }

    FloatArray mBuffer;
    int32 mCbufLen = 0;
    int32 mTime = 0;
    int32 mWriteIndex = 0;
    int32 mChannels = 0;
    uint32 mMuteFrames = 0;
};

} // namespace engine
