/*
 * Builds, fills, measures and converts audio blocks that sit right behind a 32-byte header. The
 * frame stride selects between two forms: 0 means the first group stands for the whole block, and
 * the channel count means each frame has its own samples. Writers store samples first and set the
 * stride afterwards, mostly through setConstant(), which also spreads the first frame over the
 * group. Readers index with frame × stride + channel, so the same loop serves both forms. Scans
 * cover at least one whole group. Frame counts passed in are not compared with the capacity here,
 * so callers must keep them within maxFrames().
 */
#include "engine/core/port/AudioBuffer.h"

#include "base/core/HugePageHeap.h"
#include "engine/core/dsp/SampleFormatConversion.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "platform/signal-kit/VectorMath.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace engine {

namespace {

/// The alignment of buffers.
constexpr std::size_t kAlignment = 32;

// Each allowed count divides 8, so a group of 8 floats holds whole frames and a repeated constant
// frame ends exactly at the group's end. With 3 channels the last copy would be cut off.
bool isValidChannelCount(int32 channels) noexcept {
    return channels == 1 || channels == 2 || channels == 4 || channels == 8;
}

/// Floats in one group.
constexpr int32 kGroupFloats = 8;

/// `value` limited to [-1, 1]; NaN stays NaN.
float clipUnit(float value) noexcept {
    // Both comparisons are false for NaN, which therefore falls through to the last operand
    // unchanged.
    return value > 1.0f ? 1.0f : (value < -1.0f ? -1.0f : value);
}

/// clipUnit of `count` samples, four a turn. min(1, v) is 1 only where 1 < v and max(-1, t) is -1 only where -1 > t:
/// each gives its second operand otherwise, a NaN or a signed zero included, as clipUnit does.
void clipUnitSamples(const float* in, float* out, int32 count) noexcept {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 minusOne = _mm_set1_ps(-1.0f);
    int32 i = 0;
    // Stops while four samples remain, so nothing past `count` is read or written; 10 samples take
    // two turns here and two in the scalar loop below.
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(out + i, _mm_max_ps(minusOne, _mm_min_ps(one, _mm_loadu_ps(in + i))));
    for (; i < count; ++i)
        out[i] = clipUnit(in[i]);
}

/// Copies the first `channels` elements of `samples` over the rest of the first `groupCount` elements.
template <typename Sample> void replicateFirstFrame(Sample* samples, int32 channels, int32 groupCount) noexcept {
    // Element i repeats element i - channels, already a copy of element i % channels: no division per element.
    for (int32 i = channels; i < groupCount; ++i) {
        // With 2 channels and 4 elements, element 2 takes element 0 and element 3 takes element 1.
        // When `channels` is at least `groupCount` the loop does not run and the frame stays as it
        // is.
        samples[i] = samples[i - channels];
    }
}

/// The first frame of `from` (1, 2, 4 or 8 float channels) repeated over the float group at `to` (which may be
/// `from`), in two stores: constant buffers are made every block, and the moves keep every bit as element copies do.
void replicateFloatFrame(const float* from, float* to, int32 channels) noexcept {
    // The two stores of four floats below fill exactly one group; another group size would need a
    // different number of stores.
    static_assert(AudioBuffer::kGroupBytes == 8 * sizeof(float));
    __m128i low;
    __m128i high;
    if (channels == 1) {
        // Loads stay within the frame's own channels, and they finish before the first store,
        // which is what lets `from` and `to` be the same address.
        low = _mm_castps_si128(_mm_load1_ps(from));
        high = low;
    } else if (channels == 2) {
        const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from));
        // Doubling the 64-bit pair (L, R) gives L, R, L, R.
        low = _mm_unpacklo_epi64(pair, pair);
        high = low;
    } else if (channels == 4) {
        low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        high = low;
    } else if (channels == 8) {
        low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4));
    } else {
        // Any other channel count leaves the destination untouched.
        return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4), high);
}

