/*
 * Sizes, allocates and switches the form of audio buffers whose header and samples share one
 * aligned block. Both create functions go through allocate(), which checks the counts, constructs
 * the header in place and leaves the buffer constant zero. A writer fills the samples first and
 * then calls setConstant() to say how they are to be read.
 */
#include "engine/core/AudioBuffer.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace engine {

namespace {

/// The alignment of buffers.
constexpr std::size_t kAlignment = 32;

bool isValidChannelCount(int32 channels) noexcept {
    return channels == 1 || channels == 2 || channels == 4 || channels == 8;
}

/// Copies the first `channels` elements of `samples` over the rest of the first `groupCount` elements.
template <typename Sample> void replicateFirstFrame(Sample* samples, int32 channels, int32 groupCount) noexcept {
    // With 2 channels and 8 floats, L R becomes L R L R L R L R. When one frame already fills the
    // group or exceeds it, the loop does not run.
    for (int32 i = channels; i < groupCount; ++i) {
        samples[i] = samples[i % channels];
    }
}

} // namespace

std::size_t AudioBuffer::storageSize(int32 frames, int32 channels) noexcept {
    return storageSizeBytes(frames, channels, 4);
}

// Rounds up to whole groups: 5 frames of 2 doubles are 10 samples, at 4 per group 3 groups, so 96
// + 32 = 128 bytes. Widening before the multiplication keeps the product out of 32-bit arithmetic.
std::size_t AudioBuffer::storageSizeBytes(int32 frames, int32 channels, int32 bytesPerSample) noexcept {
    std::size_t perGroup = kGroupBytes / static_cast<std::size_t>(bytesPerSample);
    std::size_t samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    return kGroupBytes * ((samples + perGroup - 1) / perGroup) + kHeaderBytes;
}

AudioBuffer* AudioBuffer::allocate(int32 maxFrames, int32 channels, int32 bytesPerSample) {
    if (!isValidChannelCount(channels) || maxFrames < 0) {
        throw std::invalid_argument("AudioBuffer: bad channel or frame count");
    }
    std::size_t size = storageSizeBytes(maxFrames, channels, bytesPerSample);
    // Room for the constant frame even in a buffer of no frames (8 doubles span two groups).
    std::size_t minimum = kHeaderBytes + std::size_t{8} * 8;
    void* memory = ::operator new (size < minimum ? minimum : size, std::align_val_t{kAlignment});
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
        // The object was built by placement new in aligned memory, so it is destroyed explicitly
        // and released with the same alignment.
        buffer->~AudioBuffer();
        ::operator delete (buffer, std::align_val_t{kAlignment});
    }
}

void AudioBuffer::initialize(int32 maxFrames, int32 channels, int32 bytesPerSample) noexcept {
    mFrameStride = 0;
    mChannels = channels;
    mMaxFrames = maxFrames;
    mBytesPerSample = bytesPerSample;
    std::memset(mReserved, 0, sizeof(mReserved));
    // Only the constant frame is zeroed. Samples beyond it stay unset, and stride 0 keeps sample()
    // from reaching them.
    std::memset(samples(), 0, constantBytes());
}

// 8 channels of doubles need 64 bytes; a mono float frame needs 4 and is raised to the group's 32.
std::size_t AudioBuffer::constantBytes() const noexcept {
    std::size_t frameBytes = static_cast<std::size_t>(mChannels) * static_cast<std::size_t>(mBytesPerSample);
    return frameBytes > std::size_t{kGroupBytes} ? frameBytes : std::size_t{kGroupBytes};
}

void AudioBuffer::setConstant(bool constant) noexcept {
    if (!constant) {
        // Only the stride changes. The constant value is not spread over the later frames, so the
        // caller must have written every frame that will be read.
        mFrameStride = mChannels;
        return;
    }
    mFrameStride = 0;
    if (mBytesPerSample == 8) {
        replicateFirstFrame(samples64(), mChannels, kGroupBytes / 8);
    } else {
        replicateFirstFrame(samples(), mChannels, kGroupBytes / 4);
    }
}

void AudioBuffer::clear() noexcept {
    mFrameStride = 0;
    std::memset(samples(), 0, constantBytes());
}

} // namespace engine
