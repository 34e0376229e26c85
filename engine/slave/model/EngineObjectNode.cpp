/*
 * Supplies the default behaviour of graph nodes, so a node class overrides just what it supports.
 * Ports and child lists end in engineNotImplemented, while the optional hooks do nothing. The
 * model thread plans subtree sizes in mModelWeight ahead of the queued operations, and detach
 * later unhooks a node on the audio thread. Messages travel the other way, from a node through one
 * process-wide manager pointer to its object.
 */
#include "engine/slave/model/EngineObjectNode.h"

#include "base/core/Assert.h"
#include "base/core/String.h"
#include "engine/slave/EngineSettings.h"
#include "engine/slave/model/EngineObject.h"
#include "engine/slave/model/track/TrackRunsListener.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <typeinfo>

namespace vnl::core {

namespace {

// Shared by the nodes of the whole process, and atomic because nodes may post from any thread
// while the engine sets or clears it.
std::atomic<engine::NodeManager*> gMessageManager{nullptr};

} // namespace

void engineNotImplemented(const char* what, const char* file, int32 line) {
    // With assertions off this returns, so each caller still needs a harmless answer of its own
    // after the call.
    if (engine::gEngineAssertionsEnabled.load(std::memory_order_relaxed)) {
        const std::string message = std::string("Not implemented: ") + what;
        base::core::fatalAssertionFailed(base::core::String("false"), base::core::String(message.c_str()), file, line);
    }
}

EngineObjectNode::EngineObjectNode(EngineObject* object) noexcept : engine::EngineObjectNode(object) {}

EngineObjectNode::~EngineObjectNode() = default;

engine::Outport* EngineObjectNode::getOutport(uint32) {
    engineNotImplemented("This object is not connectable!", __FILE__, __LINE__);
    return nullptr;
}

bool EngineObjectNode::connectInput(uint32, engine::Outport*) {
    engineNotImplemented("This object is not connectable!", __FILE__, __LINE__);
    return false;
}

void EngineObjectNode::setArguments(int32, engine::Arguments*) {}

void EngineObjectNode::activateVoice(int32) {}

void EngineObjectNode::deactivateVoice(int32) {}

void EngineObjectNode::attachSettingsNode() {}

void EngineObjectNode::dump(int32 depth) {
    for (int32 i = 0; i < depth; ++i) {
        std::fputs("   ", stdout);
    }
    // The dynamic type is printed, so a derived node shows its own class without overriding dump.
    std::fputs(typeid(*this).name(), stdout);
    std::fputc('\n', stdout);
}

void EngineObjectNode::attachedToParent(EngineObjectNode*) {}

void EngineObjectNode::detachedFromParent(EngineObjectNode* parent) {
    TrackRunsListener::subtreeLeaves(this, parent);
}

void EngineObjectNode::removedFromGraph() {}

void EngineObjectNode::bindTarget(EngineObject*) {}

void EngineObjectNode::addChild(int32, engine::EngineObjectNode*, int64) {
    engineNotImplemented("addChild", __FILE__, __LINE__);
}

void EngineObjectNode::removeChild(int32, engine::EngineObjectNode*, int64) {
    engineNotImplemented("removeChild", __FILE__, __LINE__);
}

void EngineObjectNode::childrenChanged(int32) {
    engineNotImplemented("childrenChanged", __FILE__, __LINE__);
}

// Climbs one parent at a time and ends at the root, or earlier at an override that does not
// forward.
void EngineObjectNode::propagateChangeToParents() {
    if (EngineObjectNode* parent = getParent()) {
        parent->propagateChangeToParents();
    }
}

void EngineObjectNode::detach() {
    // A node whose removal was not queued (its parent goes in the same batch) leaves the parent's lists here, so
    // that only the node manager deletes it.
    if (EngineObjectNode* parent = getParent()) {
        // The result is ignored: a parent that no longer lists the node answers false, and
        // removedFromGraph must run either way.
        parent->forgetChild(this);
    }
    removedFromGraph();
}

EngineObjectNode* EngineObjectNode::getParent() const noexcept {
    // Engine-object nodes only ever have engine-object nodes as parents (the root's parent is null).
    return static_cast<EngineObjectNode*>(mParent);
}

bool EngineObjectNode::forgetChild(EngineObjectNode*) {
    return false;
}

ComponentNode* EngineObjectNode::asComponentNode() noexcept {
    return nullptr;
}

void EngineObjectNode::prepareChildInsert(engine::NodeManager&, int32, EngineObjectNode*) {}

void EngineObjectNode::prepareChildErase(engine::NodeManager&, int32, EngineObjectNode*) {}

bool EngineObjectNode::ownsChildrenOf(int32) const {
    return false;
}

// Restarts the count at 1, dropping earlier deltas, which suits a node without children.
// Publishing such a node under a parent of weight 4 makes the parent 5; unpublishing passes -1 and
// gives 4 again.
int64 EngineObjectNode::computeModelWeight() {
    mModelWeight = 1;
    return mModelWeight;
}

void EngineObjectNode::addModelWeight(engine::NodeManager&, int64 delta) {
    mModelWeight += delta;
}

// Takes over the payload on every path: it is either handed to the manager or deleted here. A
// missing manager drops the message quietly, whereas a missing object is also fatal while engine
// assertions are on.
void EngineObjectNode::postMessageToObject(int32 id, engine::NodeMessagePayload* payload) {
    engine::NodeManager* manager = messageManager();
    if (mEngineObject == nullptr || manager == nullptr) {
        BASE_FATAL_ASSERT(mEngineObject != nullptr || !engine::gEngineAssertionsEnabled.load(), "object cannot be null");
        delete payload;
        return;
    }
    manager->postMessage(mEngineObject, id, payload);
}

EngineObject* EngineObjectNode::getObject() const noexcept {
    return static_cast<EngineObject*>(mEngineObject);
}

engine::NodeManager* EngineObjectNode::messageManager() noexcept {
    // Acquire pairs with the release store in setMessageManager, so a thread that sees the pointer
    // also sees the manager as it was set up before.
    return gMessageManager.load(std::memory_order_acquire);
}

void EngineObjectNode::setMessageManager(engine::NodeManager* manager) noexcept {
    gMessageManager.store(manager, std::memory_order_release);
}

} // namespace vnl::core
