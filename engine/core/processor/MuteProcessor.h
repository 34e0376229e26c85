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

#include <atomic>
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
    /// A connection of the signal changes where a resting output points; one of the control is watched once
    /// holdControl() was called.
    bool inputConnected(uint32 index) override;
    /// As inputConnected().
    void inputDisconnected(uint32 index) override;
    /// The owner connects the control only through connectInput() (never its port directly): from now on the
    /// control's buffer is watched, and a block in which it did not change while the gain rests reads nothing
    /// else (model thread).
    void holdControl() noexcept;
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
    /// Whether a block now would only count itself run: the gain settled, the output pointed and the held control's
    /// buffer unchanged since a block last read it. It stays so until that buffer changes (or the owner reconnects).
    bool rests() const noexcept {
        return mResting != 0 && mControlHeld != 0 && mControlChanged.load(std::memory_order_relaxed) == 0;
    }
    /// Asks for the line a resting block reads (reads none): the one after the base's, which an owner that holds
    /// the callback does not read either.
    void prefetchBlock() const noexcept { __builtin_prefetch(&mControlChanged); }

private:
    void process(ProcessContext& context);
    /// Applies a control value: on a jump the gain is set at once, else it heads for the new target.
    void applyControl(uint8 value, bool jump) noexcept;
    /// Runs the ramp over frames [first, end) into the own buffer.
    void renderSegment(const AudioBuffer& signal, int32 first, int32 end) noexcept;
    /// Watches the control's cached buffer while the owner holds it (none otherwise).
    void watchControl() noexcept;

    // A resting block (the gain settled, the output pointed, the control unchanged since) reads the line after the
    // base's alone; the ports and the ramp follow, and the own output, written only while the gain moves, last.
    /// Raised by the control's buffer when its events change; lowered when a block reads it.
    alignas(64) std::atomic<uint8> mControlChanged{1};
    /// 1 while the last block left the gain settled and the output pointed at the signal or at silence, with no
    /// control event within the block; a change of the signal's connection or of the pass value clears it.
    uint8 mResting = 0;
    /// 1 while held and the control's buffer is watched or the control is not connected: mControlChanged is then
    /// lowered as the control is read.
    uint8 mControlHeld = 0;
    /// 1 once holdControl() was called.
    uint8 mHoldsControl = 0;
    int64 mLastBlock = 0;
    /// The sample rate mRamp's rate was set for; the context's effective rate takes over when it differs.
    double mSampleRate = 0.0;
    AudioInport mSignal;
    DiscreteParameterInport mControl;
    ProxyAudioOutport mOutput;
    GainRamp mRamp;
    /// The output's channel count.
    int32 mChannels;
    uint8 mPassValue = 0;
    AudioOutport mOwnOutput;
    /// On the control's buffer while held.
    EventBufferWatch mControlWatch;
};

} // namespace engine

namespace vnl::common_atoms {

/// The mute as an atom's processor: behaves as engine::MuteProcessor.
class MuteAtomProcessor : public engine::MuteProcessor {
public:
    using engine::MuteProcessor::MuteProcessor;
};

} // namespace vnl::common_atoms
