/*
 * Delays timed events by whole frames through a ring that is carried from block to block. process
 * queues the input's events, releases those that fall due in the block and rebases the rest to the
 * next one. Delay changes from records and from prepareDelay meet in applyDelay, which takes or
 * gives up the ring and then calls retarget and refresh. With a connected input and no delay in
 * force, the output forwards the input's own outport and no callback runs.
 */
#include "engine/core/processor/GenericPdcDelayProcessor.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/processor/FixedDelayProcessor.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <type_traits>

namespace engine {

namespace {

/// Both event records begin with their 32-bit time.
template <typename EventType> EventTime timeOf(const EventType& event) noexcept {
    EventTime time;
    // Copying the bytes reads the time without breaking the aliasing rules, as a cast pointer
    // could.
    std::memcpy(&time, &event, sizeof(time));
    return time;
}

template <typename EventType> void setTimeOf(EventType& event, EventTime time) noexcept {
    std::memcpy(static_cast<void*>(&event), &time, sizeof(time));
}

/// The port code of the own outport's buffer.
template <typename EventType> constexpr int32 ownCode() noexcept {
    if constexpr (std::is_same_v<EventType, NoteEvent>) {
        return kNoteEventCode;
    } else if constexpr (std::is_same_v<EventType, IntEvent>) {
        return kIntParameterCode;
    } else {
        // BoolEvent is the only other record instantiated below; a new record type would need its
        // own branch.
        return kBoolParameterCode;
    }
}

} // namespace

template <typename EventType, typename OutportType>
GenericPdcDelayProcessor<EventType, OutportType>::GenericPdcDelayProcessor()
    : mOwnOutput(ownCode<EventType>(), kOutputCapacity) {
    retarget();
}

template <typename EventType, typename OutportType>
void GenericPdcDelayProcessor<EventType, OutportType>::setArguments(int32 key, Arguments* arguments) {
    if (key == kDelayKey && arguments != nullptr && arguments->count() > 0) {
        // The record goes along with the number because it may also carry a ring.
        setDelay(arguments->intAt(0), arguments);
    }
}

template <typename EventType, typename OutportType>
bool GenericPdcDelayProcessor<EventType, OutportType>::inputConnected(uint32) {
    // getProcessCallback leaves the proxy alone, so a connection change has to retarget it here.
    retarget();
    this->refresh();
    return false;
}

template <typename EventType, typename OutportType>
void GenericPdcDelayProcessor<EventType, OutportType>::inputDisconnected(uint32) {
    retarget();
    this->refresh();
}

template <typename EventType, typename OutportType>
ProcessCallback GenericPdcDelayProcessor<EventType, OutportType>::getProcessCallback() {
    // Must match the condition in retarget, or the output would point at an own buffer that
    // process does not maintain. An unconnected input also needs the callback.
    if ((mRingInUse && mDelay != 0) || !mInput.isConnected()) {
        return ProcessCallback::bind<&GenericPdcDelayProcessor::process>(this);
    }
    return {};
}

template <typename EventType, typename OutportType>
void GenericPdcDelayProcessor<EventType, OutportType>::prepareDelay(int32 frames) {
    // Allocates, so this is not for the audio thread. The local frees on return a ring that was
    // not taken, or the one given up when the delay goes to 0.
    Ring ring = frames >= 1 && mRing == nullptr ? std::make_unique<EventDelayRing<EventType>>() : nullptr;
    setDelay(frames, ring);
}

template <typename EventType, typename OutportType>
void GenericPdcDelayProcessor<EventType, OutportType>::setDelay(int32 frames, Ring& ring) noexcept {
    applyDelay(frames, &ring);
}

template <typename EventType, typename OutportType>
void GenericPdcDelayProcessor<EventType, OutportType>::applyDelay(int32 frames, Ring* place) noexcept {
    // Repeating a positive delay that still has no ring goes on, so a later record can supply one.
    if (frames == mDelay && (frames < 1 || mRingInUse)) {
        return;
    }
    if (frames >= 1 && !mRingInUse) {
        // An offered ring is taken only when none is held; otherwise it stays with its owner.
        if (mRing == nullptr && place != nullptr) {
            mRing = std::move(*place);
        }
        if (mRing != nullptr) {
            // Equal indexes mean empty, so a reused ring starts without its old entries.
            mRing->mReadIndex = 0;
            mRing->mWriteIndex = 0;
            mRingInUse = true;
        } else {
            // Without a ring the delay is stored but not in force: a connected input is forwarded
            // undelayed.
            ++mMissingRings;
        }
    }
    mDelay = frames;
    if (frames == 0) {
        if (mRingInUse) {
            // Counted before the index moves and the flag drops, since pendingEvents reads both.
            mDroppedEvents += static_cast<uint64>(pendingEvents());
            mRing->mReadIndex = mRing->mWriteIndex;
            mRingInUse = false;
        }
        // If the place is missing or occupied, the ring stays here unused and serves the next
        // positive delay; nothing is freed.
        if (place != nullptr && *place == nullptr) {
            *place = std::move(mRing); // freed with its record, on the model thread
        }
    }
    // Comes after the delay and the ring flag are final, as retarget reads both.
    retarget();
    this->refresh();
}

template <typename EventType, typename OutportType>
void GenericPdcDelayProcessor<EventType, OutportType>::setDelay(int32 frames, Arguments* arguments) noexcept {
    EventDelayRings<EventType>* rings = nullptr;
    if (auto* record = dynamic_cast<EventDelayArguments<EventType>*>(arguments)) {
        rings = &record->rings();
    } else if constexpr (std::is_same_v<EventType, NoteEvent>) {
        // A node's note delay can take its ring from the same record that brings the audio lines.
        if (auto* lines = dynamic_cast<DelayLineArguments*>(arguments)) {
            rings = &lines->noteRings();
        }
    }
    applyDelay(frames, rings != nullptr ? &rings->next() : nullptr);
}

template <typename EventType, typename OutportType>
void GenericPdcDelayProcessor<EventType, OutportType>::setKeepRunning(bool keepRunning) {
    if (keepRunning == mKeepRunning) {
        return;
    }
    mKeepRunning = keepRunning;
    this->refresh();
}

template <typename EventType, typename OutportType>
int32 GenericPdcDelayProcessor<EventType, OutportType>::pendingEvents() const noexcept {
    if (!mRingInUse) {
        return 0;
    }
    // The mask wraps the difference, which needs a power-of-two capacity: write index 2 and read
    // index capacity - 2 give 4.
    return (mRing->mWriteIndex - mRing->mReadIndex) & (kRingCapacity - 1);
}

template <typename EventType, typename OutportType>
void GenericPdcDelayProcessor<EventType, OutportType>::retarget() noexcept {
    if ((mRingInUse && mDelay != 0) || !mInput.isConnected()) {
        mOutput.setTarget(&mOwnOutput);
    } else {
        mOutput.setTarget(static_cast<EventOutport*>(mInput.outport()));
    }
}

template <typename EventType, typename OutportType>
void GenericPdcDelayProcessor<EventType, OutportType>::release(int32 frames) noexcept {
    EventDelayRing<EventType>& ring = *mRing;
    EventBufferBase& output = *mOwnOutput.buffer();
    // An event is due when its frame plus the delay lies inside the block. With delay 100 and
    // blocks of 64 the limit is -36: an event at frame 10 waits, is carried to -54 and then leaves
    // at frame 46.
    const int64 limit = int64{frames} - mDelay;
    while (ring.mReadIndex != ring.mWriteIndex) {
        EventType event = ring.mEntries.load(static_cast<std::size_t>(ring.mReadIndex));
        const int32 frame = eventTimeToFrame(timeOf(event));
        if (frame >= limit) {
            break;
        }
        // frame + delay < frames here, so the shifted time cannot overflow.
        const int64 at = int64{frame} + mDelay;
        // A shortened delay can put an event before the block. At frame -50 with the delay cut to
        // 20 it would land at -30, so it goes out at time 0.
        setTimeOf(event, at < 0 ? 0 : frameToEventTime(static_cast<int32>(at)));
        // When the output is full the event stays in the ring and is tried again next block; the
        // read index moves only after a successful push.
        if (!output.pushBytes(&event, sizeof(event))) {
            break;
        }
        ring.mReadIndex = (ring.mReadIndex + 1) & (kRingCapacity - 1);
    }
}

template <typename EventType, typename OutportType>
void GenericPdcDelayProcessor<EventType, OutportType>::process(ProcessContext& context) {
    constexpr bool kDiscrete = std::is_same_v<OutportType, DiscreteParameterOutport>;
    // Done before the early return, because process also runs without a ring while the input is
    // unconnected.
    if constexpr (kDiscrete) {
        mOwnOutput.keepLastEvent();
    } else {
        mOwnOutput.clear();
    }
    EventBufferBase* output = mOwnOutput.buffer();
    if (output == nullptr || !mRingInUse) {
        return;
    }
    EventDelayRing<EventType>& ring = *mRing;

    // Intake. A connected buffer with smaller slots than the record is read as far as its slots go.
    const EventBufferBase& input = *mInput.buffer();
    const std::size_t bytes = std::min<std::size_t>(sizeof(EventType), input.eventSize());
    for (uint32 i = 0; i < input.count(); ++i) {
        EventType event{};
        std::memcpy(static_cast<void*>(&event), input.slot(i), bytes);
        // A time before the block never enters the ring. For a discrete parameter it only gives an
        // empty output its starting value, at time 0 and undelayed; otherwise it is skipped
        // without being counted as dropped.
        if (timeOf(event) < 0) {
            if constexpr (kDiscrete) {
                if (output->isEmpty()) {
                    setTimeOf(event, 0);
                    output->pushBytes(&event, sizeof(event));
                }
            }
            continue;
        }
        // One slot stays free so that a full ring differs from an empty one; it holds
        // kRingCapacity - 1 events.
        const int32 next = (ring.mWriteIndex + 1) & (kRingCapacity - 1);
        if (next == ring.mReadIndex) {
            // Full: the events already waiting keep their order and none is overwritten.
            ++mDroppedEvents;
            continue;
        }
        ring.mEntries.store(static_cast<std::size_t>(ring.mWriteIndex), event);
        ring.mWriteIndex = next;
    }

    const int32 frames = std::max(context.mFrames, 0);
    // Release follows intake so that a short delay can end in the same block: with delay 10 and 64
    // frames, an event at frame 5 leaves at 15.
    release(frames);

    // Carry: what stays is measured from the next block's start.
    const int64 shift = int64{frames} * kOneFrame;
    for (int32 i = ring.mReadIndex; i != ring.mWriteIndex; i = (i + 1) & (kRingCapacity - 1)) {
        EventType event = ring.mEntries.load(static_cast<std::size_t>(i));
        // The 64-bit subtraction and the floor keep a long-waiting event from wrapping round to a
        // positive time.
        setTimeOf(event, static_cast<EventTime>(std::max<int64>(int64{timeOf(event)} - shift, INT32_MIN + 1)));
        ring.mEntries.store(static_cast<std::size_t>(i), event);
    }

    if (!mKeepRunning && ring.mReadIndex == ring.mWriteIndex) {
        this->refresh();
    }
}

// The member templates are defined in this file, so another combination used elsewhere needs its
// own line here to link.
template class GenericPdcDelayProcessor<NoteEvent, EventOutport>;
template class GenericPdcDelayProcessor<BoolEvent, EventOutport>;
template class GenericPdcDelayProcessor<BoolEvent, DiscreteParameterOutport>;
template class GenericPdcDelayProcessor<IntEvent, DiscreteParameterOutport>;

} // namespace engine

namespace vnl::common_atoms {

NoteDelayCompensationAtomProcessor::NoteDelayCompensationAtomProcessor(
    const engine::ProcessorConstructionRecord& record, engine::int32 delayFrames)
    : GenericPdcDelayProcessor(record) {
    setKeepRunning(true);
    // A delay of at least 1 gets its ring here, at construction, without waiting for a record.
    prepareDelay(delayFrames);
}

IntDelayCompensationAtomProcessor::IntDelayCompensationAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                                                     engine::int32 delayFrames)
    : GenericPdcDelayProcessor(record) {
    setKeepRunning(true);
    prepareDelay(delayFrames);
}

BoolDelayCompensationAtomProcessor::BoolDelayCompensationAtomProcessor(
    const engine::ProcessorConstructionRecord& record, engine::int32 delayFrames)
    : GenericPdcDelayProcessor(record) {
    setKeepRunning(true);
    prepareDelay(delayFrames);
}

} // namespace vnl::common_atoms
