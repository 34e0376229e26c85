/*
 * Reads ranges of frames as planar floats for the concrete file kinds. readFrames asks the derived
 * class for the byte range, then reads it straight into channel 0 or through the staging buffer,
 * from which convertToChannels fills the channels. That buffer is shared by all reads of one
 * object, so two reads of the same object must not overlap in time.
 */
#include "engine/core/media/SampleFile.h"

#include "base/core/AlignedBuffer.h"

#include <algorithm>

namespace engine {

uint32 bytesPerSample(SampleFormat format) {
    switch (format) {
    case SampleFormat::Unsigned8:
        return 1;
    case SampleFormat::Signed16:
        return 2;
    case SampleFormat::Signed24:
        return 3;
    case SampleFormat::Signed32:
    case SampleFormat::Float32:
        return 4;
    default:
        return 0;
    }
}

SampleFile::SampleFile() = default;

SampleFile::~SampleFile() = default;

void SampleFile::close() {
    // Format and frame count stay readable after closing.
    mOpen = false;
}

void SampleFile::flush() {}

base::core::SmartPtr<SampleData> StreamingSampleFile::readBlock(int64 first, int64 end) {
    base::core::SmartPtr<SampleData> block = new SampleData(kBlockFrames, mChannelCount);
    // Frames 100 to 70000 are cut from 69900 to 65536; an end before first gives 0, a silent block
    // without any file access.
    readFrames(first, std::clamp<int64>(end - first, 0, kBlockFrames), *block);
    return block;
}

void StreamingSampleFile::readFrames(int64 first, int64 count, SampleData& destination) {
    const auto capacity = static_cast<int64>(destination.getFrames());
    count = std::clamp<int64>(count, 0, capacity);
    bool converted = true;
    if (count > 0) {
        const ByteRange range = frameRangeToByteRange(first, first + count);
        const int64 byteCount = range.mEnd - range.mFirst;
        File& source = file();
        // The byte count must match too: 1000 frames need exactly 4000 bytes, and any other size
        // takes the converting path.
        if (bytesAreChannelLayout() && destination.getChannelCount() >= 1 &&
            byteCount == count * static_cast<int64>(sizeof(float))) {
            source.readFullyAt(range.mFirst, destination.getChannel(0), byteCount);
        } else {
            uint8* staged = stagingBuffer(static_cast<std::size_t>(byteCount));
            source.readFullyAt(range.mFirst, staged, byteCount);
            converted = convertToChannels(staged, destination, count);
        }
    }
    // The destination may hold old samples, so the tail is zeroed: 1000 frames read into 65536
    // leave 64536 to clear. A failed conversion has no valid frames, so everything is cleared.
    if (converted)
        destination.clearRange(static_cast<uint64>(count), static_cast<uint64>(capacity - count));
    else
        destination.clear();
}

uint8* StreamingSampleFile::stagingBuffer(std::size_t bytes) {
    if (bytes > mStagingBytes) {
        // Freeing first avoids holding both buffers at once, and the zero size keeps the pair
        // consistent if the allocation throws.
        mStaging.reset();
        mStagingBytes = 0;
        mStaging = allocateAlignedBytes(bytes);
        mStagingBytes = bytes;
    }
    return mStaging.get();
}

void StreamingSampleFile::releaseStagingBuffer() noexcept {
    mStaging.reset();
    mStagingBytes = 0;
}

void AlignedBufferDeleter::operator()(void* buffer) const noexcept {
    base::core::freeAlignedBuffer(buffer);
}

AlignedBytes allocateAlignedBytes(std::size_t size) {
    void* buffer = nullptr;
    base::core::allocateAlignedBuffer(buffer, size);
    return AlignedBytes(static_cast<uint8*>(buffer));
}

} // namespace engine
