/*
 * Links the document state's node to the node of its shared onset timelines: initialize fetches
 * that node from the model, and the setter takes ownership of it.
 */
#include "engine/slave/model/document/DocumentState.h"

#include "schema/vantel_core/SharedOnsetTimelinesBase.h"

namespace vnl::core {

DocumentStateNode::DocumentStateNode(DocumentState* state) noexcept : EngineObjectNode(state) {}

DocumentStateNode::~DocumentStateNode() {
    delete mSharedOnsetTimelinesNode;
    mSharedOnsetTimelinesNode = nullptr;
}

void DocumentStateNode::initialize() {
    EngineObjectNode::initialize();
    auto* state = static_cast<DocumentState*>(getObject());
    if (SharedOnsetTimelines* timelines = state->getSharedOnsetTimelines())
        setSharedOnsetTimelinesNode(timelines->getOrCreateNode());
}

void DocumentStateNode::setSharedOnsetTimelinesNode(EngineObjectNode* node) {
    // Setting the held node again must stop here, or the delete below would free the very node
    // that is then stored.
    if (node == mSharedOnsetTimelinesNode)
        return;
    delete mSharedOnsetTimelinesNode;
    mSharedOnsetTimelinesNode = node;
    if (node != nullptr)
        node->setParent(this);
}

bool DocumentStateNode::forgetChild(EngineObjectNode* child) {
    if (child == nullptr || child != mSharedOnsetTimelinesNode)
        return false;
    // Dropped without a delete, so the destructor later finds null and leaves the node alone.
    mSharedOnsetTimelinesNode = nullptr;
    return true;
}

EngineObjectNode* DocumentState::createNode() {
    return new DocumentStateNode(this);
}

} // namespace vnl::core
