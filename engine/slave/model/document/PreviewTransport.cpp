/*
 * Gives a preview its own timing by driving a transport on a context private to the node.
 * initialize adopts the transport's node, prepareBlock runs it from the document's block, and
 * contextFor then picks the context for the tracks. A flag copied from the model switches to the
 * document's transport instead, and later changes to it reach the node as key 0.
 */
#include "engine/slave/model/document/PreviewTransport.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/transport/Transport.h"
#include "engine/slave/model/transport/TransportNode.h"

namespace vnl::core {

PreviewTransportNode::PreviewTransportNode(PreviewTransport* transport) noexcept
    : ComponentNode(transport), mUsesDocumentTransport(transport->getUseDocumentTransport()) {}

PreviewTransportNode::~PreviewTransportNode() {
    delete mTransportNode;
    mTransportNode = nullptr;
}

void PreviewTransportNode::initialize() {
    ComponentNode::initialize();
    auto* preview = static_cast<PreviewTransport*>(getObject());
    mUsesDocumentTransport = preview->getUseDocumentTransport();
    // Only a transport of the class this node drives is adopted: a preview without one follows no own timing.
    if (auto* transport = dynamic_cast<Transport*>(preview->getTransport())) {
        transport->setDrivesPlayState(true);
        mTransportNode = dynamic_cast<TransportNode*>(transport->getOrCreateNode());
        if (mTransportNode != nullptr) {
            mTransportNode->markAsPreview();
            mTransportNode->setParent(this);
        }
    }
}

void PreviewTransportNode::setArguments(int32 key, engine::Arguments* arguments) {
    // A null or empty argument list leaves the flag as it was.
    if (key == 0 && arguments != nullptr && arguments->count() > 0)
        mUsesDocumentTransport = arguments->boolAt(0);
}

bool PreviewTransportNode::forgetChild(EngineObjectNode* child) {
    if (child != nullptr && child == mTransportNode) {
        // Cleared without a delete, so the destructor does not free a node that was taken out.
        mTransportNode = nullptr;
        return true;
    }
    return ComponentNode::forgetChild(child);
}

void PreviewTransportNode::prepareBlock(engine::ProcessContext& documentContext) noexcept {
    if (mUsesDocumentTransport || mTransportNode == nullptr)
        return;
    const int32 delay = documentContext.mProcessingDelay;
    mTransportNode->prepareBlock(documentContext, delay);
    // Fills the own context from the document's block, so it must come before the derivation
    // below; it gets the same delay as prepareBlock.
    mTransportNode->processBlock(documentContext, mOwnContext, delay);
    // The order is k + 1, so slots 0 to 3 hold oversampling orders 1 to 4.
    for (int32 k = 0; k < kDerivedContexts; ++k)
        engine::ProcessContext::oversampled(mOwnContext, mDerivedContexts[static_cast<size_t>(k)], k + 1);
    mTransportNode->finishBlock(documentContext);
}

EngineObjectNode* PreviewTransport::createNode() {
    return new PreviewTransportNode(this);
}

void PreviewTransport::setUseDocumentTransport(bool value) {
    PreviewTransportBase::setUseDocumentTransport(value);
    sendArgumentsToNode(0, engine::Arguments::ofBool(value));
}

void PreviewTransport::onRead(const solvane::core::ReadOptions& options) {
    PreviewTransportBase::onRead(options);
    // A transport of another class casts to null and stays unmarked, just as initialize passes it
    // over.
    if (auto* transport = dynamic_cast<Transport*>(getTransport()))
        transport->setDrivesPlayState(true);
}

} // namespace vnl::core
