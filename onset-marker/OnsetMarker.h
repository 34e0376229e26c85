#pragma once

// The onset marker: a Vamp feature-extraction plug-in that reports the onsets of a mono signal.
//
// Aims: find attacks (clicks, notes, drum hits) and report each once, with its start time and a strength, on the
// single output "transients".
//
// Notes:
// - Each block is split into five bands (the high band is designed, but neither filtered nor used). The four lower bands are followed by a slow
//   and a fast envelope at a quarter of the sample rate; the detection value is the log of the product of the
//   fast-to-slow ratios. A peak of its long smoothing ends a rise; the rise of its short smoothing since the last
//   minimum decides whether there was an onset, and a walk back to half that rise places its start. A flat stretch
//   of the smoothing counts as the minimum or peak where it turns: exact silence leaves it exactly flat.
// - Blocks are copied into a ring of two, and each block is analysed when the next one arrives, so the filter has
//   the block after it for the tail of its last transform. Onsets of a block therefore come out of the process()
//   call after it, or out of getRemainingFeatures().
// - The filter's past is kept apart: the last kTapCount − 1 input frames before the analysed block, taken from the
//   analysed steps. A host's blocks overlap when its step is smaller than its block, so the end of the block before
//   is not what precedes the analysed block; and a block shorter than the filter does not hold all of its past.
// - Every buffer is made in initialise(); process() allocates only the feature set it returns.
// - The smoothings and mLastOnsetTime live for the whole instance (initialise and reset keep them), so onsets come
//   out in strictly increasing time order over its life. No onset is reported before the first block of a block
//   sequence: the envelopes restart there, and the rise that makes is no attack.

#include "base/core/SmartPtr.h"
#include "base/core/Types.h"
#include "engine/core/dsp/BandSplitFilter.h"
#include "engine/core/media/SampleData.h"
#include "onset-marker/ValueHistory.h"

#include <vamp-sdk/Plugin.h>

#include <array>
#include <cstddef>
#include <string>

namespace onsetmarker {

using base::core::int32;

/// The onset detector as a Vamp plug-in.
class OnsetMarker : public Vamp::Plugin {
public:
    /// Bands of the filter bank.
    static constexpr int32 kBandCount = 5;
    /// Bands that feed the envelopes: all but the high band.
    static constexpr int32 kEnvelopeBands = 4;
    /// Taps of every band filter.
    static constexpr int32 kTapCount = 257;
    /// Input frames per detection step.
    static constexpr int32 kStepFrames = 4;
    /// Input frames before a block that its band filters read.
    static constexpr int32 kFilterPastFrames = kTapCount - 1;

    /// Sets the smoothings, the default parameters and the filter's transforms up for `inputSampleRate`.
    explicit OnsetMarker(float inputSampleRate);
    ~OnsetMarker() override;

    std::string getIdentifier() const override;
    std::string getName() const override;
    std::string getDescription() const override;
    std::string getMaker() const override;
    int getPluginVersion() const override;
    std::string getCopyright() const override;
    InputDomain getInputDomain() const override;
    std::size_t getPreferredBlockSize() const override;
    std::size_t getPreferredStepSize() const override;
    std::size_t getMinChannelCount() const override;
    std::size_t getMaxChannelCount() const override;

    ParameterList getParameterDescriptors() const override;
    /// "RaiseThreshold" or "NoiseFloor"; 0 for any other identifier.
    float getParameter(std::string identifier) const override;
    /// Sets "RaiseThreshold" or "NoiseFloor" (unclamped); any other identifier is ignored.
    void setParameter(std::string identifier, float value) override;

    OutputList getOutputDescriptors() const override;

