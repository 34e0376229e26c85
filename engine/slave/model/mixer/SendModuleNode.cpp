/*
 * Builds and runs one send's chain: the chosen tap feeds a delay, the delayed signal is multiplied
 * by the amount, and the product passes a mute. The constructor only obtains nodes and starting
 * values; initialize() wires the ports, so it has to come before any block. Later changes arrive
 * as arguments, as inserted or erased children, or through the two setters for the channel's
 * state. Those that can start or stop the send call refresh(), and getProcessCallback() decides
 * from the flags and the delay. processCallbackChanged() then points the output node at the mute
 * or at silence.
 */
#include "engine/slave/model/mixer/SendModuleNode.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/port/PortLayout.h"
#include "engine/slave/model/mixer/MixerMessages.h"
#include "engine/slave/model/mixer/SendModule.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"
#include "engine/slave/model/routing/SendAudioSource.h"
#include "schema/vantel_core/SendValueAtomBase.h"

namespace vnl::core {

namespace {

// The order of the layouts is the order of the connectInput() indexes: 0 is the stereo signal from
// the delay, 1 the mono amount that scales both channels.
engine::ProcessorPortLayouts productLayouts() {
    return {0, engine::PortLayout({engine::kStereoAudioCode, engine::kMonoAudioCode}),
            engine::PortLayout({engine::kStereoAudioCode})};
}

// Input 1 is a bool parameter, not audio: it takes the mute switch that arrives as input 2 of the
// node.
engine::ProcessorPortLayouts muteLayouts() {
    return {0, engine::PortLayout({engine::kStereoAudioCode, engine::kBoolParameterCode}),
            engine::PortLayout({engine::kStereoAudioCode})};
}

} // namespace

// The flags and the delay start from the model's values, so arguments are needed only for later
// changes.
SendModuleNode::SendModuleNode(SendModule* send)
    : ComponentNodeWithChildren(send), mMute(muteLayouts()), mProduct(productLayouts()),
      mDelay(2, 0, send->getOutputAlignmentCompensationDelay()), mPreFader(send->getPreFaderResult()),
      mSendActive(send->getIsActive()) {
    // If the atom's node is not a ValueAtomNode the cast gives null, and the send is treated as
    // one without an amount.
    if (SendValueAtom* amount = send->getSendAmount())
        mAmountNode = dynamic_cast<ValueAtomNode*>(amount->getOrCreateNode());
    if (SendAudioSource* output = send->getSendOutput())
        mOutputNode = output->getOrCreateNode();
}

// The send owns both nodes. eraseChild() and forgetChild() clear the pointer of a node that
// leaves, which keeps it from being deleted here a second time.
SendModuleNode::~SendModuleNode() {
    delete mOutputNode;
    delete mAmountNode;
}

engine::Outport* SendModuleNode::getOutport(uint32 index) {
    return index == 0 ? mMute.getOutport(0) : nullptr;
}

// Both taps are remembered, including the one not in use, so a later switch of the flag can
// connect the other without asking for it again.
bool SendModuleNode::connectInput(uint32 index, engine::Outport* source) {
    switch (index) {
    case 0:
        mPreFaderSource = source;
        break;
    case 1:
        mPostFaderSource = source;
        break;
    case 2:
        mMute.connectInput(1, source);
        mMute.updateProcessCallback();
        break;
    default:
        return false;
    }
    connectTap();
    return true;
}

void SendModuleNode::connectTap() {
    if (engine::Outport* source = mPreFader ? mPreFaderSource : mPostFaderSource)
        mDelay.connectInput(0, source);
    mDelay.updateProcessCallback();
}

void SendModuleNode::initialize() {
    ComponentNodeWithChildren::initialize();
    mProduct.connectInput(0, mDelay.getOutport(0));
    if (mAmountNode != nullptr)
        mProduct.connectInput(1, mAmountNode->getOutport(0));
    mMute.connectInput(0, mProduct.getOutport(0));
    // The channels that take the send as input pull its node's output: the send's result while it runs.
    if (mOutputNode != nullptr)
        mOutputNode->connectInput(0, resultPort(processCallback()));
    // The mute, product and delay are members, so only the amount can be null in this list.
    for (engine::Processable* child : {static_cast<engine::Processable*>(mAmountNode),
                                       static_cast<engine::Processable*>(&mMute),
                                       static_cast<engine::Processable*>(&mProduct),
                                       static_cast<engine::Processable*>(&mDelay)}) {
        if (child != nullptr)
            child->setParent(this);
    }
    // mMixerInputActive starts out false and the amount's state has to match it. The first
    // setMixerInputActive(true) activates the node again.
    if (mAmountNode != nullptr && mAmountNode->isActive())
        mAmountNode->deactivate();
}

void SendModuleNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr || arguments->count() < 1) {
        ComponentNodeWithChildren::setArguments(key, arguments);
        return;
    }
    switch (key) {
    case SendPreFaderMessage::kKey:
        // The local starts as the current flag and read() may replace it. A record that cannot be
        // read or repeats the present value therefore leaves the connection alone.
        if (bool preFader = mPreFader; SendPreFaderMessage::read(arguments, preFader) && preFader != mPreFader) {
            mPreFader = preFader;
            connectTap();
        }
        return;
    case SendAlignmentDelayMessage::kKey:
        // The record is meant for the delay, so it is passed on whole under the delay's own key.
        // The refresh follows because getProcessCallback() depends on whether the delay has
        // something to run.
        mDelay.setArguments(engine::FixedDelayProcessor::kDelayKey, arguments);
        refresh();
        return;
    case SendActiveMessage::kKey:
        if (bool active = mSendActive; SendActiveMessage::read(arguments, active) && active != mSendActive) {
            mSendActive = active;
            refresh();
        }
        return;
    default:
        ComponentNodeWithChildren::setArguments(key, arguments);
        return;
    }
}

