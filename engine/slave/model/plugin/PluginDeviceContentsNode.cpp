/*
 * Runs one hosted plug-in instance inside the audio graph and trades messages with its model-side
 * object, which supplies the instance and settings through setArguments and gets objects back to
 * release. In a block, process() runs the device's root module, then the instance, then the output
 * effect chain, and points the two outports at whichever of them holds the final audio and notes.
 * The instance is started on the first block that needs it, and bound to a thread slot around a
 * use. Restart, unload and host death go through a few shared flags (mRestartRequested, mFadedOut,
 * mDetached, mIsProcessing), so their order of change matters.
 */
#include "engine/slave/model/plugin/PluginDeviceContentsNode.h"

#include "base/core/Exception.h"
#include "base/core/ThreadPool.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/Engine.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/chain/NestedDeviceChainSlot.h"
#include "engine/slave/model/notes/TransportHistory.h"
#include "engine/slave/model/plugin/PluginDeviceContents.h"
#include "engine/slave/model/plugin/PluginDeviceParameterAtom.h"
#include "engine/slave/model/plugin/PluginDeviceParameterAtomNode.h"
#include "engine/slave/model/plugin/PluginOutputChains.h"
#include "engine/slave/model/plugin/PluginRootGenericModule.h"
#include "engine/slave/model/routing/NoteDestinationNodes.h"
#include "engine/slave/model/routing/NoteDestinations.h"
#include "engine/slave/model/routing/PluginAudioSidechainRoutingComponent.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "pluginhost/lib/PluginAudioMemory.h"
#include "pluginhost/lib/protocol/RemotePluginAudioContextProxy.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vnl::core {

namespace {

using Keys = PluginDeviceContents;

/// The parameter list of the node.
constexpr int32 kParameterList = 0;
/// Below this peak (2^-23) an output block counts as silence.
constexpr float kSilencePeak = 1.1920929e-7F;

/// Runs `call` on an in-process instance's context; false when it failed.
template <typename Call> bool callContext(Call call) noexcept {
    try {
        call();
    } catch (const base::core::Exception&) {
        return false;
    }
    return true;
}

/// A remote context's round trip: its failures come back as results, so it runs under the real-time trap.
engine::protocol::RemotePluginAudioContextProxy& remote(engine::PluginAudioContext& audio) noexcept {
    // The cast is unchecked: callers test mRemoteContext first, which replaceInstance sets from a
    // dynamic_cast of the same pointer.
    return static_cast<engine::protocol::RemotePluginAudioContextProxy&>(audio);
}

// Travels with the storage record as a plain function pointer, so that whoever ends up with the
// untyped block can free it as the array of node pointers it is.
void freeParameterStorage(void* storage) noexcept {
    NodeChildContainerBase::freeStorage(static_cast<EngineObjectNode**>(storage));
}

} // namespace

// The node hands its own references to the payload without dropping them itself, so the final
// release happens where the message is destroyed and not in the middle of a block. Either pointer
// may be null, as when a restart gives up the context but keeps the host.
PluginDeviceContentsNode::ReleasePayload::~ReleasePayload() {
    if (mFirst != nullptr) {
        mFirst->decrementRefCount();
    }
    if (mSecond != nullptr) {
        mSecond->decrementRefCount();
    }
}

// Owns the batch: a batch sent back in this message is freed with it, whether its values were
// applied or skipped.
PluginDeviceContentsNode::ValuesPayload::~ValuesPayload() {
    delete mValues;
}

// Carries expression tables that the converter did not take, so that they are freed with the
// message.
PluginDeviceContentsNode::TablesPayload::~TablesPayload() {
    delete mTables;
}

PluginDeviceContentsNode::PluginDeviceContentsNode(PluginDeviceContents* contents)
    : ComponentNode(contents), mSidechainIn(2), mAudioIn(2), mAudioOut(2, kMaxFrames),
      mNoteOut(engine::kNoteEventCode, kNoteOutCapacity) {
    // Cleared at once, because a reader may pull from the outport before the first block has run.
    mAudioOut.buffer()->clear();
    mAudioOutput.setTarget(&mAudioOut);
    mNoteOutput.setTarget(&mNoteOut);
    if (contents != nullptr) {
        // Made on the model thread: the settings as they stand when the node is made.
        mTransportDelay = contents->getTransportTimeAlignmentDelay();
        mAutoSuspendMode = contents->getAutoSuspend() != nullptr ? contents->getAutoSuspend()->getOrdinal() : 0;
        mSupportsMpe = contents->getSupportsMpe();
        mForceMpe = contents->getForceMpe();
        mSupportsNoteExpressions = contents->getSupportsVst3NoteExpressions();
        mPitchBendRange = contents->getMpePitchBendRange();
        mNoteToMidi.setPitchBendRange(mPitchBendRange);
        // The tables are allocated here when the setting is already on. If it is turned on later,
        // they arrive ready made as the second argument of kSupportsNoteExpressionsKey.
        if (mSupportsNoteExpressions) {
            mNoteToMidi.adoptExpressionTables(new NoteToMidiConverter::ExpressionTables());
        }
        updateConversionMode();
    }
}

// Deletes the child nodes held as members, then stops the instance, and gives up the context
// before its host. The stop has to come before the unbind and the reference drops, since it still
// calls into the context.
PluginDeviceContentsNode::~PluginDeviceContentsNode() {
    delete mOutputSlot;
    delete mOutputChains;
    delete mSidechainNode;
    delete mNoteDestination;
    delete mRootModule;
    stopProcessing();
    if (mAudioContext != nullptr) {
        mAudioContext->unbind();
        mAudioContext->decrementRefCount();
    }
    if (mHostProxy != nullptr) {
        mHostProxy->decrementRefCount();
    }
    // Batches that no block has applied still belong to the node and are freed directly. Slots
    // from mPendingCount on hold nothing that is owned.
    for (int32 i = 0; i < mPendingCount; ++i) {
        delete mPending[static_cast<std::size_t>(i)];
    }
    // When the owner is already deleted, the pointer from getObject() must not be used, so the
    // notice is skipped.
    if (!mOwnerDeleted) {
        // Nothing runs the instance any more; a contents that waited for this may go now.
        static_cast<PluginDeviceContents*>(getObject())->nodeDeleted(this);
    }
}

// Index 0 is audio and 1 is notes. The returned objects stay the same while their targets move
// between the node's own buffers and the output effect chain, so a connection survives the switch.
engine::Outport* PluginDeviceContentsNode::getOutport(uint32 index) {
    if (index == 1) {
        return &mNoteOutput;
    }
    return index == 0 ? &mAudioOutput : nullptr;
}

