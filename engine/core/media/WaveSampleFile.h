#pragma once

// WAV and RF64 sample files: the engine's one sample-file format, read by the sample streams and the analysis host,
// written by recordings, bounces and renders.
//
// Layout written (little-endian):
//     0  "RIFF" | "RREC" | "RF64" | "RR64", size (total - 8, or 0xFFFFFFFF for the 64-bit ids), "WAVE"
//    12  "JUNK" (28 zero bytes) below 4 GiB, "ds64" (RIFF size, data size, frames: uint64 each; table length 0)
//    48  "fmt " of 16 bytes (tag 3 for float, else 1)
//    72  leading extra chunks
//  72+L  "data", data bytes (0xFFFFFFFF at and above 4 GiB), the interleaved frames, a pad byte when odd
//        trailing extra chunks, then the warp-marker chunk "OABM"
// The 28-byte chunk at offset 12 turns from "JUNK" into "ds64" when a file reaches 4 GiB, so the samples never move.
// "RREC" and "RR64" mark a file that is still being written (every flush); close writes the final "RIFF" or "RF64".
//
// Reading accepts any chunk order that has "fmt " before "data", PCM of 8, 16, 24 or 32 bits and 32-bit float (also
// in the extensible form), and 1 to 24 channels. The header comes from outside: frame counts are limited to the
// frames the file holds, chunks that run past the end of the file end the chunk walk without being allocated, and a
// header that cannot describe sample data is refused with "Could not read wav File header." followed by the path and
// the fault.

#include "engine/core/media/RiffFile.h"
#include "engine/core/media/SampleFile.h"
#include "engine/core/media/SampleFileMetaChunk.h"

#include <memory>
#include <vector>

namespace engine {

/// A WAV or RF64 file: reader of sample blocks, writer of frames, keeper of extra chunks and warp markers.
class WaveSampleFile : public MetaDataCapableSampleFile {
public:
    /// Bytes of the header without leading extra chunks: where the samples of a written file begin.
    static constexpr int64 kHeaderBytes = 80;
    /// Bytes of the "fmt " chunk that are read and kept.
    static constexpr int kFormatChunkBytes = 40;

    /// An owned extra chunk.
    using ChunkList = std::vector<std::unique_ptr<SampleFileMetaChunk>>;

    /// Not open; no format, chunks or markers.
    WaveSampleFile();
    /// Closes the file without writing anything.
    ~WaveSampleFile() override;

    /// Modes 0 (read, extra chunks rewritable), 1 and 2 (read) open an existing file at `baseOffset` and read its
    /// header; mode 3 creates `path` (base offset 0) with the format of setFormat and writes a provisional header.
    /// IOException "Could not open File: ...", "Could not read wav File header. ..." or "Invalid File mode: ...".
    void open(const base::core::String& path, int64 baseOffset, int32 mode) override;
    /// Finishes a written file (trailing chunks, warp markers, final header) and closes it; a file opened in mode 0
    /// is rewritten only when a trailing chunk is marked changed. The handle is closed also when finishing throws.
    void close() override;
    /// Mode 3: rewrites the provisional header with the current sizes. Mode 0: writes the trailing chunks when one is
    /// marked changed.
    void flush() override;

    /// Data offset + frame x block align for both ends.
    ByteRange frameRangeToByteRange(int64 first, int64 end) const override;
    bool convertToChannels(const void* bytes, SampleData& destination, int64 frameCount) const override;
    /// The file the samples are read and written through.
    RiffFile& file() override { return mFile; }
    void setFormat(const SampleFileFormat& format) override;
    /// IOException "Wave file not opened in write mode" unless created; IOException when `data` holds fewer frames
    /// or channels than asked for.
    void write(const SampleData& data, int64 frameCount) override;

    /// Appends `frameCount` interleaved float frames, converted to the file's format.
    void writeFrames(const float* interleaved, int64 frameCount);
    /// Appends `frameCount` frames of zero bytes.
    void writeSilence(int64 frameCount);
    /// Appends a marker unless its beat or its time does not increase; a last marker lying within 0.05 ms of the
    /// line from the marker before it to the new one is dropped first.
    void addWarpMarker(double beatPosition, double seconds);
    /// Re-reads the top-level header of a file that another writer may be growing; a final id ends the growing
    /// state and gives the final frame count.
    void pollLength();
    /// True when the top-level id was "RREC" or "RR64" when last read.
    bool isGrowing() const { return mGrowing; }

    /// Position of the first sample byte, relative to the base offset.
    int64 getDataOffset() const { return mDataOffset; }
    /// Bytes per frame.
    uint32 getBlockAlign() const { return mBlockAlign; }
    /// Markers not yet written.
    const std::vector<WarpMarker>& getWarpMarkers() const { return mWarpMarkers; }
    /// The extra chunks before "data".
    const ChunkList& getLeadingChunks() const { return mLeadingChunks; }
    /// The extra chunks after "data".
    const ChunkList& getTrailingChunks() const { return mTrailingChunks; }

protected:
    /// True for a mono file of floats: its sample bytes are a channel array.
    bool bytesAreChannelLayout() const override;
    /// Reads the top-level header and walks the chunks; false with `fault` set when the header is refused.
    bool readHeader(base::core::String& fault);
    /// Writes the header (final or provisional ids); answers the data offset, kHeaderBytes + the leading chunks.
    int64 writeHeader(bool final);
    /// Writes the data pad byte, the trailing chunks and the warp-marker chunk (two markers or more).
    void writeTrailingChunks();
    /// Takes format, channels, rate and block align from the "fmt " bytes; false with `fault` set when unusable.
    bool parseFormat(base::core::String& fault);

    /// Bytes of sample data: channels x frames x bytes per sample.
    uint64 dataBytes() const;
    /// The frames of the header limited to those the data size and the file's present size hold.
    int64 framesHeld(uint64 headerFrames, uint64 headerDataBytes) const;
    /// IOException unless the file is open in mode 3.
    void checkWritable() const;
    /// Seeks to the end of the written data.
    void seekToDataEnd();
    /// True when a trailing chunk is marked changed.
    bool trailingChunkChanged() const;
    /// IOException unless the header of a file opened in mode 0 can be rewritten in place.
    void checkRewritable() const;
    /// An IOException naming the file: `text`, ": ", the path.
    [[noreturn]] void fail(const base::core::String& text) const;

    int64 mDataOffset = 0;                 ///< First sample byte, relative to the base offset.
    uint32 mBlockAlign = 0;                ///< Bytes per frame.
    uint8 mFormatChunk[kFormatChunkBytes]; ///< The first 40 bytes of "fmt " as read.
    RiffFile mFile;                        ///< The file read and written.
    bool mGrowing = false;                 ///< The top-level id was "RREC" or "RR64".
    std::vector<WarpMarker> mWarpMarkers;  ///< Markers to write at close.
    ChunkList mLeadingChunks;              ///< Extra chunks before "data".
    ChunkList mTrailingChunks;             ///< Extra chunks after "data".
    int64 mSizeSlotOffset = -1;            ///< The 28-byte "JUNK"/"ds64" chunk at offset 12, -1 when absent.
    bool mRewritable = false;              ///< Read in exactly the written layout, so its header may be rewritten.
};

} // namespace engine
