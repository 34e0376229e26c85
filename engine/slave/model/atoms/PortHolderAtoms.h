#pragma once

// The engine classes of the core atoms directly under "atom" whose processor only carries their ports: the shared
// resource atom, the common base of source and destination atoms, and the device proxy atoms.

#include "schema/vantel_core/DeviceInputProxyAtomBase.h"
#include "schema/vantel_core/DeviceOutputProxyAtomBase.h"
#include "schema/vantel_core/SharedResourceAtomBase.h"
#include "schema/vantel_core/SourceOrDestinationAtomBase.h"

namespace vnl::core {

/// "shared_resource_atom" (abstract): names a SharedResourceAtomProcessor.
class SharedResourceAtom : public SharedResourceAtomBase {
public:
    /// The SharedResourceAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "source_or_destination_atom" (abstract): names a SourceOrDestinationAtomProcessor.
class SourceOrDestinationAtom : public SourceOrDestinationAtomBase {
public:
    /// The SourceOrDestinationAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "device_input_proxy_atom": names a DeviceInputProxyAtomProcessor.
class DeviceInputProxyAtom : public DeviceInputProxyAtomBase {
public:
    /// The DeviceInputProxyAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "device_output_proxy_atom": names a DeviceOutputProxyAtomProcessor.
class DeviceOutputProxyAtom : public DeviceOutputProxyAtomBase {
public:
    /// The DeviceOutputProxyAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

} // namespace vnl::core
