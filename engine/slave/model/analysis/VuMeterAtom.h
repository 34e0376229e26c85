#pragma once

// The engine class of "vu_meter_atom": its channel count (key 3) and the peak-hold reset (key 2) go to its node.

#include "schema/vantel_core/VuMeterAtomBase.h"

namespace vnl::core {

/// The engine class of "vu_meter_atom".
class VuMeterAtom : public VuMeterAtomBase {
public:
    VuMeterAtom() = default;

    /// A VuMeterNode.
    EngineObjectNode* createNode() override;
    /// Stores the value and posts the channel count under key 3.
    void setChannelCount(ChannelCount* value) override;
    /// Posts key 2 (no value): the node's and the record's maximum peak go to 0.
    void tellEngineToResetPeakHoldValue() override;
};

} // namespace vnl::core
