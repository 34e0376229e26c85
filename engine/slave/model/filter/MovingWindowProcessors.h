#pragma once

// The moving-average and moving-maximum processors: each output frame is the mean or the maximum of the last N
// input frames of its channel (the current one included), N being the atom's length at 44.1 kHz times the
// sample-rate class.
//
// Notes
// - The average keeps a running sum, replaced every N frames by a sum made afresh over those N frames, so rounding
//   cannot pile up; it starts, and restarts on activation, from a window filled with the first input frame.
// - The maximum keeps a partial maximum that is rebuilt every eighth frame and scans the eight oldest frames of the
//   window each frame (windows below eight frames are scanned whole); its window starts filled with zeros.
// - Windows are rings of a power-of-two length, so positions wrap with a mask.

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

#include <tuple>

namespace vnl::common_atoms {

/// The window length N for a length at 44.1 kHz (limited to 1 to 10,000) at `sampleRate` and oversampling
/// `shift`: the length times the rate class (1 below 64 kHz, 2 below 128 kHz, else 4).
int32 movingWindowLength(int32 lengthAt44k, int32 shift, double sampleRate) noexcept;

/// The mean of the last N frames per channel.
class MovingAverageFilterAtomProcessor : public engine::FixedPortsProcessor<MovingAverageFilterAtomProcessor> {
public:
    /// Most channels.
    static constexpr int32 kMaxChannels = 8;

    /// Ports of input code 0's channel count (output code 0 the same), a window of movingWindowLength frames for
    /// the atom's length (32 without an atom) at the running engine's rate; throws std::invalid_argument for other
    /// layouts, std::bad_alloc.
    explicit MovingAverageFilterAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// As above with a window of `frames` frames (at least 1).
    MovingAverageFilterAtomProcessor(const engine::ProcessorConstructionRecord& record, int32 frames);
    /// The signal.
    auto inports() { return std::tie(mInput); }
    /// Its moving average.
    auto outports() { return std::tie(mOutput); }
    /// The next block starts from a window filled with its first frame.
    void activate() override;
    /// The averaging routine.
    engine::ProcessCallback getProcessCallback() override;
    /// N.
    int32 windowLength() const noexcept { return mLength; }

private:
    void process(engine::ProcessContext& context);

    engine::AudioInport mInput;
    engine::AudioOutport mOutput;
    engine::FloatArray mRing;
    int32 mChannels;
    int32 mLength;
    uint32 mMask = 0;
    uint32 mWrite = 0;
    float mReciprocal;
    bool mPrefillPending = true;
    int32 mCount = 0;
    float mRunningSum[kMaxChannels] = {};
    float mExactSum[kMaxChannels] = {};
};

/// The maximum of the last N frames per channel.
class MovingMaximumFilterAtomProcessor : public engine::FixedPortsProcessor<MovingMaximumFilterAtomProcessor> {
public:
    /// Most channels.
    static constexpr int32 kMaxChannels = 8;

    /// As MovingAverageFilterAtomProcessor; the ring starts zeroed.
    explicit MovingMaximumFilterAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// As above with a window of `frames` frames (at least 1).
    MovingMaximumFilterAtomProcessor(const engine::ProcessorConstructionRecord& record, int32 frames);
    /// The signal.
    auto inports() { return std::tie(mInput); }
    /// Its moving maximum.
    auto outports() { return std::tie(mOutput); }
    /// The maximum routine.
    engine::ProcessCallback getProcessCallback() override;
    /// N.
    int32 windowLength() const noexcept { return mLength; }

private:
    void process(engine::ProcessContext& context);

    engine::AudioInport mInput;
    engine::AudioOutport mOutput;
    engine::FloatArray mRing;
    int32 mChannels;
    int32 mLength;
    uint32 mMask = 0;
    uint32 mWrite = 0;
    float mPartial[kMaxChannels] = {};
};

} // namespace vnl::common_atoms
