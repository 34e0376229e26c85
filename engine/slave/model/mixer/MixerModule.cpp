/*
 * Carries model changes of mixer strips and sends over to their processing nodes. Plain values are
 * stored in the model and then sent as argument messages; sends and member objects are inserted
 * into or removed from the node's lists. The order depends on the direction: an addition reaches
 * the model first and the node after, while a removal leaves the node first, when the model still
 * holds the object.
 */
#include "engine/slave/model/mixer/MixerModule.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/MemberSlots.h"
#include "engine/slave/model/mixer/MixerMessages.h"
#include "engine/slave/model/mixer/MixerModuleNode.h"
#include "engine/slave/model/mixer/SendModule.h"
#include "engine/slave/model/mixer/SendModuleNode.h"
#include "engine/slave/model/mixer/TrackMixerModule.h"
#include "engine/slave/model/routing/SendAudioSource.h"
#include "schema/vantel_core/CrossfadeModeValueAtomBase.h"
#include "schema/vantel_core/SendValueAtomBase.h"

#include <algorithm>

namespace vnl::core {

// A negative delay counts as 0, so -5 frames gives the same record as 0.
engine::Arguments* makeDelayArguments(int32 frames, int32 lines, int32 noteRings) {
    return new engine::DelayLineArguments(std::max(frames, 0), 2, lines, noteRings);
}

namespace {

/// `object`'s node, made with its settings when it has none; null for an object without a node.
EngineObjectNode* nodeWithSettings(EngineObject& object) {
    // Read before getOrCreateNode(), since afterwards a new node could no longer be told from an
    // old one; only a new one gets settings attached here.
    const bool fresh = object.getNode() == nullptr;
    EngineObjectNode* node = object.getOrCreateNode();
    if (fresh && node != nullptr)
        node->attachSettingsNode();
    return node;
}

/// Creates the send's node (with its settings) when it has none, then queues its insertion at the strip's node.
void publishSend(EngineObjectNode* stripNode, SendModule* send, int32 index) {
    engine::NodeManager* manager = engine::currentNodeManager();
    // Checked before the node is made, so that no send node is created without a manager and a
    // strip node to take it.
    if (manager == nullptr || stripNode == nullptr || send == nullptr)
        return;
    EngineObjectNode* node = nodeWithSettings(*send);
    if (node == nullptr)
        return;
    stripNode->prepareChildInsert(*manager, MixerModule::kSendsList, node);
    manager->addChild(stripNode, MixerModule::kSendsList, node, index,
                      stripNode->ownsChildrenOf(MixerModule::kSendsList));
}

/// Replaces the member `old` in `owner`'s node slot `slot` with `value`, which `store` stores in the model: the old
/// node leaves the slot before the model lets go of `old`, the new one is listed after.
template <typename Store>
void replaceMember(EngineObject& owner, int32 slot, EngineObject* old, EngineObject* value, Store store) {
    // Setting the same object again stops here, or its node would be taken out and listed again
    // for nothing.
    if (value == old)
        return;
    unpublishMember(owner.getNode(), slot, old);
    store();
    // A null value leaves the slot without a successor. Without an owner node or a manager only
    // the model changes, and no node is made for the new value.
    if (value != nullptr && owner.getNode() != nullptr && engine::currentNodeManager() != nullptr)
        publishMember(owner.getNode(), slot, nodeWithSettings(*value));
}

} // namespace

void MixerModule::setSolo(bool value) {
    MixerModuleBase::setSolo(value);
    sendArgumentsToNode(StripSoloMessage::kKey, StripSoloMessage::pack(value));
}

void MixerModule::setMutedBySoloInPlace(bool value) {
    MixerModuleBase::setMutedBySoloInPlace(value);
    sendArgumentsToNode(StripMutedBySoloInPlaceMessage::kKey, StripMutedBySoloInPlaceMessage::pack(value));
}

void MixerModule::setOutputAlignmentCompensationDelay(int32 value) {
    MixerModuleBase::setOutputAlignmentCompensationDelay(value);
    // The delay record is built only when there is a node and a manager to take it.
    if (getNode() != nullptr && engine::currentNodeManager() != nullptr)
        sendArgumentsToNode(StripAlignmentDelayMessage::kKey, StripAlignmentDelayMessage::pack(value));
}

void MixerModule::insertSend(SendModule* item, int32 index) {
    MixerModuleBase::insertSend(item, index);
    publishSend(getNode(), item, index);
}

void MixerModule::removeSend(SendModule* item, int32 index, bool deleted) {
    EngineObject::unpublishChild(getNode(), kSendsList, item, index);
    MixerModuleBase::removeSend(item, index, deleted);
}

void MixerModule::clearSends() {
    // Going from last to first keeps each index right while the node's list shrinks: three sends
    // go as 2, 1, 0, whereas counting up would find the second send already moved to 0.
    for (int32 i = getSendsCount() - 1; i >= 0; --i)
        EngineObject::unpublishChild(getNode(), kSendsList, getSend(i), i);
    MixerModuleBase::clearSends();
}

EngineObjectNode* TrackMixerModule::createNode() {
    return new TrackMixerModuleNode(this);
}

void TrackMixerModule::setCrossfadeMode(CrossfadeModeValueAtom* value) {
    // The store step names the base setter; calling this override from it would recurse without
    // end.
    replaceMember(*this, kCrossfadeModeSlot, getCrossfadeMode(), value,
                  [&] { TrackMixerModuleBase::setCrossfadeMode(value); });
}

EngineObjectNode* SendModule::createNode() {
    return new SendModuleNode(this);
}

void SendModule::setPreFaderResult(bool value) {
    SendModuleBase::setPreFaderResult(value);
    sendArgumentsToNode(SendPreFaderMessage::kKey, SendPreFaderMessage::pack(value));
}

void SendModule::setIsActive(bool value) {
    SendModuleBase::setIsActive(value);
    sendArgumentsToNode(SendActiveMessage::kKey, SendActiveMessage::pack(value));
}

void SendModule::setSendAmount(SendValueAtom* value) {
    replaceMember(*this, kAmountSlot, getSendAmount(), value, [&] { SendModuleBase::setSendAmount(value); });
}

void SendModule::setSendOutput(SendAudioSource* value) {
    // The old output is fetched before the store step runs, so its node can leave the slot while
    // the send still refers to it.
    replaceMember(*this, kOutputSlot, getSendOutput(), value, [&] { SendModuleBase::setSendOutput(value); });
}

void SendModule::setOutputAlignmentCompensationDelay(int32 value) {
    SendModuleBase::setOutputAlignmentCompensationDelay(value);
    if (getNode() != nullptr && engine::currentNodeManager() != nullptr)
        sendArgumentsToNode(SendAlignmentDelayMessage::kKey, SendAlignmentDelayMessage::pack(value));
}

} // namespace vnl::core
