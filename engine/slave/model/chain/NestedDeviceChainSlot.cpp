/*
 * Runs a single nested chain behind two proxy outports, so a port connected to the slot stays the
 * same object while the chain behind it changes. The held chain is replaced in hold alone, which
 * initialize, setArguments and forgetChild all go through; it lets the old chain go, then wires
 * the new one to the remembered inputs and points the proxies at its outputs. In each block,
 * process tells the chain whether audio or notes are arriving before it looks at the chain's
 * callback, since that report can wake a sleeping chain.
 */
#include "engine/slave/model/chain/NestedDeviceChainSlot.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {
namespace {

/// True when some sample at the end of `port`'s chain is louder than the silence floor.
bool audioPresent(const engine::Outport* port, int32 frames) noexcept {
    const auto* buffer = port == nullptr ? nullptr : static_cast<const engine::AudioBuffer*>(port->chainEndBuffer());
    if (buffer == nullptr) {
        return false;
    }
    // A constant buffer is judged by its first frame alone. Otherwise the count is frames times
    // channels, capped by the buffer's size: 64 frames of stereo give 128 samples to scan, a
    // constant stereo buffer just 2.
    const int32 count = (buffer->isConstant() ? 1 : std::min(frames, buffer->maxFrames())) * buffer->channels();
    const float* samples = buffer->samples();
    return std::any_of(samples, samples + count,
                       [](float s) { return std::fabs(s) > NestedDeviceChainSlotNode::kSilenceFloor; });
}

bool notesPresent(const engine::Outport* port) noexcept {
    const auto* buffer =
        port == nullptr ? nullptr : static_cast<const engine::EventBufferBase*>(port->chainEndBuffer());
    return buffer != nullptr && !buffer->isEmpty();
}

} // namespace

NestedDeviceChainSlotNode::NestedDeviceChainSlotNode(NestedDeviceChainSlot* slot)
    : NestedDeviceChainContainerNode(slot) {
    mAudioOutput.setTarget(&engine::AudioOutport::silence(2));
    mNoteOutput.setTarget(&engine::nullOutport());
}

NestedDeviceChainSlotNode::~NestedDeviceChainSlotNode() {
    // Safe against a double delete because hold clears or replaces mChain whenever a chain is let
    // go, and deleting null does nothing.
    delete mChain;
}

engine::Outport* NestedDeviceChainSlotNode::getOutport(uint32 index) {
    if (index == 0) {
        return &mAudioOutput;
    }
    if (index == 1) {
        return &mNoteOutput;
    }
    return nullptr;
}

bool NestedDeviceChainSlotNode::connectInput(uint32 index, engine::Outport* source) {
    if (index > 1) {
        return false;
    }
    (index == 0 ? mAudioInput : mNoteInput) = source;
    // The source is stored even when no chain is held; hold connects it once a chain arrives.
    if (mChain != nullptr) {
        mChain->connectInput(index, source);
        mChain->updateProcessCallback();
    }
    return true;
}

void NestedDeviceChainSlotNode::initialize() {
    NestedDeviceChainContainerNode::initialize();
    auto* slot = static_cast<NestedDeviceChainSlot*>(getComponent());
    NestedDeviceChain* chain = slot == nullptr ? nullptr : slot->getNestedDeviceChain();
    EngineObjectNode* node = chain == nullptr ? nullptr : chain->getOrCreateNode();
    hold(dynamic_cast<NestedDeviceChainNode*>(node));
}

void NestedDeviceChainSlotNode::hold(NestedDeviceChainNode* chain) {
    // Passing the chain already held skips the detaching but still repeats the wiring below. A
    // different chain, or null, first has the old one deactivated if it was active and its parent
    // cleared.
    if (chain != mChain && mChain != nullptr) {
        if (mChain->isActive()) {
            mChain->deactivate();
        }
        mChain->setParent(nullptr);
    }
    mChain = chain;
    if (mChain == nullptr) {
        mAudioOutput.setTarget(&engine::AudioOutport::silence(2));
        mNoteOutput.setTarget(&engine::nullOutport());
        setBusy(false);
        refresh();
        return;
    }
    mChain->connectInput(0, mAudioInput);
    mChain->connectInput(1, mNoteInput);
    mChain->setParent(this);
    mAudioOutput.setTarget(static_cast<engine::AudioOutport*>(mChain->getOutport(0)));
    mNoteOutput.setTarget(static_cast<engine::EventOutport*>(mChain->getOutport(1)));
    mChain->updateProcessCallback();
    refresh();
}

void NestedDeviceChainSlotNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != kChainKey) {
        return;
    }
    auto* node = arguments != nullptr && arguments->count() > 0
                     ? static_cast<EngineObjectNode*>(arguments->pointerAt(0))
                     : nullptr;
    // A null pointer, an empty argument list or a node of another class all end up as null here,
    // which empties the slot.
    hold(dynamic_cast<NestedDeviceChainNode*>(node));
}

void NestedDeviceChainSlotNode::activate() {
    NestedDeviceChainContainerNode::activate();
    if (mChain != nullptr) {
        mChain->activate();
    }
}

void NestedDeviceChainSlotNode::deactivate() {
    // The reverse of activate: the chain stops before the slot that contains it.
    if (mChain != nullptr) {
        mChain->deactivate();
    }
    NestedDeviceChainContainerNode::deactivate();
}

engine::ProcessCallback NestedDeviceChainSlotNode::getProcessCallback() {
    if (mChain != nullptr) {
        return engine::ProcessCallback::bind<&NestedDeviceChainSlotNode::process>(this);
    }
    setBusy(false);
    return {};
}

void NestedDeviceChainSlotNode::attachSettingsNode() {
    NestedDeviceChainContainerNode::attachSettingsNode();
    if (mChain != nullptr) {
        mChain->attachSettingsNode();
    }
}

bool NestedDeviceChainSlotNode::forgetChild(EngineObjectNode* child) {
    if (child != nullptr && child == mChain) {
        // Letting go here keeps the slot's destructor from deleting a node that now has another
        // owner.
        hold(nullptr);
        return true;
    }
    return NestedDeviceChainContainerNode::forgetChild(child);
}

void NestedDeviceChainSlotNode::process(engine::ProcessContext& context) {
    if (mChain == nullptr) {
        return;
    }
    // Must come before the callback is read, because a chain with nothing to run offers none until
    // activity is reported.
    mChain->setInputActivity(audioPresent(mAudioInput, context.mFrames), notesPresent(mNoteInput));
    const bool runs = !mChain->processCallback().isEmpty();
    if (runs) {
        mChain->processCallback().invoke(context);
    }
    // The callback is read again since the chain may have gone to sleep during its own run; the
    // slot is then no longer busy.
    setBusy(!mChain->processCallback().isEmpty());
}

EngineObjectNode* NestedDeviceChainSlot::createNode() {
    return new NestedDeviceChainSlotNode(this);
}

void NestedDeviceChainSlot::setNestedDeviceChain(NestedDeviceChain* value) {
    NestedDeviceChainSlotBase::setNestedDeviceChain(value);
    EngineObjectNode* node = nullptr;
    if (value != nullptr && getNode() != nullptr) {
        // Has to be asked before getOrCreateNode, after which a new node could not be told from an
        // existing one.
        const bool fresh = value->getNode() == nullptr;
        node = value->getOrCreateNode();
        if (fresh && node != nullptr) {
            node->attachSettingsNode(); // on this thread: the audio thread only swaps the node in
        }
    }
    sendArgumentsToNode(NestedDeviceChainSlotNode::kChainKey, engine::Arguments::ofPointer(node));
}

} // namespace vnl::core