/// The bytes a buffer of this shape is allocated with: its storage, and room for the constant frame even in a
/// buffer of no frames (8 doubles span two groups).
std::size_t allocationBytes(int32 maxFrames, int32 channels, int32 bytesPerSample) noexcept {
    const std::size_t size = AudioBuffer::storageSizeBytes(maxFrames, channels, bytesPerSample);
    // 32 + 64 = 96 bytes. A stereo float buffer of 0 frames needs 32 bytes by its storage size,
    // yet initialize() zeroes a whole group after the header, so it gets 96.
    const std::size_t minimum = AudioBuffer::kHeaderBytes + std::size_t{8} * 8;
    return size < minimum ? minimum : size;
}

} // namespace

std::size_t AudioBuffer::storageSize(int32 frames, int32 channels) noexcept {
    return storageSizeBytes(frames, channels, 4);
}

std::size_t AudioBuffer::storageSizeBytes(int32 frames, int32 channels, int32 bytesPerSample) noexcept {
    // 8 samples a group for floats, 4 for doubles. Five stereo float frames are 10 samples,
    // rounded up to 2 groups: 2 × 32 + 32 = 96 bytes.
    std::size_t perGroup = kGroupBytes / static_cast<std::size_t>(bytesPerSample);
    std::size_t samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    return kGroupBytes * ((samples + perGroup - 1) / perGroup) + kHeaderBytes;
}

AudioBuffer* AudioBuffer::allocate(int32 maxFrames, int32 channels, int32 bytesPerSample) {
    // Checked before any size is computed, because a negative frame count would turn into a huge
    // unsigned one.
    if (!isValidChannelCount(channels) || maxFrames < 0) {
        throw std::invalid_argument("AudioBuffer: bad channel or frame count");
    }
    // Port buffers are read and written every block: they come from the hot-block heap.
    void* memory = base::core::allocateHotBlock(allocationBytes(maxFrames, channels, bytesPerSample), kAlignment);
    // The header is constructed at the start of the block; samples() finds the data 32 bytes after
    // it.
    auto* buffer = new (memory) AudioBuffer();
    buffer->initialize(maxFrames, channels, bytesPerSample);
    return buffer;
}

AudioBuffer* AudioBuffer::create(int32 maxFrames, int32 channels) {
    return allocate(maxFrames, channels, 4);
}

AudioBuffer* AudioBuffer::create64(int32 maxFrames, int32 channels) {
    return allocate(maxFrames, channels, 8);
}

void AudioBuffer::destroy(AudioBuffer* buffer) noexcept {
    if (buffer != nullptr) {
        // The shape is the one allocate() was given: initialize() runs only there on heap buffers.
        const std::size_t bytes = allocationBytes(buffer->mMaxFrames, buffer->mChannels, buffer->mBytesPerSample);
        // The size above has to be worked out first, since it reads header fields that end with
        // the object. The heap is handed the same size and alignment that allocate() used.
        buffer->~AudioBuffer();
        base::core::freeHotBlock(buffer, bytes, kAlignment);
    }
}

void AudioBuffer::initialize(int32 maxFrames, int32 channels, int32 bytesPerSample) noexcept {
    // A stride of 0 makes the new buffer constant, so zeroing the constant frame is enough to make
    // it silent; samples after that are left uninitialised until a full block is written.
    mFrameStride = 0;
    mChannels = channels;
    mMaxFrames = maxFrames;
    mBytesPerSample = bytesPerSample;
    std::memset(mReserved, 0, sizeof(mReserved));
    // constantBytes() reads the channel count and sample size, so both fields must be set before
    // this call.
    std::memset(samples(), 0, constantBytes());
}

std::size_t AudioBuffer::constantBytes() const noexcept {
    std::size_t frameBytes = static_cast<std::size_t>(mChannels) * static_cast<std::size_t>(mBytesPerSample);
    // 8 channels of doubles take 64 bytes and exceed the group; stereo doubles take 16 and are
    // raised to 32.
    return frameBytes > std::size_t{kGroupBytes} ? frameBytes : std::size_t{kGroupBytes};
}