// Input 0 is audio and input 1 is notes; a null source disconnects. A higher index returns false
// before anything changes.
bool PluginDeviceContentsNode::connectInput(uint32 index, engine::Outport* source) {
    if (index > 1) {
        return false;
    }
    // The device's own atom graph hears the same inputs as the instance.
    if (mRootModule != nullptr) {
        mRootModule->connectInput(index, source);
    }
    if (index == 0) {
        if (source != nullptr) {
            mAudioIn.connect(source);
        } else {
            mAudioIn.disconnect();
        }
        return true;
    }
    if (source != nullptr) {
        mNoteIn.connect(source);
    } else {
        mNoteIn.disconnect();
    }
    return true;
}

// Creates or fetches the child nodes from the model objects. Members that are already set are left
// alone, so a repeated call does not replace a child or wire it twice.
void PluginDeviceContentsNode::initialize() {
    ComponentNode::initialize();
    auto* contents = static_cast<PluginDeviceContents*>(getComponent());
    if (contents == nullptr) {
        return;
    }
    if (auto* chains = contents->getOutputChains(); chains != nullptr && mOutputChains == nullptr) {
        mOutputChains = dynamic_cast<PluginMultioutDeviceChainContainerNode*>(chains->getOrCreateNode());
        if (mOutputChains != nullptr) {
            mOutputChains->setParent(this);
        }
    }
    if (NestedDeviceChainSlot* slot = contents->getOutputFxChain(); slot != nullptr && mOutputSlot == nullptr) {
        mOutputSlot = dynamic_cast<NestedDeviceChainSlotNode*>(slot->getOrCreateNode());
        if (mOutputSlot != nullptr) {
            mOutputSlot->setParent(this);
            // The chain reads the node's own buffers, not mAudioOutput and mNoteOutput:
            // runOutputChain points those at the chain's outports, so reading them here would feed
            // the chain its own result.
            mOutputSlot->connectInput(0, &mAudioOut);
            mOutputSlot->connectInput(1, &mNoteOut);
        }
    }
    if (auto* sidechain = contents->getAudioSidechainRoutingComponent(); sidechain != nullptr && mSidechainNode == nullptr) {
        mSidechainNode = sidechain->getOrCreateNode();
        if (mSidechainNode != nullptr) {
            mSidechainNode->setParent(this);
            mSidechainIn.connect(mSidechainNode->getOutport(0));
        }
    }
    if (auto* module = contents->getPluginRootGenericModule(); module != nullptr && mRootModule == nullptr) {
        // Unlike the other children here, the root module gets its parent later, in
        // attachSettingsNode.
        mRootModule = dynamic_cast<RootGenericModuleNode*>(module->getOrCreateNode());
    }
    // Not yet published: the list is filled directly.
    for (int32 i = 0; i < contents->getParametersCount(); ++i) {
        PluginDeviceParameterAtom* atom = contents->getParameter(i);
        auto* node = atom == nullptr ? nullptr : dynamic_cast<PluginDeviceParameterAtomNode*>(atom->getOrCreateNode());
        // A node that is already listed is skipped, so that it is neither run twice in a block nor
        // adopted twice.
        if (node != nullptr && mParameters.indexOf(node) < 0) {
            mParameters.insert(node, mParameters.size());
            adoptParameter(node);
        }
    }
}

void PluginDeviceContentsNode::attachSettingsNode() {
    ComponentNode::attachSettingsNode();
    if (mOutputChains != nullptr) {
        mOutputChains->attachSettingsNode();
    }
    if (mOutputSlot != nullptr) {
        mOutputSlot->attachSettingsNode();
    }
    auto* contents = static_cast<PluginDeviceContents*>(getComponent());
    // The note destination is fetched at this stage rather than in initialize;
    // adoptNoteDestination also passes it on to the note converter.
    if (EngineDeviceMidiNoteDestination* destination = contents != nullptr ? contents->getMidiNoteDestination() : nullptr) {
        adoptNoteDestination(destination->getOrCreateNode());
    }
    if (mRootModule != nullptr) {
        mRootModule->attachSettingsNode();
        mRootModule->setParent(this);
    }
}

// Wakes the base first and then the children, skipping those already active, so that a child is
// not activated twice.
void PluginDeviceContentsNode::activate() {
    ComponentNode::activate();
    if (mRootModule != nullptr && !mRootModule->isActive()) {
        mRootModule->activate();
    }
    if (mOutputChains != nullptr && !mOutputChains->isActive()) {
        mOutputChains->activate();
    }
    if (mOutputSlot != nullptr && !mOutputSlot->isActive()) {
        mOutputSlot->activate();
    }
    // A fade-out for a pending restart keeps its target of 0. In other cases the target goes back
    // to full level, for instance after finishRestart has left it at 0 and cleared the request.
    if (mGainTarget != 1.0F && !mRestartRequested) {
        mGainTarget = 1.0F;
    }
}

// Children go down before the base, the reverse of activate. The output buffer is cleared so that
// a reader does not get the last block again.
void PluginDeviceContentsNode::deactivate() {
    if (mOutputChains != nullptr && mOutputChains->isActive()) {
        mOutputChains->deactivate();
    }
    if (mOutputSlot != nullptr && mOutputSlot->isActive()) {
        mOutputSlot->deactivate();
    }
    if (mRootModule != nullptr && mRootModule->isActive()) {
        mRootModule->deactivate();
    }
    ComponentNode::deactivate();
    mAudioOut.buffer()->clear();
    // With mDetached set the instance is gone or unreachable, so no stop call is made into it.
    if (!mDetached) {
        stopProcessing();
    }
    // A restart waits for a fade that advances with the blocks. No blocks run from here on, so it
    // is completed now and the model side still gets its ready message.
    if (mRestartRequested) {
        finishRestart();
    }
}

// A child that has something to run needs this node to run it, so the node is woken; a child with
// an empty callback leaves it asleep.
void PluginDeviceContentsNode::childChanged(engine::Processable* child) {
    ComponentNode::childChanged(child);
    if (child != nullptr && !child->processCallback().isEmpty()) {
        resume();
    }
}

// Kind 0 is audio and 1 is notes. The root module is told even when the flag keeps its value,
// while the node is woken only on a change that leaves at least one input active.
void PluginDeviceContentsNode::setInputActive(int32 kind, bool active) {
    if (kind != 0 && kind != 1) {
        return;
    }
    bool& flag = kind == 0 ? mAudioInputActive : mNoteInputActive;
    const bool changed = flag != active;
    flag = active;
    if (mRootModule != nullptr) {
        mRootModule->setInputActive(kind, active);
    }
    if (changed && (mAudioInputActive || mNoteInputActive)) {
        resume();
    }
}

// Puts the node to sleep by stopping the instance and then bypassing the node. Calling it again is
// harmless, since stopProcessing checks mIsProcessing and the bypass is set only when it is off.
// The instance itself is kept, and the next processed block starts it again.
void PluginDeviceContentsNode::suspend() noexcept {
    stopProcessing();
    // Whoever reads the outports while the node sleeps hears silence, not the output effect chain's last block.
    mAudioOut.buffer()->clear();
    mNoteOut.clear();
    mAudioOutput.setTarget(&mAudioOut);
    mNoteOutput.setTarget(&mNoteOut);
    if (!isBypassed()) {
        setBypassed(true);
    }
}

