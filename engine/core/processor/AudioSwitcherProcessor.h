#pragma once

// Passes one of two audio signals, chosen by a boolean control.
//
// In a block without a control change the output is a proxy onto the chosen input's outport and no sample is
// touched; only a block in which the choice changes is copied, frame by frame, into the processor's own buffer.
// A chosen input that is not connected passes silence.

#include "base/core/Types.h"
#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/port/PortLayout.h"
#include "engine/core/core/ProcessorCreator.h"

#include <algorithm>
#include <tuple>

namespace engine {

using base::core::uint8;

/// Routes input 0 (selector false) or input 1 (selector true) to its output.
class AudioSwitcherProcessor : public FixedPortsProcessor<AudioSwitcherProcessor> {
public:
    /// Ports for the output of output code 0; throws std::invalid_argument for a layout without that audio code,
    /// std::bad_alloc.
    explicit AudioSwitcherProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit AudioSwitcherProcessor(const ProcessorConstructionRecord& record)
        : AudioSwitcherProcessor(record.mLayouts) {}

    /// The two signals and the selector.
    auto inports() { return std::tie(mFirst, mSecond, mSelector); }
    /// The proxy output.
    auto outports() { return std::tie(mOutput); }

    /// Always the switching callback.
    ProcessCallback getProcessCallback() override;

    /// The input last selected: 0 or 1.
    uint8 selection() const noexcept { return mSelection; }

    /// While set, a block that would widen a full mono input into the own buffer points the output at the input
    /// instead, sparing the copy. Only for an owner whose every reader of the output takes a mono buffer as its
    /// widened copy (the strip's mixer does); the owner clears it before a reader that does not is first run.
    void setPassesMonoOn(bool passes) noexcept { mPassesMonoOn = passes; }
    /// True while a full mono input is passed on as it is.
    bool passesMonoOn() const noexcept { return mPassesMonoOn; }
    /// The output forwards nowhere, as before the first block: an owner that stops running the switch calls it
    /// before an input the output may still forward to goes.
    void forgetPassedOn() noexcept { mOutput.setTarget(nullptr); }

protected:
    /// The outport input `which` (0 or 1) reads, or the silent outport when it is not connected.
    AudioOutport& sourceOf(uint8 which) noexcept;
    /// Points the output at input `which`; an input narrower than the switch is written widened into the own
    /// buffer instead, since readers take the output as the switch's width.
    void passOn(uint8 which, int32 frames) noexcept;
    /// Sample `channel` of frame `frame` of `input`: an input narrower than the switch (a mono source in a
    /// stereo chain) repeats its last channel, one without channels is silent.
    static float inputSample(const AudioBuffer& input, int32 frame, int32 channel) noexcept {
        const int32 channels = input.channels();
        return channels > 0 ? input.samples()[frame * input.frameStride() + std::min(channel, channels - 1)] : 0.0f;
    }

    // A steady block (no selector change, no fade) reads the first line after the base and one of the inputs on
    // the next; the own output (only widening and changing blocks write it) and the fading subclass's rate follow.
    /// The selector.
    DiscreteParameterInport mSelector;
    /// What readers of the switcher see.
    ProxyAudioOutport mOutput;
    /// The output's channel count.
    int32 mChannels;
    /// The fade's position (0: input 0, 1: input 1) and change per frame, 0 when settled; the fading subclass's,
    /// kept on this line.
    float mPosition = 0.0f;
    float mStep = 0.0f;
    /// See setPassesMonoOn().
    bool mPassesMonoOn = false;
    /// The fading subclass's: the next selector event jumps rather than fades.
    uint8 mJumpPending = 1;
    /// The input last selected.
    uint8 mSelection = 0;
    /// The first signal.
    AudioInport mFirst;
    /// The second signal.
    AudioInport mSecond;
    /// Written in blocks that mix or change inputs; no buffer for an effective block size of 0.
    AudioOutport mOwnOutput;

private:
    void process(ProcessContext& context);
};

} // namespace engine
