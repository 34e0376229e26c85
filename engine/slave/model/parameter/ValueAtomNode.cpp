/*
 * Keeps the state common to parameter nodes and decides which events and which routine drive a
 * block. Arguments arrive through setArguments and change flags, recorder, lane chain or list
 * storage; changes that affect the output clear the idle mark and refresh the process callback.
 * State changes go back to the model through postValue and to the track's recorder through record.
 * Within a block, user input is registered with an ancestor's buffer, blockEvents picks the
 * driving events, and finishBlock drops the lane events afterwards.
 */
#include "engine/slave/model/parameter/ValueAtomNode.h"

#include "base/core/Assert.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/slave/model/parameter/AutomationLaneChain.h"
#include "engine/slave/model/parameter/ValueAtom.h"
#include "engine/slave/model/parameter/ValueAtomMessages.h"
#include "engine/slave/model/parameter/ValueProcessors.h"
#include "engine/slave/model/modulation/DeviceModulationMapping.h"
#include "schema/vantel_core/DeviceChainPreviewSessionBase.h"
#include "schema/vantel_core/TrackBase.h"
#include "schema/vantel_core/VantelCoreModule.h"

namespace vnl::core {

namespace {

/// The recorder of the track `atom` lies below, when the track's node has one; null in a preview session.
AutomationRecorder* findTrackRecorder(ValueAtom& atom, bool& belowTrack) {
    // Tells "below a track" apart from "has a recorder": it stays false on the early returns, but
    // is true for a track whose node hosts no recorder, where the result is null all the same.
    belowTrack = false;
    if (!VantelCoreModule::hasInstance() || atom.isInPreviewSession() ||
        atom.findAncestor(DeviceChainPreviewSessionBase::getStaticClassDefinition()) != nullptr) {
        return nullptr;
    }
    auto* track = dynamic_cast<EngineObject*>(atom.findAncestor(TrackBase::getStaticClassDefinition()));
    if (track == nullptr) {
        return nullptr;
    }
    belowTrack = true;
    auto* host = dynamic_cast<AutomationRecorderHost*>(track->getNode());
    return host == nullptr ? nullptr : host->automationRecorder();
}

void freeModulationStorage(void* storage) noexcept {
    NodeChildContainerBase::freeStorage(static_cast<EngineObjectNode**>(storage));
}

} // namespace

ValueAtomNode::ValueAtomNode(ValueAtom* atom)
    : AbstractAtomNode(atom), mManualOverride(atom->getIsManualOverride()),
      mTrackAutomation(atom->getHasTrackAutomation()), mAllowAutomation(atom->getAllowAutomation()),
      mAlignmentDelay(atom->getAutomationPlaybackTimeAlignmentDelay()) {
    // The node's own routine stays in charge whatever the processors are.
    mFlags |= kForceRoutine;
    bool belowTrack = false;
    mRecorder = findTrackRecorder(*atom, belowTrack);
    // Outside a track, or in a preview session, the flag keeps its default of false whatever the
    // atom says.
    if (belowTrack) {
        mPlayingClipAutomation = atom->getIsPlayingClipAutomation();
    }
}

ValueAtomNode::~ValueAtomNode() {
    // The chain is borrowed from the automation lane node, so it is left here and not deleted.
    leaveLane(mLaneChain);
}

ValueAtom* ValueAtomNode::valueAtom() const noexcept {
    return static_cast<ValueAtom*>(getComponent());
}

void ValueAtomNode::initialize() {
    AbstractAtomNode::initialize();
    ValueAtom* atom = valueAtom();
    if (atom == nullptr) {
        return;
    }
    // Not yet published: the list is filled directly.
    for (int32 i = 0; i < atom->getModulationMappingsCount(); ++i) {
        // A mapping without a modulation node is skipped and the later ones close up: if the
        // second of three yields none, the third gets index 1.
        auto* mapping = dynamic_cast<EngineObject*>(atom->getModulationMapping(i));
        auto* node = mapping == nullptr ? nullptr : dynamic_cast<ParameterModulationNode*>(mapping->getOrCreateNode());
        if (node != nullptr) {
            mModulations.insert(node, mModulations.size());
            node->setParent(this);
        }
    }
    if (!mModulations.empty()) {
        modulationChanged();
        if (mObserved) {
            propagateChangeToParents();
        }
    }
}

void ValueAtomNode::addChild(int32 list, engine::EngineObjectNode* child, int64 index) {
    auto* mapping = dynamic_cast<ParameterModulationNode*>(child);
    // The cast gives null for a null child as well as for a node of another type, so both are
    // refused before the list is touched.
    if (list != kModulationList || mapping == nullptr) {
        return;
    }
    mModulations.insert(mapping, index);
    mapping->setParent(this);
    modulationChanged();
}

void ValueAtomNode::removeChild(int32 list, engine::EngineObjectNode* child, int64) {
    auto* mapping = dynamic_cast<ParameterModulationNode*>(child);
    // The erase stands last in the condition, so it runs only for a mapping node and list 0; a
    // mapping that was not in the list changes nothing.
    if (list != kModulationList || mapping == nullptr || !mModulations.eraseNode(mapping)) {
        return;
    }
    // A mapping that another node has adopted meanwhile keeps that newer parent.
    if (mapping->getParent() == this) {
        mapping->setParent(nullptr);
    }
    modulationChanged();
}

void ValueAtomNode::childrenChanged(int32 list) {
    if (list != kModulationList) {
        return;
    }
    // Parents are cleared before the list is emptied, because afterwards the mappings can no
    // longer be reached from here.
    for (EngineObjectNode* mapping : mModulations) {
        if (mapping->getParent() == this) {
            mapping->setParent(nullptr);
        }
    }
    mModulations.clear();
    modulationChanged();
}

void ValueAtomNode::prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode*) {
    if (list != kModulationList) {
        return;
    }
    int64 capacity = 0;
    // Null means the present storage suffices and nothing is sent. Otherwise the new block travels
    // to this node as an argument and is taken up in setArguments, which has to happen before the
    // insertion that needs it.
    if (EngineObjectNode** storage = mModulations.planInsert(capacity)) {
        manager.setArguments(this, ChildStorageArguments::kKey,
                             new ChildStorageArguments(list, storage, capacity, &freeModulationStorage));
    }
}