void PluginDeviceContentsNode::resume() noexcept {
    if (isBypassed()) {
        setBypassed(false);
    }
}

// Note expressions win over forced MPE: with both settings on, expression mode is true and MPE
// mode false. Call this after a change to either setting.
void PluginDeviceContentsNode::updateConversionMode() noexcept {
    mNoteToMidi.setNoteExpressionMode(mSupportsNoteExpressions);
    mNoteToMidi.setMpeMode(mForceMpe && !mSupportsNoteExpressions);
}

// Null or a node of another type leaves the device without a destination, and the converter is
// told so too. The member and the converter's pointer must change together.
void PluginDeviceContentsNode::adoptNoteDestination(EngineObjectNode* node) noexcept {
    auto* destination = dynamic_cast<EngineDeviceMidiNoteDestinationNode*>(node);
    if (destination == mNoteDestination) {
        return;
    }
    // The old destination's parent is cleared only if it is still this node, so one that has moved
    // to another parent keeps its new link.
    if (mNoteDestination != nullptr && mNoteDestination->getParent() == this) {
        mNoteDestination->setParent(nullptr);
    }
    mNoteDestination = destination;
    if (mNoteDestination != nullptr) {
        mNoteDestination->setParent(this);
    }
    mNoteToMidi.setDestination(mNoteDestination);
}

// A transport set in mTestTransport takes precedence over the document's. The result may be null,
// and fillTransport has a separate path for that.
const TransportBlockState* PluginDeviceContentsNode::findTransport() const noexcept {
    if (mTestTransport != nullptr) {
        return mTestTransport;
    }
    return common_atoms::documentTransportOf(this);
}

// Must follow processInstance, because the chain reads the buffers filled there. Without a slot or
// a chain in it, the outports go back to those buffers, which also covers a chain removed since
// the last block.
void PluginDeviceContentsNode::runOutputChain(engine::ProcessContext& context) noexcept {
    if (mOutputSlot == nullptr || mOutputSlot->chainNode() == nullptr) {
        mAudioOutput.setTarget(&mAudioOut);
        mNoteOutput.setTarget(&mNoteOut);
        return;
    }
    mOutputSlot->processCallback().invoke(context);
    mAudioOutput.setTarget(static_cast<engine::AudioOutport*>(mOutputSlot->getOutport(0)));
    mNoteOutput.setTarget(static_cast<engine::EventOutport*>(mOutputSlot->getOutport(1)));
}

// Links a parameter node to this node and refreshes it. The caller puts it into mParameters
// itself, as initialize and addChild both do.
void PluginDeviceContentsNode::adoptParameter(PluginDeviceParameterAtomNode* child) noexcept {
    child->setParent(this);
    child->setContentsNode(this);
    child->refresh();
}

void PluginDeviceContentsNode::addChild(int32 list, engine::EngineObjectNode* child, int64 index) {
    auto* parameter = dynamic_cast<PluginDeviceParameterAtomNode*>(child);
    if (list != kParameterList || parameter == nullptr) {
        return;
    }
    mParameters.insert(parameter, index);
    adoptParameter(parameter);
}

// The node is taken out of the list first; if it was not there, the method ends and leaves the
// links of a foreign node alone. The index is ignored, as the search goes by pointer.
void PluginDeviceContentsNode::removeChild(int32 list, engine::EngineObjectNode* child, int64) {
    auto* parameter = dynamic_cast<PluginDeviceParameterAtomNode*>(child);
    if (list != kParameterList || parameter == nullptr || !mParameters.eraseNode(parameter)) {
        return;
    }
    parameter->setContentsNode(nullptr);
    // The parent link is cleared only when it still points here, since the parameter may already
    // have been given to another parent.
    if (parameter->getParent() == this) {
        parameter->setParent(nullptr);
    }
}

// Unlinks the listed parameters before emptying the list; afterwards there would be no way left to
// reach their pointers back to this node.
void PluginDeviceContentsNode::childrenChanged(int32 list) {
    if (list != kParameterList) {
        return;
    }
    for (int64 i = 0; i < mParameters.size(); ++i) {
        PluginDeviceParameterAtomNode* parameter = mParameters.at(i);
        parameter->setContentsNode(nullptr);
        if (parameter->getParent() == this) {
            parameter->setParent(nullptr);
        }
    }
    mParameters.clear();
}

void PluginDeviceContentsNode::prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode*) {
    if (list != kParameterList) {
        return;
    }
    int64 capacity = 0;
    // If the plan calls for new storage, it is allocated ahead and sent as an argument.
    // setArguments swaps it in and leaves the old block in the same record, so the list does not
    // have to allocate or free while blocks run.
    if (EngineObjectNode** storage = mParameters.planInsert(capacity)) {
        manager.setArguments(this, ChildStorageArguments::kKey,
                             new ChildStorageArguments(list, storage, capacity, &freeParameterStorage));
    }
}

void PluginDeviceContentsNode::prepareChildErase(engine::NodeManager&, int32 list, EngineObjectNode*) {
    if (list == kParameterList) {
        mParameters.planErase();
    }
}

// Drops whichever pointer refers to the child and returns true once it is found. The destructor
// deletes several of these members, so a child that goes away by other means has to be forgotten
// here first.
bool PluginDeviceContentsNode::forgetChild(EngineObjectNode* child) {
    if (child == nullptr) {
        return false;
    }
    if (child == mSidechainNode) {
        mSidechainNode = nullptr;
        // The input still refers to an outport of the sidechain node, so it is disconnected
        // together with the pointer.
        mSidechainIn.disconnect();
        return true;
    }
    if (child == mNoteDestination) {
        mNoteDestination = nullptr;
        // The converter keeps its own pointer to the destination, which would otherwise outlast
        // the node.
        mNoteToMidi.setDestination(nullptr);
        return true;
    }
    if (child == mRootModule) {
        mRootModule = nullptr;
        return true;
    }
    if (child == mOutputChains) {
        mOutputChains = nullptr;
        return true;
    }
    if (child == mOutputSlot) {
        mOutputSlot = nullptr;
        // The outports may be pointing at the slot's own ports after runOutputChain, so they are
        // moved back to the node's buffers.
        mAudioOutput.setTarget(&mAudioOut);
        mNoteOutput.setTarget(&mNoteOut);
        return true;
    }
    if (mParameters.eraseNode(child)) {
        static_cast<PluginDeviceParameterAtomNode*>(child)->setContentsNode(nullptr);
        return true;
    }
    return ComponentNode::forgetChild(child);
}

void PluginDeviceContentsNode::runParameterNodes(engine::ProcessContext& context) noexcept {
    for (int64 i = 0; i < mParameters.size(); ++i) {
        mParameters.at(i)->processCallback().invoke(context);
    }
}

