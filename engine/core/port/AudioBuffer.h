#pragma once

// The buffer of an audio outport: a 32-byte header and interleaved samples in one 32-byte aligned allocation.
//
// Samples are stored in groups of 32 bytes (8 floats or 4 doubles) so that vector kernels always work on whole
// groups. In the constant form (frame stride 0) the first group holds the first frame repeated to fill it (8
// channels of doubles: the first frame alone, 64 bytes) and every frame of the block has that value; kernels then
// treat the whole block as one value. A new buffer is constant zero: silence.

#include "base/core/Types.h"

#include <cstddef>
#include <memory>

namespace engine {

using base::core::int16;
using base::core::int32;
using base::core::uint16;
using base::core::uint32;
using base::core::uint8;

/// One value per channel of a stereo buffer.
struct StereoValues {
    float mLeft = 0.0f;  ///< Channel 0.
    float mRight = 0.0f; ///< Channel 1.
};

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
    /// its own (frame stride = channel count). Inline: every writer of a block calls it.
    void setConstant(bool constant) noexcept {
        if (!constant) {
            mFrameStride = mChannels;
            return;
        }
        mFrameStride = 0;
        replicateConstantFrame();
    }
    /// Makes the buffer constant zero.
    void clear() noexcept;

    // Operations below work on float buffers unless they say otherwise. A "scanned" sample is one of the
    // max(8, frames × channels) samples of a full buffer, or of the first group of a constant one. A channel map
    // holds one destination (or source) channel index per buffer channel; an index outside the other side's
    // channels is skipped.

    /// Constant stereo form holding (left, right); a buffer that is not stereo is left as it was.
    void fillConstantPair(float left, float right) noexcept;
    /// Constant stereo form holding the bit patterns (left, right); a buffer that is not stereo is left as it was.
    void fillConstantPair(int32 left, int32 right) noexcept;
    /// Copies `frames` frames of `source` (any sample size; same channel count, frames <= maxFrames()), or its
    /// constant frame, and takes over its form.
    void copyFrom(const AudioBuffer& source, int32 frames) noexcept;
    /// copyFrom for float buffers through the group-wise vector copy.
    void copyFast(const AudioBuffer& source, int32 frames) noexcept;
    /// A full mono buffer with sample k = clamp(start + k × step, 0, 1); a buffer that is not mono is left as it was.
    void fillRamp(float start, float step, int32 frames) noexcept;

    /// Constant form and every channel's value equals x.
    bool isConstantValue(float x) const noexcept {
        if (!isConstant()) {
            return false;
        }
        const float* data = samples();
        for (int32 c = 0; c < mChannels; ++c) {
            if (!(data[c] == x)) {
                return false;
            }
        }
        return true;
    }
    /// Constant form and every channel's value equals 0 (inline: silence checks run at every port, every block).
    bool isConstantZero() const noexcept { return isConstantValue(0.0f); }
    /// Constant form and every channel's value within 2 units in the last place of 1.0.
    bool isConstantUnity() const noexcept;
    /// Every scanned sample within [-x, x] (a NaN sample is not).
    bool isWithin(float x, int32 frames) const noexcept;
    /// Every scanned sample within [-2^-23, 2^-23].
    bool isSilent(int32 frames) const noexcept;
    /// The largest absolute scanned sample; NaN samples are passed over.
    float peak(int32 frames) const noexcept;
    /// The largest absolute scanned sample of each channel of a stereo buffer.
    StereoValues stereoPeaks(int32 frames) const noexcept;
    /// The sum of the scanned samples divided by their count.
    float mean(int32 frames) const noexcept;
    /// Per channel of a stereo buffer: the channel's scanned sum × 2 / the scanned count.
    StereoValues stereoMeans(int32 frames) const noexcept;

    /// Mono destination = (left + right) × 0.5 of a stereo source; a constant source gives a constant destination.
    static void stereoToMono(AudioBuffer& destination, const AudioBuffer& source, int32 frames) noexcept;
    /// Stereo destination with each mono source sample on both channels; a constant source stays constant.
    static void monoToStereo(AudioBuffer& destination, const AudioBuffer& source, int32 frames) noexcept;
    /// Mono: copies to `first`; stereo: left to `first`, right to `second`; other channel counts do nothing.
    void splitToArrays(float* first, float* second, int32 frames) const noexcept;
    /// Mono: copies to `destination`; stereo: the average of left and right; other channel counts do nothing.
    void mixToArray(float* destination, int32 frames) const noexcept;
    /// Fills a full stereo buffer from two arrays; answers the peak absolute value (0 and nothing done when the
    /// buffer is not stereo).
    float interleaveFromArrays(const float* left, const float* right, int32 frames) noexcept;

