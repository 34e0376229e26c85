/*
 * Hands source frames to the stretch workers and finds the next slice boundary. install() sets the
 * sample, position and onsets and clears the grid; in a grid mode setGrid() must follow, or
 * nextSliceBoundary() finds no boundary. A read asks the sample for each channel at mPosition and
 * may get a pointer other than the buffer it offered, so callers of read() use the pointers it
 * returns.
 */
#include "engine/slave/stretch/StretchEngineReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine {

namespace {

/// The most grid candidates tried past the first one that could follow the position.
constexpr int32 kMaxGridSteps = 4;

} // namespace

StretchEngineReader::StretchEngineReader(int32 bufferFrames)
    // Left unwritten: every read fills what it hands out, so an engine that never plays holds no pages for them.
    : mBufferFrames(std::max(bufferFrames, 1)),
      mLeftBuffer(std::make_unique_for_overwrite<float[]>(static_cast<size_t>(mBufferFrames))),
      mRightBuffer(std::make_unique_for_overwrite<float[]>(static_cast<size_t>(mBufferFrames))) {}

void StretchEngineReader::install(std::vector<int64>& onsets, StretchSampleSource* sample, bool reverse,
                                  int64 position, int32 boundaryMode) noexcept {
    // The swap hands the previous vector back to the caller, emptied but with its capacity, so
    // nothing is freed here either.
    mOnsets.swap(onsets);
    onsets.clear();
    mSample = sample;
    mReverse = reverse;
    mPosition = position;
    mBoundaryMode = boundaryMode;
    mGridOrigin = 0;
    mBeatsPerFrame = 0;
    mRatio = 0;
    mLeft = nullptr;
    mRight = nullptr;
}

const float* StretchEngineReader::readChannel(int32 channel, int32 count, float* target, bool& notLoaded) noexcept {
    bool missing = false;
    const float* data = mSample->readFrames(mReverse, channel, mPosition, count, target, missing);
    notLoaded = notLoaded || missing;
    return data;
}

bool StretchEngineReader::read(int32 count, const float*& left, const float*& right) {
    count = std::clamp(count, 0, mBufferFrames);
    if (mSample == nullptr) {
        std::memset(mLeftBuffer.get(), 0, sizeof(float) * static_cast<size_t>(count));
        // One zeroed buffer serves both channels, as both pointers are read-only.
        left = right = mLeft = mRight = mLeftBuffer.get();
        return true;
    }
    bool notLoaded = false;
    mLeft = readChannel(0, count, mLeftBuffer.get(), notLoaded);
    mRight = mSample->channelCount() >= 2 ? readChannel(1, count, mRightBuffer.get(), notLoaded) : mLeft;
    left = mLeft;
    right = mRight;
    if (notLoaded) {
        reportReadUnderrun();
        return false;
    }
    mPosition += count;
    return true;
}

bool StretchEngineReader::readInto(int32 count, float* left, float* right) noexcept {
    count = std::clamp(count, 0, mBufferFrames);
    if (mSample == nullptr) {
        std::memset(left, 0, sizeof(float) * static_cast<size_t>(count));
        std::memset(right, 0, sizeof(float) * static_cast<size_t>(count));
        mPosition += count;
        return true;
    }
    bool notLoaded = false;
    const float* l = readChannel(0, count, left, notLoaded);
    // The source may return a pointer other than the target; only then is a copy needed.
    if (l != left) {
        std::memcpy(left, l, sizeof(float) * static_cast<size_t>(count));
    }
    if (mSample->channelCount() >= 2) {
        const float* r = readChannel(1, count, right, notLoaded);
        if (r != right) {
            std::memcpy(right, r, sizeof(float) * static_cast<size_t>(count));
        }
    } else {
        std::memcpy(right, left, sizeof(float) * static_cast<size_t>(count));
    }
    mPosition += count;
    if (notLoaded) {
        reportReadUnderrun();
        return false;
    }
    return true;
}

int64 StretchEngineReader::nextSliceBoundary(int64 base, int64 position, int32 outputFrame) {
    if (mBoundaryMode == 0) {
        const int64 whole = position >> 32;
        const auto next = std::upper_bound(mOnsets.begin(), mOnsets.end(), whole);
        // Onsets past the whole frame of kNoBoundary count as none, which keeps the shift by 32 in
        // range.
        if (next == mOnsets.end() || *next > (kNoBoundary >> 32)) {
            return kNoBoundary;
        }
        return *next << 32;
    }
    // A grid needs a division size: no tempo, no ratio (a standing clip) or a mode without a division give none,
    // so the search below always advances.
    if (mBoundaryMode < 1 || mBoundaryMode > 4 || mBeatsPerFrame <= 0 || mRatio <= 0) {
        return kNoBoundary;
    }
    const int64 divisions = int64{8} >> (mBoundaryMode - 1);
    const uint64_t beat = static_cast<uint64_t>(static_cast<int64>(outputFrame) * mBeatsPerFrame + mGridOrigin);
    // The cast keeps the low 32 bits, the part of the current division already played: beat 2.3125
    // with 4 divisions is 9.25, which leaves 0.25. The product is unsigned, so its overflow only
    // drops whole divisions.
    const double fraction = static_cast<double>(static_cast<uint32>(beat * static_cast<uint64_t>(divisions)));
    // Source frames per grid division: at ratio 1, 1/24000 beat per output frame and 4 divisions
    // it is 6000.
    const double framesPerDivision = (static_cast<double>(mRatio) * 0x1p-32) /
                                     (static_cast<double>(mBeatsPerFrame) * static_cast<double>(divisions) * 0x1p-32);
    // Start at the first k whose candidate can lie past the position, instead of stepping from k = 1.
    const double offset = static_cast<double>(position - base) / framesPerDivision + fraction;
    // With 6000 frames per division, a fraction of 0.25 and a position 13500 frames past the base,
    // the offset is 2.5 and k starts at 2. That candidate, 10500, is not past the position, so the
    // loop goes on to k = 3 at 16500.
    const double firstK = std::max(1.0, std::floor(offset * 0x1p-32));
    if (!(firstK < 0x1p40)) {
        return kNoBoundary;
    }
    for (int32 step = 0; step <= kMaxGridSteps; ++step) {
        const double k = firstK + step;
        const double candidate = static_cast<double>(base) + (k * 0x1p32 - fraction) * framesPerDivision;
        if (!(candidate < 0x1p62)) {
            return kNoBoundary;
        }
        // Boundaries lie on whole source frames; the fraction is dropped before the comparison, so
        // the result is strictly past the position.
        const int64 whole = static_cast<int64>(candidate) & ~int64{0xFFFFFFFF};
        if (whole > position) {
            return whole;
        }
    }
    return kNoBoundary;
}

} // namespace engine
