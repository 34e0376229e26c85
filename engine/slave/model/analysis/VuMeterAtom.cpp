/*
 * Creates the VU meter's node and forwards channel count changes and peak resets to it as key
 * messages.
 */
#include "engine/slave/model/analysis/VuMeterAtom.h"

#include "engine/slave/model/analysis/VuMeterNode.h"

namespace vnl::core {

EngineObjectNode* VuMeterAtom::createNode() {
    return new VuMeterNode(this);
}

void VuMeterAtom::setChannelCount(ChannelCount* value) {
    VuMeterAtomBase::setChannelCount(value);
    sendArgumentsToNode(VuMeterNode::kChannelCountKey, engine::Arguments::ofInt(channelCount()));
}

void VuMeterAtom::tellEngineToResetPeakHoldValue() {
    // An empty argument list is enough, as the node acts on the key alone.
    sendArgumentsToNode(VuMeterNode::kResetPeakKey, new engine::Arguments());
}

} // namespace vnl::core