// Adds one change to the instance's list for this block. The index has to fit 16 bits, and the
// frame is clamped to 15 so that the top bit can carry the flag: frame 12 with the flag becomes
// 0x800C. Without a context the change is dropped.
void PluginDeviceContentsNode::queueParameterChange(int32 frame, int32 index, float value, bool flag) noexcept {
    if (mAudioContext == nullptr || index < 0 || index > 0xFFFF) {
        return;
    }
    // Written so that a NaN, which fails both comparisons, becomes 0 instead of reaching the
    // plug-in.
    value = value > 1.0F ? 1.0F : (value > 0.0F ? value : 0.0F);
    const auto offset = static_cast<std::uint16_t>(std::clamp(frame, 0, 0x7FFF));
    const std::uint16_t flagBit = flag ? 0x8000 : 0;
    if (engine::PluginParameterChange* last = mAudioContext->lastParameterChange();
        last != nullptr && last->mNativeIndex == index) {
        // Compares with the latest entry alone. If that is the same parameter at frame 40, a new
        // change at 40 overwrites it, one at 32 is dropped as out of order, and one at 48 is added
        // if its value differs by at least 1e-6.
        const std::uint16_t lastOffset = last->mOffsetAndFlag & 0x7FFF;
        if (lastOffset == offset) {
            last->mValue = value;
            last->mOffsetAndFlag = static_cast<std::uint16_t>(offset | flagBit);
            return;
        }
        if (lastOffset > offset || std::fabs(last->mValue - value) < 1e-6F) {
            return;
        }
    }
    // A null result means no entry could be had, and the change is dropped.
    if (engine::PluginParameterChange* change = mAudioContext->addParameterChange()) {
        change->mValue = value;
        change->mNativeIndex = static_cast<std::uint16_t>(index);
        change->mOffsetAndFlag = static_cast<std::uint16_t>(offset | flagBit);
    }
}

engine::ProcessCallback PluginDeviceContentsNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&PluginDeviceContentsNode::process>(this);
}

int32 PluginDeviceContentsNode::slotFor(bool engineAudioThread, bool poolWorker, int32 workerIndex) noexcept {
    // Worker indexes start at 0 like the audio thread's slot: shifted by one, no two threads share a slot.
    return engineAudioThread || !poolWorker ? 0 : workerIndex + 1;
}

int32 PluginDeviceContentsNode::slotForCurrentThread() noexcept {
    engine::Engine* engine = engine::currentEngine();
    // With no current engine the thread is treated as the audio thread and gets slot 0.
    return slotFor(engine == nullptr || engine->isAudioThread(), base::core::ThreadPool::currentPool() != nullptr,
                   base::core::ThreadPool::currentWorkerIndex());
}

// Stops the instance if it is running and does nothing otherwise, so callers need not check. When
// the context cannot be bound, the stop call is left out but the flags are still cleared, so a
// later block begins with a start.
void PluginDeviceContentsNode::stopProcessing() noexcept {
    if (mIsProcessing && mAudioContext != nullptr) {
        // A host that is gone reports its death to the model side through the proxy.
        if (bindForUse(*mAudioContext)) {
            // The outcome is ignored on both paths: a failed stop leaves nothing to do here, and
            // the node counts the instance as stopped.
            if (mRemoteContext) {
                remote(*mAudioContext).tryStop();
            } else {
                callContext([this] { mAudioContext->stop(); });
            }
            mAudioContext->unbind();
        }
        mAudioContext->mStarted = false;
    }
    mIsProcessing = false;
}

void PluginDeviceContentsNode::hostDied() noexcept {
    // Makes process() suspend the node instead of calling the instance, until kInstanceKey clears
    // the flag. The message is posted once per instance, because replaceInstance resets the report
    // flag.
    mDetached = true;
    if (!mHostDeathReported) {
        mHostDeathReported = true;
        postMessageToObject(Keys::kHostDiedMessage, nullptr);
    }
}

// Swaps in a new host and context, or null for none. The old pair's references move into the
// release message, and the new pointers are stored without adding references, so the node takes
// over those that arrive and its destructor drops them.
void PluginDeviceContentsNode::replaceInstance(engine::PluginHostProxy* proxy,
                                               engine::PluginAudioContext* context) noexcept {
    // The stop comes first because it uses the old context together with the old mRemoteContext,
    // both of which are overwritten below.
    stopProcessing();
    if (mAudioContext != nullptr) {
        mAudioContext->unbind();
    }
    if (mHostProxy != nullptr || mAudioContext != nullptr) {
        postMessageToObject(Keys::kReleaseObjectsMessage, new ReleasePayload(mHostProxy, mAudioContext));
    }
    mHostProxy = proxy;
    mAudioContext = context;
    mHostDeathReported = false;
    mLateAnswerReported = false;
    mRemoteContext = dynamic_cast<engine::protocol::RemotePluginAudioContextProxy*>(context) != nullptr;
}

