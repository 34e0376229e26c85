/*
 * Keeps an ordered list of player nodes in step with the model's list and runs each block's
 * collection through it. The node first reads the players from the model; later insertions and
 * removals are published to it, with storage for the list planned beforehand and adopted through
 * setArguments. The document node is stored here so that players present now and those inserted
 * later both receive it.
 */
#include "engine/slave/model/document/PerUserEngineSettings.h"

#include "base/core/Assert.h"
#include "engine/slave/EngineSettings.h"
#include "engine/slave/model/document/FilePreviewPlayer.h"
#include "engine/slave/model/document/PrivateChildListStorage.h"

namespace vnl::core {

PerUserEngineSettingsNode::PerUserEngineSettingsNode(PerUserEngineSettings* settings) noexcept
    : ComponentNodeWithChildren(settings) {}

void PerUserEngineSettingsNode::initialize() {
    ComponentNodeWithChildren::initialize();
    auto* settings = static_cast<PerUserEngineSettings*>(getObject());
    for (int32 i = 0; i < settings->getFilePreviewPlayersCount(); ++i) {
        FilePreviewPlayer* player = settings->getFilePreviewPlayer(i);
        if (player == nullptr)
            continue;
        EngineObjectNode* node = player->getOrCreateNode();
        if (node == nullptr)
            continue;
        node->setParent(this);
        // Appending at the current size leaves no gap for skipped players: when the second of
        // three is null, the third lands at 1.
        mPlayerNodes.insert(node, mPlayerNodes.size());
    }
}

void PerUserEngineSettingsNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == ChildStorageArguments::kKey) {
        auto* record = static_cast<ChildStorageArguments*>(arguments);
        // The cast rests on the key alone, so this key must carry only storage records. A null
        // record or one for another list goes to the base.
        if (record != nullptr && record->list() == kPlayersList)
            adoptPrivateListStorage(*record, mPlayerNodes);
        else
            ComponentNodeWithChildren::setArguments(key, arguments);
        return;
    }
    ComponentNodeWithChildren::setArguments(key, arguments);
}

void PerUserEngineSettingsNode::prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) {
    if (list == kPlayersList)
        planPrivateListInsert(manager, this, list, mPlayerNodes);
    else
        ComponentNodeWithChildren::prepareChildInsert(manager, list, child);
}

void PerUserEngineSettingsNode::prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) {
    if (list == kPlayersList)
        mPlayerNodes.planErase();
    else
        ComponentNodeWithChildren::prepareChildErase(manager, list, child);
}

void PerUserEngineSettingsNode::attachSettingsNode() {
    for (EngineObjectNode* node : mPlayerNodes)
        node->attachSettingsNode();
}

void PerUserEngineSettingsNode::collectOrderedChildren(engine::ProcessContext& context,
                                                       ComponentNodeWithChildren& array) {
    for (int64 i = 0; i < mPlayerNodes.size(); ++i)
        mPlayerNodes.at(i)->collectOrderedChildren(context, array);
}

int64 PerUserEngineSettingsNode::computeModelWeight() {
    // Starts at 1 for this node itself: two players weighing 5 and 7 give 13, the figure handed to
    // reserveOrderedFor.
    int64 weight = 1;
    for (int64 i = 0; i < mPlayerNodes.size(); ++i)
        weight += mPlayerNodes.at(i)->computeModelWeight();
    return reserveOrderedFor(weight);
}

void PerUserEngineSettingsNode::insertChild(int32 list, EngineObjectNode* child, int64 index) {
    if (list != kPlayersList || child == nullptr)
        return;
    mPlayerNodes.insert(child, index);
    // A player inserted after setDocumentNode ran would otherwise not learn the document node.
    static_cast<FilePreviewPlayerNode*>(child)->setDocumentNode(mDocumentNode);
}

void PerUserEngineSettingsNode::eraseChild(int32 list, EngineObjectNode* child, int64) {
    if (list != kPlayersList)
        return;
    mPlayerNodes.eraseNode(child);
}

void PerUserEngineSettingsNode::rebuildChildList(int32) {
    if (engine::gEngineAssertionsEnabled)
        base::core::fatalAssertionFailed("false", "Not implemented", "PerUserEngineSettings", 93);
}

bool PerUserEngineSettingsNode::forgetChild(EngineObjectNode* child) {
    const bool found = ComponentNodeWithChildren::forgetChild(child);
    // eraseNode stands left of the || so that it runs even when the base has already found the
    // child.
    return mPlayerNodes.eraseNode(child) || found;
}

void PerUserEngineSettingsNode::setDocumentNode(VantelDocumentNode* documentNode) {
    mDocumentNode = documentNode;
    for (int64 i = 0; i < mPlayerNodes.size(); ++i)
        mPlayerNodes.at(i)->setDocumentNode(documentNode);
}

EngineObjectNode* PerUserEngineSettings::createNode() {
    return new PerUserEngineSettingsNode(this);
}

void PerUserEngineSettings::insertFilePreviewPlayer(FilePreviewPlayer* item, int32 index) {
    PerUserEngineSettingsBase::insertFilePreviewPlayer(item, index);
    // Without a node there is nothing to publish to; a node made later reads the whole list in
    // initialize.
    if (getNode() == nullptr || item == nullptr || engine::currentNodeManager() == nullptr)
        return;
    // Must be read before getOrCreateNode, after which a node may exist either way. A player that
    // kept its node, as in a move, is not attached a second time.
    const bool fresh = item->getNode() == nullptr;
    EngineObjectNode* node = item->getOrCreateNode();
    if (node != nullptr && fresh)
        node->attachSettingsNode();
    EngineObject::publishChild(getNode(), PerUserEngineSettingsNode::kPlayersList, item, index);
}

void PerUserEngineSettings::removeFilePreviewPlayer(FilePreviewPlayer* item, int32 index, bool deleted) {
    // The removal is queued while the item is still listed at this index, before the base takes it
    // out.
    EngineObject::unpublishChild(getNode(), PerUserEngineSettingsNode::kPlayersList, item, index);
    PerUserEngineSettingsBase::removeFilePreviewPlayer(item, index, deleted);
}

void PerUserEngineSettings::clearFilePreviewPlayers() {
    // Last to first keeps the lower indices valid: three players go as 2, 1, 0, while ascending
    // order would shift those still to come.
    for (int32 i = getFilePreviewPlayersCount() - 1; i >= 0; --i)
        EngineObject::unpublishChild(getNode(), PerUserEngineSettingsNode::kPlayersList, getFilePreviewPlayer(i), i);
    PerUserEngineSettingsBase::clearFilePreviewPlayers();
}

} // namespace vnl::core
