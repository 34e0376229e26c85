#pragma once

// Delays an audio signal by a whole number of frames, for plug-in delay compensation.
//
// The output is a proxy: onto the input's own outport while nothing is delayed, onto the processor's buffer while
// the delay line runs, and onto the shared silent outport while the input is not connected. So a zero delay costs
// no callback and no copy. With keepRunning off the line runs only while a tail is left (armed to the delay in
// every block that keepRunning was on); once it has run out the processor passes its input through undelayed.
//
// Notes
// - A delay change arrives on the audio thread (the node manager applies arguments there), where nothing may be
//   allocated or freed. So the line is sized on the model thread from the delay it is to hold: a DelayLineArguments
//   record carries the new delay with new lines, one per processor of the node it goes to; the processor swaps its
//   line for one of them and leaves the old one in the record, which frees it on the model thread once its batch has
//   come back. Memory therefore follows the delay actually set, up and down, and no delay is cut.
// - A delay given without a line (a plain int record, or setDelay) re-times the line the processor holds: up to its
//   length; a longer request is limited to it and counted. A new time restarts the line: as many output frames are
//   muted, which gives exactly the output of a freshly zeroed line.

#include "base/core/Types.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/port/PortLayout.h"
#include "engine/core/core/ProcessorCreator.h"
#include "engine/core/dsp/Delay.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/processor/EventDelayRing.h"

#include <memory>
#include <tuple>
#include <vector>

namespace engine {

using base::core::uint64;

/// Delays input 0 by a number of frames onto output 0.
class FixedDelayProcessor : public FixedPortsProcessor<FixedDelayProcessor> {
public:
    /// The argument key of the delay in frames (an int, or a DelayLineArguments record).
    static constexpr int32 kDelayKey = 0;
    /// The longest delay in frames a line is made for (175 s at 48 kHz; 64 MiB per stereo line).
    static constexpr int32 kMaxDelayFrames = int32{1} << 23;

    /// Ports of `channels` (1, 2, 4 or 8) channels, the own buffer sized to the internal block size shifted left by
    /// `oversamplingShift` (0 to 4); with `delayFrames` of at least 1 a zeroed line sized for it (limited to
    /// kMaxDelayFrames) and that delay, else no line and no delay. Throws std::invalid_argument for another channel
    /// count or shift, std::bad_alloc.
    explicit FixedDelayProcessor(int32 channels, int32 oversamplingShift = 0, int32 delayFrames = 0);
    /// As above with the channel count of output code 0 of the record's layouts; throws std::invalid_argument when
    /// that is no audio code.
    explicit FixedDelayProcessor(const ProcessorConstructionRecord& record, int32 delayFrames = 0);
    ~FixedDelayProcessor() override;

    /// The signal.
    auto inports() { return std::tie(mInput); }
    /// The proxy output.
    auto outports() { return std::tie(mOutput); }

    /// Key kDelayKey: a DelayLineArguments record swaps in one of its lines with its delay (see swapLine), any
    /// other record with an int re-times the line held (see setDelay); other keys are ignored. Allocation-free.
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
    /// Takes `line` (owned) in place of the line held and sets the delay `frames` in it; returns the line given up,
    /// which the caller frees off the audio thread. No line with a delay below 1 gives up the line held. A line of
    /// another channel count, one too short for `frames`, or no line with a delay of at least 1 is not taken: it is
    /// returned, and the delay is set as setDelay does. Allocates and frees nothing.
    Delay* swapLine(Delay* line, int32 frames) noexcept;
    /// Keeps the line running whatever the tail (on), or lets it run out (off); refreshes on a change.
    void setKeepRunning(bool keepRunning);

    /// The delay in frames.
    int32 delay() const noexcept { return mDelay; }
    /// Frames the line still runs once keepRunning is off.
    int32 tail() const noexcept { return mTail; }
    /// True while the line runs whatever the tail.
    bool keepRunning() const noexcept { return mKeepRunning; }
    /// The delay line while the delay is at least 1; null otherwise.
    const Delay* line() const noexcept { return mDelay >= 1 ? mLine : nullptr; }
    /// The longest delay the line held allows without a new one (its length); 0 without a line.
    int32 maxDelay() const noexcept { return mLine != nullptr ? mLine->cbufLen() : 0; }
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
    /// Owned; made on the model thread, swapped on the audio thread, never freed there (see the top).
    Delay* mLine = nullptr;
    AudioOutport mOwnOutput;
    bool mKeepRunning = false;
    int32 mChannels;
    /// Requests limited to maxDelay() so far.
    uint64 mClampedDelays = 0;
};

/// A delay change for the processors of one node with the lines sized for it, made on the model thread; the
/// processors swap their lines for these and the record frees the lines given up when it is deleted.
class DelayLineArguments final : public Arguments {
public:
    /// The delay `frames` (limited to 0..kMaxDelayFrames; entry 0, an int) and, for a delay of at least 1, `lines`
    /// zeroed lines of `channels` channels sized for it and `noteRings` rings for the node's note delays
    /// (GenericPdcDelayProcessor.h); room for as many given up in any case. Throws std::bad_alloc,
    /// std::invalid_argument for fewer than 1 channel.
    DelayLineArguments(int32 frames, int32 channels, int32 lines, int32 noteRings = 0);
    /// Frees every line held: those never taken and those given up.
    ~DelayLineArguments() override;

    /// The delay carried.
    int32 frames() const noexcept { return intAt(0); }
    /// The lines held now (new ones not yet taken, old ones given back).
    int32 lineCount() const noexcept;
    /// Audio thread: `processor` swaps the next line not yet handed out for its own (see swapLine); once every slot
    /// has been used it only re-times (see setDelay). Allocation-free.
    void applyTo(FixedDelayProcessor& processor) noexcept;
    /// The rings for the node's note delays.
    EventDelayRings<NoteEvent>& noteRings() noexcept { return mNoteRings; }

private:
    std::vector<std::unique_ptr<Delay>> mLines;
    std::size_t mNext = 0;
    EventDelayRings<NoteEvent> mNoteRings;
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
