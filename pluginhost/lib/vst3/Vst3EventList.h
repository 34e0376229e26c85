#pragma once

// The host's IEventList: the events of one process call.
//
// Aims
// - Storage is made when the list is made (off the audio thread); a full list refuses further events with
//   kOutOfMemory and counts them, so a block with many events never allocates on the audio thread.

#include "pluginhost/lib/PluginAudioContext.h"
#include "pluginhost/lib/vst3/Vst3Object.h"

#include <vector>

namespace engine {

/// What the conversion of the host's events asks of the instance (audio thread; nothing may block or allocate).
class Vst3EventTarget {
public:
    /// MIDI-mapping controller numbers beyond the 128 control changes.
    static constexpr vst3::int32 kChannelPressure = 128;
    static constexpr vst3::int32 kPitchBend = 129;

    virtual ~Vst3EventTarget() = default;
    /// The parameter that MIDI controller `controller` of `channel` drives; false when none.
    virtual bool findMidiMappedParameter(vst3::int16 channel, vst3::int32 controller, vst3::ParamID& id) = 0;
    /// Adds a point to the parameter's input queue and pushes the value to the editor update queue.
    virtual void midiMappedParameterChanged(vst3::ParamID id, vst3::int32 sampleOffset, double value) = 0;
    /// Queues a program change at the offset.
    virtual void queueProgramChange(vst3::int32 program, vst3::int32 sampleOffset) = 0;
    /// The volume note expression of bus 0, channel 0: minimum, default, maximum; false when not described.
    virtual bool volumeExpressionRange(double& minimum, double& defaultValue, double& maximum) = 0;
};

class Vst3EventList : public Vst3Object<vst3::IEventList, vst3::IEventList_iid> {
public:
    static constexpr std::size_t kDefaultCapacity = 1024;

    /// A list with room for `capacity` events.
    explicit Vst3EventList(std::size_t capacity = kDefaultCapacity) { mEvents.reserve(capacity); }

    vst3::int32 getEventCount() override { return static_cast<vst3::int32>(mEvents.size()); }
    /// A copy of the event; kResultFalse out of range.
    vst3::tresult getEvent(vst3::int32 index, vst3::Event& e) override;
    /// Appends a copy; kOutOfMemory when the list is full.
    vst3::tresult addEvent(vst3::Event& e) override;

    /// Turns one event of the host's audio context into a VST 3 event, a parameter change or a program change;
    /// unknown kinds and statuses are dropped. A system-exclusive event points into `event`, which must outlive
    /// the process call.
    void addPluginEvent(Vst3EventTarget& target, const PluginAudioEvent& event);

    /// Empties the list, keeping its storage.
    void clear() noexcept { mEvents.clear(); }
    /// Events refused because the list was full, since construction.
    std::uint64_t droppedEvents() const noexcept { return mDropped; }

private:
    std::vector<vst3::Event> mEvents;
    std::uint64_t mDropped = 0;
};

} // namespace engine