void SendModuleNode::activate() {
    ComponentNodeWithChildren::activate();
    // The amount wakes with the send only if the channel carries signal; otherwise it stays
    // inactive until setMixerInputActive(true).
    if (mMixerInputActive && mAmountNode != nullptr && !mAmountNode->isActive())
        mAmountNode->activate();
}

void SendModuleNode::deactivate() {
    if (mMixerInputActive && mAmountNode != nullptr && mAmountNode->isActive())
        mAmountNode->deactivate();
    ComponentNodeWithChildren::deactivate();
}

// The channel must run and the send must be active; beyond that, either input signal or a delay
// that still has a callback is enough. For example, when the input falls silent while the delay
// still runs, the send keeps its callback and plays the tail; once the delay's callback is empty
// too, the result is an empty callback.
engine::ProcessCallback SendModuleNode::getProcessCallback() {
    const bool delayRuns = !mDelay.processCallback().isEmpty();
    return mChannelRuns && mSendActive && (mMixerInputActive || delayRuns)
               ? engine::ProcessCallback::bind<&SendModuleNode::process>(this)
               : engine::ProcessCallback{};
}

void SendModuleNode::processCallbackChanged(const engine::ProcessCallback& callback) {
    ComponentNodeWithChildren::processCallbackChanged(callback);
    // The mute's output may forward to a buffer upstream that keeps the last block: point the send's source at
    // silence instead.
    if (mOutputNode != nullptr)
        mOutputNode->connectInput(0, resultPort(callback));
}

// The silent port has two channels to match the mute's stereo output, so readers see the same
// width either way.
engine::Outport* SendModuleNode::resultPort(const engine::ProcessCallback& callback) noexcept {
    return callback.isEmpty() ? &engine::AudioOutport::silence(2) : mMute.getOutport(0);
}

void SendModuleNode::attachSettingsNode() {
    ComponentNodeWithChildren::attachSettingsNode();
    if (mAmountNode != nullptr)
        mAmountNode->attachSettingsNode();
}