// Applies one setting or command sent by the model side. Pointers are cast by key without a check,
// so sender and receiver must agree on the order and type of the arguments.
void PluginDeviceContentsNode::setArguments(int32 key, engine::Arguments* arguments) {
    switch (key) {
    case Keys::kInstanceKey:
        replaceInstance(static_cast<engine::PluginHostProxy*>(arguments->pointerAt(0)),
                        static_cast<engine::PluginAudioContext*>(arguments->pointerAt(1)));
        // After a restart's fade-out the new context fades in; otherwise it starts at full level.
        mGain = mFadedOut ? 0.0F : 1.0F;
        mGainTarget = 1.0F;
        mFadedOut = false;
        mRestartRequested = false;
        // Argument 2 says whether the instance puts out notes. Such an instance is not
        // auto-suspended in process().
        mHasNoteOutput = arguments->boolAt(2);
        mDetached = false;
        mSilentFrames = 0;
        resume();
        break;
    case Keys::kMainInputChannelsKey:
        // Positions in the instance's list of input channels, left and then right. A negative left
        // means that nothing is fed; a negative right means mono.
        mMainInput[0] = arguments->intAt(0);
        mMainInput[1] = arguments->intAt(1);
        break;
    case Keys::kSidechainChannelsKey:
        mSidechain[0] = arguments->intAt(0);
        mSidechain[1] = arguments->intAt(1);
        break;
    case Keys::kProxyDiedKey:
        // The report may concern a host that has been replaced meanwhile; comparing the proxies
        // keeps it from dropping the new instance.
        if (arguments->pointerAt(0) == mHostProxy) {
            // The instance is gone with its host: no more calls into its context.
            mIsProcessing = false;
            replaceInstance(nullptr, nullptr);
            mDetached = true;
        }
        break;
    case Keys::kRetireInstanceKey:
        // A proxy that is no longer current has already been handed over for release, so there is
        // nothing left to replace.
        if (arguments->pointerAt(0) == mHostProxy) {
            replaceInstance(nullptr, nullptr);
        }
        // Answered in every case: the model side pairs the answers with its retirements in order.
        postMessageToObject(Keys::kInstanceRetiredMessage, nullptr);
        break;
    case Keys::kTransportDelayKey:
        mTransportDelay = arguments->intAt(0);
        break;
    case Keys::kNoteDestinationKey:
        adoptNoteDestination(static_cast<EngineObjectNode*>(arguments->pointerAt(0)));
        break;
    case Keys::kSupportsMpeKey:
        mSupportsMpe = arguments->boolAt(0);
        updateConversionMode();
        break;
    case Keys::kSupportsNoteExpressionsKey: {
        mSupportsNoteExpressions = arguments->boolAt(0);
        auto* tables = arguments->count() > 1
                           ? static_cast<NoteToMidiConverter::ExpressionTables*>(arguments->pointerAt(1))
                           : nullptr;
        // If the converter refuses the tables, they go back in a message and are freed with it.
        if (tables != nullptr && !mNoteToMidi.adoptExpressionTables(tables)) {
            postMessageToObject(Keys::kReleaseObjectsMessage, new TablesPayload(tables));
        }
        updateConversionMode();
        break;
    }
    case Keys::kForceMpeKey:
        mForceMpe = arguments->boolAt(0);
        updateConversionMode();
        break;
    case Keys::kPitchBendRangeKey:
        mPitchBendRange = arguments->intAt(0);
        mNoteToMidi.setPitchBendRange(mPitchBendRange);
        break;
    case Keys::kAutoSuspendKey:
        mAutoSuspendMode = arguments->intAt(0);
        // A sleeping node gets no blocks in which to notice the change, so turning auto-suspend
        // off has to wake it here.
        if (mAutoSuspendMode == 0) {
            resume();
        }
        break;
    case Keys::kRestartRequestKey:
        // An instance that is not processing makes no sound that would need a fade, so the restart
        // is completed at once.
        if (mIsProcessing && mAudioContext != nullptr) {
            // Fade out first; the block that reaches silence stops the instance and tells the model side.
            mRestartRequested = true;
            mGainTarget = 0.0F;
        } else {
            finishRestart();
        }
        break;
    case Keys::kUnloadKey:
        // The release message is posted before the ready message. The integer is handed back
        // unchanged, so that the model side can match the answer to its request.
        replaceInstance(nullptr, nullptr);
        postMessageToObject(Keys::kReadyToUnloadMessage, new IntPayload(arguments->intAt(0)));
        break;
    case Keys::kNotAutomatableValuesKey: {
        auto* values = static_cast<ValueBatch*>(arguments->pointerAt(0));
        if (values == nullptr) {
            break;
        }
        if (mPendingCount == kMaxPendingBatches) {
            // Far more batches than blocks: the oldest goes unapplied rather than growing a list here.
            postMessageToObject(Keys::kReturnedValuesMessage, new ValuesPayload(mPending[0]));
            std::move(mPending.begin() + 1, mPending.end(), mPending.begin());
            --mPendingCount;
        }
        // From here the node owns the batch, until queuePendingValues sends it back or the
        // destructor frees it.
        mPending[static_cast<std::size_t>(mPendingCount++)] = values;
        break;
    }
    case Keys::kEditorOpenKey:
        mEditorOpen = arguments->boolAt(0);
        // An open editor keeps process() from suspending, and opening one wakes a node that
        // already sleeps.
        if (mEditorOpen) {
            resume();
        }
        break;
    case ChildStorageArguments::kKey:
        if (auto* record = dynamic_cast<ChildStorageArguments*>(arguments);
            record != nullptr && record->list() == kParameterList) {
            int64 capacity = record->storageCapacity();
            // The old block and its capacity go into the record in exchange for the new one, so
            // that they are released with it and not here.
            EngineObjectNode** old =
                mParameters.adoptStorage(static_cast<EngineObjectNode**>(record->storage()), capacity);
            record->exchange(old, capacity);
        }
        break;
    default:
        ComponentNode::setArguments(key, arguments);
        break;
    }
}

// Lets go of the context but keeps the host proxy, then tells the model side that it can make a
// new context. Also used without a fade, when the instance was idle or the node is being
// deactivated or suspended.
void PluginDeviceContentsNode::finishRestart() noexcept {
    stopProcessing();
    if (mAudioContext != nullptr) {
        mAudioContext->unbind();
        postMessageToObject(Keys::kReleaseObjectsMessage, new ReleasePayload(nullptr, mAudioContext));
        mAudioContext = nullptr;
    }
    postMessageToObject(Keys::kReadyToRestartMessage, nullptr);
    mRestartRequested = false;
    // Remembered until the next instance arrives, so that it fades in from 0 instead of starting
    // at full level. With gain and target both 0, applyFade yields silence in the meantime.
    mFadedOut = true;
    mGain = 0.0F;
    mGainTarget = 0.0F;
}

// Moves the gain in a straight line towards its target, one step per frame, and shapes it by the
// curve below. A full fade takes 20 ms: at 48000 Hz the step is about 0.00104, so about 960
// frames. The gain carries over between blocks.
void PluginDeviceContentsNode::applyFade(float* samples, int32 stride, int32 frames, double sampleRate) noexcept {
    if (mGain == mGainTarget && mGain == 1.0F) {
        return;
    }
    // Keeps the division below valid for a sample rate of 0.
    const double rate = std::max(1.0, std::round(sampleRate));
    const float step = 49.999996F / static_cast<float>(rate);
    for (int32 f = 0; f < frames; ++f) {
        if (mGain < mGainTarget) {
            // Clamping makes the gain land exactly on the target, which the equality test at the
            // top relies on to skip finished fades.
            mGain = std::min(mGainTarget, mGain + step);
        } else if (mGain > mGainTarget) {
            mGain = std::max(mGainTarget, mGain - step);
        }
        // An S-curve (3g^2 - 2g^3): no corner where the fade starts or ends.
        const float g = mGain;
        // The expression multiplies out to that polynomial; a gain of 0.25 gives 0.1875 - 0.03125
        // = 0.15625.
        const float curve = (2.0F * g - g * g + (1.0F - g) * g) * g;
        samples[f * stride] *= curve;
        samples[f * stride + 1] *= curve;
    }
}

// Queues the waiting values at frame 0. With batches {3: 0.2, 5: 0.7} and {3: 0.4}, it queues 5 at
// 0.7 and then 3 at 0.4, and the older value for 3 is skipped.
void PluginDeviceContentsNode::queuePendingValues() noexcept {
    for (int32 batch = 0; batch < mPendingCount; ++batch) {
        ValueBatch* values = mPending[static_cast<std::size_t>(batch)];
        for (const auto& [index, value] : *values) {
            // A later batch naming the same parameter wins.
            bool superseded = false;
            for (int32 later = batch + 1; later < mPendingCount && !superseded; ++later) {
                const ValueBatch& newer = *mPending[static_cast<std::size_t>(later)];
                superseded = std::any_of(newer.begin(), newer.end(),
                                         [index = index](const auto& entry) { return entry.first == index; });
            }
            if (!superseded) {
                // The plug-in's own values: flagged, so a VST 3 editor is not told them again.
                queueParameterChange(0, index, value, true);
            }
        }
        // The batch goes back even when its values were superseded; it is freed with the message
        // and not inside the block.
        postMessageToObject(Keys::kReturnedValuesMessage, new ValuesPayload(values));
        mPending[static_cast<std::size_t>(batch)] = nullptr;
    }
    mPendingCount = 0;
}

