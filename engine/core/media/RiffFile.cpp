/*
 * Walks a RIFF form: readChunkHeader stops at the payload and stores its padded size, which
 * readChunkData or skipChunk, called once per header, uses to reach the next header.
 */
#include "engine/core/media/RiffFile.h"

#include <algorithm>

namespace engine {

RiffHeader RiffFile::readRiffHeader() {
    seek(0, FromBase);
    uint8 bytes[12];
    readFully(bytes, 12);
    RiffHeader header;
    header.mId = readLE32(bytes);
    header.mSize = readLE32(bytes + 4);
    header.mFormType = readLE32(bytes + 8);
    // The size field does not count the id and itself: 36 gives a length of 44.
    mLength = static_cast<int64>(header.mSize) + 8;
    return header;
}

ChunkHeader RiffFile::readChunkHeader() {
    uint8 bytes[8];
    readFully(bytes, 8);
    ChunkHeader header;
    header.mId = readLE32(bytes);
    header.mSize = readLE32(bytes + 4);
    // 5 becomes 6 and 4 stays 4; widening first keeps the largest 32-bit size from wrapping to 0.
    mChunkSize = (static_cast<int64>(header.mSize) + 1) & ~static_cast<int64>(1);
    return header;
}

int64 RiffFile::readChunkData(void* buffer, int64 count) {
    const int64 toRead = std::min(count, mChunkSize);
    readFully(buffer, toRead);
    if (mChunkSize > toRead)
        seek(mChunkSize - toRead, FromCurrent);
    return toRead;
}

void RiffFile::skipChunk() {
    seek(mChunkSize, FromCurrent);
}

} // namespace engine
