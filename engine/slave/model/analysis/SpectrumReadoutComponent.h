#pragma once

// The engine class of "spectrum_readout_component": copies spectrum frames made elsewhere in the graph into its
// SpectrumRecord; its FFT order travels to the node as key 2.

#include "schema/vantel_core/SpectrumReadoutComponentBase.h"

namespace vnl::core {

/// The engine class of "spectrum_readout_component".
class SpectrumReadoutComponent : public SpectrumReadoutComponentBase {
public:
    SpectrumReadoutComponent() = default;

    /// A SpectrumReadoutComponentNode.
    EngineObjectNode* createNode() override;
    /// Stores the order and posts it under key 2.
    void setEffectiveFftOrder(int32 value) override;
};

} // namespace vnl::core
