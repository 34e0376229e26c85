/*
 * Turns port codes into inports, outports and event buffers, and copies or re-times the events in
 * such buffers. The port factories test a code in the same order: audio first, split by sample
 * size, then rejection of non-event codes, then discrete parameters before plain events. Callers
 * own what they get and must expect null for a code outside these groups.
 */
#include "engine/core/port/PortFactory.h"

#include "engine/core/include/engine/event/Event.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"

#include <algorithm>

namespace engine {

std::unique_ptr<Inport> createInport(int32 code) {
    if (isAudioCode(code)) {
        // The low two bits give the width, so code 6 means 1 << 2 = 4 channels, here in 64-bit
        // samples.
        int32 channels = channelCountOfCode(code);
        if (is64BitAudioCode(code)) {
            return std::make_unique<Audio64Inport>(channels);
        }
        return std::make_unique<AudioInport>(channels);
    }
    if (!isEventCode(code)) {
        return nullptr;
    }
    // Codes 24 to 28 pass the event test too, so this must come before the plain event case or
    // parameters would get ordinary event ports.
    if (isDiscreteParameterCode(code)) {
        return std::make_unique<DiscreteParameterInport>();
    }
    return std::make_unique<EventInport>();
}

std::unique_ptr<Outport> createOutport(int32 code, int32 frames) {
    if (isAudioCode(code)) {
        int32 channels = channelCountOfCode(code);
        if (is64BitAudioCode(code)) {
            return std::make_unique<Audio64Outport>(channels, frames);
        }
        return std::make_unique<AudioOutport>(channels, frames);
    }
    if (!isEventCode(code)) {
        return nullptr;
    }
    if (isDiscreteParameterCode(code)) {
        return std::make_unique<DiscreteParameterOutport>(code, EventOutport::kDefaultCapacity);
    }
    // The frame count plays no part for event outports; their capacity is fixed.
    return std::make_unique<EventOutport>(code, EventOutport::kDefaultCapacity);
}

std::unique_ptr<EventBufferBase> createEventBuffer(int32 code, uint32 capacity) {
    switch (code) {
    case 8:
        return std::make_unique<EventBuffer<Event>>(capacity);
    case 9:
        return std::make_unique<EventBuffer<FloatEvent>>(capacity);
    case 10:
        return std::make_unique<EventBuffer<ArrayEvent<float, 2>>>(capacity);
    case 11:
        return std::make_unique<EventBuffer<MidiEvent>>(capacity);
    case 12:
        return std::make_unique<EventBuffer<NoteEvent>>(capacity);
    case 13:
    // Int parameters share the slot type of int events, in line with code 24 being allowed to feed
    // code 13.
    case 24:
        return std::make_unique<EventBuffer<IntEvent>>(capacity);
    case 15:
        return std::make_unique<EventBuffer<ArrayEvent<double, 2>>>(capacity);
    case 16:
        return std::make_unique<EventBuffer<ArrayEvent<double, 5>>>(capacity);
    case 25:
        return std::make_unique<EventBuffer<BoolEvent>>(capacity);
    case 27:
        return std::make_unique<EventBuffer<PointerEvent>>(capacity);
    default:
        // Types laid out by the processors that use them, and generic payloads: buffers of their event size.
        int32 size = eventSizeOfCode(code);
        // Size 0 marks a code that is neither 8 to 28 nor generic, such as an audio code. Generic
        // code 0x8008 gives 8 + 4 = 12 bytes.
        if (size == 0) {
            return nullptr;
        }
        return std::make_unique<EventBufferBase>(static_cast<uint32>(size), capacity);
    }
}

bool copyEvents(EventBufferBase& destination, const EventBufferBase& source) noexcept {
    // An empty source has no slot 0 to point at, so null goes with the count of 0.
    return destination.assign(source.count() > 0 ? source.slot(0) : nullptr, source.count(), source.eventSize());
}

void shiftEventTimes(EventBufferBase& buffer, int32 shift) noexcept {
    for (uint32 i = 0; i < buffer.count(); ++i) {
        buffer.setTimeAt(i, shiftEventTime(buffer.timeAt(i), shift));
    }
}

} // namespace engine