// Turns the events the instance put out in this block into notes in mNoteOut. It needs at least
// one frame, because offsets are limited to frames - 1; the caller checks that.
void PluginDeviceContentsNode::convertOutputEvents(engine::PluginAudioContext& audio,
                                                   const engine::ProcessContext& context, int32 frames) noexcept {
    mMidiToNote.bind(mNoteOut, context);
    const engine::PluginAudioEvent* events = audio.nativeContext()->mOutputEvents;
    const int32 count = events != nullptr ? audio.outputEventCount() : 0;
    int32 lastFrame = 0;
    for (int32 i = 0; i < count; ++i) {
        const engine::PluginAudioEvent& event = events[i];
        // Out-of-order offsets keep the order of the events: never earlier than the one before.
        const int32 offset = event.mSampleOffset;
        // With 512 frames, the offsets 10, 4 and 600 become 10, 10 and 511, and a negative first
        // offset becomes 0.
        const int32 frame = offset < lastFrame ? lastFrame : std::min(offset, frames - 1);
        lastFrame = frame;
        // Event times count 256 units per frame, so frame 3 becomes 768.
        const engine::EventTime time = static_cast<engine::EventTime>(frame) * 256;
        std::uint16_t channel = 0;
        std::uint16_t key = 0;
        float value = 0.0F;
        // The fields are copied out of the byte array because it need not be aligned for them.
        // Kinds 2, 3 and 4 use this layout, while kind 0 reads the raw bytes instead.
        std::memcpy(&channel, event.mData, sizeof channel);
        std::memcpy(&key, event.mData + 2, sizeof key);
        std::memcpy(&value, event.mData + 4, sizeof value);
        switch (event.mKind) {
        case 0: {
            const int32 status = event.mData[0];
            const int32 data1 = event.mData[1];
            const int32 data2 = event.mData[2];
            // Not MIDI: a data byte with its top bit set would alias another key or value.
            if (status < 0x80 || data1 > 127 || data2 > 127) {
                break;
            }
            // Packs the three bytes with the status lowest: 0x90, 60, 100 becomes 0x643C90.
            mMidiToNote.convert(mNoteOut, engine::MidiEvent{time, status | data1 << 8 | data2 << 16});
            break;
        }
        case 2:
            mMidiToNote.noteOn(time, channel, key, value);
            break;
        case 3:
            mMidiToNote.noteOff(time, channel, key, value);
            break;
        case 4:
            // The byte after the value tells what is being changed. Of these, 4 is passed on as
            // poly pressure and other values are dropped.
            if (event.mData[8] == 4) {
                mMidiToNote.polyPressure(time, channel, key, value);
            }
            break;
        default:
            break;
        }
    }
    // Runs even when there were no events, so that each bind above has its matching end.
    mMidiToNote.endBlock(context);
}

// Describes the transport to the instance for this block, delayed by mTransportDelay frames.
// Position and time are kept in members, so while the transport stands still the instance sees the
// last ones from playing.
void PluginDeviceContentsNode::fillTransport(engine::PluginTransportBlock& transport,
                                             const engine::ProcessContext& context) noexcept {
    // Beat positions are fixed point with 32 fractional bits: 6442450944 stands for beat 1.5.
    constexpr double kBeatScale = 1.0 / 4294967296.0;
    const TransportBlockState* state = findTransport();
    double tempo = context.mTempo != nullptr ? *context.mTempo : 120.0;
    bool playing = context.mAdvancing;
    bool started = false;
    bool stopped = false;
    // The history path needs all three rings; if one is missing, the values come from the process
    // context.
    if (state != nullptr && state->mFlagRing != nullptr && state->mPositionRing != nullptr &&
        state->mTempoRing != nullptr) {
        // The transport's history as a reader mTransportDelay frames late sees it: the block's first frame lies
        // frames - 1 + delay entries back, its last delay entries back.
        const int32 frames = std::clamp(context.mFrames, 1, kMaxFrames);
        // For 128 frames and a delay of 64, the first frame lies 191 entries back and the last 64.
        const int32 firstBack = common_atoms::historyBack(context, 0, mTransportDelay);
        const int32 lastBack = common_atoms::historyBack(context, frames - 1, mTransportDelay);
        const base::core::uint8* firstFlags = common_atoms::historyEntry(state->mFlagRing, firstBack);
        const base::core::uint8* lastFlags = common_atoms::historyEntry(state->mFlagRing, lastBack);
        playing = (firstFlags != nullptr && (*firstFlags & common_atoms::kTransportPlaying) != 0) ||
                  (lastFlags != nullptr && (*lastFlags & common_atoms::kTransportPlaying) != 0);
        // Looks at every frame, so that a start or stop in the middle of the block is reported
        // too; both can be set for the same block.
        for (int32 f = 0; f < frames; ++f) {
            const int32 back = common_atoms::historyBack(context, f, mTransportDelay);
            if (const base::core::uint8* flags = common_atoms::historyEntry(state->mFlagRing, back)) {
                started = started || (*flags & common_atoms::kTransportStarted) != 0;
                stopped = stopped || (*flags & common_atoms::kTransportStopped) != 0;
            }
        }
        // The tempo as it was at the delayed first frame. If the history has no such entry, the
        // context's tempo stays.
        if (const double* entry = common_atoms::historyEntry(state->mTempoRing, firstBack)) {
            tempo = *entry;
        }
        if (playing) {
            const int64* position = common_atoms::historyEntry(state->mPositionRing, firstBack);
            mLastBeatPosition = position != nullptr ? static_cast<double>(*position) * kBeatScale : 0.0;
            const double delaySeconds =
                context.mSampleRate > 0.0 ? static_cast<double>(mTransportDelay) / context.mSampleRate : 0.0;
            mLastTimeSeconds = std::max(0.0, state->mPlayTimeSeconds - delaySeconds);
            mLastSamplePosition = static_cast<double>(
                std::max<int64>(0, static_cast<int64>(state->mPlayTimeSamples) - mTransportDelay));
        }
    } else {
        // No transport history (no document): the context's block start, moved back by the delay.
        started = playing && !mWasAdvancing;
        stopped = !playing && mWasAdvancing;
        if (playing) {
            const double delayBeats =
                static_cast<double>(context.mBeatsPerFrame) * kBeatScale * static_cast<double>(mTransportDelay);
            mLastBeatPosition = static_cast<double>(context.mPosition) * kBeatScale - delayBeats;
            // Derived from the beat at the current tempo: beat 8 at 120 BPM is 4 seconds, or
            // sample 192000 at 48000 Hz. A delay that reaches before the start gives time 0, while
            // the beat position may be negative.
            mLastTimeSeconds = std::max(0.0, mLastBeatPosition * 60.0 / tempo);
            mLastSamplePosition = mLastTimeSeconds * context.mSampleRate;
        }
    }
    mWasAdvancing = playing;
    transport.mSampleRate = context.mSampleRate;
    transport.mTempo = tempo;
    transport.mPlayPosition = mLastBeatPosition;
    transport.mPlayTime = mLastTimeSeconds;
    transport.mTimeStamp = static_cast<double>(context.mBlockTimeNanos);
    transport.mReserved = 0;
    transport.mPlayTimeSamples = static_cast<std::int64_t>(mLastSamplePosition);
    transport.mDelay = mTransportDelay;
    // Where this internal block lies in the device block, as far as the delay does not already account for it.
    // In 64 bits: the delay is the application's value, any int32.
    const int64 latency = std::max<int64>(0, static_cast<int64>(context.mBlockOffset) - mTransportDelay) +
                          std::max(0, context.mDeviceFrames - context.mFrames);
    // A block of 128 frames at offset 128 in a device block of 512, with a delay of 64, gives 64 +
    // 384 = 448.
    transport.mLatency = static_cast<std::int32_t>(std::min<int64>(latency, INT32_MAX));
    // Bit values: 1 playing, 4 started, 8 stopped, and below 16 loop, 32 recording, 64 writing
    // automation. Playing with a start in this block and the loop on gives 21.
    std::int32_t flags = (playing ? 1 : 0) | (started ? 4 : 0) | (stopped ? 8 : 0);
    // Stays at its default unless the document's transport supplies a time signature; the first
    // frame's then applies to the whole block.
    GridCode meter;
    transport.mLoopStart = 0.0;
    transport.mLoopEnd = 0.0;
    if (state != nullptr) {
        transport.mLoopStart = static_cast<double>(state->mLoopStart) * kBeatScale;
        transport.mLoopEnd = static_cast<double>(state->mLoopEnd) * kBeatScale;
        flags |= (state->mLoopEnabled ? 16 : 0) | (state->mRecording ? 32 : 0) |
                 (state->mWritingArrangerAutomation || state->mWritingClipLauncherAutomation ? 64 : 0);
        if (state->mTimeSignaturePerFrame != nullptr && context.mFrames > 0) {
            meter = state->mTimeSignaturePerFrame[0].effectiveCode();
        }
    }
    transport.mFlags = flags;
    transport.mNumerator = static_cast<std::uint16_t>(meter.numerator());
    transport.mDenominator = static_cast<std::uint16_t>(meter.denominator());
    // The grid step (steps per whole note, dotted counting one and a half) in the 16 bits at offset 88.
    transport.mTickRate = meter.stepValue();
    // No transport markers to pass on.
    transport.mRecordStart = -1;
    transport.mRecordStop = -1;
}

