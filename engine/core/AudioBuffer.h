#pragma once

// The buffer of an audio outport: a 32-byte header and interleaved samples in one 32-byte aligned allocation.
//
// Samples are stored in groups of 32 bytes (8 floats or 4 doubles) so that vector kernels always work on whole
// groups. In the constant form (frame stride 0) the first group holds the first frame repeated to fill it (8
// channels of doubles: the first frame alone, 64 bytes) and every frame of the block has that value; kernels then
// treat the whole block as one value. A new buffer is constant zero: silence.

#include "base/core/Types.h"

#include <cstddef>

namespace engine {

using base::core::int32;

/// Header and interleaved samples of one audio signal.
class alignas(32) AudioBuffer {
public:
    /// Bytes of one group of samples.
    static constexpr int32 kGroupBytes = 32;
    /// Bytes of the header before the samples.
    static constexpr int32 kHeaderBytes = 32;

    /// A constant-zero float buffer for `maxFrames` frames (>= 0) of `channels` (1, 2, 4 or 8) channels; throws
    /// std::bad_alloc, or std::invalid_argument for a bad channel or frame count.
    static AudioBuffer* create(int32 maxFrames, int32 channels);
    /// The same for doubles.
    static AudioBuffer* create64(int32 maxFrames, int32 channels);
    /// Frees a buffer from create() or create64(); null is ignored.
    static void destroy(AudioBuffer* buffer) noexcept;

    /// Bytes of a float buffer including the header: 32 × ceil(frames × channels / 8) + 32.
    static std::size_t storageSize(int32 frames, int32 channels) noexcept;
    /// Bytes of a buffer of `bytesPerSample` (4 or 8) samples including the header.
    static std::size_t storageSizeBytes(int32 frames, int32 channels, int32 bytesPerSample) noexcept;

    /// Writes the header {0, channels, maxFrames, bytesPerSample} and zeroes the constant frame, in place over
    /// storage of at least storageSizeBytes(maxFrames, channels, bytesPerSample) bytes.
    void initialize(int32 maxFrames, int32 channels, int32 bytesPerSample) noexcept;

    /// 0 in the constant form, else the channel count.
    int32 frameStride() const noexcept { return mFrameStride; }
    /// The channel count.
    int32 channels() const noexcept { return mChannels; }
    /// The capacity in frames.
    int32 maxFrames() const noexcept { return mMaxFrames; }
    /// 4 (float) or 8 (double).
    int32 bytesPerSample() const noexcept { return mBytesPerSample; }
    /// True in the constant form.
    bool isConstant() const noexcept { return mFrameStride == 0; }

    /// The float samples.
    float* samples() noexcept { return reinterpret_cast<float*>(reinterpret_cast<char*>(this) + kHeaderBytes); }
    /// The float samples.
    const float* samples() const noexcept {
        return reinterpret_cast<const float*>(reinterpret_cast<const char*>(this) + kHeaderBytes);
    }
    /// The double samples.
    double* samples64() noexcept { return reinterpret_cast<double*>(reinterpret_cast<char*>(this) + kHeaderBytes); }
    /// The double samples.
    const double* samples64() const noexcept {
        return reinterpret_cast<const double*>(reinterpret_cast<const char*>(this) + kHeaderBytes);
    }
    /// The float sample of `channel` at `frame`, honouring the constant form.
    float sample(int32 frame, int32 channel) const noexcept { return samples()[frame * mFrameStride + channel]; }
    /// The double sample of `channel` at `frame`, honouring the constant form.
    double sample64(int32 frame, int32 channel) const noexcept { return samples64()[frame * mFrameStride + channel]; }

    /// True makes the buffer constant, replicating the first frame over the first group; false makes every frame
    /// its own (frame stride = channel count).
    void setConstant(bool constant) noexcept;
    /// Makes the buffer constant zero.
    void clear() noexcept;

private:
    AudioBuffer() = default;
    /// Allocates and initialises a buffer; throws.
    static AudioBuffer* allocate(int32 maxFrames, int32 channels, int32 bytesPerSample);
    /// Bytes of the constant frame: the first group, or the first frame when that is larger.
    std::size_t constantBytes() const noexcept;

    int32 mFrameStride = 0;
    int32 mChannels = 0;
    int32 mMaxFrames = 0;
    int32 mBytesPerSample = 0;
    int32 mReserved[4] = {};
};

static_assert(sizeof(AudioBuffer) == AudioBuffer::kHeaderBytes);

} // namespace engine
