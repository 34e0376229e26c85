/*
 * Converts between frames of a block and musical time in 32.32 beats. Setters store a value
 * together with what derives from it. Position and span queries prefer a per-frame table and
 * otherwise assume the current tempo holds through the block. Lookups go through the oversampling
 * shift, which lets a derived context read its source's tables.
 */
#include "engine/core/core/ProcessContext.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace engine {

namespace {

/// 2^32 as a double.
constexpr double kTwoPow32 = 4294967296.0;
/// 2^28 (a sixteenth of a beat) as a double.
constexpr double kTwoPow28 = 268435456.0;

/// The record gridCodeFor answers without grid records.
const GridRecord kDefaultGridRecord{};

} // namespace

void ProcessContext::setFrames(int32 frames) noexcept {
    mFrames = frames;
    mInverseFrames = frames > 0 ? 1.0f / static_cast<float>(frames) : 0.0f;
}

void ProcessContext::setSampleRate(double sampleRate) noexcept {
    mSampleRate = sampleRate;
    mInverseSampleRate = sampleRate > 0.0 ? 1.0 / sampleRate : 0.0;
}

// The pointer is kept, so beatsFor() reads the tempo live, while the two derived fields hold the
// value seen here until the next call.
void ProcessContext::setTempo(const double* tempo) noexcept {
    mTempo = tempo;
    const double bpm = tempo != nullptr ? *tempo : 0.0;
    mSecondsPerBeat = bpm > 0.0 ? 60.0 / bpm : 0.0;
    mBeatsPerFrame = beatsPerFrameFor(bpm, mInverseSampleRate);
}

// With shift 2, 64 frames at 48000 Hz become 256 at 192000 Hz, `target` goes into slot 1 and 4 is
// returned. The copy is a snapshot: later changes to `source` reach `target` only through another
// call.
int32 ProcessContext::oversampled(ProcessContext& source, ProcessContext& target, int32 shift) noexcept {
    BASE_ASSERT(shift >= 1 && shift <= kMaxOversamplingShift, "Oversampling shift out of range");
    if (shift < 1 || shift > kMaxOversamplingShift) {
        return 1;
    }
    target = source;
    // The derived context runs inner passes only; it derives nothing of its own.
    std::fill(std::begin(target.mOversampled), std::end(target.mOversampled), nullptr);
    target.mFrames = source.mFrames << shift;
    target.mLatencyFrames = source.mLatencyFrames << shift;
    target.mProcessingDelay = source.mProcessingDelay << shift;
    // Shifts add up, so a context derived from a derived one still finds its entry in the shared
    // tables.
    target.mOversamplingShift = static_cast<uint8>(source.mOversamplingShift + shift);
    target.setSampleRate(source.mSampleRate * static_cast<double>(int32{1} << shift));
    source.mOversampled[shift - 1] = &target;
    return int32{1} << shift;
}

const GridRecord& ProcessContext::gridCodeFor(int32 lane) const noexcept {
    return mGridRecords != nullptr ? mGridRecords[lane] : kDefaultGridRecord;
}

// At 120 bpm and 48000 Hz one frame is 178956.97 units, cut to 178956. Convert a whole span in one
// call: 64 frames give 11453246, while 64 truncated frames add up to 11453184.
BeatTime ProcessContext::beatsFor(int64 eventTime) const noexcept {
    if (!mAdvancing || mTempo == nullptr || mSampleRate <= 0.0) {
        return 0;
    }
    return static_cast<BeatTime>(static_cast<double>(eventTime) / 256.0 * *mTempo / 60.0 / mSampleRate * kTwoPow32);
}

BeatTime ProcessContext::framesToBeats(int64 eventTime) const noexcept {
    return beatsFor(eventTime);
}

BeatTime ProcessContext::beatsPerFrameAt(int32 frame) const noexcept {
    if (mBeatsPerFrameTable != nullptr) {
        return mBeatsPerFrameTable[tableIndex(frame)];
    }
    // A standing transport still reports the tempo's increment, so tempo-synced processors keep their rate.
    return mAdvancing ? beatsFor(kOneFrame) : mBeatsPerFrame;
}