// Runs one block. The order matters: the root module first, then the instance, then the effect
// chain that reads the instance's output, and last the decision whether to sleep, which uses the
// silence counted in this block.
void PluginDeviceContentsNode::process(engine::ProcessContext& context) {
    if (mRootModule != nullptr) {
        mRootModule->processCallback().invoke(context);
    }
    // Cleared before the early return as well, so that the notes of the last block are not heard
    // twice.
    mNoteOut.clear();
    if (mAudioContext == nullptr || mDetached) {
        // Nothing to run until a new instance arrives (key 0 resumes).
        suspend();
        return;
    }
    const int32 result = processInstance(context);
    runOutputChain(context);
    // Sleep needs more than two seconds of counted silence and nobody who depends on the instance
    // running: no open editor, no note output, no observed parameter. At 48000 Hz with blocks of
    // 512 frames, that is reached with the 188th silent block. A result of 1 keeps the node awake.
    if (result != 1 && !mEditorOpen && mAutoSuspendMode != 0 && !mHasNoteOutput && !anyParameterObserved() &&
        mSilentFrames > static_cast<int64>(2.0 * context.mSampleRate)) {
        suspend();
        // The context can be null here, because a restart may have finished inside
        // processInstance.
        if (mAudioContext != nullptr) {
            mAudioContext->mStarted = false;
        }
        // A bypassed node would not carry the fade any further, so a waiting restart is completed
        // now; the output is silent anyway.
        if (mRestartRequested) {
            finishRestart();
        }
    }
}

bool PluginDeviceContentsNode::anyParameterObserved() const noexcept {
    for (int64 i = 0; i < mParameters.size(); ++i) {
        if (mParameters.at(i)->observed()) {
            return true;
        }
    }
    return false;
}

// Copies one stereo source into two of the instance's input channels. A null source writes zeros,
// since leaving the channels untouched would let the instance hear old samples. An unusable left
// channel means that nothing is written.
void PluginDeviceContentsNode::feedInput(const engine::AudioBuffer* in, const int32 (&channels)[2],
                                         engine::PluginAudioContext& audio, int32 frames) noexcept {
    const int32 left = channels[0];
    const int32 right = channels[1];
    const int32 inputs = audio.inputChannelCount();
    float* const* targets = audio.nativeContext()->mInputs;
    if (left < 0 || left >= inputs || targets[left] == nullptr) {
        return;
    }
    // A mono bus (or a one-channel instance) takes the left side only.
    const bool stereo = right >= 0 && right < inputs && inputs >= 2 && targets[right] != nullptr;
    for (int32 side = 0; side < (stereo ? 2 : 1); ++side) {
        float* target = targets[side == 0 ? left : right];
        if (in == nullptr) {
            std::fill(target, target + frames, 0.0F);
            continue;
        }
        for (int32 f = 0; f < frames; ++f) {
            // A constant buffer is read from its first frame, whose value holds for the whole
            // block.
            target[f] = in->isConstant() ? in->samples()[side] : in->sample(f, side);
        }
    }
}

// Attaches the context to the slot of the current thread, and needs no binding where there are no
// slots. On failure the caller skips its call; the death of a remote host is reported as well,
// while a failure with a living host costs just this use.
bool PluginDeviceContentsNode::bindForUse(engine::PluginAudioContext& audio) noexcept {
    if (engine::pluginAudioSlots().count <= 0) {
        return true;
    }
    if (audio.bindToSlot(slotForCurrentThread())) {
        return true;
    }
    if (mRemoteContext && static_cast<engine::protocol::RemotePluginAudioContextProxy&>(audio).hostDead()) {
        hostDied();
    }
    return false;
}

// Brackets one block's use of the instance with bind and unbind. The caller has checked that
// mAudioContext is not null. The result is 1 when the node should stay awake.
int32 PluginDeviceContentsNode::processInstance(engine::ProcessContext& context) {
    engine::AudioBuffer* out = mAudioOut.buffer();
    const int32 frames = std::clamp(context.mFrames, 0, kMaxFrames);
    engine::PluginAudioContext* audio = mAudioContext;
    // A block larger than the context was made for is not run. The size is tested first, so that
    // neither way out leaves a binding behind.
    if (frames > audio->blockSize() || !bindForUse(*audio)) {
        out->clear();
        return 0;
    }
    const int32 result = processBoundInstance(context, *audio, frames);
    // Bound for this use only: a remote context gives its worker back for the host's other devices. A context
    // that a restart let go is unbound already and may be gone.
    if (mAudioContext == audio) {
        audio->unbind();
    }
    return result;
}

