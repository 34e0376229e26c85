#pragma once

// Runs a biquad over audio with the coefficient sets it receives as BiquadEvents, ramping between sets.
//
// Notes
// - Transposed direct form II in double precision, state kept for up to two channels; the stereo variant runs two
//   channels, the one-channel variant one (other channel counts are only copied while the filter is bypassed).
// - While disabled, or holding the pass-through set with no ramp running, the input is copied and the state is
//   left alone. A ramp keeps its pace while the block is copied, so a filter re-enabled mid-ramp has the
//   coefficients the ramp had reached rather than stopping partway.
// - A coefficient set that is not finite, or that the input's slots are too small to hold, is ignored; a state
//   that became non-finite (NaN or infinite input) is cleared at the end of the block, so one bad sample does not
//   silence the filter for good.
// - Filter state and ramp persist across blocks and across deactivate().

#include "engine/core/include/engine/event/BiquadEvent.h"
#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/port/PortLayout.h"
#include "engine/core/core/ProcessorCreator.h"

#include <tuple>

namespace engine {

/// A biquad filter driven by BiquadEvents, with an optional enable flag.
class IIRProcessor : public FixedPortsProcessor<IIRProcessor> {
public:
    /// Ports for the audio of input code 0; output code 0 must have the same channel count. Throws
    /// std::invalid_argument for a layout that does not fit, std::bad_alloc.
    explicit IIRProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit IIRProcessor(const ProcessorConstructionRecord& record) : IIRProcessor(record.mLayouts) {}

    /// Audio, coefficient events, enable flag.
    auto inports() { return std::tie(mInput, mCoefficients, mEnable); }
    /// Filtered audio.
    auto outports() { return std::tie(mOutput); }

    /// Only the enable flag may stay unconnected.
    bool isInputOptional(uint32 index) const override { return index == 2; }
    /// The stereo variant for two channels, else the one-channel variant.
    ProcessCallback getProcessCallback() override;

    /// The coefficients in force.
    const BiquadCoefficients& coefficients() const noexcept { return mCurrent; }
    /// Frames of the coefficient ramp still to go.
    int32 rampRemaining() const noexcept { return mRampRemaining; }
    /// Whether the filter runs (the enable flag's last value).
    bool isEnabled() const noexcept { return mEnabled; }

private:
    template <int32 Channels> void process(ProcessContext& context);
    /// Takes the enable flag and the newest coefficient set; true when the block is only copied.
    bool prepareBlock(int32 frames);
    /// Advances the ramp by `frames` frames without filtering.
    void skipRamp(int32 frames) noexcept;

    AudioInport mInput;
    DiscreteParameterInport mCoefficients;
    DiscreteParameterInport mEnable;
    AudioOutport mOutput;

    double mZ1[2] = {};
    double mZ2[2] = {};
    int32 mChannels;
    BiquadCoefficients mCurrent;
    BiquadCoefficients mIncrement;
    bool mIdentity = false;
    bool mEnabled = true;
    int32 mRampRemaining = 0;
};

} // namespace engine
