/*
 * Adds a preview's tracks to the caller's ordered array, block by block, in the preview's own
 * timing or the document's. The constructor fetches the nodes of the track group and the transport
 * and links the group to the transport. Each block then checks the shown flag, prepares the
 * transport and lets the group collect with the context the transport picks. The model's setter
 * reaches the node's copy of the shown flag through a queued argument.
 */
#include "engine/slave/model/document/FilePreviewPlayer.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/document/PreviewTrackGroup.h"
#include "engine/slave/model/document/PreviewTransport.h"

namespace vnl::core {

FilePreviewPlayerNode::FilePreviewPlayerNode(FilePreviewPlayer* player)
    : ComponentNodeWithChildren(player), mIsShown(player->getIsShown()) {
    if (PreviewTrackGroup* group = player->getPreviewTrackGroup()) {
        // A node of another class casts to null and then counts as a missing group, so nothing is
        // collected.
        mTrackGroupNode = dynamic_cast<TrackGroupNode*>(group->getOrCreateNode());
        if (mTrackGroupNode != nullptr) {
            mTrackGroupNode->setParent(this);
            mTrackGroupNode->attachedToParent(this);
        }
    }
    if (PreviewTransport* transport = player->getPreviewTransport()) {
        mTransportNode = dynamic_cast<PreviewTransportNode*>(transport->getOrCreateNode());
        if (mTransportNode != nullptr) {
            mTransportNode->setParent(this);
            mTransportNode->attachedToParent(this);
        }
    }
    // The preview's tracks follow its transport, not the document's, while it plays in its own timing.
    if (mTrackGroupNode != nullptr)
        mTrackGroupNode->setPreviewTransport(mTransportNode);
}

FilePreviewPlayerNode::~FilePreviewPlayerNode() {
    delete mTrackGroupNode;
    mTrackGroupNode = nullptr;
    delete mTransportNode;
    mTransportNode = nullptr;
}

void FilePreviewPlayerNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == 0) {
        // An empty argument list keeps the current flag, and key 0 is not passed on to the base.
        if (arguments != nullptr && arguments->count() > 0)
            mIsShown = arguments->boolAt(0);
        return;
    }
    ComponentNodeWithChildren::setArguments(key, arguments);
}

void FilePreviewPlayerNode::attachSettingsNode() {
    ComponentNode::attachSettingsNode();
    if (mTrackGroupNode != nullptr)
        mTrackGroupNode->buildChildren(true);
}

void FilePreviewPlayerNode::collectOrderedChildren(engine::ProcessContext& context, ComponentNodeWithChildren& array) {
    if (!mIsShown || mTrackGroupNode == nullptr || !mTrackGroupNode->hasMainTracks())
        return;
    // Without a transport node the group runs in the document's timing.
    if (mTransportNode == nullptr) {
        mTrackGroupNode->collectOrderedChildren(context, array);
        return;
    }
    // Must come before the tracks collect, since it brings the own context up to this block. A
    // hidden or empty preview has already returned, so its transport is not prepared.
    mTransportNode->prepareBlock(context);
    mTrackGroupNode->collectOrderedChildren(mTransportNode->contextFor(context), array);
}

void FilePreviewPlayerNode::insertChild(int32, EngineObjectNode*, int64) {}

void FilePreviewPlayerNode::eraseChild(int32, EngineObjectNode*, int64) {}

void FilePreviewPlayerNode::rebuildChildList(int32) {}

bool FilePreviewPlayerNode::forgetChild(EngineObjectNode* child) {
    if (child == nullptr)
        return false;
    if (child == mTrackGroupNode) {
        // Only the pointer is cleared: the node stays with the caller, and the destructor's delete
        // then meets null.
        mTrackGroupNode = nullptr;
        return true;
    }
    if (child == mTransportNode) {
        mTransportNode = nullptr;
        return true;
    }
    return ComponentNodeWithChildren::forgetChild(child);
}

void FilePreviewPlayerNode::setDocumentNode(VantelDocumentNode* documentNode) {
    if (mTrackGroupNode != nullptr)
        mTrackGroupNode->setDocumentNode(documentNode);
}

EngineObjectNode* FilePreviewPlayer::createNode() {
    return new FilePreviewPlayerNode(this);
}

void FilePreviewPlayer::setIsShown(bool value) {
    FilePreviewPlayerBase::setIsShown(value);
    sendArgumentsToNode(0, engine::Arguments::ofBool(value));
}

} // namespace vnl::core
