#pragma once

// The reader every worker of a background engine pulls source frames from: one sample, forwards or backwards, at a
// position that only moves forwards, with the next slice boundary at an onset or on the beat grid of the block.

#include "engine/slave/stretch/StretchSampleSource.h"
#include "engine/slave/stretch/TimeStretchWorker.h"

#include <memory>
#include <vector>

namespace engine {

/// The engine's TimeStretchReader over a StretchSampleSource.
class StretchEngineReader final : public TimeStretchReader {
public:
    /// The most frames of one read, unless the reader is made for fewer.
    static constexpr int32 kBufferFrames = 32768;

    /// An empty reader (no sample) for reads of up to `bufferFrames`; allocates the two copy buffers. Throws
    /// std::bad_alloc.
    explicit StretchEngineReader(int32 bufferFrames = kBufferFrames);

    /// Installs a fresh reader: `onsets` (frames from the start position, ascending; swapped in, so installing
    /// allocates nothing), the sample (may be null), reverse, the start position and the boundary mode (0 onsets;
    /// 1, 2, 3, 4 a grid of 8, 4, 2, 1 divisions per beat); the grid fields become 0.
    void install(std::vector<int64>& onsets, StretchSampleSource* sample, bool reverse, int64 position,
                 int32 boundaryMode) noexcept;
    /// The grid of the current block: beat position of its first output frame, beats per output frame and the
    /// ratio (all 32.32).
    void setGrid(int64 origin, int64 beatsPerFrame, int64 ratio) noexcept {
        mGridOrigin = origin;
        mBeatsPerFrame = beatsPerFrame;
        mRatio = ratio;
    }

    /// Reads `count` frames (limited to 0 … the buffer's frames). False when the data was not loaded: the underrun is
    /// reported and the position stays.
    bool read(int32 count, const float*& left, const float*& right) override;
    int64 nextSliceBoundary(int64 base, int64 position, int32 outputFrame) override;
    void skip(int64 frames) override { mPosition += frames; }

    /// Copies `count` frames (at most the buffer's frames) of both channels at the position into `left` and `right`
    /// (channel 0 twice for a mono sample) and advances the position by `count` whether or not the data was loaded;
    /// false (after the underrun report) when it was not. Zeros without a sample.
    bool readInto(int32 count, float* left, float* right) noexcept;
    /// Forgets the channel pointers of the last read.
    void clearChannels() noexcept {
        mLeft = nullptr;
        mRight = nullptr;
    }

    StretchSampleSource* sample() const noexcept { return mSample; }
    int64 position() const noexcept { return mPosition; }
    bool reverse() const noexcept { return mReverse; }
    int32 channelCount() const noexcept { return mSample != nullptr ? mSample->channelCount() : 0; }
    /// The left and right pointers of the last read.
    const float* left() const noexcept { return mLeft; }
    const float* right() const noexcept { return mRight; }

private:
    /// One channel of `count` frames into `target` (a pointer to the data); sets `notLoaded`.
    const float* readChannel(int32 channel, int32 count, float* target, bool& notLoaded) noexcept;

    const float* mLeft = nullptr;
    const float* mRight = nullptr;
    int32 mBufferFrames;
    std::unique_ptr<float[]> mLeftBuffer;
    std::unique_ptr<float[]> mRightBuffer;
    std::vector<int64> mOnsets;
    StretchSampleSource* mSample = nullptr;
    int64 mGridOrigin = 0;
    int64 mBeatsPerFrame = 0;
    bool mReverse = false;
    int64 mPosition = 0;
    int32 mBoundaryMode = 0;
    int64 mRatio = 0;
};

} // namespace engine
