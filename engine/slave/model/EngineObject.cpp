#include "engine/slave/model/EngineObject.h"

#include "engine/slave/model/EngineObjectNode.h"

#include <algorithm>

namespace vnl::core {

namespace {

/// The nearest engine object above `object` in the model tree, or null.
EngineObject* parentEngineObject(const EngineObject* object) {
    return dynamic_cast<EngineObject*>(object->getParent());
}

/// Tells every node of the model ancestors of `parentNode`'s object, and `parentNode` itself, that `delta` nodes
/// join (or, negative, leave) their subtree.
void propagateWeight(engine::NodeManager& manager, EngineObjectNode* parentNode, int64 delta) {
    parentNode->addModelWeight(manager, delta);
    for (EngineObject* object = parentNode->getObject(); object != nullptr;) {
        object = parentEngineObject(object);
        if (object != nullptr && object->getNode() != nullptr && object->getNode() != parentNode) {
            object->getNode()->addModelWeight(manager, delta);
        }
    }
}

} // namespace

EngineObjectNode* EngineObject::createNode() {
    return nullptr;
}

void EngineObject::receiveNodeMessage(int32, engine::NodeMessagePayload*) {}

void EngineObject::nodeCreated(EngineObjectNode*) {}

bool EngineObject::isOutsideArrangement() {
    if (EngineObject* parent = parentEngineObject(this)) {
        return parent->isOutsideArrangement();
    }
    return true;
}

EngineObjectNode* EngineObject::getOrCreateNode() {
    if (mNode == nullptr) {
        EngineObjectNode* node = createNode();
        if (node == nullptr) {
            return nullptr;
        }
        mNode = node;
        node->initialize();
        nodeCreated(node);
        if (engine::NodeManager* manager = engine::currentNodeManager()) {
            forgetRemovedNodesBelow(*manager);
        }
    }
    // Asking for an existing node changes nothing about who owns it: whoever lists it again says so
    // (publishChild), and a reader that only points at it must not take it from the manager.
    return mNode;
}

void EngineObject::forgetRemovedNodesBelow(engine::NodeManager& manager) const {
    // A new node is built with the nodes of the objects below it, a removed one among them: it owns them now.
    const std::vector<engine::EngineObjectNode*> removed = manager.removedNodes();
    for (engine::EngineObjectNode* node : removed) {
        for (const solvane::core::ModelObject* object = static_cast<EngineObjectNode*>(node)->getObject();
             object != nullptr; object = object->getParent()) {
            if (object == this) {
                manager.forgetRemovedNode(node);
                break;
            }
        }
    }
}

void EngineObject::setNode(EngineObjectNode* node) {
    if (node != nullptr) {
        node->initialize();
    }
    mNode = node;
    if (node != nullptr) {
        nodeCreated(node);
    }
}

bool EngineObject::canDestroyNow() {
    if (mNode == nullptr) {
        return true;
    }
    if (engine::NodeManager* releasing = engine::releasingNodeManager()) {
        // Let go by an object whose node came back: a node below that one went with it. One the manager keeps left
        // its list while this object lived on (a deleted track a send still targeted); it goes the normal way, but
        // for the manager's end, after which nothing is applied and the manager deletes the nodes it keeps.
        if (releasing->isClosing() || !releasing->keeps(mNode)) {
            return true;
        }
        releaseNodeLoans(*releasing);
        releasing->deleteEngineObject(this, mNode);
        return false;
    }
    if (engine::NodeManager* manager = engine::currentNodeManager()) {
        releaseNodeLoans(*manager);
        manager->deleteEngineObject(this, mNode);
        return false;
    }
    // No batch open: nobody could hand the node back; whoever owns it keeps it.
    mNode = nullptr;
    return true;
}

namespace {

/// Loans open in the whole model (model thread): with none, a deletion need not walk its subtree for borrowers.
base::core::int64 gOpenNodeLoans = 0;

} // namespace

EngineObject::~EngineObject() {
    gOpenNodeLoans -= static_cast<base::core::int64>(mNodeBorrowers.size());
    const std::vector<EngineObject*> borrowers = std::move(mNodeBorrowers);
    for (EngineObject* borrower : borrowers) {
        borrower->nodeLenderGone(*this);
    }
}

void EngineObject::lendNode(EngineObject* borrower) {
    if (borrower != nullptr) {
        mNodeBorrowers.push_back(borrower);
        ++gOpenNodeLoans;
    }
}

void EngineObject::endNodeLoan(const EngineObject* borrower) noexcept {
    const auto found = std::find(mNodeBorrowers.begin(), mNodeBorrowers.end(), borrower);
    if (found != mNodeBorrowers.end()) {
        mNodeBorrowers.erase(found);
        --gOpenNodeLoans;
    }
}

void EngineObject::lentNodeLeaving(EngineObject&, engine::NodeManager&) {}

void EngineObject::nodeLenderGone(EngineObject&) {}

void EngineObject::lentNodeReady(EngineObject&) {}

void EngineObject::tellBorrowersNodeReady() {
    const std::vector<EngineObject*> borrowers = mNodeBorrowers;
    for (EngineObject* borrower : borrowers) {
        borrower->lentNodeReady(*this);
    }
}

void EngineObject::forgetListedInPlace(const solvane::core::OneToManyField& items,
                                       const solvane::core::ModelObject* gone) {
    if (items.mPlain == nullptr)
        return;
    for (solvane::core::ModelObject*& entry : *items.mPlain) {
        if (entry == gone)
            entry = nullptr;
    }
}

void EngineObject::releaseNodeLoans(engine::NodeManager& manager) {
    if (gOpenNodeLoans == 0) {
        return;
    }
    std::vector<solvane::core::ModelObject*> objects{this};
    getDescendants(objects, false);
    for (solvane::core::ModelObject* object : objects) {
        auto* lender = dynamic_cast<EngineObject*>(object);
        if (lender == nullptr || lender->mNodeBorrowers.empty()) {
            continue;
        }
        const std::vector<EngineObject*> borrowers = std::move(lender->mNodeBorrowers);
        lender->mNodeBorrowers.clear();
        gOpenNodeLoans -= static_cast<base::core::int64>(borrowers.size());
        for (EngineObject* borrower : borrowers) {
            borrower->lentNodeLeaving(*lender, manager);
            borrower->nodeLenderGone(*lender);
        }
    }
}

engine::NodeOwner* EngineObject::parentNodeOwner() const {
    return parentEngineObject(this);
}

void EngineObject::finalDelete() {
    deleteObject();
}

void EngineObject::publishChild(EngineObjectNode* parentNode, int32 list, EngineObject* child, int64 index) {
    engine::NodeManager* manager = engine::currentNodeManager();
    if (parentNode == nullptr || child == nullptr || manager == nullptr) {
        return;
    }
    EngineObjectNode* node = child->getOrCreateNode();
    if (node == nullptr) {
        return;
    }
    parentNode->prepareChildInsert(*manager, list, node);
    propagateWeight(*manager, parentNode, node->computeModelWeight());
    // An owning list takes the node back from the manager, which deletes it should the listing never be applied; a
    // shared list only points at it, so a node the manager keeps stays kept.
    manager->addChild(parentNode, list, node, index, parentNode->ownsChildrenOf(list));
}

void EngineObject::unpublishChild(EngineObjectNode* parentNode, int32 list, EngineObject* child, int64 index) {
    engine::NodeManager* manager = engine::currentNodeManager();
    if (parentNode == nullptr || child == nullptr || child->getNode() == nullptr || manager == nullptr) {
        return;
    }
    EngineObjectNode* node = child->getNode();
    leaveList(*manager, parentNode, list, node);
    manager->removeChild(parentNode, list, node, index);
}

void EngineObject::leaveList(engine::NodeManager& manager, EngineObjectNode* parentNode, int32 list,
                             EngineObjectNode* node) {
    parentNode->prepareChildErase(manager, list, node);
    propagateWeight(manager, parentNode, -node->modelWeight());
    if (parentNode->ownsChildrenOf(list)) {
        // Until it is listed again or its object goes, nothing else would delete it.
        manager.keepRemovedNode(node);
    }
}

void EngineObject::listEmptied(engine::NodeManager& manager, EngineObjectNode* parentNode, int32 list) {
    manager.notifyChildrenChanged(parentNode, list);
}

} // namespace vnl::core
