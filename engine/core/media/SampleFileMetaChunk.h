#pragma once

// Extra chunks of a sample file: chunks the reader does not interpret, kept so that a rewrite preserves them, and
// the warp-marker chunk "OABM" that maps beat positions to times in the file.
//
// "OABM" payload, little-endian: version (int32, 1), marker count n (int32), then n pairs of float64 (beat
// position, seconds from the start of the file). The reader keeps an "OABM" chunk as a WaveRawChunk like any other.

#include "engine/core/media/EngineFile.h"
#include "engine/core/media/SampleFile.h"

#include <vector>

namespace engine {

using base::core::uint64;

/// One warp marker: a beat position and its time in the file.
struct WarpMarker {
    double mBeatPosition = 0; ///< Beats.
    double mSeconds = 0;      ///< Seconds from the start of the file.
};

/// An extra chunk of a sample file; on disk id, size, payload and a zero pad byte when the size is odd.
class SampleFileMetaChunk {
public:
    /// A chunk of `id` (see riffId), not changed.
    explicit SampleFileMetaChunk(uint32 id) : mId(id) {}
    SampleFileMetaChunk(const SampleFileMetaChunk&) = delete;
    SampleFileMetaChunk& operator=(const SampleFileMetaChunk&) = delete;
    /// Frees the payload.
    virtual ~SampleFileMetaChunk();

    /// Payload bytes without the pad byte.
    virtual uint64 payloadSize() const = 0;
    /// Copies the payload to `destination` (payloadSize() bytes).
    virtual void copyPayload(void* destination) const = 0;

    /// Bytes on disk: header, payload and pad byte.
    uint64 diskSize() const { return 8 + payloadSize() + (payloadSize() & 1); }
    /// The chunk id.
    uint32 getId() const { return mId; }
    /// True when the chunk must be written back when its file is closed or flushed.
    bool isChanged() const { return mChanged; }
    /// Marks the chunk for writing back.
    void setChanged(bool changed) { mChanged = changed; }

private:
    uint32 mId;            ///< Chunk id.
    bool mChanged = false; ///< Must be written back.
};

/// A chunk of an id the reader does not interpret, with its payload as read.
class WaveRawChunk : public SampleFileMetaChunk {
public:
    /// A zero-filled payload of `size` bytes; std::bad_alloc when it cannot be allocated.
    WaveRawChunk(uint32 id, uint64 size);

    uint64 payloadSize() const override { return mSize; }
    void copyPayload(void* destination) const override;

    /// The payload.
    uint8* data() const { return mData.get(); }

private:
    uint64 mSize;       ///< Payload bytes.
    AlignedBytes mData; ///< The payload, 16-byte aligned.
};

/// The warp-marker chunk "OABM", built once from a marker list.
class OstrelWarpMarkerChunk : public SampleFileMetaChunk {
public:
    /// The chunk id "OABM".
    static constexpr uint32 kId = riffId("OABM");
    /// The payload version written.
    static constexpr int32 kVersion = 1;

    /// The payload for `markers`, in list order.
    explicit OstrelWarpMarkerChunk(const std::vector<WarpMarker>& markers);

    uint64 payloadSize() const override { return mPayload.size(); }
    void copyPayload(void* destination) const override;

private:
    std::vector<uint8> mPayload; ///< Version, count, markers.
};

} // namespace engine