void AudioBuffer::replicateConstantFrame() noexcept {
    if (mBytesPerSample == 8) {
        // Works on 4 doubles: mono fills elements 1 to 3, stereo elements 2 and 3, and 4 or 8
        // channels need no copying.
        replicateFirstFrame(samples64(), mChannels, kGroupBytes / 8);
    } else {
        replicateFloatFrame(samples(), samples(), mChannels);
    }
}

void AudioBuffer::clear() noexcept {
    // Samples after the constant frame keep their old values; with stride 0 they are no longer
    // part of the signal.
    mFrameStride = 0;
    std::memset(samples(), 0, constantBytes());
}

int32 AudioBuffer::scannedCount(int32 frames) const noexcept {
    if (isConstant()) {
        return kGroupFloats;
    }
    // The minimum of 8 means a short block is scanned past its last frame: 2 stereo frames are 4
    // samples, but 8 are looked at, so whatever the rest of the group holds counts too. It also
    // keeps the result above zero for 0 frames.
    return std::max(kGroupFloats, frames * mChannels);
}

void AudioBuffer::fillConstantPair(float left, float right) noexcept {
    if (mChannels != 2) {
        return;
    }
    float* data = samples();
    // Writes the whole group as four pairs, so no replication is needed before the stride is set
    // to 0.
    for (int32 i = 0; i < kGroupFloats; i += 2) {
        data[i] = left;
        data[i + 1] = right;
    }
    mFrameStride = 0;
}

void AudioBuffer::fillConstantPair(int32 left, int32 right) noexcept {
    // The integers are reinterpreted, not converted: 0x3F800000 becomes 1.0f, and the bits reach
    // the float overload unchanged.
    fillConstantPair(std::bit_cast<float>(left), std::bit_cast<float>(right));
}

void AudioBuffer::copySamplesFrom(const AudioBuffer& source, int32 frames, bool floatCopy) noexcept {
    // Source and destination would overlap completely, which memcpy does not allow, and there is
    // nothing to change.
    if (&source == this) {
        return;
    }
    if (source.isConstant() && source.mBytesPerSample == 4 && mBytesPerSample == 4) {
        // What copying the source's group and replicating this buffer's first frame over it leaves, in one pass:
        // a constant source comes every block.
        replicateFloatFrame(source.samples(), samples(), mChannels);
        mFrameStride = 0;
        return;
    }
    std::size_t bytes;
    // A constant source gets here only when at least one of the two buffers holds doubles.
    if (source.isConstant()) {
        bytes = source.constantBytes();
    } else {
        // Whole groups, as the storage is laid out.
        std::size_t used = static_cast<std::size_t>(frames) * static_cast<std::size_t>(source.mChannels) *
                           static_cast<std::size_t>(source.mBytesPerSample);
        // Three stereo float frames use 24 bytes and copy 32; nine mono floats use 36 and copy 64.
        // The next line raises an empty block to one group.
        bytes = (used + kGroupBytes - 1) / kGroupBytes * kGroupBytes;
        bytes = std::max(bytes, std::size_t{kGroupBytes});
    }
    if (floatCopy) {
        // The count is in float-sized units, and `bytes` is a multiple of 32, so the division
        // leaves no remainder.
        copyFloats(source.samples(), samples(), static_cast<int32>(bytes / sizeof(float)));
    } else {
        std::memcpy(samples(), source.samples(), bytes);
    }
    // setConstant re-replicates the constant frame for this buffer's channel count.
    setConstant(source.isConstant());
}

void AudioBuffer::copyFrom(const AudioBuffer& source, int32 frames) noexcept {
    copySamplesFrom(source, frames, false);
}

void AudioBuffer::copyFast(const AudioBuffer& source, int32 frames) noexcept {
    copySamplesFrom(source, frames, true);
}

