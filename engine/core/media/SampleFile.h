#pragma once

// The abstract bases of the engine's sample files.
//
// A SampleFile knows its format (sample format, channels, rate) and frame count; a StreamingSampleFile can read any
// range of frames as planar floats, which is all a sample stream or an analysis host needs; a
// MetaDataCapableSampleFile can also be written. WaveSampleFile is the one concrete kind. The engine::File base stays
// closed in the concrete kinds, which keep a file member of their own.

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "engine/core/media/EngineFile.h"
#include "engine/core/media/SampleData.h"

#include <memory>

namespace engine {

/// The sample format of a sample file and of every writer; the values are stored and sent as they are.
enum class SampleFormat : int32 {
    Unsigned8 = 0, ///< Unsigned 8-bit PCM.
    Signed16 = 1,  ///< Signed 16-bit PCM.
    Signed24 = 2,  ///< Signed 24-bit PCM, three bytes, low byte first.
    Signed32 = 3,  ///< Signed 32-bit PCM.
    Float32 = 4,   ///< 32-bit IEEE float.
    Unknown = 5,   ///< No format known.
};

/// Bytes of one sample of `format`: 1, 2, 3, 4, 4, and 0 for Unknown and any other value.
uint32 bytesPerSample(SampleFormat format);

/// The format handed to a sample file before it is written.
struct SampleFileFormat {
    int64 mFrameCount = 0;                              ///< Frames; ignored by setFormat.
    SampleFormat mSampleFormat = SampleFormat::Unknown; ///< Sample format.
    uint32 mChannelCount = 0;                           ///< Channels.
    uint32 mSampleRate = 0;                             ///< Frames per second.
};

/// Open modes of a sample file.
enum SampleFileMode : int32 {
    SampleFileReadWrite = 0, ///< Read an existing file and allow its extra chunks to be rewritten.
    SampleFileRead = 1,      ///< Read.
    SampleFileStream = 2,    ///< Read (the mode sample streams use).
    SampleFileCreate = 3,    ///< Create and write.
    SampleFileNotOpen = 4,   ///< Not open.
};

/// A sample file: format, frame count and open state.
class SampleFile : public File {
public:
    /// Not open, format Unknown, no channels, rate 0, no frames.
    SampleFile();
    /// Releases nothing beyond the bases.
    ~SampleFile() override;

    /// Opens `path` at `baseOffset` in one of the SampleFileMode modes.
    virtual void open(const base::core::String& path, int64 baseOffset, int32 mode) = 0;
    /// Clears the open flag.
    virtual void close();
    /// Nothing for this base.
    virtual void flush();

    /// True while open.
    bool isOpen() const { return mOpen; }
    /// Frames in the file, or written so far.
    int64 getFrameCount() const { return mFrameCount; }
    /// The sample format; Unknown until known.
    SampleFormat getSampleFormat() const { return mSampleFormat; }
    /// Channels.
    uint32 getChannelCount() const { return mChannelCount; }
    /// Frames per second.
    uint32 getSampleRate() const { return mSampleRate; }
    /// The SampleFileMode it was opened in (kept after close).
    int32 getOpenMode() const { return mOpenMode; }

protected:
    bool mOpen = false;                                 ///< Open.
    int64 mFrameCount = 0;                              ///< Frames in the file or written so far.
    SampleFormat mSampleFormat = SampleFormat::Unknown; ///< Sample format.
    uint32 mChannelCount = 0;                           ///< Channels.
    uint32 mSampleRate = 0;                             ///< Frames per second.
    int32 mOpenMode = SampleFileNotOpen;                ///< Mode of the last open.
};

/// Frees a buffer of base::core::allocateAlignedBuffer.
struct AlignedBufferDeleter {
    /// Frees `buffer`.
    void operator()(void* buffer) const noexcept;
};

/// An owned 16-byte aligned buffer.
using AlignedBytes = std::unique_ptr<uint8[], AlignedBufferDeleter>;

/// A new 16-byte aligned, zero-filled buffer of `size` bytes (rounded up to 32); std::bad_alloc on failure.
AlignedBytes allocateAlignedBytes(std::size_t size);

/// A range of bytes of a sample file, counted from the base offset.
struct ByteRange {
    int64 mFirst = 0; ///< First byte.
    int64 mEnd = 0;   ///< One past the last byte.
};

/// A sample file whose frames can be read in blocks.
class StreamingSampleFile : public SampleFile {
public:
    /// Frames of a block that readBlock returns.
    static constexpr int64 kBlockFrames = 65536;

    /// The bytes that hold frames `first` up to `end`.
    virtual ByteRange frameRangeToByteRange(int64 first, int64 end) const = 0;
    /// Converts `frameCount` frames of the file's interleaved sample bytes at `bytes` into frames 0 to frameCount - 1
    /// of `destination`; false when the format is unknown or `destination` is too small (nothing written then).
    virtual bool convertToChannels(const void* bytes, SampleData& destination, int64 frameCount) const = 0;
    /// The file that the sample bytes are read through.
    virtual File& file() = 0;

    /// A new block of kBlockFrames frames and the file's channels holding frames `first` up to `end` (at most
    /// kBlockFrames of them); the rest is zero, and all of it when the format is unknown. IOException from the
    /// file, EOSException when the file ends before `end`.
    base::core::SmartPtr<SampleData> readBlock(int64 first, int64 end);
    /// Frames `first` up to first + count into frames 0 to count - 1 of `destination` and zeroes in the rest of it;
    /// count is limited to the destination's frames.
    void readFrames(int64 first, int64 count, SampleData& destination);

protected:
    /// True when the file's sample bytes are the destination's own layout (one channel of native floats), so
    /// readFrames reads them straight into the channel array instead of converting a staged copy.
    virtual bool bytesAreChannelLayout() const { return false; }
    /// A staging buffer of at least `bytes` bytes, kept and reused from call to call (grown, never cleared).
    uint8* stagingBuffer(std::size_t bytes);
    /// Releases the staging buffer.
    void releaseStagingBuffer() noexcept;

private:
    AlignedBytes mStaging;         ///< Sample bytes on their way between the file and the channel arrays.
    std::size_t mStagingBytes = 0; ///< Size of mStaging.
};

/// A streaming sample file that can be written and carries extra chunks.
class MetaDataCapableSampleFile : public StreamingSampleFile {
public:
    /// Takes the format, channels and rate of `format`; the frame count becomes 0. Call before open to create.
    virtual void setFormat(const SampleFileFormat& format) = 0;
    /// Appends the first `frameCount` frames of `data`'s channels.
    virtual void write(const SampleData& data, int64 frameCount) = 0;
};
} // namespace engine
