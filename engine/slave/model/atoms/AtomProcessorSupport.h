#pragma once

// Helpers shared by the basic atom processors: the atom a processor is built for, the checked channel counts of
// its layouts, and the small writes every routine needs (a constant audio value, the value of an int event).
//
// Notes
// - A processor reads its atom only in its constructor, on the model thread; a record without an atom (or with an
//   atom of another class) gives the attribute defaults, which is also how the tests build processors.
// - Layouts come from the model: one that does not fit a processor's ports is refused with std::invalid_argument
//   at construction, so no routine ever writes past a buffer whose shape it assumed.

#include "base/core/Types.h"
#include "engine/core/core/DynamicPortsProcessor.h"
#include "engine/core/core/ProcessorCreator.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Inport.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortLayout.h"
#include "engine/slave/model/Atom.h"

#include <cstring>

namespace vnl::common_atoms {

using base::core::int32;
using base::core::int64;
using base::core::uint32;

/// The record's atom as an `A`, or null.
template <typename A> const A* atomOf(const engine::ProcessorConstructionRecord& record) noexcept {
    return dynamic_cast<const A*>(static_cast<vnl::core::Atom*>(record.mAtom));
}

/// The channel count (1, 2, 4 or 8) of 32-bit audio code `index` of `layout`; throws std::invalid_argument naming
/// `processor` for a missing or non-audio code.
int32 checkedAudioChannels(const engine::PortLayout& layout, int64 index, const char* processor);

/// Throws std::invalid_argument naming `processor` unless code `index` of `layout` is an event code.
void checkEventCode(const engine::PortLayout& layout, int64 index, const char* processor);

/// Makes `buffer` the constant form of `value` on every channel.
inline void writeConstant(engine::AudioBuffer& buffer, float value) noexcept {
    float* samples = buffer.samples();
    for (int32 i = 0; i < 8; ++i) {
        samples[i] = value;
    }
    buffer.setConstant(true);
}

/// The int32 value of the event in `slot` (an IntEvent-shaped slot).
inline int32 intEventValue(const void* slot) noexcept {
    engine::IntEvent event;
    std::memcpy(&event, slot, sizeof(event));
    return event.mValue;
}

/// The value of `input`'s last event, or `fallback` when it has none.
inline int32 lastIntValue(const engine::EventInport& input, int32 fallback) noexcept {
    const void* last = input.lastEvent();
    return last != nullptr ? intEventValue(last) : fallback;
}

/// A processor whose ports are built from its record's layouts, with typed access to them.
class LayoutPortsProcessor : public engine::DynamicPortsProcessor {
protected:
    /// Builds the ports of `record` and sets the ready state; throws std::bad_alloc.
    explicit LayoutPortsProcessor(const engine::ProcessorConstructionRecord& record) {
        buildPorts(record.mLayouts);
        updateInputState();
    }

    /// Audio input `index` (its code checked at construction).
    const engine::AudioInport& audioInput(uint32 index) const noexcept {
        return *static_cast<const engine::AudioInport*>(mInports[index].get());
    }
    /// Event input `index` (its code checked at construction).
    const engine::EventInport& eventInput(uint32 index) const noexcept {
        return *static_cast<const engine::EventInport*>(mInports[index].get());
    }
    /// The buffer of audio output `index` (its code checked at construction).
    engine::AudioBuffer& audioOutput(uint32 index) const noexcept {
        return *static_cast<engine::AudioOutport*>(mOutports[index].get())->buffer();
    }
    /// Event output `index` (its code checked at construction).
    engine::EventOutport& eventOutput(uint32 index) const noexcept {
        return *static_cast<engine::EventOutport*>(mOutports[index].get());
    }
};

} // namespace vnl::common_atoms