int32 PluginDeviceContentsNode::processBoundInstance(engine::ProcessContext& context, engine::PluginAudioContext& bound,
                                                     int32 frames) {
    engine::AudioBuffer* out = mAudioOut.buffer();
    engine::PluginAudioContext* audio = &bound;
    engine::PluginNativeAudioContext* native = audio->nativeContext();
    // The counts are reset before the parameter nodes run, so that the lists hold this block's
    // entries alone.
    if (native->mParameterChangeCount != nullptr) {
        *native->mParameterChangeCount = 0;
    }
    if (native->mOutputEventCount != nullptr) {
        *native->mOutputEventCount = 0;
    }
    audio->clearInputEvents();
    // True for the first block after a new instance, a suspend or a deactivation. The instance is
    // started here, on the thread that is about to process it.
    if (!mIsProcessing) {
        const bool started = mRemoteContext ? remote(*audio).tryStart() : callContext([audio] { audio->start(); });
        if (!started) {
            // A host process that died: silence until the model side replaces or drops the instance.
            hostDied();
            out->clear();
            return 0;
        }
        audio->mStarted = true;
        mIsProcessing = true;
        // Silence from before the start must not count, or the node could fall asleep again at
        // once.
        mSilentFrames = 0;
    }
    // Parameter changes go in before the plug-in's own waiting values, and both before the
    // instance processes the block.
    runParameterNodes(context);
    queuePendingValues();
    if (native->mInputEvents != nullptr && native->mInputEventCount != nullptr) {
        mNoteToMidi.convert(mNoteIn, *audio, context);
    }

    // The device's input into the instance's main input channels, the sidechain's into its sidechain channels.
    const engine::AudioBuffer* in = mAudioIn.isConnected() ? mAudioIn.buffer() : nullptr;
    feedInput(in, mMainInput, *audio, frames);
    bool inputActive = in != nullptr && !in->isConstantZero();
    // The sidechain node is run here, on demand, so that its buffer holds this block. If it is
    // missing, the channels are filled with zeros.
    if (mSidechain[0] >= 0) {
        const engine::AudioBuffer* side = nullptr;
        if (mSidechainNode != nullptr) {
            mSidechainNode->processCallback().invoke(context);
            side = mSidechainIn.isConnected() ? mSidechainIn.buffer() : nullptr;
        }
        feedInput(side, mSidechain, *audio, frames);
        inputActive = inputActive || (side != nullptr && !side->isConstantZero());
    }
    if (engine::PluginTransportBlock* transport = audio->transport()) {
        fillTransport(*transport, context);
    }
    // An input flagged active holds off the sleep even while its buffer is silent.
    if (mAudioInputActive || mNoteInputActive) {
        mSilentFrames = 0;
    }

    int32 result = 0;
    const bool active = inputActive || mAudioInputActive || mNoteInputActive;
    const bool realTime = context.mRealTime;
    // Success of the call and the instance's result are separate: the return value tells whether
    // the call went through, and the result comes back by reference.
    const bool processed = mRemoteContext ? remote(*audio).tryProcess(frames, active, realTime, result)
                                          : callContext([audio, frames, active, realTime, &result] {
                                                result = audio->process(frames, active, realTime);
                                            });
    if (!processed) {
        hostDied();
        // Cleared so that a later stopProcessing does not call into the failed instance.
        mIsProcessing = false;
        out->clear();
        return 0;
    }
    if (mRemoteContext && result == engine::protocol::RemotePluginAudioContextProxy::kNoAnswer) {
        // The host is late: this block has no output of the instance; the host is still running it.
        out->clear();
        if (!mLateAnswerReported) {
            mLateAnswerReported = true;
            postMessageToObject(Keys::kLateAnswerMessage, nullptr);
        }
        // The 1 keeps process() from suspending an instance that is still at work.
        return 1;
    }
    if (result == 1) {
        mSilentFrames = 0;
    }
    if (mHasNoteOutput && audio->outputEventCapacity() > 0 && frames > 0) {
        convertOutputEvents(*audio, context, frames);
    }

    // The instance's first two outputs interleaved; one output feeds both sides, none passes the input through.
    const int32 outputs = audio->outputChannelCount();
    // Cleared before writing, because the samples below differ from frame to frame.
    out->setConstant(false);
    float* samples = out->samples();
    const int32 stride = out->frameStride();
    if (outputs <= 0) {
        for (int32 f = 0; f < frames; ++f) {
            for (int32 c = 0; c < 2; ++c) {
                samples[f * stride + c] =
                    in == nullptr ? 0.0F : (in->isConstant() ? in->samples()[c] : in->sample(f, c));
            }
        }
        // The input passed through does not count as sound of the instance, so the node may still
        // fall asleep once its inputs are flagged inactive.
        mSilentFrames += frames;
        return result;
    }
    bool sounding = false;
    if (mOutputChains != nullptr && mOutputChains->chainCount() > 0) {
        // The output chains take pairs of the instance's outputs; their sum is the device's output.
        mOutputChains->setBlock(audio, out);
        mOutputChains->processCallback().invoke(context);
        mOutputChains->setBlock(nullptr, nullptr);
        sounding = !mOutputChains->allSilent();
        if (out->isConstant()) {
            // Silent chains still fade, so that a restart's fade-out reaches its end.
            out->setConstant(false);
            std::fill(samples, samples + static_cast<std::ptrdiff_t>(frames) * stride, 0.0F);
        }
    } else {
        const float* left = native->mOutputs[0];
        const float* right = native->mOutputs[outputs > 1 ? 1 : 0];
        float peak = 0.0F;
        for (int32 f = 0; f < frames; ++f) {
            const float l = left != nullptr ? left[f] : 0.0F;
            const float r = right != nullptr ? right[f] : 0.0F;
            samples[f * stride] = l;
            samples[f * stride + 1] = r;
            peak = std::max({peak, std::fabs(l), std::fabs(r)});
        }
        sounding = peak >= kSilencePeak;
    }
    if (sounding) {
        mSilentFrames = 0;
    } else {
        mSilentFrames += frames;
    }
    // Runs on silent blocks too, so that the gain still moves and a waiting restart can finish.
    applyFade(samples, stride, frames, context.mSampleRate);
    // What lies below the silence threshold is replaced by true silence, after the fade has
    // advanced.
    if (!sounding) {
        out->clear();
    }
    // Tested after the fade, so the block that reaches 0 is still delivered. finishRestart unbinds
    // and gives up the context, which is why processInstance compares the pointer before its own
    // unbind.
    if (mRestartRequested && mGain <= 0.0F) {
        finishRestart();
    }
    return result;
}

} // namespace vnl::core