void AudioBuffer::fillRamp(float start, float step, int32 frames) noexcept {
    if (mChannels != 1) {
        return;
    }
    float* data = samples();
    for (int32 k = 0; k < frames; ++k) {
        // Each value is computed from k instead of being added to the previous one, so rounding
        // errors do not build up. Start 0 and step 0.25 give 0, 0.25, 0.5, 0.75, 1, and then stay
        // at 1.
        data[k] = std::clamp(start + static_cast<float>(k) * step, 0.0f, 1.0f);
    }
    // Equals the channel count, as the full form requires.
    mFrameStride = 1;
}

bool AudioBuffer::isConstantUnity() const noexcept {
    if (!isConstant()) {
        return false;
    }
    const float* data = samples();
    for (int32 c = 0; c < mChannels; ++c) {
        const uint32 bits = std::bit_cast<uint32>(data[c]);
        // 1.0f is 0x3F800000, and positive floats sort like their bit patterns, so one unsigned
        // range covers two steps either way. Negative values and NaN have patterns above the upper
        // bound and fail.
        if (bits < 0x3F7FFFFEu || bits > 0x3F800002u) {
            return false;
        }
    }
    return true;
}

bool AudioBuffer::isWithin(float x, int32 frames) const noexcept {
    const float* data = samples();
    const int32 count = scannedCount(frames);
    for (int32 i = 0; i < count; ++i) {
        // Negating the in-range test makes a NaN fail; testing for out-of-range values instead
        // would let it pass.
        if (!(data[i] >= -x && data[i] <= x)) {
            return false;
        }
    }
    return true;
}

bool AudioBuffer::isSilent(int32 frames) const noexcept {
    return isWithin(0x1p-23f, frames);
}

float AudioBuffer::peak(int32 frames) const noexcept {
    return peakAbsFloats(samples(), scannedCount(frames));
}

StereoValues AudioBuffer::stereoPeaks(int32 frames) const noexcept {
    StereoValues peaks;
    const float* data = samples();
    const int32 count = scannedCount(frames);
    // Even indexes are channel 0 and odd ones channel 1. The scanned count of a stereo buffer is
    // even, so no sample is left over.
    for (int32 i = 0; i + 1 < count; i += 2) {
        // Written so that a NaN sample never replaces the peak.
        const float left = std::fabs(data[i]);
        const float right = std::fabs(data[i + 1]);
        peaks.mLeft = left > peaks.mLeft ? left : peaks.mLeft;
        peaks.mRight = right > peaks.mRight ? right : peaks.mRight;
    }
    return peaks;
}

float AudioBuffer::mean(int32 frames) const noexcept {
    const int32 count = scannedCount(frames);
    // The count is at least 8, so there is no division by zero, even for 0 frames.
    return sumFloats(samples(), count) / static_cast<float>(count);
}

StereoValues AudioBuffer::stereoMeans(int32 frames) const noexcept {
    StereoValues sums;
    const float* data = samples();
    const int32 count = scannedCount(frames);
    for (int32 i = 0; i + 1 < count; i += 2) {
        sums.mLeft += data[i];
        sums.mRight += data[i + 1];
    }
    // Each channel has count / 2 samples: for 4 stereo frames the count is 8 and the scale 0.25,
    // one over 4.
    const float scale = 2.0f / static_cast<float>(count);
    return StereoValues{sums.mLeft * scale, sums.mRight * scale};
}

void AudioBuffer::stereoToMono(AudioBuffer& destination, const AudioBuffer& source, int32 frames) noexcept {
    const float* in = source.samples();
    float* out = destination.samples();
    if (source.isConstant()) {
        // Only the first element is written; setConstant() then repeats it over the group, so it
        // must come after this store.
        out[0] = (in[0] + in[1]) * 0.5f;
        destination.setConstant(true);
        return;
    }
    for (int32 f = 0; f < frames; ++f) {
        out[f] = (in[2 * f] + in[2 * f + 1]) * 0.5f;
    }
    destination.setConstant(false);
}

