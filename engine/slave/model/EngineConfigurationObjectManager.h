#pragma once

#include "solvane/lib/core/DefaultObjectManager.h"

namespace vnl::core {

/// The object manager of the engine configuration, ticked by the engine's "Object Manager" thread every 15 ms.
class EngineConfigurationObjectManager : public solvane::core::DefaultObjectManager {
public:
    /// While no project engine runs, wakes the MIDI sender and writer once; then, inside an action, dispatches at
    /// most 16 queued hardware-controller events of the engine configuration.
    void tick() override;
};

} // namespace vnl::core
