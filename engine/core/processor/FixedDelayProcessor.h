#pragma once

// Delays an audio signal by a whole number of frames, for plug-in delay compensation.
//
// The output is a proxy: onto the input's own outport while nothing is delayed, onto the processor's buffer while
// the delay line runs, and onto the shared silent outport while the input is not connected. So a zero delay costs
// no callback and no copy. With keepRunning off the line runs only while a tail is left (armed to the delay in
// every block that keepRunning was on); once it has run out the processor passes its input through undelayed.
//
// Notes
// - A delay change arrives on the audio thread (the node manager applies arguments there), so the line is allocated
//   once, at construction, for the longest delay the processor accepts, and a change only restarts it: the new time
//   is set and as many output frames are muted, which gives exactly the output of a freshly zeroed line. A longer
//   delay is limited to that maximum and counted.

#include "base/core/Types.h"
#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/port/PortLayout.h"
#include "engine/core/core/ProcessorCreator.h"
#include "engine/core/dsp/Delay.h"

#include <tuple>

namespace engine {

using base::core::uint64;

/// Delays input 0 by a number of frames onto output 0.
class FixedDelayProcessor : public FixedPortsProcessor<FixedDelayProcessor> {
public:
    /// The argument key of the delay in frames (an int).
    static constexpr int32 kDelayKey = 0;
    /// The longest delay in frames without oversampling (2.7 s at 48 kHz, 0.68 s at 192 kHz); the line holds this
    /// many frames shifted left by the oversampling shift.
    static constexpr int32 kMaxDelayFrames = int32{1} << 17;

    /// Ports of `channels` (1, 2, 4 or 8) channels, the own buffer sized to the internal block size shifted left by
    /// `oversamplingShift` (0 to 4), a zeroed line of maxDelay() frames; no delay. Throws std::invalid_argument for
    /// another channel count or shift, std::bad_alloc.
    explicit FixedDelayProcessor(int32 channels, int32 oversamplingShift = 0);
    /// As above with the channel count of output code 0 of the record's layouts; throws std::invalid_argument when
    /// that is no audio code.
    explicit FixedDelayProcessor(const ProcessorConstructionRecord& record);

    /// The signal.
    auto inports() { return std::tie(mInput); }
    /// The proxy output.
    auto outports() { return std::tie(mOutput); }

    /// Key kDelayKey sets the delay (see setDelay); other keys are ignored. Allocation-free.
    void setArguments(int32 key, Arguments* arguments) override;
    /// Refreshes: the connection decides between delaying, passing through and silence.
    bool inputConnected(uint32 index) override;
    /// Refreshes, so the output no longer forwards to the old input.
    void inputDisconnected(uint32 index) override;
    /// Points the proxy at the right outport; the delay callback while connected, delaying and (keepRunning or a
    /// tail left), else none.
    ProcessCallback getProcessCallback() override;

    /// Sets the delay in frames, limited to maxDelay() (a limited request is counted): for a value of at least 1
    /// the line restarts as if zeroed, for 0 or less it goes unused; then refreshes. Nothing for the current value.
    /// Allocates nothing, so it may run on the audio thread.
    void setDelay(int32 frames) noexcept;
    /// Keeps the line running whatever the tail (on), or lets it run out (off); refreshes on a change.
    void setKeepRunning(bool keepRunning);

    /// The delay in frames.
    int32 delay() const noexcept { return mDelay; }
    /// Frames the line still runs once keepRunning is off.
    int32 tail() const noexcept { return mTail; }
    /// True while the line runs whatever the tail.
    bool keepRunning() const noexcept { return mKeepRunning; }
    /// The delay line while the delay is at least 1; null otherwise.
    const Delay* line() const noexcept { return mDelay >= 1 ? &mLine : nullptr; }
    /// The longest delay in frames: kMaxDelayFrames shifted left by the oversampling shift.
    int32 maxDelay() const noexcept { return mMaxDelay; }
    /// Delay requests above maxDelay() that were limited to it.
    uint64 clampedDelays() const noexcept { return mClampedDelays; }
    /// The channel count of both ports.
    int32 channels() const noexcept { return mChannels; }

private:
    void process(ProcessContext& context);

    AudioInport mInput;
    ProxyAudioOutport mOutput;
    int32 mDelay = 0;
    int32 mTail = 0;
    /// Allocated for mMaxDelay at construction and only re-timed afterwards.
    Delay mLine;
    AudioOutport mOwnOutput;
    bool mKeepRunning = false;
    int32 mChannels;
    /// The line's length in frames, the longest delay accepted.
    int32 mMaxDelay;
    /// Requests limited to mMaxDelay so far.
    uint64 mClampedDelays = 0;
};

} // namespace engine

namespace vnl::common_atoms {

/// The delay as an atom's processor: runs its line all the time, with the delay the atom's delay attribute gives.
class DelayCompensationProcessor : public engine::FixedDelayProcessor {
public:
    /// Builds the base from `record`, then keeps running and sets `delayFrames` (the atom's delay attribute).
    explicit DelayCompensationProcessor(const engine::ProcessorConstructionRecord& record,
                                        engine::int32 delayFrames = 0);
};

} // namespace vnl::common_atoms
