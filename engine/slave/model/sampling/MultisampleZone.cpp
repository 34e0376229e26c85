/*
 * Mirrors the settings of one multisample zone from the model object into the zone data held by
 * its node. There are two paths: createNode copies the complete current state into a new node, and
 * afterwards each setter updates the model and then sends a single value under a key, which
 * setArguments writes into the matching field. Both paths rely on the same key order and the same
 * rules for zone logic, so a change to one has to be made in the other.
 */
#include "engine/slave/model/sampling/MultisampleZone.h"

#include "engine/slave/model/sampling/SingleSampleResource.h"

namespace vnl::core {

using common_atoms::MultisampleZoneData;

namespace {

/// The node's keys, in the model's order.
enum Key : int32 {
    // Starts at 0, and the order is load-bearing: the first twelve keys index both the field table
    // in intField and the value table in createNode.
    kLowKey,
    kHighKey,
    kLowVelocity,
    kHighVelocity,
    kLowSelect,
    kHighSelect,
    kLowKeyFade,
    kHighKeyFade,
    kLowVelocityFade,
    kHighVelocityFade,
    kLowSelectFade,
    kHighSelectFade,
    // Key 12, the first one outside the integer table. Integer settings must stay ahead of it,
    // because kHighSelectFade is the upper bound used by intField and createNode.
    kZoneLogic,
    kParameter1,
    kParameter2,
    kParameter3,
};

/// The integer field of `zone` that `key` (kLowKey to kHighSelectFade) sets.
int32* intField(MultisampleZoneData& zone, int32 key) noexcept {
    // Listed in key order, so key 7 (kHighKeyFade) picks mHighKeyFade. An entry out of place would
    // silently write another setting.
    int32* fields[] = {&zone.mLowKey,          &zone.mHighKey,          &zone.mLowVelocity,   &zone.mHighVelocity,
                       &zone.mLowSelect,       &zone.mHighSelect,       &zone.mLowKeyFade,    &zone.mHighKeyFade,
                       &zone.mLowVelocityFade, &zone.mHighVelocityFade, &zone.mLowSelectFade, &zone.mHighSelectFade};
    // Null means the key is not one of the plain integer settings; setArguments relies on this to
    // go on to the other kinds.
    return key >= 0 && key <= kHighSelectFade ? fields[key] : nullptr;
}

/// The data of `resource`'s node (created on demand), or null.
common_atoms::SingleSampleResourceData* resourceData(SingleSampleResource* resource) {
    if (resource == nullptr) {
        return nullptr;
    }
    // Asking for the node creates it if needed, so a zone can be built before its resource has a
    // node of its own.
    return static_cast<SingleSampleResourceNode*>(resource->getOrCreateNode())->data();
}

} // namespace

// ---- node

MultisampleZoneNode::MultisampleZoneNode(EngineObject* object, const MultisampleZoneData& zone)
    : EngineObjectNode(object), mZone(zone) {}

void MultisampleZoneNode::setArguments(int32 key, engine::Arguments* arguments) {
    // An empty record is dropped here because every branch below reads index 0.
    if (arguments == nullptr || arguments->count() < 1) {
        return;
    }
    if (int32* field = intField(mZone, key)) {
        *field = arguments->intAt(0);
    } else if (key == kZoneLogic) {
        // Only 1 selects RoundRobin; 0 and any other number fall back to AlwaysPlay, as in
        // createNode.
        mZone.mLogic =
            arguments->intAt(0) == 1 ? common_atoms::ZoneLogic::RoundRobin : common_atoms::ZoneLogic::AlwaysPlay;
    } else if (key >= kParameter1 && key <= kParameter3) {
        // The three parameter keys are consecutive, so the difference is the array index:
        // kParameter2 is 14 and kParameter1 is 13, which gives mParameters[1].
        mZone.mParameters[key - kParameter1] = arguments->doubleAt(0);
    } else if (key == kResourceKey) {
        // The cast is unchecked, so the sender must pass the node of a SingleSampleResource or
        // null, as setResource does.
        auto* node = static_cast<SingleSampleResourceNode*>(arguments->pointerAt(0));
        mZone.mSample = node != nullptr ? node->data() : nullptr; // a last release retires the old data
    }
}

// ---- model object

EngineObjectNode* MultisampleZone::createNode() {
    MultisampleZoneData zone;
    // Fills the twelve integer fields by key. The getters must stand in the same order as the
    // keys: at key 2 the low velocity is read and stored in mLowVelocity.
    for (int32 key = kLowKey; key <= kHighSelectFade; ++key) {
        const int32 values[] = {getLowKey(),        getHighKey(),        getLowVelocity(), getHighVelocity(),
                                getLowSelect(),     getHighSelect(),     getLowKeyCf(),    getHighKeyCf(),
                                getLowVelocityCf(), getHighVelocityCf(), getLowSelectCf(), getHighSelectCf()};
        *intField(zone, key) = values[key];
    }
    // A zone without a logic object plays always, which matches the 0 that setZoneLogic sends for
    // null.
    zone.mLogic = getZoneLogic() != nullptr && getZoneLogic()->getOrdinal() == 1 ? common_atoms::ZoneLogic::RoundRobin
                                                                                 : common_atoms::ZoneLogic::AlwaysPlay;
    zone.mParameters[0] = getZoneParameter1();
    zone.mParameters[1] = getZoneParameter2();
    zone.mParameters[2] = getZoneParameter3();
    // The sample data is taken directly here, since no message is needed before the node exists;
    // later changes arrive under kResourceKey.
    zone.mSample = resourceData(getResource());
    return new MultisampleZoneNode(this, zone);
}

void MultisampleZone::sendInt(int32 key, base::core::int32 value) {
    sendToResourceNode(*this, key, engine::Arguments::ofInt(value));
}

void MultisampleZone::setResource(SingleSampleResource* value) {
    MultisampleZoneBase::setResource(value);
    // Without a node or a current node manager there is nothing to update, so the resource's node
    // is not created just for this. The model already has the new value, and createNode reads it
    // from there.
    if (getNode() == nullptr || engine::currentNodeManager() == nullptr) {
        return;
    }
    // The resource's node is made before the message is queued, so the receiving side only has to
    // read its data.
    EngineObjectNode* node = value != nullptr ? value->getOrCreateNode() : nullptr;
    sendToResourceNode(*this, MultisampleZoneNode::kResourceKey, engine::Arguments::ofPointer(node));
}

// The pattern of all the integer setters: the generated setter runs first, so a node created later
// starts from the new value, then the same value goes to an existing node.
void MultisampleZone::setLowKey(base::core::int32 value) {
    MultisampleZoneBase::setLowKey(value);
    sendInt(kLowKey, value);
}

void MultisampleZone::setHighKey(base::core::int32 value) {
    MultisampleZoneBase::setHighKey(value);
    sendInt(kHighKey, value);
}

void MultisampleZone::setLowVelocity(base::core::int32 value) {
    MultisampleZoneBase::setLowVelocity(value);
    sendInt(kLowVelocity, value);
}

void MultisampleZone::setHighVelocity(base::core::int32 value) {
    MultisampleZoneBase::setHighVelocity(value);
    sendInt(kHighVelocity, value);
}

void MultisampleZone::setLowSelect(base::core::int32 value) {
    MultisampleZoneBase::setLowSelect(value);
    sendInt(kLowSelect, value);
}

void MultisampleZone::setHighSelect(base::core::int32 value) {
    MultisampleZoneBase::setHighSelect(value);
    sendInt(kHighSelect, value);
}

// The model's "Cf" settings travel under the "Fade" keys: this one is key 6 and ends up in
// mLowKeyFade.
void MultisampleZone::setLowKeyCf(base::core::int32 value) {
    MultisampleZoneBase::setLowKeyCf(value);
    sendInt(kLowKeyFade, value);
}

void MultisampleZone::setHighKeyCf(base::core::int32 value) {
    MultisampleZoneBase::setHighKeyCf(value);
    sendInt(kHighKeyFade, value);
}

void MultisampleZone::setLowVelocityCf(base::core::int32 value) {
    MultisampleZoneBase::setLowVelocityCf(value);
    sendInt(kLowVelocityFade, value);
}

void MultisampleZone::setHighVelocityCf(base::core::int32 value) {
    MultisampleZoneBase::setHighVelocityCf(value);
    sendInt(kHighVelocityFade, value);
}

// Key 10, stored in mLowSelectFade; together with key 11 it closes the range that intField
// accepts.
void MultisampleZone::setLowSelectCf(base::core::int32 value) {
    MultisampleZoneBase::setLowSelectCf(value);
    sendInt(kLowSelectFade, value);
}

void MultisampleZone::setHighSelectCf(base::core::int32 value) {
    MultisampleZoneBase::setHighSelectCf(value);
    sendInt(kHighSelectFade, value);
}

void MultisampleZone::setZoneLogic(MultisampleZoneLogic* value) {
    MultisampleZoneBase::setZoneLogic(value);
    // Sends the ordinal instead of the object, so the node holds no reference to the model's logic
    // object. Null becomes 0, which means AlwaysPlay.
    sendInt(kZoneLogic, value != nullptr ? static_cast<int32>(value->getOrdinal()) : 0);
}

// The parameters are doubles and bypass sendInt, which would cut off the fraction: 0.75 would
// arrive as 0. The node reads them with doubleAt.
void MultisampleZone::setZoneParameter1(double value) {
    MultisampleZoneBase::setZoneParameter1(value);
    sendToResourceNode(*this, kParameter1, engine::Arguments::ofDouble(value));
}

void MultisampleZone::setZoneParameter2(double value) {
    MultisampleZoneBase::setZoneParameter2(value);
    sendToResourceNode(*this, kParameter2, engine::Arguments::ofDouble(value));
}

void MultisampleZone::setZoneParameter3(double value) {
    MultisampleZoneBase::setZoneParameter3(value);
    // Key 15 lands in mParameters[2]. It is the last key before kResourceKey (16), so another key
    // added after it would collide unless that constant moves.
    sendToResourceNode(*this, kParameter3, engine::Arguments::ofDouble(value));
}

} // namespace vnl::core
