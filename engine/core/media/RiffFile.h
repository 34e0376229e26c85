#pragma once

// A File that walks the chunks of a RIFF form: a 12-byte top-level header, then chunks of an 8-byte header (id,
// 32-bit little-endian size) and a payload padded to an even length.

#include "engine/core/media/EngineFile.h"

namespace engine {

/// The 12 bytes at the start of a RIFF form.
struct RiffHeader {
    uint32 mId = 0;       ///< Top-level id ("RIFF", "RF64", ...).
    uint32 mSize = 0;     ///< The 32-bit size field: bytes after this field.
    uint32 mFormType = 0; ///< The form type ("WAVE").
};

/// The 8 bytes before a chunk's payload.
struct ChunkHeader {
    uint32 mId = 0;   ///< Chunk id.
    uint32 mSize = 0; ///< Payload bytes without the pad byte.
};

/// A File with the RIFF chunk walk.
class RiffFile : public File {
public:
    /// Seeks to the base offset and reads the top-level header; stores size + 8 as the length.
    RiffHeader readRiffHeader();
    /// Reads a chunk header at the current position; stores its size rounded up to even as the chunk size.
    ChunkHeader readChunkHeader();
    /// Reads min(count, chunk size) bytes of the current chunk, then skips what is left of it; answers the bytes
    /// read. Call right after readChunkHeader.
    int64 readChunkData(void* buffer, int64 count);
    /// Seeks forward over the current chunk's (padded) payload.
    void skipChunk();

    /// The current chunk's payload size rounded up to even.
    int64 getChunkSize() const { return mChunkSize; }
    /// Replaces the length, e.g. with a 64-bit RIFF size read from a "ds64" chunk.
    void setLength(int64 length) { mLength = length; }

private:
    int64 mChunkSize = 0; ///< The current chunk's size rounded up to even.
};

/// Little-endian 16-bit value at `bytes`.
inline base::core::uint16 readLE16(const uint8* bytes) {
    return static_cast<base::core::uint16>(bytes[0] | bytes[1] << 8);
}
/// Little-endian 32-bit value at `bytes`.
inline uint32 readLE32(const uint8* bytes) {
    return static_cast<uint32>(bytes[0]) | static_cast<uint32>(bytes[1]) << 8 | static_cast<uint32>(bytes[2]) << 16 |
           static_cast<uint32>(bytes[3]) << 24;
}
/// Little-endian 64-bit value at `bytes`.
inline base::core::uint64 readLE64(const uint8* bytes) {
    return static_cast<base::core::uint64>(readLE32(bytes)) | static_cast<base::core::uint64>(readLE32(bytes + 4))
                                                                  << 32;
}

} // namespace engine
