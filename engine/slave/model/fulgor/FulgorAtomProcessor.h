#pragma once

// The per-voice processor of a Fulgor atom: calls one compiled instance's process entry once per block.
//
// Aims
// - The processor owns its compiled instance exclusively from construction to destruction, both on the model
//   thread: the audio thread never creates, replaces or frees one. A new compilation reaches the voices as new
//   processors through the atom's ordinary configuration send.
// - The audio thread only fills the argument block from the ports and makes one call: no lock, no allocation.
//
// Notes
// - An instance is accepted only when every port index of its program names a port of the processor with the
//   same channel count (fits); otherwise the processor runs without one and its outputs stay silent.
// - Event inputs reach the program as the connected buffers' events; event outputs are written straight into the
//   output ports' buffers. The program's grow call never allocates: events past a buffer's room land in a small
//   scratch window and are dropped (counted), and the buffer asks for twice the room for the blocks that follow.
// - A program's event must fit the port's event (its size at most the port's): a larger one is refused.

#include "app/fulgor/ComponentInterface.h"
#include "base/core/SmartPtr.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

#include <array>
#include <vector>

namespace vnl::common_atoms {

using base::core::uint64;

class FulgorAtomProcessor : public LayoutPortsProcessor {
public:
    /// One constant-mask bit per audio port.
    static constexpr int32 kMaximumAudioPorts = 64;
    static constexpr int32 kMaximumEventPorts = 64;

    /// Ports from `record`; the instance from the record's Fulgor atom when it holds a compiled program. Throws.
    FulgorAtomProcessor(const engine::ProcessorConstructionRecord& record, engine::ProcessorVoice voice);
    /// Ports from `record`, running `instance` when it fits (null: none). Throws std::bad_alloc.
    FulgorAtomProcessor(const engine::ProcessorConstructionRecord& record,
                        base::core::SmartPtr<fulgor::ComponentInterface> instance);
    /// Releases the instance (its destructor entry runs here, on the model thread).
    ~FulgorAtomProcessor() override;

    /// The process routine while an instance is installed, else none (outputs keep their initial 0.0).
    engine::ProcessCallback getProcessCallback() override;
    void activate() override;
    void deactivate() override;

    /// The instance, or null.
    fulgor::ComponentInterface* instance() const noexcept { return mInterface.get(); }
    /// Events the program wrote past its output buffers' room, since construction.
    uint64 droppedEvents() const noexcept { return mDroppedEvents; }
    /// Whether `descriptor`'s ports are all ports of `record` with matching channel counts.
    static bool fits(const fulgor::ComponentInterface::Descriptor& descriptor,
                     const engine::ProcessorConstructionRecord& record);

private:
    /// Scratch slots that take an output's events past its buffer's room within one call.
    static constexpr uint32 kOverflowSlots = 16;

    /// What the grow call of one event output needs; the descriptor's `buffer` field points here.
    struct EventOutputBinding {
        engine::EventBufferBase* buffer = nullptr;
        std::vector<unsigned char> overflow; ///< kOverflowSlots slots of the buffer's size
    };

    static void* growEventOutput(fulgor::EventOutputDescriptor* record) noexcept;
    /// Points `record` at `binding`'s buffer, empty, before a call.
    static void prepareEventOutput(fulgor::EventOutputDescriptor& record, EventOutputBinding& binding) noexcept;
    /// Takes `record`'s count into its buffer after a call; answers the events that did not fit.
    static uint32 finishEventOutput(const fulgor::EventOutputDescriptor& record) noexcept;
    void prepareEventPorts() noexcept;
    void finishEventOutputs() noexcept;
    void install(base::core::SmartPtr<fulgor::ComponentInterface> instance,
                 const engine::ProcessorConstructionRecord& record);
    void process(engine::ProcessContext& context);

    base::core::SmartPtr<fulgor::ComponentInterface> mInterface;
    std::array<const void*, kMaximumAudioPorts> mAudioInputPointers{};
    std::array<void*, kMaximumAudioPorts> mAudioOutputPointers{};
    std::array<fulgor::EventInputDescriptor, kMaximumEventPorts> mEventInputs{};
    std::array<fulgor::EventOutputDescriptor, kMaximumEventPorts> mEventOutputs{};
    /// One per event output of the program, made with the processor (model thread).
    std::vector<EventOutputBinding> mEventOutputBindings;
    uint64 mDroppedEvents = 0;
    uint64 mOutputConstantMask = 0;
    bool mStarted = false;
};

} // namespace vnl::common_atoms
