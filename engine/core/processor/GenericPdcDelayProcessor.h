#pragma once

// Delays events by a whole number of frames, for plug-in delay compensation.
//
// Events wait in a ring of kRingCapacity entries whose times are kept relative to the start of the current block:
// an event entering at frame f leaves at frame f + delay counted from its own block, in whichever later block that
// falls, and events leave in the order they entered. The output is a proxy onto the input's outport while nothing
// is delayed, so a zero delay costs no callback and no copy.
//
// Notes
// - A processor holds no ring until its first non-zero delay. A delay change arrives on the audio thread (the node
//   manager applies arguments there), so the ring is made on the model thread and travels with the delay's record
//   (EventDelayRing.h); a delay of 0 empties the ring, and gives it back to the record when one came with it. A
//   delay given without a ring (a plain int record) uses the ring held; with none the events pass undelayed and
//   the request is counted. Intake and release allocate nothing. A full ring refuses the newest event; refused
//   events and those left behind by a delay of 0 count as dropped. An event that finds the output full stays in
//   the ring and leaves at the start of the next block.
// - The discrete-parameter form keeps its last value at the start of every block and publishes the input's carried
//   value at once while it has none yet.

#include "base/core/Types.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/core/ProcessorCreator.h"
#include "engine/core/processor/EventDelayRing.h"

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
    static constexpr int32 kRingCapacity = EventDelayRing<EventType>::kCapacity;
    /// The ring, made on the model thread.
    using Ring = std::unique_ptr<EventDelayRing<EventType>>;
    /// Events the own outport holds before it would have to grow.
    static constexpr uint32 kOutputCapacity = 32;

    /// No delay and no ring; the output forwards to the (empty) own outport. Throws std::bad_alloc.
    GenericPdcDelayProcessor();
    /// As above; the record's layouts are not needed.
    explicit GenericPdcDelayProcessor(const ProcessorConstructionRecord&) : GenericPdcDelayProcessor() {}

    /// The events.
    auto inports() { return std::tie(mInput); }
    /// The proxy output.
    auto outports() { return std::tie(mOutput); }

    /// Key kDelayKey sets the delay with the ring its record may offer (see setDelay); other keys are ignored.
    /// Allocation-free.
    void setArguments(int32 key, Arguments* arguments) override;
    /// Re-targets the proxy and refreshes.
    bool inputConnected(uint32 index) override;
    /// Re-targets the proxy and refreshes, so the output no longer forwards to the old input.
    void inputDisconnected(uint32 index) override;
    /// The event callback while a ring is present and the delay is not 0, or while the input is not connected.
    ProcessCallback getProcessCallback() override;

    /// Model thread, before the processor runs: sets the delay, making the ring a delay of at least 1 needs.
    /// Throws std::bad_alloc.
    void prepareDelay(int32 frames);
    /// Sets the delay in frames: a value of at least 1 puts an empty ring in use when none is, taking `ring` when
    /// the processor holds none; 0 takes it out of use (dropping what it holds) and gives it back into `ring` when
    /// that is empty. Then re-targets the proxy and refreshes. Nothing for the current value once it is applied. A
    /// value of at least 1 that finds no ring at all leaves the events undelayed and counts in missingRings().
    /// Allocates nothing, so it may run on the audio thread.
    void setDelay(int32 frames, Ring& ring) noexcept;
    /// The same with the place the record `arguments` offers this processor: the next one of an
    /// EventDelayArguments record of this event type or, for note events, of a DelayLineArguments record's note
    /// rings; any other record (or none) offers none.
    void setDelay(int32 frames, Arguments* arguments) noexcept;
    /// The same without a ring to offer: a delay of 0 keeps the ring held.
    void setDelay(int32 frames) noexcept { setDelay(frames, static_cast<Arguments*>(nullptr)); }
    /// Stores keepRunning and refreshes when it changes.
    void setKeepRunning(bool keepRunning);

    /// The delay in frames.
    int32 delay() const noexcept { return mDelay; }
    /// True when the processor keeps running with an empty ring.
    bool keepRunning() const noexcept { return mKeepRunning; }
    /// True while the ring is in use: from a delay of at least 1 until a delay of 0.
    bool hasRing() const noexcept { return mRingInUse; }
    /// True while the processor holds a ring, in use or not.
    bool holdsRing() const noexcept { return mRing != nullptr; }
    /// Non-zero delays that found no ring to delay with, since construction.
    uint64 missingRings() const noexcept { return mMissingRings; }
    /// The number of events waiting in the ring.
    int32 pendingEvents() const noexcept;
    /// Events lost so far: refused by a full ring or left in it by a delay of 0.
    uint64 droppedEvents() const noexcept { return mDroppedEvents; }

private:
    void process(ProcessContext& context);
    /// Points the proxy at the own outport while delaying, else at the input's outport (own when unconnected).
    void retarget() noexcept;
    /// setDelay with the place a record offers (null: none; a delay of 0 then keeps the ring).
    void applyDelay(int32 frames, Ring* place) noexcept;
    /// Copies the ring's entries into the own outport as far as their frames fall into a block of `frames`.
    void release(int32 frames) noexcept;

    EventInport mInput;
    ProxyEventOutport mOutput;
    int32 mDelay = 0;
    /// None until a delay brings one (see the top).
    Ring mRing;
    /// True while the ring holds the pending events (see hasRing).
    bool mRingInUse = false;
    OutportType mOwnOutput;
    bool mKeepRunning = false;
    uint64 mDroppedEvents = 0;
    uint64 mMissingRings = 0;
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