    /// Clears the block state, then accepts one channel only (and an input rate of at least 1 Hz, steps and blocks
    /// of at least one frame): makes the block ring and the band buffer of `blockSize` frames and designs the
    /// bands. Analyses min(stepSize, blockSize) frames of each block; consecutive blocks start that many frames
    /// apart. False, with a line on standard error, when memory runs out.
    bool initialise(std::size_t channels, std::size_t stepSize, std::size_t blockSize) override;
    /// Starts a new block sequence; the smoothings and the last onset time are kept.
    void reset() override;
    /// Stores the block and analyses the one before it; the first block after initialise or reset gives nothing and
    /// marks the start of the sequence, before which no onset is reported.
    FeatureSet process(const float* const* inputBuffers, Vamp::RealTime timestamp) override;
    /// Analyses the last block received with silence after it.
    FeatureSet getRemainingFeatures() override;

    /// Band-splits `analysed` (starting at `blockTime`, with the kept filter past before it and `next`, possibly
    /// null, after it) and runs every fourth of its first working-length frames through the envelopes and
    /// pickOnset(). Returns the onsets found, in time order; nothing without an analysed block.
    FeatureSet computeDetectionFunction(Vamp::RealTime blockTime, const engine::SampleData* analysed,
                                        const engine::SampleData* next);
    /// One detection step at time `time` with detection value `value`; appends an onset to output 0 of `features`
    /// when this step ends a rise that is large and steep enough.
    void pickOnset(Vamp::RealTime time, float value, FeatureSet& features);

private:
    /// One ring slot: a received block and its time stamp.
    struct BlockSlot {
        base::core::SmartPtr<engine::SampleData> mBlock; ///< One channel of mBlockSize frames.
        Vamp::RealTime mTime;                            ///< The block's time stamp.
    };
    /// Four lanes, one per envelope band.
    using Lanes = std::array<float, kEnvelopeBands>;

    /// Zeroes the ring position, the block count, the filter past, the envelopes and the minimum tracking.
    void clearBlockState() noexcept;
    /// Moves the analysed frames of `block` into the filter past.
    void advanceFilterPast(const engine::SampleData& block) noexcept;
    /// The input sample rate as a whole number of Hz, for frame-to-time conversions.
    unsigned int wholeSampleRate() const noexcept;

    Vamp::RealTime mLastOnsetTime;                      ///< Time of the last reported onset.
    std::size_t mWorkingLength = 0;                     ///< Frames analysed per block; 0 until initialised.
    float mSampleRate;                                  ///< The input sample rate.
    engine::BandSplitFilter mFilter;                    ///< The five-band split.
    int32 mChannelCount = 0;                            ///< Channels, from initialise.
    int32 mBlockSize = 0;                               ///< Frames per block, from initialise.
    int32 mRingPosition = 0;                            ///< The slot the next block goes into, 0 or 1.
    int32 mBlockCount = 0;                              ///< Blocks received since initialise or reset.
    std::array<BlockSlot, 2> mBlockRing;                ///< The last two blocks.
    std::array<float, kFilterPastFrames> mFilterPast{}; ///< The input frames before the next block to analyse.
    base::core::SmartPtr<engine::SampleData> mBands;    ///< The filter bank's output, five channels.
    Lanes mSlowEnvelope{};                              ///< Slow level followers.
    Lanes mFastEnvelope{};                              ///< Fast level followers.
    float mMinimumValue = 0.0f;     ///< The delayed short mean at the last minimum of the long smoothing.
    int32 mStepsSinceMinimum = 0;   ///< Steps since that minimum.
    MovingAverage mLongMean;        ///< First long smoothing stage.
    MovingAverage mLongMean2;       ///< Second long smoothing stage, fed by the first.
    MovingAverage mShortMean;       ///< Short smoothing.
    ValueHistory mShortMeanHistory; ///< The short means, read 100 steps late and walked back at an onset.
    ValueHistory mSmoothedHistory;  ///< The second long stage's values.
    float mRaiseThreshold;          ///< Least rise of an onset, in percent.
    float mNoiseFloorDb;            ///< Noise floor in dB.
    float mNoiseFloor;              ///< Noise floor, linear: the least level an envelope follows.
};

} // namespace onsetmarker