void ValueAtomNode::prepareChildErase(engine::NodeManager&, int32 list, EngineObjectNode*) {
    if (list == kModulationList) {
        mModulations.planErase();
    }
}

// Unlike removeChild, this leaves the child's parent pointer as it is. The result tells whether
// the child was in the list.
bool ValueAtomNode::forgetChild(EngineObjectNode* child) {
    if (!mModulations.eraseNode(child)) {
        return false;
    }
    modulationChanged();
    return true;
}

void ValueAtomNode::modulationChanged() {
    bool polyphonic = false;
    for (int64 i = 0; i < mModulations.size(); ++i) {
        // One polyphonic mapping is enough: monophonic, polyphonic, monophonic gives true, and an
        // empty list gives false.
        polyphonic = polyphonic || mModulations.at(i)->isPolyphonicModulation();
    }
    const bool polyphonyChanged = polyphonic != mHasPolyphonicModulation;
    mHasPolyphonicModulation = polyphonic;
    if (polyphonyChanged) {
        // Processors that no longer run must not leave their last modulated block to the voices' readers.
        if (!polyphonic) {
            passVoicesThrough();
        }
        voiceModeChanged(mVoiceCount > 1);
    }
    mHasModulation = !mModulations.empty();
    // The mark is cleared directly and refresh always runs. leaveIdle would skip the refresh for a
    // node that is already awake, and a changed choice of routine would not be taken up.
    mIdle = false;
    refresh();
}

void ValueAtomNode::addMonophonicModulation(engine::AudioBuffer& target, engine::ProcessContext& context,
                                            int32 frames) noexcept {
    for (int64 i = 0; i < mModulations.size(); ++i) {
        ParameterModulationNode* mapping = mModulations.at(i);
        // Polyphonic mappings are left out here, since their signals differ by voice and belong to
        // the voice processors.
        if (!mapping->isPolyphonicModulation()) {
            addModulation(target, mapping->modulationSignal(context), mapping->modulationAmount(), frames);
        }
    }
}

void ValueAtomNode::processorAdded(engine::Processor* processor) {
    if (auto* voice = dynamic_cast<ValueProcessor*>(processor)) {
        voice->attach(*this);
    }
}

void ValueAtomNode::passVoicesThrough() noexcept {
    // Walks all processors, not just the count in use that activeVoiceBytes reports, so voices
    // that are currently unused are reset too.
    for (int32 i = 0; i < processorCount(); ++i) {
        if (auto* voice = dynamic_cast<ValueProcessor*>(processorAt(i))) {
            voice->passThrough();
        }
    }
}