void AudioBuffer::monoToStereo(AudioBuffer& destination, const AudioBuffer& source, int32 frames) noexcept {
    const float* in = source.samples();
    float* out = destination.samples();
    if (source.isConstant()) {
        // Both channels of the first frame must be in place before setConstant() repeats the pair.
        out[0] = in[0];
        out[1] = in[0];
        destination.setConstant(true);
        return;
    }
    int32 f = 0;
    // Eight frames a turn: the loop's own instructions were a third of the widening.
    for (; f + 8 <= frames; f += 8) {
        const __m128 first = _mm_loadu_ps(in + f);
        const __m128 second = _mm_loadu_ps(in + f + 4);
        // Interleaving a register with itself doubles its samples: (a, b, c, d) gives a, a, b, b
        // from the low half and c, c, d, d from the high half.
        _mm_storeu_ps(out + 2 * f, _mm_unpacklo_ps(first, first));
        _mm_storeu_ps(out + 2 * f + 4, _mm_unpackhi_ps(first, first));
        _mm_storeu_ps(out + 2 * f + 8, _mm_unpacklo_ps(second, second));
        _mm_storeu_ps(out + 2 * f + 12, _mm_unpackhi_ps(second, second));
    }
    // Takes at most one turn after the eight-frame loop; 15 frames split into 8, 4 and 3 single
    // ones.
    for (; f + 4 <= frames; f += 4) {
        const __m128 values = _mm_loadu_ps(in + f);
        _mm_storeu_ps(out + 2 * f, _mm_unpacklo_ps(values, values));
        _mm_storeu_ps(out + 2 * f + 4, _mm_unpackhi_ps(values, values));
    }
    for (; f < frames; ++f) {
        const float value = in[f];
        out[2 * f] = value;
        out[2 * f + 1] = value;
    }
    destination.setConstant(false);
}

void AudioBuffer::splitToArrays(float* first, float* second, int32 frames) const noexcept {
    if (mChannels == 1) {
        for (int32 f = 0; f < frames; ++f) {
            // `second` is not touched for a mono buffer. sample() applies the stride, so a
            // constant buffer fills the array with its one value.
            first[f] = sample(f, 0);
        }
    } else if (mChannels == 2) {
        for (int32 f = 0; f < frames; ++f) {
            first[f] = sample(f, 0);
            second[f] = sample(f, 1);
        }
    }
}

void AudioBuffer::mixToArray(float* destination, int32 frames) const noexcept {
    if (mChannels == 1) {
        for (int32 f = 0; f < frames; ++f) {
            destination[f] = sample(f, 0);
        }
    } else if (mChannels == 2) {
        for (int32 f = 0; f < frames; ++f) {
            // Same average as stereoToMono(), but the constant form is expanded into `frames`
            // values because a plain array has no stride.
            destination[f] = (sample(f, 0) + sample(f, 1)) * 0.5f;
        }
    }
}

float AudioBuffer::interleaveFromArrays(const float* left, const float* right, int32 frames) noexcept {
    if (mChannels != 2) {
        return 0.0f;
    }
    float* data = samples();
    for (int32 f = 0; f < frames; ++f) {
        data[2 * f] = left[f];
        data[2 * f + 1] = right[f];
    }
    mFrameStride = 2;
    // Scans just the samples written here, unlike peak(), which would include the rest of the
    // group in a short block.
    return peakAbsFloats(data, 2 * frames);
}

bool AudioBuffer::isIdentityMap(int32 count, const int32* map) const noexcept {
    // Comparing the counts first means the map is read only when it could match, and the loop then
    // stays within one entry per channel.
    if (count != mChannels) {
        return false;
    }
    for (int32 i = 0; i < count; ++i) {
        if (map[i] != i) {
            return false;
        }
    }
    return true;
}

