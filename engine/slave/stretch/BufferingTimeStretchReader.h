#pragma once

// A ring of the most recent source frames of two channels, with random access and windowed-sinc interpolation
// around the read point; the raw, repitch, slice, overlap-add, subband and complex stretchers read through it.
//
// Notes: frame k of the source (counted from the reader's start position) sits in slot k mod N; the ring is filled
// from the TimeStretchReader in chunks of 2048 frames, and only the newest N frames can be read back. Frames
// before the start read as 0. Nothing here allocates after construction.

#include "engine/slave/stretch/TimeStretchWorker.h"

#include <memory>

namespace engine {

/// The last N (4096 or 65536) source frames of two channels.
template <int32 N> class BufferingTimeStretchReader {
public:
    static_assert((N & (N - 1)) == 0 && N >= 4096, "the ring is a power of two of at least two chunks");
    /// Frames per fill.
    static constexpr int32 kChunkFrames = 2048;
    /// Frames the ring holds.
    static constexpr int32 kFrames = N;

    /// Zeroed rings. Throws std::bad_alloc.
    BufferingTimeStretchReader();
    virtual ~BufferingTimeStretchReader() = default;
    BufferingTimeStretchReader(const BufferingTimeStretchReader&) = delete;
    BufferingTimeStretchReader& operator=(const BufferingTimeStretchReader&) = delete;

    /// Forgets the buffered frames (the rings keep their contents but nothing of them is read).
    void resetFill() noexcept { mFill = 0; }
    /// Frames buffered since the reader was installed.
    int64 fill() const noexcept { return mFill; }

    /// Buffers the next 2048 frames; false when the data was not loaded (the reader reported the underrun), unless
    /// unloaded chunks are skipped: such a chunk is then buffered as silence and the reader moves past it.
    bool fillChunk(TimeStretchReader& reader) noexcept;
    /// Whether a chunk that is not loaded plays as silence and is skipped in the source. A reader whose read point
    /// moves on through an underrun needs it: otherwise the buffer waits at the missing chunk and every frame after
    /// the underrun lags its position by the missed frames.
    void setSkipsUnloaded(bool skips) noexcept { mSkipsUnloaded = skips; }
    /// Buffers until frame `frame` is held; false when a fill failed.
    bool fillTo(TimeStretchReader& reader, int64 frame) noexcept;
    /// Copies `count` frames of `channel` from `position` into `out`; zeros when buffering fails.
    void readChannel(TimeStretchReader& reader, int64 position, int32 count, int32 channel, float* out) noexcept;
    /// One sample of `channel` at the 32.32 `position` (16-tap windowed sinc); 0 when buffering fails.
    float interpolate(TimeStretchReader& reader, int64 position, int32 channel) noexcept;
    /// Frame `frame` of `channel` as buffered (0 before the start); the caller keeps within the newest N frames.
    float frameAt(int32 channel, int64 frame) const noexcept {
        return frame < 0 ? 0.0f : mRings[channel][static_cast<size_t>(frame & (N - 1))];
    }
    /// The ring of `channel` (N floats).
    const float* ring(int32 channel) const noexcept { return mRings[channel].get(); }

protected:
    /// Called after frames first … first + count − 1 were appended (the complex reader transforms them).
    virtual void onChunkAppended(int64 first, int32 count) noexcept {
        (void)first;
        (void)count;
    }

private:
    std::unique_ptr<float[]> mRings[2];
    int64 mFill = 0;
    bool mSkipsUnloaded = false;
};

extern template class BufferingTimeStretchReader<4096>;
extern template class BufferingTimeStretchReader<65536>;

} // namespace engine
