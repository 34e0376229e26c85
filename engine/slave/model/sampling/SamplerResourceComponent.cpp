/*
 * Carries the chosen resource's data from the model thread into the atom graph. The setter stores
 * the choice and sends the resource's node as an argument; the component node records it and
 * raises mChanged, and the next process call fetches the data and pushes one pointer event. A
 * component node created after the choice was made picks it up in initialize instead.
 */
#include "engine/slave/model/sampling/SamplerResourceComponent.h"

#include "engine/core/include/engine/event/Event.h"

namespace vnl::common_atoms {

// A null resource and a node of another type both give null, which the component node treats as no
// resource.
vnl::core::SamplerResourceNode* resourceNodeOf(vnl::core::SamplerResource* resource) {
    if (resource == nullptr) {
        return nullptr;
    }
    return dynamic_cast<vnl::core::SamplerResourceNode*>(resource->getOrCreateNode());
}

// ---- node

SamplerResourceComponentNode::SamplerResourceComponentNode(vnl::core::Component* component)
    : ComponentNode(component), mOutput(kPointerEventCode, kOutputCapacity) {}

void SamplerResourceComponentNode::initialize() {
    ComponentNode::initialize();
    // Gives keepLastEvent an event to carry over before any data is published.
    mOutput.pushEvent(engine::PointerEvent{0, nullptr});
    mResourceNode = resourceNodeOf(static_cast<SamplerResourceComponent*>(getComponent())->getPlaybackResource());
    updateProcessCallback();
    mChanged = true;
}

engine::Outport* SamplerResourceComponentNode::getOutport(uint32) {
    return &mOutput;
}

int32 SamplerResourceComponentNode::outportLayoutCode(int32) {
    return kPointerEventCode;
}

void SamplerResourceComponentNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != kPlaybackResourceKey) {
        ComponentNode::setArguments(key, arguments);
        return;
    }
    // An empty argument list changes nothing, but a null pointer at index 0 counts as a change and
    // leads to a null event.
    if (arguments != nullptr && arguments->count() > 0) {
        mResourceNode = static_cast<vnl::core::SamplerResourceNode*>(arguments->pointerAt(0));
        mChanged = true;
    }
}

engine::ProcessCallback SamplerResourceComponentNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&SamplerResourceComponentNode::process>(this);
}

void SamplerResourceComponentNode::process(engine::ProcessContext&) {
    mOutput.keepLastEvent();
    if (!mChanged) {
        return;
    }
    mChanged = false;
    // The counted reference is taken before the raw pointer goes out, since the event carries only
    // the address. The assignment also lets go of the previously published data.
    mPublished = mResourceNode != nullptr ? mResourceNode->getData() : nullptr;
    mOutput.pushEvent(engine::PointerEvent{0, mPublished.get()});
}

// ---- model object

vnl::core::EngineObjectNode* SamplerResourceComponent::createNode() {
    return new SamplerResourceComponentNode(this);
}

void SamplerResourceComponent::setPlaybackResource(vnl::core::SamplerResource* value) {
    SamplerResourceComponentBase::setPlaybackResource(value);
    // Without a node there is nothing to notify; initialize reads the stored value later.
    if (getNode() == nullptr || engine::currentNodeManager() == nullptr) {
        return;
    }
    vnl::core::sendToResourceNode(*this, SamplerResourceComponentNode::kPlaybackResourceKey,
                                  engine::Arguments::ofPointer(resourceNodeOf(value)));
}

} // namespace vnl::common_atoms