const base::core::uint8* ValueAtomNode::activeVoiceBytes(int32& count) const noexcept {
    // The count is set even when the result is null; callers then treat all of those processors as
    // active.
    count = usableProcessorCount();
    return findPolyphonicRoot();
}

void ValueAtomNode::runVoiceProcessors(engine::ProcessContext& context) noexcept {
    int32 count = 0;
    const base::core::uint8* active = activeVoiceBytes(count);
    for (int32 v = 0; v < count; ++v) {
        // With four processors in use and active bytes 1, 0, 0, 1, processors 0 and 3 run; without
        // a polyphonic root all four do.
        if (active == nullptr || active[v] != 0) {
            processorAt(v)->processCallback().invoke(context);
        }
    }
}

void ValueAtomNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr) {
        return;
    }
    switch (key) {
    case ChildStorageArguments::kKey: {
        auto* record = dynamic_cast<ChildStorageArguments*>(arguments);
        if (record != nullptr && record->list() == kModulationList) {
            int64 capacity = record->storageCapacity();
            EngineObjectNode** old =
                mModulations.adoptStorage(static_cast<EngineObjectNode**>(record->storage()), capacity);
            // The list's former storage goes into the record in exchange for the new one, so it
            // leaves with the arguments and is not freed at this point.
            record->exchange(old, capacity);
        }
        return;
    }
    case TrackAutomationMessage::kKey:
        TrackAutomationMessage::read(arguments, mTrackAutomation);
        return;
    case RestoreAutomationMessage::kKey:
        restoreAutomationControl();
        return;
    case StartedAdjustingMessage::kKey:
        return;
    case FinishedAdjustingMessage::kKey:
        record(0, 0.0, 0.0, AutomationRecordKind::kAdjustmentFinished);
        return;
    case ValueAlignmentDelayMessage::kKey:
        if (ValueAlignmentDelayMessage::read(arguments, mAlignmentDelay)) {
            // Without a chain the delay is only stored; attachLaneChain hands it over later.
            if (mLaneChain != nullptr) {
                mLaneChain->setAlignmentDelay(mAlignmentDelay);
            }
        }
        return;
    case ObservedMessage::kKey:
        // Only switching observation on wakes the node and notifies the parents, while the hook
        // below runs for either state.
        if (ObservedMessage::read(arguments, mObserved) && mObserved) {
            leaveIdle();
            propagateChangeToParents();
        }
        onObservedChanged();
        return;
    case RecordingTrackNodeMessage::kKey: {
        void* trackNode = nullptr;
        RecordingTrackNodeMessage::read(arguments, trackNode);
        // The untyped pointer must have been made from an EngineObjectNode pointer, as the static
        // cast cannot check it. A null track node stays null through both casts and clears the
        // recorder.
        auto* host = dynamic_cast<AutomationRecorderHost*>(static_cast<engine::EngineObjectNode*>(trackNode));
        mRecorder = host == nullptr ? nullptr : host->automationRecorder();
        return;
    }
    case AllowAutomationMessage::kKey:
        AllowAutomationMessage::read(arguments, mAllowAutomation);
        return;
    default:
        break;
    }
    if (key >= engine::Arguments::kFirstReservedKey) {
        AbstractAtomNode::setArguments(key, arguments);
    }
    // Other keys (the decimal default value among them) concern no parameter node.
}

void ValueAtomNode::activate() {
    if (outputMustChange()) {
        leaveIdle();
    }
    AbstractAtomNode::activate();
    // Stays set until finishBlock, so the first block processed after activation can see it.
    mFreshlyActivated = true;
}

engine::ProcessCallback ValueAtomNode::getProcessCallback() {
    // An empty callback takes the node out of processing. A change of mIdle therefore needs a
    // refresh after it, which leaveIdle and goIdle provide.
    return mIdle ? engine::ProcessCallback() : routine();
}

void ValueAtomNode::attachLaneChain(AutomationLaneChain* chain) {
    mLaneChain = chain;
    if (chain != nullptr) {
        chain->setAlignmentDelay(mAlignmentDelay);
    }
    leaveIdle();
}

void ValueAtomNode::detachLaneChain() {
    mLaneChain = nullptr;
    // Events taken from the detached chain must not be handed out by blockEvents any more.
    mLaneEvents = nullptr;
    leaveIdle();
}

void ValueAtomNode::onObservedChanged() {}