void AudioBuffer::copyToInterleaved(const AudioBuffer& source, float* destination, int32 frames,
                                    int32 destinationChannels, const int32* map, bool clip) noexcept {
    const int32 channels = source.mChannels;
    const float* in = source.samples();
    if (source.isIdentityMap(destinationChannels, map)) {
        const int32 stride = source.mFrameStride;
        if (stride == channels) {
            // The frames lie one after another as the destination takes them: one pass over the samples.
            const int32 count = frames * channels;
            if (clip)
                clipUnitSamples(in, destination, count);
            else
                std::memcpy(destination, in, static_cast<std::size_t>(count) * sizeof(float));
            return;
        }
        for (int32 f = 0; f < frames; ++f) {
            // Past the branch above the source is constant, so the stride is 0 and each turn reads
            // the first frame again.
            const float* frame = in + f * stride;
            float* out = destination + f * channels;
            for (int32 c = 0; c < channels; ++c) {
                out[c] = clip ? clipUnit(frame[c]) : frame[c];
            }
        }
        return;
    }
    for (int32 c = 0; c < channels; ++c) {
        const int32 target = map[c];
        // A skipped channel writes nothing, so destination channels that no entry names keep what
        // the caller had there. If two entries name the same target, the later channel wins.
        if (target < 0 || target >= destinationChannels) {
            continue;
        }
        for (int32 f = 0; f < frames; ++f) {
            const float value = source.sample(f, c);
            // With map {1, 0} and two channels, source channel 0 of frame 3 goes to index 3 × 2 +
            // 1 = 7.
            destination[f * destinationChannels + target] = clip ? clipUnit(value) : value;
        }
    }
}

namespace {

/// Runs `convert` (one of the strided sample kernels) over `source` into an interleaved destination through `map`:
/// one call for the whole buffer when the layouts agree, else one per mapped channel.
template <typename Sample, typename Convert>
void convertToInterleaved(const AudioBuffer& source, Sample* destination, int32 frames, int32 destinationChannels,
                          const int32* map, Convert convert) noexcept {
    const int32 channels = source.channels();
    // The single call walks the source with stride 1, so a constant buffer must not take it: the
    // samples after its first group are not part of the signal. 64 stereo frames become one call
    // over 128 samples.
    if (!source.isConstant() && frames % 8 == 0 && source.isIdentityMap(destinationChannels, map)) {
        convert(source.samples(), 0, 1, destination, 1, 0, frames * channels);
        return;
    }
    for (int32 c = 0; c < channels; ++c) {
        const int32 target = map[c];
        if (target >= 0 && target < destinationChannels) {
            // The kernel takes offset then stride for the source, but stride then offset for the
            // destination. A source stride of 0 repeats the constant sample for each frame.
            convert(source.samples(), c, source.frameStride(), destination, destinationChannels, target, frames);
        }
    }
}

} // namespace

void AudioBuffer::copyToInterleavedInt16(const AudioBuffer& source, int16* destination, int32 frames,
                                         int32 destinationChannels, const int32* map) noexcept {
    // There is no clip flag as in the float version, since the conversion itself saturates.
    convertToInterleaved(source, destination, frames, destinationChannels, map, convertSamplesInt16);
}

void AudioBuffer::copyToInterleavedInt24(const AudioBuffer& source, uint8* destination, int32 frames,
                                         int32 destinationChannels, const int32* map) noexcept {
    // The destination is a byte array, yet the shared walk passes stride and offset counted in
    // samples; the kernel accounts for the three bytes of each.
    convertToInterleaved(source, destination, frames, destinationChannels, map, convertSamplesInt24);
}

void AudioBuffer::copyToInterleavedInt32(const AudioBuffer& source, int32* destination, int32 frames,
                                         int32 destinationChannels, const int32* map) noexcept {
    convertToInterleaved(source, destination, frames, destinationChannels, map, convertSamplesInt32);
}

