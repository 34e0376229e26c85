/*
 * Holds chunk payloads in memory and copies them out. A raw chunk starts as a zeroed buffer to be
 * filled through data(), while the marker chunk serialises its list once, in the constructor.
 * copyPayload writes the payload alone, so header and pad byte are left to the caller.
 */
#include "engine/core/media/SampleFileMetaChunk.h"

#include <bit>
#include <cstring>

namespace engine {

namespace {

/// Appends the little-endian bytes of `value`.
template <class T> void appendLittleEndian(std::vector<uint8>& bytes, T value) {
    // The value's bytes are appended in memory order, which is little-endian only on such a
    // machine; elsewhere the build stops here.
    static_assert(std::endian::native == std::endian::little, "sample files are written on little-endian machines");
    const auto* raw = reinterpret_cast<const uint8*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

} // namespace

SampleFileMetaChunk::~SampleFileMetaChunk() = default;

WaveRawChunk::WaveRawChunk(uint32 id, uint64 size)
    : SampleFileMetaChunk(id), mSize(size), mData(allocateAlignedBytes(static_cast<std::size_t>(size))) {}

void WaveRawChunk::copyPayload(void* destination) const {
    // memcpy requires valid pointers even for zero bytes, so an empty payload skips it.
    if (mSize > 0)
        std::memcpy(destination, mData.get(), static_cast<std::size_t>(mSize));
}

OstrelWarpMarkerChunk::OstrelWarpMarkerChunk(const std::vector<WarpMarker>& markers) : SampleFileMetaChunk(kId) {
    // Version and count take 8 bytes and each marker 16, so 3 markers give 56 and the appends
    // never reallocate.
    mPayload.reserve(8 + 16 * markers.size());
    appendLittleEndian<int32>(mPayload, kVersion);
    appendLittleEndian<int32>(mPayload, static_cast<int32>(markers.size()));
    for (const WarpMarker& marker : markers) {
        appendLittleEndian<double>(mPayload, marker.mBeatPosition);
        appendLittleEndian<double>(mPayload, marker.mSeconds);
    }
}

void OstrelWarpMarkerChunk::copyPayload(void* destination) const {
    if (!mPayload.empty())
        std::memcpy(destination, mPayload.data(), mPayload.size());
}

} // namespace engine
