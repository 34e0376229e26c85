/*
 * Builds the nodes that stand where a module's inner atoms meet its outside ports. createNode()
 * reads the port's type code from the model and makes a node for a supported code, or none. That
 * node hands out one fixed proxy outport, audio or note by its code, while connectInput() only
 * changes what the proxy follows. Readers can therefore keep the same outport pointer through a
 * rewiring.
 */
#include "engine/slave/model/device/ProxyPortComponents.h"

#include "engine/core/port/PortCode.h"
#include "engine/slave/model/Port.h"

namespace vnl::core {

ProxyPortComponentNode::ProxyPortComponentNode(Component* component, int32 signalType, bool isInPort) noexcept
    : ComponentNode(component), mSignalType(signalType), mIsInPort(isInPort) {
    // Gives both proxies a target at once, so the one getOutport() hands out leads somewhere
    // before the first connection.
    dropProxyLinks();
}

bool ProxyPortComponentNode::isAudio() const noexcept {
    return mSignalType == engine::kMonoAudioCode || mSignalType == engine::kStereoAudioCode;
}

bool ProxyPortComponentNode::connectInput(uint32 index, engine::Outport* source) {
    if (index != 0) {
        return false;
    }
    if (source == nullptr) {
        dropProxyLinks();
    } else if (isAudio()) {
        // The cast is unchecked: the source must be an outport of the kind that mSignalType names.
        mAudioProxy.setTarget(static_cast<engine::AudioOutport*>(source));
    } else {
        mNoteProxy.setTarget(static_cast<engine::EventOutport*>(source));
    }
    return true;
}

engine::Outport* ProxyPortComponentNode::getOutport(uint32 index) {
    if (index != 0) {
        return nullptr;
    }
    return isAudio() ? static_cast<engine::Outport*>(&mAudioProxy) : &mNoteProxy;
}

int32 ProxyPortComponentNode::inportLayoutCount() {
    return mIsInPort ? 0 : 1;
}

int32 ProxyPortComponentNode::inportLayoutCode(int32 index) {
    return !mIsInPort && index == 0 ? mSignalType : Port::kNoLayout;
}

int32 ProxyPortComponentNode::outportLayoutCount() {
    return mIsInPort ? 1 : 0;
}

int32 ProxyPortComponentNode::outportLayoutCode(int32 index) {
    return mIsInPort && index == 0 ? mSignalType : Port::kNoLayout;
}

engine::ProcessCallback ProxyPortComponentNode::getProcessCallback() {
    return {};
}

void ProxyPortComponentNode::dropProxyLinks() {
    // The mono code gets one silent channel and any other code two, so a note node sets its unused
    // audio proxy too.
    mAudioProxy.setTarget(&engine::AudioOutport::silence(mSignalType == engine::kMonoAudioCode ? 1 : 2));
    mNoteProxy.setTarget(&engine::nullOutport());
}

int32 proxyPortSignalType(const ProxyPortComponentBase& component) {
    const auto* port = dynamic_cast<const Port*>(component.getPort());
    // A port that is no Port also gives -1, which matches none of the codes createNode() tests, so
    // no node is made.
    return port == nullptr ? -1 : port->getLayoutCode();
}

EngineObjectNode* ProxyInPortComponent::createNode() {
    const int32 type = proxyPortSignalType(*this);
    if (type == engine::kMonoAudioCode || type == engine::kStereoAudioCode || type == engine::kNoteEventCode ||
        type == engine::kNoteTriggerEventCode) {
        return new ProxyPortComponentNode(this, type, true);
    }
    return nullptr;
}

EngineObjectNode* ProxyOutPortComponent::createNode() {
    const int32 type = proxyPortSignalType(*this);
    if (type == engine::kMonoAudioCode || type == engine::kStereoAudioCode || type == engine::kNoteEventCode) {
        return new ProxyPortComponentNode(this, type, false);
    }
    return nullptr;
}

} // namespace vnl::core
