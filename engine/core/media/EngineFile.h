#pragma once

// The engine's thin wrapper over a file descriptor, used for sample files.
//
// Every position a caller passes or gets back is counted from the base offset, where the RIFF data begins (a sample
// file may be embedded in a larger container). Failures become IOException, and running out of data EOSException;
// each message names the file. Reads and writes are synchronous and unbuffered: callers read and write whole blocks.
// A File object is used by one thread at a time.

#include "base/core/String.h"
#include "base/core/Types.h"

namespace engine {

using base::core::int32;
using base::core::int64;
using base::core::uint32;
using base::core::uint64;
using base::core::uint8;

/// A file opened for reading, reading and writing, or writing.
class File {
public:
    /// Open modes; the values are the system's.
    enum Mode : int32 {
        ModeRead = 0,      ///< Read an existing file; others may read, write and delete it meanwhile.
        ModeReadWrite = 1, ///< Read and write an existing file.
        ModeWrite = 2,     ///< Create the file, replacing (truncating) an existing one; others may read it.
        ModeClosed = 4,    ///< No file open.
    };

    /// Seek origins.
    enum Origin : int32 {
        FromCurrent = 0, ///< From the current position.
        FromBase = 1,    ///< From the base offset.
        FromEnd = 2,     ///< From the end of the file.
    };

    /// A closed file with base offset 0.
    File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    /// Closes the file.
    virtual ~File();

    /// Opens `path` (a native path) in `mode` and takes its size; an open file is closed first. IOException
    /// "Could not open File: " + path (with the system's reason) when that fails; the mode is then closed.
    void open(const base::core::String& path, int32 mode);
    /// Closes the descriptor and sets the mode to closed; nothing when already closed.
    void close();

    /// Reads exactly `count` bytes; EOSException when the file ends first.
    void readFully(void* buffer, int64 count);
    /// Reads exactly `count` bytes from `offset` (from the base) without moving the position: one call instead of a
    /// seek and a read. EOSException when the file ends first, IOException for an offset before the base.
    void readFullyAt(int64 offset, void* buffer, int64 count);
    /// One read of up to `count` (> 0) bytes; answers the bytes read, at least 1; EOSException at the end of the file
    /// and for a failed read.
    int64 read(void* buffer, int64 count);
    /// Writes all `count` bytes; IOException with the system's reason when that fails.
    void write(const void* buffer, int64 count);
    /// Four bytes, little-endian.
    void writeUInt32(uint32 value);
    /// The four characters of a chunk id in text order (see riffId).
    void writeId(uint32 id);
    /// Id, size, the data, and one zero pad byte when the size is odd.
    void writeChunk(uint32 id, const void* data, uint32 size);

    /// Moves the position by `offset` from `origin`; IOException "Error seeking to position in file" on failure.
    void seek(int64 offset, int32 origin);
    /// The current position minus the base offset.
    int64 position() const;
    /// True when position() >= getLength().
    bool atEnd() const { return position() >= mLength; }

    /// Where the data begins in the file; positions are counted from here.
    void setBaseOffset(int64 offset) { mBaseOffset = offset; }
    /// The base offset.
    int64 getBaseOffset() const { return mBaseOffset; }
    /// The size taken at open, or what a RIFF reader stored in its place.
    int64 getLength() const { return mLength; }
    /// The size the file has now, asked of the system (counted from the start of the file, not the base).
    int64 currentSize() const;
    /// The open mode, ModeClosed when closed.
    int32 getMode() const { return mMode; }
    /// True while a file is open.
    bool isOpen() const { return mHandle >= 0; }
    /// The path given to open.
    const base::core::String& getPath() const { return mPath; }

protected:
    /// An IOException whose message is `text`, ": " and the path.
    [[noreturn]] void fail(const char* text) const;

    int32 mMode = ModeClosed; ///< The open mode.
    int64 mLength = 0;        ///< The size taken at open; a RIFF reader replaces it with the RIFF length.
    int mHandle = -1;         ///< The file descriptor, -1 when closed.
    int64 mBaseOffset = 0;    ///< Where the RIFF data begins in the file.
    base::core::String mPath; ///< The path, for messages.
};

/// The 32-bit form of a four-character chunk id: its bytes, in text order, are the value stored little-endian.
constexpr uint32 riffId(const char (&text)[5]) {
    return static_cast<uint32>(static_cast<uint8>(text[0])) | static_cast<uint32>(static_cast<uint8>(text[1])) << 8 |
           static_cast<uint32>(static_cast<uint8>(text[2])) << 16 |
           static_cast<uint32>(static_cast<uint8>(text[3])) << 24;
}

/// The four characters of a chunk id in quotes, each byte outside printable ASCII as '?', for messages.
base::core::String riffIdText(uint32 id);

} // namespace engine