BeatTime ProcessContext::beatSpan(EventTime from, EventTime to) const noexcept {
    // A carried-over start (or any time before the block) counts from frame 0, an end past the block to its end.
    if (!mAdvancing) {
        const int64 start = std::max(from, 0);
        const int64 end = std::min(static_cast<int64>(to), static_cast<int64>(mFrames) * kOneFrame);
        return (end - start) / kOneFrame * mBeatsPerFrame;
    }
    // Each end is cut to its own frame, so event times 200 to 300 span one frame, 0 to 1.
    const int32 startFrame = std::max(from, 0) / kOneFrame;
    const int32 endFrame = std::min(mFrames, to / kOneFrame);
    if (from < kOneFrame && endFrame == mFrames) {
        return mBlockSpan;
    }
    if (mSpanTable != nullptr) {
        return mSpanTable[tableIndex(endFrame)] - mSpanTable[tableIndex(startFrame)];
    }
    return beatsFor((static_cast<int64>(endFrame) - startFrame) * kOneFrame);
}

// Unlike the span table, the position table has no entry for the block's end, so with a table
// `frame` must stay below mFrames.
BeatTime ProcessContext::positionAtFrame(int32 frame) const noexcept {
    if (mPositionTable != nullptr) {
        return mPositionTable[tableIndex(frame)];
    }
    return mPosition + beatsFor(static_cast<int64>(frame) * kOneFrame);
}

BeatTime ProcessContext::secondaryPositionAtFrame(int32 frame) const noexcept {
    if (mSecondaryPositionTable != nullptr) {
        return mSecondaryPositionTable[tableIndex(frame)];
    }
    return mSecondaryPosition + beatsFor(static_cast<int64>(frame) * kOneFrame);
}

// Adds the distance between the clocks at `frame`. With the main clock at beat 8 and the second at
// beat 2, position 9 becomes 3.
BeatTime ProcessContext::beatToPosition(BeatTime position, int32 frame) const noexcept {
    return position + secondaryPositionAtFrame(frame) - positionAtFrame(frame);
}

// Relies on span entries that never decrease. Halving stops at 17 candidates or fewer, and a scan
// finds the first match. For frames 0 to 64 with the target reached at 40, the range shrinks to
// 33..64, then 33..48, and the scan returns 40 * 256 = 10240.
EventTime ProcessContext::findPositionIndex(BeatTime offset, EventTime from, EventTime to) const noexcept {
    if (offset <= 0 || mSpanTable == nullptr) {
        return from;
    }
    // Marker times and times outside the block are held to its frames: the span table ends at mFrames.
    const int32 first = std::clamp(from / kOneFrame, 0, mFrames);
    const int32 last = std::clamp(to / kOneFrame, first, mFrames);
    const BeatTime target = mSpanTable[tableIndex(first)] + offset;
    int32 low = first;
    int32 high = last;
    while (high - low > 16) {
        const int32 middle = low + (high - low) / 2;
        if (mSpanTable[tableIndex(middle)] >= target) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    for (int32 frame = low; frame <= high; ++frame) {
        if (mSpanTable[tableIndex(frame)] >= target) {
            return frame * kOneFrame;
        }
    }
    return first * kOneFrame;
}

// The mask keeps the fractional beat, also for negative positions. The raised cosine runs from 0
// to 2, so the shift is never negative for a positive depth: at rate 1 and depth 1 it is 0 on the
// beat and 2^29, an eighth of a beat, halfway.
BeatTime ProcessContext::grooveAmountAt(BeatTime position) const noexcept {
    const double fraction = static_cast<double>(position & (kOneBeat - 1)) / kTwoPow32;
    return static_cast<BeatTime>((1.0 - std::cos(2.0 * std::numbers::pi * fraction * mGrooveRate)) * kTwoPow28 *
                                 mGrooveAmount);
}

BeatTime ProcessContext::grooveOffset(BeatTime position) const noexcept {
    return position + grooveAmountAt(position);
}

BeatTime ProcessContext::removeGroove(BeatTime position) const noexcept {
    return position - grooveAmountAt(position);
}

// An unmatched id is taken as a frame of this block, so it must then be a valid frame index.
BeatTime ProcessContext::positionForId(int32 id) const noexcept {
    for (int32 i = 0; i < mMarkerCount; ++i) {
        if (mMarkers[i].mId == id) {
            return mMarkers[i].mPosition;
        }
    }
    return positionAtFrame(id);
}

} // namespace engine
