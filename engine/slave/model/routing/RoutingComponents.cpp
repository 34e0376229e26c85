#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "base/core/Assert.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/EngineObject.h"
#include "engine/slave/model/midi/MidiComponents.h"
#include "engine/slave/model/plugin/PluginDeviceContents.h"
#include "engine/slave/model/routing/AudioInRoutingComponent.h"
#include "engine/slave/model/routing/AudioOutRoutingComponent.h"
#include "engine/slave/model/routing/AudioSidechainRoutingComponent.h"
#include "engine/slave/model/routing/MidiOutRoutingComponent.h"
#include "engine/slave/model/routing/NoteSidechainRoutingComponent.h"
#include "engine/slave/model/routing/NoteSourceNodes.h"
#include "engine/slave/model/routing/PluginAudioSidechainRoutingComponent.h"
#include "engine/slave/model/routing/RoutingComponentNodes.h"
#include "engine/slave/model/routing/RoutingSupport.h"
#include "engine/slave/model/routing/SourceRoutingComponent.h"
#include "engine/slave/model/routing/SourceSelection.h"
#include "pluginhost/lib/protocol/PluginHostSenders.h"

#include <string>

namespace vnl::core {

namespace {

/// The event outport every destination component answers as its output: note triggers, never written. Made on
/// the model thread by the first component node.
engine::EventOutport& emptyNoteTriggerOutport() {
    static engine::EventOutport port(14, 32);
    return port;
}

/// Events a note source component's stream holds before it grows.
constexpr base::core::uint32 kNoteStreamCapacity = 32;

/// The node of the target of `relationship` (created when missing), adopted by `owner`, or null. Through the
/// relationship, so that the target's engine class need not be known here.
EngineObjectNode* targetNode(solvane::core::OneToOneRelationship* relationship, EngineObjectNode* owner) {
    auto* object = dynamic_cast<EngineObject*>(relationship->getTarget());
    EngineObjectNode* node = object != nullptr ? object->getOrCreateNode() : nullptr;
    if (node != nullptr)
        node->setParent(owner);
    return node;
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

EngineObjectNode* NoteSidechainRoutingComponent::createNode() {
    return new NoteSourceRoutingComponentNode(this);
}

EngineObjectNode* MidiOutRoutingComponent::createNode() {
    return new NoteOutDestinationRoutingComponentNode(this);
}

SourceRoutingComponentNode::SourceRoutingComponentNode(SourceRoutingComponent* component)
    : ComponentNode(component), mHasSource(component->getHasSource()) {
    mSelectorNode = targetNode(component->getSourceRelationship(), this);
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

NoteSourceRoutingComponentNode::NoteSourceRoutingComponentNode(SourceRoutingComponent* component)
    : SourceRoutingComponentNode(component), mOutput(engine::kNoteEventCode, kNoteStreamCapacity) {}

engine::Outport* NoteSourceRoutingComponentNode::getOutport(uint32 index) {
    return index == 0 ? &mOutput : nullptr;
}

bool NoteSourceRoutingComponentNode::connectInput(uint32 index, engine::Outport* source) {
    if (index != 0)
        return false;
    mInput = source;
    // Rewired while nothing is selected: what the old input left held ends with the next block.
    if (selection() == nullptr || selection()->selectedNoteStream() == nullptr)
        mHeldNotes.mReleasePending = true;
    return true;
}

engine::ProcessCallback NoteSourceRoutingComponentNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&NoteSourceRoutingComponentNode::process>(this);
}

int32 NoteSourceRoutingComponentNode::inportLayoutCode(int32) {
    return engine::kNoteEventCode;
}

int32 NoteSourceRoutingComponentNode::outportLayoutCode(int32) {
    return engine::kNoteEventCode;
}

void NoteSourceRoutingComponentNode::process(engine::ProcessContext& context) noexcept {
    SourceSelection* selected = selection();
    const bool offered = selected != nullptr && selected->selectedNoteStream() != nullptr;
    const int32 count = mInput != nullptr || offered ? 1 : 0;
    runSelector(context);
    const engine::EventBufferBase* stream = selected != nullptr ? selected->selectedNoteStream() : nullptr;
    if (stream == nullptr)
        stream = noteBufferOf(mInput);
    // Another stream than last block's (a picked track that stopped offers none): what the old one held ends.
    if (stream != mLastStream) {
        mLastStream = stream;
        mHeldNotes.mReleasePending = true;
    }
    const engine::EventBufferBase* inputs[1] = {stream};
    mergeNoteInputs(mHeldNotes, inputs, count, *mOutput.buffer());
}

DestinationRoutingComponentNode::DestinationRoutingComponentNode(DestinationRoutingComponent* component)
    : ComponentNode(component) {
    emptyNoteTriggerOutport();
    mSourceNode = targetNode(component->getSourceToPullRelationship(), this);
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

void DestinationRoutingComponentNode::removedFromGraph() {
    stopListening();
    ComponentNode::removedFromGraph();
}

void DestinationRoutingComponentNode::setTrackRuns(bool runs) noexcept {
    if (runs == mTrackRuns)
        return;
    mTrackRuns = runs;
    publish();
}

void DestinationRoutingComponentNode::process(engine::ProcessContext& context) noexcept {
    joinEnclosingTrack(this);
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
    mInput = source;
    publish();
    return true;
}

void AudioOutDestinationRoutingComponentNode::publish() noexcept {
    if (mSourceNode != nullptr)
        mSourceNode->connectInput(0, mTrackRuns ? mInput : &engine::AudioOutport::silence(2));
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

NoteOutDestinationRoutingComponentNode::NoteOutDestinationRoutingComponentNode(
    DestinationRoutingComponent* component)
    : DestinationRoutingComponentNode(component) {}

engine::Outport* NoteOutDestinationRoutingComponentNode::getOutport(uint32 index) {
    return index == 0 ? &emptyNoteTriggerOutport() : nullptr;
}

bool NoteOutDestinationRoutingComponentNode::connectInput(uint32 index, engine::Outport* source) {
    if (index == 0) {
        mNotes = dynamic_cast<engine::EventOutport*>(source);
        publish();
        return true;
    }
    if (index == 1) {
        mChannelInput = source;
        return true;
    }
    return false;
}

void NoteOutDestinationRoutingComponentNode::publish() noexcept {
    if (auto* pulled = dynamic_cast<PulledNoteSourceNode*>(mSourceNode))
        pulled->setPulledOutport(mTrackRuns ? mNotes : nullptr);
}

engine::ProcessCallback NoteOutDestinationRoutingComponentNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&NoteOutDestinationRoutingComponentNode::process>(this);
}

int32 NoteOutDestinationRoutingComponentNode::inportLayoutCode(int32 index) {
    if (index == 0)
        return engine::kNoteEventCode;
    if (index == 1)
        return engine::kIntParameterCode;
    const std::string text = "Illegal state: Unknown port index " + std::to_string(index);
    base::core::abortWithMessage(base::core::String(text.c_str()), "DestinationRoutingComponent", 93);
}

int32 NoteOutDestinationRoutingComponentNode::outportLayoutCode(int32) {
    return engine::kNoteTriggerEventCode;
}

void NoteOutDestinationRoutingComponentNode::process(engine::ProcessContext& context) noexcept {
    if (mChannelInput != nullptr) {
        const engine::EventBufferBase* values = static_cast<const engine::EventBufferBase*>(mChannelInput->chainEndBuffer());
        if (values != nullptr && values->count() > 0 && values->eventSize() >= sizeof(engine::IntEvent)) {
            if (auto* source = dynamic_cast<SelectableNoteSourceNode*>(mSourceNode))
                source->setChannel(static_cast<const engine::IntEvent*>(values->slot(0))->mValue);
        }
    }
    DestinationRoutingComponentNode::process(context);
}

} // namespace vnl::core