bool ValueAtomNode::isStepped() const {
    return false;
}

void ValueAtomNode::step(int32, double, double, EngineObjectNode*, int32) {
    BASE_ABORT("Illegal state: Should be overridden if isStepped is overridden");
}

void ValueAtomNode::endUserInputBlock() {
    // The entry belongs to the user-input buffer and is reused for other nodes in later blocks, so
    // the pointer must not outlive this one.
    mPendingInput = nullptr;
    mInputSource = nullptr;
}

bool ValueAtomNode::skipsPresetChangeRecording() const {
    return false;
}

void ValueAtomNode::beginControllerTouch() {
    postMessageToObject(kTouchBeganMessage, nullptr);
}

void ValueAtomNode::endControllerTouch() {
    record(0, 0.0, 0.0, AutomationRecordKind::kAdjustmentFinished);
    postMessageToObject(kTouchEndedMessage, nullptr);
}

void ValueAtomNode::setManualOverride(bool on) {
    // While automation is disallowed the override cannot change in either direction.
    if (on != mManualOverride && mAllowAutomation) {
        mManualOverride = on;
        postValue(kManualOverrideMessage, on ? 1.0 : 0.0, nullptr);
        // Makes the next automation value count as new, so it is published even if it equals the
        // last one sent.
        resetCachedValue();
        leaveIdle();
    }
    // Recorded on every call with false, even when the override was already off and no message was
    // posted.
    if (!on) {
        record(0, 0.0, 0.0, AutomationRecordKind::kControlRestored);
    }
}

void ValueAtomNode::setPlayingClipAutomation(bool on) {
    if (on != mPlayingClipAutomation) {
        postValue(kClipAutomationMessage, on ? 1.0 : 0.0, nullptr);
        mPlayingClipAutomation = on;
    }
}

void ValueAtomNode::restoreAutomationControl() {
    if (mManualOverride && mAllowAutomation) {
        mManualOverride = false;
        postValue(kManualOverrideMessage, 0.0, nullptr);
        resetCachedValue();
        leaveIdle();
    }
    record(0, 0.0, 0.0, AutomationRecordKind::kControlRestored);
}

void ValueAtomNode::leaveIdle() {
    // Refreshes only on a real change, so repeated calls within a block cost just this test.
    if (mIdle) {
        mIdle = false;
        refresh();
    }
}

void ValueAtomNode::goIdle() {
    if (!mIdle) {
        mIdle = true;
        refresh();
    }
}

void ValueAtomNode::record(int32 time, double newValue, double oldValue, AutomationRecordKind kind) noexcept {
    // Nodes without a recorder drop the record silently, so callers need no check of their own.
    if (mRecorder != nullptr) {
        mRecorder->appendTimedRecord(valueAtom(), time, newValue, oldValue, kind);
    }
}

void ValueAtomNode::postValue(int32 id, double value, EngineObjectNode* source) {
    postMessageToObject(id, new ValueAtomMessage(value, source));
}

engine::EventBufferBase* ValueAtomNode::userInputEntry() {
    // The first input of a block registers the node and later ones share that entry, so a node
    // takes one place in the list per block.
    if (mPendingInput != nullptr) {
        return mPendingInput;
    }
    for (EngineObjectNode* node = getParent(); node != nullptr; node = node->getParent()) {
        if (auto* host = dynamic_cast<ValueAtomUserInputHost*>(node)) {
            // Only the nearest host is asked. After a refusal the pointer stays null, so each
            // further call searches again: three inputs against a full list add three to the
            // count.
            mPendingInput = host->valueAtomUserInputBuffer().registerNode(userInputList(), this);
            if (mPendingInput == nullptr) {
                ++mDroppedUserInput;
            }
            return mPendingInput;
        }
    }
    ++mDroppedUserInput;
    return nullptr;
}

const engine::EventBufferBase* ValueAtomNode::blockEvents() const noexcept {
    // User input wins over the lane, even while automation is being recorded; without input,
    // recording silences the lane and the result is null.
    if (mPendingInput != nullptr) {
        return mPendingInput;
    }
    return mAutomationBeingRecorded ? nullptr : mLaneEvents;
}

void ValueAtomNode::finishBlock() noexcept {
    // Pending user input is left alone here; endUserInputBlock clears it when the buffer ends the
    // block.
    mLaneEvents = nullptr;
    mFreshlyActivated = false;
}

} // namespace vnl::core
