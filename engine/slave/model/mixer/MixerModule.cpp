#include "engine/slave/model/mixer/MixerModule.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/mixer/MixerModuleNode.h"
#include "engine/slave/model/mixer/SendModule.h"
#include "engine/slave/model/mixer/SendModuleNode.h"
#include "engine/slave/model/mixer/TrackMixerModule.h"

#include <algorithm>

namespace vnl::core {

engine::Arguments* makeDelayArguments(int32 frames, int32 lines, int32 noteRings) {
    return new engine::DelayLineArguments(std::max(frames, 0), 2, lines, noteRings);
}

namespace {

/// Creates the send's node (with its settings) when it has none, then queues its insertion at the strip's node.
void publishSend(EngineObjectNode* stripNode, SendModule* send, int32 index) {
    engine::NodeManager* manager = engine::currentNodeManager();
    if (manager == nullptr || stripNode == nullptr || send == nullptr)
        return;
    const bool fresh = send->getNode() == nullptr;
    EngineObjectNode* node = send->getOrCreateNode();
    if (node == nullptr)
        return;
    if (fresh)
        node->attachSettingsNode();
    stripNode->prepareChildInsert(*manager, MixerModule::kSendsList, node);
    manager->addChild(stripNode, MixerModule::kSendsList, node, index,
                      stripNode->ownsChildrenOf(MixerModule::kSendsList));
}

} // namespace

void MixerModule::setSolo(bool value) {
    MixerModuleBase::setSolo(value);
    sendArgumentsToNode(kSoloKey, engine::Arguments::ofBool(value));
}

void MixerModule::setMutedBySoloInPlace(bool value) {
    MixerModuleBase::setMutedBySoloInPlace(value);
    sendArgumentsToNode(kMutedBySoloInPlaceKey, engine::Arguments::ofBool(value));
}

void MixerModule::setOutputAlignmentCompensationDelay(int32 value) {
    MixerModuleBase::setOutputAlignmentCompensationDelay(value);
    if (getNode() != nullptr && engine::currentNodeManager() != nullptr)
        sendArgumentsToNode(kAlignmentDelayKey, makeDelayArguments(value, 1));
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
    for (int32 i = getSendsCount() - 1; i >= 0; --i)
        EngineObject::unpublishChild(getNode(), kSendsList, getSend(i), i);
    MixerModuleBase::clearSends();
}

EngineObjectNode* TrackMixerModule::createNode() {
    return new TrackMixerModuleNode(this);
}

EngineObjectNode* SendModule::createNode() {
    return new SendModuleNode(this);
}

void SendModule::setPreFaderResult(bool value) {
    SendModuleBase::setPreFaderResult(value);
    sendArgumentsToNode(kPreFaderKey, engine::Arguments::ofBool(value));
}

void SendModule::setIsActive(bool value) {
    SendModuleBase::setIsActive(value);
    sendArgumentsToNode(kActiveKey, engine::Arguments::ofBool(value));
}

void SendModule::setOutputAlignmentCompensationDelay(int32 value) {
    SendModuleBase::setOutputAlignmentCompensationDelay(value);
    if (getNode() != nullptr && engine::currentNodeManager() != nullptr)
        sendArgumentsToNode(kAlignmentDelayKey, makeDelayArguments(value, 1));
}

} // namespace vnl::core
