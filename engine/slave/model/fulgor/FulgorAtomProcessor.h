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
// - Event ports are handed over as empty descriptors; audio programs ignore them.

#include "app/fulgor/ComponentInterface.h"
#include "base/core/SmartPtr.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

#include <array>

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
    /// Whether `descriptor`'s ports are all ports of `record` with matching channel counts.
    static bool fits(const fulgor::ComponentInterface::Descriptor& descriptor,
                     const engine::ProcessorConstructionRecord& record);

private:
    void install(base::core::SmartPtr<fulgor::ComponentInterface> instance,
                 const engine::ProcessorConstructionRecord& record);
    void process(engine::ProcessContext& context);

    base::core::SmartPtr<fulgor::ComponentInterface> mInterface;
    std::array<const void*, kMaximumAudioPorts> mAudioInputPointers{};
    std::array<void*, kMaximumAudioPorts> mAudioOutputPointers{};
    std::array<fulgor::EventInputDescriptor, kMaximumEventPorts> mEventInputs{};
    std::array<fulgor::EventOutputDescriptor, kMaximumEventPorts> mEventOutputs{};
    uint64 mOutputConstantMask = 0;
    bool mStarted = false;
};

} // namespace vnl::common_atoms