    /// Writes `frames` frames of `source` into an interleaved float array of `destinationChannels` channels through
    /// `map` (one entry per source channel), clipping each value to [-1, 1] when `clip` is set.
    static void copyToInterleaved(const AudioBuffer& source, float* destination, int32 frames,
                                  int32 destinationChannels, const int32* map, bool clip) noexcept;
    /// copyToInterleaved into signed 16-bit samples (value × 32768, saturated; NaN gives 0).
    static void copyToInterleavedInt16(const AudioBuffer& source, int16* destination, int32 frames,
                                       int32 destinationChannels, const int32* map) noexcept;
    /// copyToInterleaved into packed 24-bit little-endian samples (value × 8388608, saturated; NaN gives 0).
    static void copyToInterleavedInt24(const AudioBuffer& source, uint8* destination, int32 frames,
                                       int32 destinationChannels, const int32* map) noexcept;
    /// copyToInterleaved into signed 32-bit samples (value × 2^31, saturated; NaN gives 0).
    static void copyToInterleavedInt32(const AudioBuffer& source, int32* destination, int32 frames,
                                       int32 destinationChannels, const int32* map) noexcept;
    /// Fills `frames` full frames of `destination` from an interleaved float array of `sourceChannels` channels:
    /// destination channel i takes source channel map[i] (0 when that index is outside the source).
    static void copyFromInterleaved(AudioBuffer& destination, const float* source, int32 frames, int32 sourceChannels,
                                    const int32* map) noexcept;
    /// Full frames from one array per channel.
    void interleaveFromPlanar(const float* const* channelArrays, int32 frames) noexcept;
    /// `frames` frames of every channel (the constant frame repeated) into one array per channel.
    void deinterleaveToPlanar(float* const* channelArrays, int32 frames) const noexcept;
    /// True when `count` equals the channel count and map[i] = i for every channel.
    bool isIdentityMap(int32 count, const int32* map) const noexcept;

    /// In place over the scanned samples: 20 × log10(max(x, 1e-15)).
    void linearToDecibels(int32 frames) noexcept;
    /// In place over the scanned samples: exp(x × 0.115129), that is 10^(x / 20).
    void decibelsToLinear(int32 frames) noexcept;

private:
    AudioBuffer() = default;
    /// Allocates and initialises a buffer; throws.
    static AudioBuffer* allocate(int32 maxFrames, int32 channels, int32 bytesPerSample);
    /// Copies the first frame over the rest of the constant frame.
    void replicateConstantFrame() noexcept;
    /// Bytes of the constant frame: the first group, or the first frame when that is larger.
    std::size_t constantBytes() const noexcept;
    /// How many float samples the scanning operations look at.
    int32 scannedCount(int32 frames) const noexcept;
    /// Copies bytes of `source`'s samples and takes over its form; `floatCopy` uses the group-wise float copy.
    void copySamplesFrom(const AudioBuffer& source, int32 frames, bool floatCopy) noexcept;

    int32 mFrameStride = 0;
    int32 mChannels = 0;
    int32 mMaxFrames = 0;
    int32 mBytesPerSample = 0;
    int32 mReserved[4] = {};
};

static_assert(sizeof(AudioBuffer) == AudioBuffer::kHeaderBytes);

/// Owns an AudioBuffer made by AudioBuffer::create.
struct AudioBufferDeleter {
    /// Frees the buffer.
    void operator()(AudioBuffer* buffer) const noexcept { AudioBuffer::destroy(buffer); }
};

/// An owned AudioBuffer.
using OwnedAudioBuffer = std::unique_ptr<AudioBuffer, AudioBufferDeleter>;

/// A buffer and the start of its samples.
struct AudioBufferView {
    AudioBuffer* mBuffer = nullptr; ///< The buffer (borrowed).
    float* mSamples = nullptr;      ///< Its float samples.
};

/// A read position in a buffer; for a constant buffer the flag is set and its channel-0 value kept.
struct AudioSampleCursor {
    /// At sample 0 of `buffer`.
    explicit AudioSampleCursor(AudioBuffer& buffer) noexcept
        : mBuffer(&buffer), mSamples(buffer.samples()), mConstant(buffer.isConstant()),
          mConstantValue(buffer.isConstant() ? buffer.samples()[0] : 0.0f) {}

    AudioBuffer* mBuffer; ///< The buffer (borrowed).
    float* mSamples;      ///< Its float samples.
    int32 mPosition = 0;  ///< Index of the next sample.
    bool mConstant;       ///< The buffer was constant.
    float mConstantValue; ///< Its value when constant.
};

/// The 32-bit value with its byte order reversed.
constexpr uint32 reverseBytes32(uint32 value) noexcept {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}
/// The float whose bit pattern is that of `value` with its byte order reversed.
float reverseBytesFloat(float value) noexcept;
/// The low 16 bits of `value`.
constexpr uint16 low16Bits(int32 value) noexcept {
    return static_cast<uint16>(static_cast<uint32>(value) & 0xFFFFu);
}

namespace AudiobufferOperations {
/// Stereo destination = mono a (on both channels) × stereo b; constant zero when either input is constant zero,
/// constant when both are constant.
void multiplyWithSilenceCheck(AudioBuffer& destination, const AudioBuffer& a, const AudioBuffer& b,
                              int32 frames) noexcept;
} // namespace AudiobufferOperations

} // namespace engine
