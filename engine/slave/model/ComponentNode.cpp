/*
 * Implements the graph-node side of a component: it holds the voice count, owns the settings
 * object's node and gives neutral default answers about ports, layouts and dependencies. The count
 * is either computed from the component in initialize or received through setArguments, and both
 * ways end in the virtual setVoiceCount, so an override sees each of them. The settings node is
 * adopted in attachSettingsNode and deleted with this node unless forgetChild has released it.
 */
#include "engine/slave/model/ComponentNode.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/Component.h"
#include "engine/slave/model/device/ComponentSettings.h"

namespace vnl::core {

namespace {

/// The layout code that stands for no layout.
constexpr int32 kNoLayout = 29;

} // namespace

ComponentNode::ComponentNode(Component* component) noexcept : EngineObjectNode(component) {}

ComponentNode::~ComponentNode() {
    delete mSettingsNode;
}

Component* ComponentNode::getComponent() const noexcept {
    return static_cast<Component*>(getObject());
}

engine::Outport* ComponentNode::getOutport(uint32) {
    engineNotImplemented("This component has no overridden outport!", __FILE__, __LINE__);
    return nullptr;
}

bool ComponentNode::connectInput(uint32, engine::Outport*) {
    engineNotImplemented("This component has no ports!", __FILE__, __LINE__);
    return false;
}

void ComponentNode::initialize() {
    refreshVoiceCount();
}

void ComponentNode::setArguments(int32 key, engine::Arguments* arguments) {
    // The count test guards intAt(0) against an empty record.
    if (key == engine::Arguments::kChannelCountKey && arguments != nullptr && arguments->count() > 0) {
        setVoiceCount(arguments->intAt(0));
    }
}

void ComponentNode::attachSettingsNode() {
    Component* component = getComponent();
    if (component == nullptr || component->getSettings() == nullptr) {
        return;
    }
    // Settings that are not an EngineObject have no graph node, so the slot stays as it was.
    auto* settings = dynamic_cast<EngineObject*>(component->getSettings());
    EngineObjectNode* node = settings == nullptr ? nullptr : settings->getOrCreateNode();
    // A repeated call can get the node already held; without the second test it would be deleted
    // and then stored again as a dangling pointer.
    if (node != nullptr && node != mSettingsNode) {
        delete mSettingsNode;
        mSettingsNode = node;
        // The parent link lets a returned settings node leave this slot (forgetChild) instead of being deleted twice.
        node->setParent(this);
    }
}

bool ComponentNode::forgetChild(EngineObjectNode* child) {
    if (child == nullptr || child != mSettingsNode) {
        return false;
    }
    // Emptying the slot ends the ownership, so the destructor will not delete a node that was
    // given up here.
    mSettingsNode = nullptr;
    child->setParent(nullptr);
    return true;
}

void ComponentNode::refreshVoiceCount() {
    if (Component* component = getComponent()) {
        setVoiceCount(component->computeVoiceCount());
    }
}

engine::Outport* ComponentNode::getVoiceOutport(int32 port, int32) {
    // The voice number is ignored, so every voice shares one output unless a subclass overrides
    // this. The virtual call reaches the subclass's getOutport.
    return getOutport(static_cast<uint32>(port));
}

void ComponentNode::connectVoiceInput(int32, int32, engine::Outport*) {
    engineNotImplemented("This component has no ports!", __FILE__, __LINE__);
}

bool ComponentNode::isPolyphonic() {
    return false;
}

bool ComponentNode::hasPerVoiceInputs() {
    // Follows the stored count alone: false for the initial 1, true for 8. isPolyphonic does not
    // follow it and stays false here.
    return mVoiceCount > 1;
}

bool ComponentNode::hasPerVoiceOutputs() {
    return mVoiceCount > 1;
}

bool ComponentNode::hasProcessorPerVoice() {
    return false;
}

int32 ComponentNode::inportLayoutCount() {
    return 0;
}

int32 ComponentNode::outportLayoutCount() {
    return 0;
}

int32 ComponentNode::inportLayoutCode(int32) {
    return kNoLayout;
}

int32 ComponentNode::outportLayoutCode(int32) {
    return kNoLayout;
}

void ComponentNode::setVoiceCount(int32 count) {
    mVoiceCount = count;
}

void ComponentNode::resetOutports() {}

bool ComponentNode::hasChildren() {
    return false;
}

void ComponentNode::setNodeFlag(int32, int32) {}

void ComponentNode::clearBuffers() {}

const base::core::uint8* ComponentNode::activeVoices() const {
    return nullptr;
}

void ComponentNode::childProcessorsChanged(ComponentNode*) {}

int32 ComponentNode::dependencyCount() const {
    // With 0 dependencies the node waits for no other in a parallel run, and no index is valid for
    // dependency.
    return 0;
}

const engine::ExecutableComponent* ComponentNode::dependency(int32) const {
    return nullptr;
}

} // namespace vnl::core
