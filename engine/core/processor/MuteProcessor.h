#pragma once

// Silences a signal with a 20 ms S-shaped fade when its boolean control changes.
//
// While no fade runs the output is a proxy onto the signal's own outport (passing) or onto the shared silent
// outport (muted), so a settled mute touches no sample. Only a block in which the gain moves is written into the
// processor's own buffer.

#include "base/core/Types.h"
#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/dsp/GainRamp.h"
#include "engine/core/port/PortLayout.h"
#include "engine/core/core/ProcessorCreator.h"
#include "engine/core/processor/PrefetchLines.h"

#include <tuple>

namespace engine {

using base::core::int64;
using base::core::uint8;

/// Fades a signal in while its control equals the pass value, and out otherwise.
class MuteProcessor : public FixedPortsProcessor<MuteProcessor> {
public:
    /// The argument key of the pass value (a bool).
    static constexpr int32 kPassValueKey = 0;

    /// Ports for the signal of input code 0 and the output of output code 0; throws std::invalid_argument for a
    /// layout without those audio codes or with two different channel counts, std::bad_alloc.
    explicit MuteProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit MuteProcessor(const ProcessorConstructionRecord& record) : MuteProcessor(record.mLayouts) {}

    /// Signal and control.
    auto inports() { return std::tie(mSignal, mControl); }
    /// The proxy output.
    auto outports() { return std::tie(mOutput); }

    /// Key kPassValueKey sets the control value at which audio passes; other keys are ignored.
    void setArguments(int32 key, Arguments* arguments) override;
    /// The fade callback for one or two output channels; none for other counts.
    ProcessCallback getProcessCallback() override;

    /// The ramp's state, for inspection.
    const GainRamp& ramp() const noexcept { return mRamp; }
    /// The owner skipped the blocks after `ranIn` up to `lastBlock`, in which nothing would have moved: if the
    /// processor ran in block `ranIn`, it counts them as run (a skipped block makes the gain jump).
    void continueThrough(int64 ranIn, int64 lastBlock) noexcept {
        if (mLastBlock == ranIn)
            mLastBlock = lastBlock;
    }
    /// The control value at which audio passes.
    uint8 passValue() const noexcept { return mPassValue; }
    /// Asks for the lines a block without a fade reads (reads none): the two after the base's, which an owner that
    /// holds the callback does not read either.
    void prefetchBlock() const noexcept { prefetchLines(&mSignal, 2); }

private:
    void process(ProcessContext& context);
    /// Applies a control value: on a jump the gain is set at once, else it heads for the new target.
    void applyControl(uint8 value, bool jump) noexcept;
    /// Runs the ramp over frames [first, end) into the own buffer.
    void renderSegment(const AudioBuffer& signal, int32 first, int32 end) noexcept;

    // What a block without a fade reads fills the two cache lines after the base's; the own output, written only
    // while the gain moves, comes after them.
    alignas(64) AudioInport mSignal;
    DiscreteParameterInport mControl;
    ProxyAudioOutport mOutput;
    GainRamp mRamp;
    int64 mLastBlock = 0;
    /// The sample rate mRamp's rate was set for; the context's effective rate takes over when it differs.
    double mSampleRate = 0.0;
    /// The output's channel count.
    int32 mChannels;
    uint8 mPassValue = 0;
    AudioOutport mOwnOutput;
};

} // namespace engine

namespace vnl::common_atoms {

/// The mute as an atom's processor: behaves as engine::MuteProcessor.
class MuteAtomProcessor : public engine::MuteProcessor {
public:
    using engine::MuteProcessor::MuteProcessor;
};

} // namespace vnl::common_atoms
