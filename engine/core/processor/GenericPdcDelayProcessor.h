#pragma once

// Delays events by a whole number of frames, for plug-in delay compensation.
//
// Events wait in a ring of kRingCapacity entries whose times are kept relative to the start of the current block:
// an event entering at frame f leaves at frame f + delay counted from its own block, in whichever later block that
// falls, and events leave in the order they entered. The output is a proxy onto the input's outport while nothing
// is delayed, so a zero delay costs no callback and no copy.
//
// Notes
// - A delay change arrives on the audio thread (the node manager applies arguments there), so the ring's storage is
//   allocated at construction and never grows or goes; the first non-zero delay only puts the ring in use, empty,
//   and a delay of 0 takes it out of use with whatever it still holds. The storage is written only as events
//   enter (UntouchedSlots.h), so a processor that never delays holds no resident pages for it. Intake and release allocate nothing. A full
//   ring refuses the newest event; refused events and those left behind by a delay of 0 count as dropped. An event
//   that finds the output full stays in the ring and leaves at the start of the next block.
// - The discrete-parameter form keeps its last value at the start of every block and publishes the input's carried
//   value at once while it has none yet.

#include "base/core/Types.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/core/ProcessorCreator.h"
#include "engine/core/core/UntouchedSlots.h"

#include <memory>
#include <tuple>

namespace engine {

using base::core::uint64;

/// Delays the events of input 0 (of EventType) onto output 0, whose own port is an OutportType.
template <typename EventType, typename OutportType>
class GenericPdcDelayProcessor : public FixedPortsProcessor<GenericPdcDelayProcessor<EventType, OutportType>> {
public:
    /// The argument key of the delay in frames (an int).
    static constexpr int32 kDelayKey = 0;
    /// Entries of the ring; one stays free, so at most kRingCapacity - 1 events wait at once.
    static constexpr int32 kRingCapacity = 16384;
    /// Events the own outport holds before it would have to grow.
    static constexpr uint32 kOutputCapacity = 32;

    /// No delay, the ring's storage allocated but not in use; the output forwards to the (empty) own outport.
    /// Throws std::bad_alloc.
    GenericPdcDelayProcessor();
    /// As above; the record's layouts are not needed.
    explicit GenericPdcDelayProcessor(const ProcessorConstructionRecord&) : GenericPdcDelayProcessor() {}

    /// The events.
    auto inports() { return std::tie(mInput); }
    /// The proxy output.
    auto outports() { return std::tie(mOutput); }

    /// Key kDelayKey sets the delay (see setDelay); other keys are ignored. Allocation-free.
    void setArguments(int32 key, Arguments* arguments) override;
    /// Re-targets the proxy and refreshes.
    bool inputConnected(uint32 index) override;
    /// Re-targets the proxy and refreshes, so the output no longer forwards to the old input.
    void inputDisconnected(uint32 index) override;
    /// The event callback while a ring is present and the delay is not 0, or while the input is not connected.
    ProcessCallback getProcessCallback() override;

    /// Sets the delay in frames: a value of at least 1 puts an empty ring in use when none is, 0 takes it out of
    /// use (dropping what it holds); then re-targets the proxy and refreshes. Nothing for the current value.
    /// Allocates nothing, so it may run on the audio thread.
    void setDelay(int32 frames) noexcept;
    /// Stores keepRunning and refreshes when it changes.
    void setKeepRunning(bool keepRunning);

    /// The delay in frames.
    int32 delay() const noexcept { return mDelay; }
    /// True when the processor keeps running with an empty ring.
    bool keepRunning() const noexcept { return mKeepRunning; }
    /// True while the ring is in use: from a delay of at least 1 until a delay of 0.
    bool hasRing() const noexcept { return mRingInUse; }
    /// The number of events waiting in the ring.
    int32 pendingEvents() const noexcept;
    /// Events lost so far: refused by a full ring or left in it by a delay of 0.
    uint64 droppedEvents() const noexcept { return mDroppedEvents; }

private:
    /// Pending events between readIndex (oldest) and writeIndex; empty when the two are equal.
    struct Ring {
        int32 mReadIndex = 0;
        int32 mWriteIndex = 0;
        UntouchedSlots<EventType> mEntries{kRingCapacity};
    };

    void process(ProcessContext& context);
    /// Points the proxy at the own outport while delaying, else at the input's outport (own when unconnected).
    void retarget() noexcept;
    /// Copies the ring's entries into the own outport as far as their frames fall into a block of `frames`.
    void release(int32 frames) noexcept;

    EventInport mInput;
    ProxyEventOutport mOutput;
    int32 mDelay = 0;
    /// Allocated at construction and kept until destruction.
    std::unique_ptr<Ring> mRing;
    /// True while the ring holds the pending events (see hasRing).
    bool mRingInUse = false;
    OutportType mOwnOutput;
    bool mKeepRunning = false;
    uint64 mDroppedEvents = 0;
};

extern template class GenericPdcDelayProcessor<NoteEvent, EventOutport>;
extern template class GenericPdcDelayProcessor<BoolEvent, EventOutport>;
extern template class GenericPdcDelayProcessor<BoolEvent, DiscreteParameterOutport>;
extern template class GenericPdcDelayProcessor<IntEvent, DiscreteParameterOutport>;

} // namespace engine

namespace vnl::common_atoms {

/// The note delay as an atom's processor: keeps running, with the delay the atom's delay attribute gives.
class NoteDelayCompensationAtomProcessor
    : public engine::GenericPdcDelayProcessor<engine::NoteEvent, engine::EventOutport> {
public:
    /// Builds the base, then keeps running and sets `delayFrames` (the atom's delay attribute).
    explicit NoteDelayCompensationAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                                engine::int32 delayFrames = 0);
};

/// The integer parameter delay as an atom's processor: keeps running, with the delay the atom's delay attribute
/// gives; its output keeps the last value, as an integer parameter does.
class IntDelayCompensationAtomProcessor
    : public engine::GenericPdcDelayProcessor<engine::IntEvent, engine::DiscreteParameterOutport> {
public:
    /// Builds the base, then keeps running and sets `delayFrames` (the atom's delay attribute).
    explicit IntDelayCompensationAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                               engine::int32 delayFrames = 0);
};

/// The bool event delay as an atom's processor: keeps running, with the delay the atom's delay attribute gives.
class BoolDelayCompensationAtomProcessor
    : public engine::GenericPdcDelayProcessor<engine::BoolEvent, engine::EventOutport> {
public:
    /// Builds the base, then keeps running and sets `delayFrames` (the atom's delay attribute).
    explicit BoolDelayCompensationAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                                engine::int32 delayFrames = 0);
};

} // namespace vnl::common_atoms
