/*
 * Passes a signal through a node while reporting latency values from its second input. The
 * component picks an audio or a note node; connecting the delay input refreshes the node, which
 * then offers a callback. That callback posts the block's last valid value as a message, and the
 * component turns it into the latency operation.
 */
#include "engine/slave/model/atoms/ProcessingDelayPlaceholder.h"

#include "engine/core/include/engine/event/Event.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "schema/vantel_common_atoms/NoteProcessingDelayPlaceholderComponentBase.h"

namespace vnl::common_atoms {

namespace {

constexpr int32 kNoPortCode = 29;
constexpr int32 kLargestReportedLatency = 65535;

} // namespace

vnl::core::EngineObjectNode* ProcessingDelayPlaceholderComponent::createNode() {
    // The note kind is the only one that passes notes; the user-configurable kind passes audio as this one does.
    if (dynamic_cast<NoteProcessingDelayPlaceholderComponentBase*>(this) != nullptr)
        return new NoteProcessingDelayPlaceholderComponentNode(this);
    return new AudioProcessingDelayPlaceholderComponentNode(this);
}

void ProcessingDelayPlaceholderComponent::receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) {
    // The cast gives null for a null payload or one of another type, so both are dropped by the
    // test below.
    const auto* message = dynamic_cast<const PlaceholderLatencyMessage*>(payload);
    if (id == ProcessingDelayPlaceholderComponentNode::kLatencyMessage && message != nullptr)
        setLatencyFromEngine(message->mFrames);
}

ProcessingDelayPlaceholderComponentNode::ProcessingDelayPlaceholderComponentNode(
    ProcessingDelayPlaceholderComponent* component) noexcept
    : ComponentNode(component) {}

bool ProcessingDelayPlaceholderComponentNode::connectInput(uint32 index, engine::Outport* source) {
    if (index == 0) {
        connectSignal(source);
    } else if (index == 1) {
        // The input must be stored before refresh(), because getProcessCallback() decides by
        // mDelayInput whether there is a callback.
        mDelayInput = source;
        refresh();
    }
    return true;
}

engine::ProcessCallback ProcessingDelayPlaceholderComponentNode::getProcessCallback() {
    // process() uses mDelayInput without a null test and relies on this condition.
    if (mDelayInput == nullptr)
        return {};
    return engine::ProcessCallback::bind<&ProcessingDelayPlaceholderComponentNode::process>(this);
}

int32 ProcessingDelayPlaceholderComponentNode::inportLayoutCode(int32 index) {
    if (index == 0)
        return signalCode();
    return index == 1 ? engine::kIntEventCode : kNoPortCode;
}

int32 ProcessingDelayPlaceholderComponentNode::outportLayoutCode(int32) {
    return signalCode();
}

void ProcessingDelayPlaceholderComponentNode::process(engine::ProcessContext&) noexcept {
    const auto* values = static_cast<const engine::EventBufferBase*>(mDelayInput->chainEndBuffer());
    // The size test guards the cast below: slots smaller than an IntEvent cannot be read as one.
    if (values == nullptr || values->count() == 0 || values->eventSize() < sizeof(engine::IntEvent))
        return;
    // Only the newest entry counts: with 3 events in the block, slot 2 is read and the first two
    // are skipped.
    const int32 frames = static_cast<const engine::IntEvent*>(values->slot(values->count() - 1))->mValue;
    if (frames >= 0 && frames <= kLargestReportedLatency)
        postMessageToObject(kLatencyMessage, new PlaceholderLatencyMessage(frames));
}

int32 ProcessingDelayPlaceholderComponentNode::signalCode() const noexcept {
    // The base passes no signal, so its input 0 and its output both report no port until a kind
    // overrides this.
    return kNoPortCode;
}

void ProcessingDelayPlaceholderComponentNode::connectSignal(engine::Outport*) noexcept {}

} // namespace vnl::common_atoms