void SendModuleNode::insertChild(int32 list, EngineObjectNode* child, int64) {
    if (list == SendModule::kOutputSlot) {
        // A node the slot held left it earlier in the same batch; the new one carries the send's result.
        mOutputNode = child;
        if (child != nullptr)
            child->connectInput(0, resultPort(processCallback()));
        return;
    }
    // A null child also ends here, so the amount slot ignores it, whereas the output slot above
    // stores the null.
    auto* amount = dynamic_cast<ValueAtomNode*>(child);
    if (list != SendModule::kAmountSlot || amount == nullptr)
        return;
    // A node the slot held left it earlier in the same batch. The amount runs only while the channel carries
    // signal, as the one the send was built with.
    mAmountNode = amount;
    // The new node may come in either state; it is brought in line with the channel before the
    // product starts to read it.
    if (amount->isActive() != mMixerInputActive) {
        if (mMixerInputActive)
            amount->activate();
        else
            amount->deactivate();
    }
    amount->updateProcessCallback();
    mProduct.connectInput(1, amount->getOutport(0));
    mProduct.updateProcessCallback();
    refresh();
}

// Nothing happens unless the child is the node held now, so an erase for a node already replaced
// cannot drop its successor.
void SendModuleNode::eraseChild(int32 list, EngineObjectNode* child, int64) {
    if (list == SendModule::kAmountSlot && child != nullptr && child == mAmountNode)
        dropAmount();
    if (list == SendModule::kOutputSlot && child != nullptr && child == mOutputNode) {
        // The output may outlive this send: it must not keep reading the send's mute.
        mOutputNode->connectInput(0, nullptr);
        mOutputNode = nullptr;
    }
}

// Clears the pointer and the product's input but does not delete the node; that is left to whoever
// removed it.
void SendModuleNode::dropAmount() {
    mAmountNode = nullptr;
    mProduct.disconnectInput(1);
    mProduct.updateProcessCallback();
}

bool SendModuleNode::forgetChild(EngineObjectNode* child) {
    if (child != nullptr && child == mAmountNode) {
        // The product must not read the amount from the outport of a node that is about to be deleted.
        dropAmount();
        return true;
    }
    if (child != nullptr && child == mOutputNode) {
        // Unlike eraseChild(), this leaves the output node's input as it is, since here the child
        // itself is going away.
        mOutputNode = nullptr;
        return true;
    }
    return ComponentNodeWithChildren::forgetChild(child);
}

void SendModuleNode::setChannelRuns(bool runs) {
    if (runs == mChannelRuns)
        return;
    mChannelRuns = runs;
    refresh();
}

void SendModuleNode::setMixerInputActive(bool active) {
    // With signal present the delay is held running; without it the delay may stop by itself,
    // which is what lets getProcessCallback() end the send after the tail.
    if (mDelay.keepRunning() != active)
        mDelay.setKeepRunning(active);
    if (active != mMixerInputActive) {
        mMixerInputActive = active;
        if (mAmountNode != nullptr && mAmountNode->isActive() != active) {
            if (active)
                mAmountNode->activate();
            else
                mAmountNode->deactivate();
            mAmountNode->updateProcessCallback();
        }
    }
    // Called even when the flag did not change: the delay may have run dry since the last call,
    // and this is where the send notices and stops.
    refresh();
}

// The order follows the data: the product reads the amount and the delay's output, and the mute
// reads the product. During a tail the amount is inactive and is skipped, so the product reads its
// port as it was left.
void SendModuleNode::process(engine::ProcessContext& context) {
    if (mMixerInputActive && mAmountNode != nullptr)
        mAmountNode->processCallback().invoke(context);
    mDelay.processCallback().invoke(context);
    mProduct.processCallback().invoke(context);
    mMute.processCallback().invoke(context);
}

} // namespace vnl::core