void AudioBuffer::copyFromInterleaved(AudioBuffer& destination, const float* source, int32 frames, int32 sourceChannels,
                                      const int32* map) noexcept {
    const int32 channels = destination.mChannels;
    float* out = destination.samples();
    if (destination.isIdentityMap(sourceChannels, map)) {
        // The factor 4 is the size of a float; this path does not handle double buffers.
        std::memcpy(out, source, static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels) * 4);
    } else {
        for (int32 c = 0; c < channels; ++c) {
            const int32 from = map[c];
            const bool inside = from >= 0 && from < sourceChannels;
            for (int32 f = 0; f < frames; ++f) {
                // A channel without a source is written as 0, because the buffer's earlier samples
                // would otherwise show up in the new block.
                out[f * channels + c] = inside ? source[f * sourceChannels + from] : 0.0f;
            }
        }
    }
    // Comes last and on both paths: a buffer left constant would present its first frame as the
    // whole block.
    destination.setConstant(false);
}

void AudioBuffer::interleaveFromPlanar(const float* const* channelArrays, int32 frames) noexcept {
    float* data = samples();
    for (int32 c = 0; c < mChannels; ++c) {
        const float* in = channelArrays[c];
        for (int32 f = 0; f < frames; ++f) {
            // Uses the channel count as stride, since mFrameStride may still be 0 from an earlier
            // constant block.
            data[f * mChannels + c] = in[f];
        }
    }
    mFrameStride = mChannels;
}

void AudioBuffer::deinterleaveToPlanar(float* const* channelArrays, int32 frames) const noexcept {
    const float* data = samples();
    for (int32 c = 0; c < mChannels; ++c) {
        float* out = channelArrays[c];
        for (int32 f = 0; f < frames; ++f) {
            // Uses mFrameStride here, so a constant buffer yields its first frame `frames` times.
            out[f] = data[f * mFrameStride + c];
        }
    }
}

void AudioBuffer::linearToDecibels(int32 frames) noexcept {
    const uint32 kernelFrames = static_cast<uint32>(frames);
    // The floor has to come before the logarithm: an input of 0 becomes 1e-15, whose logarithm is
    // -15, and the result is -300 instead of minus infinity. The stride is not changed by this
    // function's own code.
    AudiobufferOperations::maxScalarInPlace(*this, 1e-15f, kernelFrames);
    // The kernels cover whole vectors; the logarithm covers every scanned sample, so short blocks too.
    signalkit::vectorLog10(samples(), samples(), scannedCount(frames), signalkit::Accuracy::Bits24);
    AudiobufferOperations::multiplyScalarInPlace(*this, 20.0f, kernelFrames);
}

void AudioBuffer::decibelsToLinear(int32 frames) noexcept {
    // 0.115129 is about ln(10) / 20, which lets a natural exponential do the work: -20 dB becomes
    // about -2.3026, and exp of that is about 0.1.
    AudiobufferOperations::multiplyScalarInPlace(*this, 0.115129f, static_cast<uint32>(frames));
    signalkit::vectorExp(samples(), samples(), scannedCount(frames), signalkit::Accuracy::Bits24);
}

float reverseBytesFloat(float value) noexcept {
    // The swap is done on the integer pattern: 1.0f is 0x3F800000 and becomes the float with
    // pattern 0x0000803F.
    return std::bit_cast<float>(reverseBytes32(std::bit_cast<uint32>(value)));
}

void AudiobufferOperations::multiplyWithSilenceCheck(AudioBuffer& destination, const AudioBuffer& a,
                                                     const AudioBuffer& b, int32 frames) noexcept {
    // Besides saving the multiplication, this keeps the result in the constant form and gives zero
    // even where the other input holds NaN or infinity, for which a product with 0 would be NaN.
    if (a.isConstantZero() || b.isConstantZero()) {
        destination.clear();
        return;
    }
    multiplyBuffersMixed(destination, a, b, static_cast<uint32>(frames));
}

} // namespace engine
