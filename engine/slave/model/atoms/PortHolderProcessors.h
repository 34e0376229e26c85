#pragma once

// Processors that only carry their atom's ports: the graph connects through them, and they do no work per block.
//
// Notes
// - Each atom class names its own processor class (so a creator's type name says which atom it serves); the
//   classes differ in nothing else.
// - The callback is one that does nothing rather than none, so the node treats the processor like any other.

#include "engine/core/core/ProcessCallback.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

namespace vnl::core {

/// Ports built from the record's layouts, no work per block, arguments ignored.
class PortHolderProcessor : public common_atoms::LayoutPortsProcessor {
public:
    /// Builds the ports of `record` and sets the ready state; throws std::bad_alloc.
    explicit PortHolderProcessor(const engine::ProcessorConstructionRecord& record)
        : common_atoms::LayoutPortsProcessor(record) {}
    /// A callback that does nothing.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext&) noexcept {}
};

/// The processor of "shared_resource_atom".
class SharedResourceAtomProcessor final : public PortHolderProcessor {
public:
    using PortHolderProcessor::PortHolderProcessor;
};

/// The processor of "source_or_destination_atom".
class SourceOrDestinationAtomProcessor final : public PortHolderProcessor {
public:
    using PortHolderProcessor::PortHolderProcessor;
};

/// The processor of "source_atom".
class SourceAtomProcessor final : public PortHolderProcessor {
public:
    using PortHolderProcessor::PortHolderProcessor;
};

/// The processor of "audio_source_atom".
class AudioSourceAtomProcessor final : public PortHolderProcessor {
public:
    using PortHolderProcessor::PortHolderProcessor;
};

/// The processor of "audio_destination_atom".
class AudioDestinationAtomProcessor final : public PortHolderProcessor {
public:
    using PortHolderProcessor::PortHolderProcessor;
};

/// The processor of "note_source_atom".
class NoteSourceAtomProcessor final : public PortHolderProcessor {
public:
    using PortHolderProcessor::PortHolderProcessor;
};

/// The processor of "note_destination_atom".
class NoteDestinationAtomProcessor final : public PortHolderProcessor {
public:
    using PortHolderProcessor::PortHolderProcessor;
};

/// The processor of "device_input_proxy_atom".
class DeviceInputProxyAtomProcessor final : public PortHolderProcessor {
public:
    using PortHolderProcessor::PortHolderProcessor;
};

/// The processor of "device_output_proxy_atom".
class DeviceOutputProxyAtomProcessor final : public PortHolderProcessor {
public:
    using PortHolderProcessor::PortHolderProcessor;
};

} // namespace vnl::core

namespace vnl::common_atoms {

/// The processor of "gain_computer_atom".
class GainComputerAtomProcessor final : public core::PortHolderProcessor {
public:
    using PortHolderProcessor::PortHolderProcessor;
};

/// The processor of "identical_ports_atom".
class IdenticalPortsAtomProcessor final : public core::PortHolderProcessor {
public:
    using PortHolderProcessor::PortHolderProcessor;
};

/// The processor of "abstract_fft_atom".
class AbstractFftAtomProcessor final : public core::PortHolderProcessor {
public:
    using PortHolderProcessor::PortHolderProcessor;
};

} // namespace vnl::common_atoms
