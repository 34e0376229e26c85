#pragma once

// Aims: the track's container of MIDI parameter atoms. Every block its node runs the atoms, wraps the MIDI messages
// they send as note events, delays them by the track's input delay so they line up with the sequenced notes, and
// merges them in time order into the note stream that goes on to the track's devices.
//
// Notes
// - All storage is made on the model thread at initialize: the block's messages (kMessageCapacity), the delay
//   store (kDelayCapacity events, written only as messages wait, so an unused one holds no resident pages) and
//   the output (kOutputCapacity). A message or event that does not fit is
//   dropped and counted, never written over an unread one.
// - A message whose first byte is not a status byte (below 0x80) is refused and counted; the channel of a wrapped
//   event is the status's low nibble (0 for system messages), so it is always 0 to 15.
// - The container has no process callback of its own: the track node runs its block step between the sequenced
//   note merge and the device chain's note merge.

#include "engine/core/core/UntouchedSlots.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/Inport.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/ComponentNodeWithChildren.h"
#include "engine/slave/model/NodeChildContainer.h"
#include "engine/slave/model/parameter/MidiParameterAtomNode.h"
#include "schema/vantel_core/MidiParameterContainerBase.h"

#include <array>
#include <memory>

namespace vnl::core {

/// The engine class of "midi_parameter_container".
class MidiParameterContainer : public MidiParameterContainerBase {
public:
    /// The node's child list of parameter atoms.
    static constexpr int32 kParametersList = 0;

    MidiParameterContainer() = default;

    EngineObjectNode* createNode() override;
    void insertParameter(MidiParameterAtom* item, int32 index) override;
    void removeParameter(MidiParameterAtom* item, int32 index, bool deleted) override;
    void clearParameters() override;
};

/// The node of a MidiParameterContainer (see the top of this header).
class alignas(64) MidiParameterContainerNode : public ComponentNodeWithChildren, public MidiParameterSink {
public:
    /// Messages the atoms may send in one block.
    static constexpr int32 kMessageCapacity = 256;
    /// Wrapped events waiting for the input delay.
    static constexpr int32 kDelayCapacity = 16384;
    /// Events of the output in one block (input notes and due wrapped events).
    static constexpr base::core::uint32 kOutputCapacity = 1024;

    explicit MidiParameterContainerNode(MidiParameterContainer* container);
    ~MidiParameterContainerNode() override;

    /// Output 0: the merged notes.
    engine::Outport* getOutport(uint32 index) override;
    /// Input 0: the note stream entering the container; others ignored.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// The storage and the parameter atoms' nodes.
    void initialize() override;
    void attachSettingsNode() override;
    /// None: the track node runs the block step.
    engine::ProcessCallback getProcessCallback() override { return {}; }
    NodeChildContainerBase* getChildList(int32 index) override;
    /// List 0: the atom's node sends its messages here from now on.
    void insertChild(int32 list, EngineObjectNode* child, int64 index) override;
    void eraseChild(int32 list, EngineObjectNode* child, int64 index) override;
    void rebuildChildList(int32 list) override;

    /// The frames the wrapped events are delayed by (0 or less: none).
    void setInputDelay(int32 frames) noexcept { mInputDelay = frames; }
    int32 inputDelay() const noexcept { return mInputDelay; }
    /// Wraps the short message `message` (status in bits 0-7) at `time` (24.8 frames); audio thread.
    void pushWrappedMidiEvent(engine::EventTime time, int32 message) noexcept;
    void sendMidiParameterMessage(engine::EventTime time, base::core::uint8 status, base::core::uint8 data1,
                                  base::core::uint8 data2) noexcept override;
    /// The block step (audio thread).
    void process(engine::ProcessContext& context) noexcept;

    /// The parameter atoms' nodes, in list order.
    const NodeChildContainer<MidiParameterAtomNode>& parameters() const noexcept { return mParameters; }
    /// Wrapped events waiting in the delay store.
    int32 pendingEvents() const noexcept { return mDelayCount; }
    /// Messages refused (not a status byte) and events dropped because a store was full.
    base::core::uint64 refusedMessages() const noexcept { return mRefusedMessages; }
    base::core::uint64 droppedEvents() const noexcept { return mDroppedEvents; }

private:
    /// Appends `event` to the output, or counts it dropped.
    void emit(const engine::NoteEvent& event) noexcept;

    NodeChildContainer<MidiParameterAtomNode> mParameters;
    engine::EventInport mInput;
    engine::EventOutport mOutput;
    std::array<engine::NoteEvent, kMessageCapacity> mMessages{};
    int32 mMessageCount = 0;
    std::unique_ptr<engine::UntouchedSlots<engine::NoteEvent>> mDelayStore;
    int32 mDelayRead = 0;
    int32 mDelayCount = 0;
    int32 mInputDelay = 0;
    base::core::uint64 mRefusedMessages = 0;
    base::core::uint64 mDroppedEvents = 0;
};

} // namespace vnl::core
