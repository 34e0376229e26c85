#pragma once

// The node of a VU meter: peak, RMS, clip and held maximum of a mono or stereo signal, published into a
// VuMeterRecord (24 bytes: peak left, peak right, RMS left, RMS right, clip int32, maximum peak).
//
// Notes
// - Levels decay per block by d = 0.1 ^ (2.5 x frames / rate) (peaks, 50 dB/s) and c = d^2 (mean squares), cached
//   per block length. Publication happens on tick blocks and after a clear; levels at or below 2^-23 are written as
//   0 and make the meter idle, which drops its callback unless the device reports activity.
// - An input of two channels is metered as left and right; any other count is folded into channel 0.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/analysis/SharedMemoryAnalysisAtomNode.h"

namespace vnl::core {

class VuMeterAtom;

/// The node of a VuMeterAtom (see the top of this header).
class VuMeterNode : public SharedMemoryAnalysisAtomNode {
public:
    static constexpr int32 kResetPeakKey = 2;
    static constexpr int32 kChannelCountKey = 3;
    static constexpr base::core::uint32 kRecordBytes = 24;

    explicit VuMeterNode(VuMeterAtom* atom);

    /// Input 0 is the metered audio; other indexes are ignored.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// Keys 2 (reset the maximum peak) and 3 (channel count); the rest as the analysis node.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// process while enabled, connected and (active or not idle); otherwise clears the levels.
    engine::ProcessCallback getProcessCallback() override;
    /// Clears the active flag and the levels.
    void deactivate() override;
    /// 1 (stereo audio) with two channels, else 0.
    int32 inportLayoutCode(int32 index) override;

    /// Index 0: whether the device processes audio; other indexes are ignored.
    void setActivity(int32 index, bool value);
    /// Clears the levels and refreshes (an enclosing container resets its meters).
    void resetMeter();
    /// Whether a block of silent input would leave the levels and the record as they are (audio thread).
    bool restsOnSilence() const noexcept;

private:
    void process(engine::ProcessContext& context);
    void clearLevels();
    void publishLevels(float peakLeft, float peakRight, float rmsLeft, float rmsRight, bool clip);

    alignas(32) float mMeanSquares[8] = {};
    alignas(32) float mPeaks[8] = {};
    float mMaxPeak = 0.0f;
    int32 mChannelCount;
    bool mHasPrevious = false;
    int32 mCachedFrames = 0;
    float mDecay = 1.0f;
    float mDecaySquared = 1.0f;
    int32 mClipHold = 0;
    bool mActivity = true;
    bool mIdle = false;
    engine::AudioOutport* mInput = nullptr;
};

} // namespace vnl::core
