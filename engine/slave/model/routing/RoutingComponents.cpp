#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/EngineObject.h"
#include "engine/slave/model/plugin/PluginDeviceContents.h"
#include "engine/slave/model/routing/AudioInRoutingComponent.h"
#include "engine/slave/model/routing/AudioOutRoutingComponent.h"
#include "engine/slave/model/routing/AudioSidechainRoutingComponent.h"
#include "engine/slave/model/routing/PluginAudioSidechainRoutingComponent.h"
#include "engine/slave/model/routing/RoutingComponentNodes.h"
#include "engine/slave/model/routing/RoutingSupport.h"
#include "engine/slave/model/routing/SourceRoutingComponent.h"
#include "engine/slave/model/routing/SourceSelection.h"
#include "pluginhost/lib/protocol/PluginHostSenders.h"

namespace vnl::core {

namespace {

/// The event outport every destination component answers as its output: note triggers, never written. Made on
/// the model thread by the first component node.
engine::EventOutport& emptyNoteTriggerOutport() {
    static engine::EventOutport port(14, 32);
    return port;
}

/// The node of the target of `relationship` (created when missing), or null. Through the relationship, so that
/// the target's engine class need not be known here.
EngineObjectNode* targetNode(solvane::core::OneToOneRelationship* relationship) {
    auto* object = dynamic_cast<EngineObject*>(relationship->getTarget());
    return object != nullptr ? object->getOrCreateNode() : nullptr;
}

} // namespace

SourceSelection* asSourceSelection(EngineObjectNode* node) noexcept {
    return dynamic_cast<SourceSelection*>(node);
}

void SourceRoutingComponent::setHasSource(bool value) {
    SourceRoutingComponentBase::setHasSource(value);
    postToNode(this, kHasSourceKey, engine::Arguments::ofBool(value));
}

void PluginAudioSidechainRoutingComponent::setHasSource(bool value) {
    PluginAudioSidechainRoutingComponentBase::setHasSource(value);
    // The plug-in's sidechain is its second input bus; without an instance there is nothing to tell.
    auto* contents = dynamic_cast<PluginDeviceContents*>(getParent());
    if (contents == nullptr || !contents->isConnected() || contents->ioState() == nullptr ||
        contents->ioState()->mInputs.size() < 2)
        return;
    engine::protocol::setAudioInputBusActiveState(*contents->hostProxy(), contents->instanceId(), 1, value);
}

EngineObjectNode* AudioInRoutingComponent::createNode() {
    return new AudioInputSourceRoutingComponentNode(this);
}

EngineObjectNode* AudioSidechainRoutingComponent::createNode() {
    return new SidechainAudioSourceRoutingComponentNode(this);
}

EngineObjectNode* AudioOutRoutingComponent::createNode() {
    return new AudioOutDestinationRoutingComponentNode(this);
}

SourceRoutingComponentNode::SourceRoutingComponentNode(SourceRoutingComponent* component)
    : ComponentNode(component), mHasSource(component->getHasSource()) {
    mSelectorNode = targetNode(component->getSourceRelationship());
    mSelection = asSourceSelection(mSelectorNode);
}

SourceRoutingComponentNode::~SourceRoutingComponentNode() {
    delete mSelectorNode;
}

void SourceRoutingComponentNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == SourceRoutingComponent::kHasSourceKey) {
        if (arguments != nullptr && arguments->count() > 0)
            mHasSource = arguments->boolAt(0);
        return;
    }
    ComponentNode::setArguments(key, arguments);
}

bool SourceRoutingComponentNode::forgetChild(EngineObjectNode* child) {
    if (child != nullptr && child == mSelectorNode) {
        mSelectorNode = nullptr;
        mSelection = nullptr;
        return true;
    }
    return ComponentNode::forgetChild(child);
}

void SourceRoutingComponentNode::runSelector(engine::ProcessContext& context) noexcept {
    if (mSelection != nullptr)
        mSelection->runSelection(context);
}

AudioSourceRoutingComponentNode::AudioSourceRoutingComponentNode(SourceRoutingComponent* component)
    : SourceRoutingComponentNode(component) {
    mOutput.setTarget(&engine::AudioOutport::silence(2));
}

engine::Outport* AudioSourceRoutingComponentNode::getOutport(uint32 index) {
    return index == 0 ? &mOutput : nullptr;
}

engine::ProcessCallback AudioSourceRoutingComponentNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&AudioSourceRoutingComponentNode::process>(this);
}

void AudioSourceRoutingComponentNode::process(engine::ProcessContext& context) noexcept {
    runSelector(context);
    if (SourceSelection* selected = selection()) {
        if (auto* audio = dynamic_cast<engine::AudioOutport*>(selected->selectedAudioOutport())) {
            mOutput.setTarget(audio);
            return;
        }
    }
    auto* input = dynamic_cast<engine::AudioOutport*>(mInput);
    mOutput.setTarget(input != nullptr ? input : &engine::AudioOutport::silence(2));
}

AudioInputSourceRoutingComponentNode::AudioInputSourceRoutingComponentNode(SourceRoutingComponent* component)
    : AudioSourceRoutingComponentNode(component) {}

SidechainAudioSourceRoutingComponentNode::SidechainAudioSourceRoutingComponentNode(
    SourceRoutingComponent* component)
    : AudioSourceRoutingComponentNode(component) {}

bool SidechainAudioSourceRoutingComponentNode::connectInput(uint32 index, engine::Outport* source) {
    if (index != 0)
        return false;
    mInput = source;
    return true;
}

DestinationRoutingComponentNode::DestinationRoutingComponentNode(DestinationRoutingComponent* component)
    : ComponentNode(component) {
    emptyNoteTriggerOutport();
    mSourceNode = targetNode(component->getSourceToPullRelationship());
    if (mSourceNode != nullptr)
        mSourceNode->updateProcessCallback();
}

DestinationRoutingComponentNode::~DestinationRoutingComponentNode() {
    delete mSourceNode;
}

engine::ProcessCallback DestinationRoutingComponentNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&DestinationRoutingComponentNode::process>(this);
}

bool DestinationRoutingComponentNode::forgetChild(EngineObjectNode* child) {
    if (child != nullptr && child == mSourceNode) {
        mSourceNode = nullptr;
        return true;
    }
    return ComponentNode::forgetChild(child);
}

void DestinationRoutingComponentNode::process(engine::ProcessContext& context) noexcept {
    if (mSourceNode != nullptr)
        mSourceNode->processCallback().invoke(context);
}

AudioOutDestinationRoutingComponentNode::AudioOutDestinationRoutingComponentNode(
    DestinationRoutingComponent* component)
    : DestinationRoutingComponentNode(component) {}

engine::Outport* AudioOutDestinationRoutingComponentNode::getOutport(uint32 index) {
    return index == 0 ? &emptyNoteTriggerOutport() : nullptr;
}

bool AudioOutDestinationRoutingComponentNode::connectInput(uint32, engine::Outport* source) {
    if (mSourceNode != nullptr)
        mSourceNode->connectInput(0, source);
    return true;
}

void AudioOutDestinationRoutingComponentNode::activate() {
    DestinationRoutingComponentNode::activate();
    if (mSourceNode != nullptr)
        mSourceNode->activate();
}

void AudioOutDestinationRoutingComponentNode::deactivate() {
    DestinationRoutingComponentNode::deactivate();
    if (mSourceNode != nullptr)
        mSourceNode->deactivate();
}

} // namespace vnl::core
