#pragma once

// What an atom hands its node: processor arrays and the two records of the reserved argument keys.
//
// Aims
// - The atom builds port layouts and processors on the model thread; the node installs them on the audio thread;
//   nothing is freed there. Whatever the node gives up (the old layout record, the old processor array, the
//   processors a smaller voice count drops) it puts into the record that brought the change, and the record frees it
//   on the model thread when its batch has come back through the return ring.
//
// Notes
// - Key 0x10000001 (AtomConfigurationArguments): entries {pointer layout record, pointer processor array}, both
//   owned by the record until the node takes them.
// - Key 0x10000000 (AtomVoiceCountArguments): entry {int32 voice count}, plus an empty processor array sized for
//   every processor the node may hold, to take those a smaller voice count drops. A plain one-int record works too;
//   the node then keeps surplus processors unused (never runs or queries them) until the next array replaces them.

#include "base/core/Types.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessorCreator.h"

namespace engine {
class Processor;
}

namespace vnl::core {

using base::core::int32;

/// A fixed-capacity array of owned processors, entry i being voice i; made and freed on the model thread.
class ProcessorArray {
public:
    /// An empty array with room for `capacity` processors.
    explicit ProcessorArray(int32 capacity);
    /// Deletes the processors held.
    ~ProcessorArray();
    ProcessorArray(const ProcessorArray&) = delete;
    ProcessorArray& operator=(const ProcessorArray&) = delete;

    /// Appends `processor` (owned); false, taking nothing, when full.
    bool push(engine::Processor* processor) noexcept;
    /// Moves every processor from index `keep` on into `sink` while it has room; no allocation.
    void moveTailInto(int32 keep, ProcessorArray& sink) noexcept;
    /// The number of processors.
    int32 size() const noexcept { return mSize; }
    /// The room.
    int32 capacity() const noexcept { return mCapacity; }
    /// Processor `index`.
    engine::Processor* operator[](int32 index) const noexcept { return mItems[index]; }

private:
    engine::Processor** mItems;
    int32 mSize = 0;
    int32 mCapacity;
};

/// The record of key 0x10000001: a new layout record and processor array for an atom node.
class AtomConfigurationArguments final : public engine::Arguments {
public:
    /// A record delivering `layouts` and `processors` (both owned).
    AtomConfigurationArguments(engine::ProcessorConstructionRecord* layouts, ProcessorArray* processors);
    /// Frees whatever the record holds: what it brought when never applied, what the node gave up otherwise.
    ~AtomConfigurationArguments() override;

    /// The layout record carried.
    engine::ProcessorConstructionRecord* layouts() const noexcept { return mLayouts; }
    /// The processor array carried.
    ProcessorArray* processors() const noexcept { return mProcessors; }
    /// Audio thread: the node took what the record carried and hands back what it gave up (either may be null).
    void exchange(engine::ProcessorConstructionRecord* oldLayouts, ProcessorArray* oldProcessors) noexcept {
        mLayouts = oldLayouts;
        mProcessors = oldProcessors;
    }

private:
    engine::ProcessorConstructionRecord* mLayouts;
    ProcessorArray* mProcessors;
};

/// The record of key 0x10000000 sent by an atom: the voice count and room for dropped processors.
class AtomVoiceCountArguments final : public engine::Arguments {
public:
    /// A record of `voiceCount` with room for `droppable` dropped processors.
    AtomVoiceCountArguments(int32 voiceCount, int32 droppable);
    /// Deletes the processors dropped into it.
    ~AtomVoiceCountArguments() override;

    /// Where the node puts the processors it drops.
    ProcessorArray& dropped() noexcept { return mDropped; }

private:
    ProcessorArray mDropped;
};

} // namespace vnl::core
