/*
 * Carries the loop region from the model to its node. The setters store the model value first,
 * then sendRegion packs start, length and flag into one record, which LoopRegionNode::setArguments
 * unpacks by position, so the order has to match in both. createNode passes the region through the
 * node's constructor instead.
 */
#include "engine/slave/model/transport/LoopRegion.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"
#include "schema/vantel_core/CueMarkerTimelineBase.h"

#include <algorithm>
#include <memory>

namespace vnl::core {

void LoopRegionNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != kRegionKey || arguments == nullptr || arguments->count() < 3)
        return;
    mRegion.mStart = arguments->int64At(0);
    mRegion.mLength = arguments->int64At(1);
    mRegion.mEnabled = arguments->boolAt(2);
}

TransportLoopRegion LoopRegion::region() const {
    TransportLoopRegion region;
    // Beats become 32.32 fixed point: 1.5 beats gives 1.5 * 2^32 = 6442450944. A duration of -1
    // ends up as length 0.
    region.mStart = engine::beatsFromDouble(getTime());
    region.mLength = std::max<int64>(0, engine::beatsFromDouble(getDuration()));
    region.mEnabled = mEnabled;
    return region;
}

EngineObjectNode* LoopRegion::createNode() {
    // The timeline may have been read before this region had a node: take its flag now.
    if (const auto* timeline = dynamic_cast<const CueMarkerTimelineBase*>(getParent()))
        mEnabled = timeline->getIsLoopEnabled();
    return new LoopRegionNode(this, region());
}

void LoopRegion::setTime(double value) {
    LoopRegionBase::setTime(value);
    sendRegion();
}

void LoopRegion::setDuration(double value) {
    LoopRegionBase::setDuration(value);
    sendRegion();
}

void LoopRegion::setEnabled(bool value) {
    mEnabled = value;
    sendRegion();
}

void LoopRegion::sendRegion() {
    engine::NodeManager* manager = engine::currentNodeManager();
    // Without a node there is nothing to update; the stored time and duration reach a later node
    // through createNode.
    if (getNode() == nullptr || manager == nullptr)
        return;
    const TransportLoopRegion now = region();
    auto arguments = std::make_unique<engine::Arguments>();
    arguments->pushInt64(now.mStart);
    arguments->pushInt64(now.mLength);
    arguments->pushBool(now.mEnabled);
    manager->setArguments(getNode(), LoopRegionNode::kRegionKey, arguments.release());
}

} // namespace vnl::core
