#include "engine/slave/model/track/TrackNode.h"

#include "base/core/Assert.h"
#include "base/core/Environment.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/Engine.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/EngineSettings.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/analysis/ObserverAtoms.h"
#include "engine/slave/model/analysis/ObserverNodes.h"
#include "engine/slave/model/analysis/VuMeterAtom.h"
#include "engine/slave/model/analysis/VuMeterNode.h"
#include "engine/slave/model/clip/ClipSequencerProcessor.h"
#include "engine/slave/model/clip/NoteLanePlayer.h"
#include "engine/slave/model/clip/TrackSequencerProcessor.h"
#include "engine/slave/model/device/BlockPlanCheck.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/document/PreviewTransport.h"
#include "engine/slave/model/launcher/MatrixSlots.h"
#include "engine/slave/model/mixer/MixerModule.h"
#include "engine/slave/model/mixer/MixerModuleNode.h"
#include "engine/slave/model/mixer/SendModuleNode.h"
#include "engine/slave/model/mixer/TrackMixerModule.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"
#include "engine/slave/model/recording/TrackRecorder.h"
#include "engine/slave/model/recording/TrackRecorderNode.h"
#include "engine/slave/model/routing/AudioDestinationNodes.h"
#include "engine/slave/model/routing/AudioSourceNodes.h"
#include "engine/slave/model/routing/IoBusSelectors.h"
#include "engine/slave/model/routing/NoteDestinationNodes.h"
#include "engine/slave/model/routing/NoteDestinations.h"
#include "engine/slave/model/routing/NoteSourceNodes.h"
#include "engine/slave/model/routing/TrackAudioDestination.h"
#include "engine/slave/model/sequencer/ClipEvent.h"
#include "engine/slave/model/sequencer/ClipTimelineNodes.h"
#include "engine/slave/model/sequencer/EventNodes.h"
#include "engine/slave/model/sequencer/TimelineNodes.h"
#include "engine/slave/model/sequencer/Timelines.h"
#include "engine/slave/model/track/AutomationLane.h"
#include "engine/slave/model/track/MidiParameterContainer.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackFeedback.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackGroupNode.h"
#include "engine/slave/model/track/TrackMessages.h"
#include "engine/slave/model/track/TypedChildren.h"
#include "engine/slave/model/transport/PreviewNotePlayer.h"
#include "engine/slave/model/transport/TimeSignatureValueAtom.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "platform/signal-kit/VectorArithmetic.h"
#include "schema/vantel_core/NoteClipEventTimelineBase.h"
#include "schema/vantel_core/TrackAudioSourceWithCompensationDelayBase.h"
#include "schema/vantel_core/TrackPostFaderAudioSourceBase.h"
#include "schema/vantel_core/TrackPreFaderAudioSourceBase.h"
#include "solvane/lib/core/ModelObject.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <type_traits>

namespace vnl::core {

namespace {

/// Whether every track group enclosing `object` is active.
bool enclosingGroupsActive(const solvane::core::ModelObject* object) {
    for (solvane::core::ModelObject* parent = object->getParent(); parent != nullptr; parent = parent->getParent()) {
        if (const auto* group = dynamic_cast<const TrackGroup*>(parent); group != nullptr && !group->getActive())
            return false;
    }
    return true;
}

/// Whether a clip is below `track` and no nearer track.
bool holdsClip(const Track& track) {
    std::vector<solvane::core::ModelObject*> objects;
    track.getDescendants(objects, false);
    return std::any_of(objects.begin(), objects.end(), [&track](const solvane::core::ModelObject* object) {
        return object->isInstanceOf(ClipEventBase::getStaticClassDefinition()) &&
               object->findAncestor(TrackBase::getStaticClassDefinition()) == &track;
    });
}

/// The rate the clip players' stretch engines are built for: the engine's; a node built without a running engine
/// (tests, tools) assumes the common 48 kHz.
float sequencerSampleRate() {
    const int32 rate = engine::currentSampleRate();
    return rate > 0 ? static_cast<float>(rate) : 48000.0f;
}

engine::ProcessorPortLayouts mergeLayouts() {
    return engine::ProcessorPortLayouts{
        0, engine::PortLayout({engine::kNoteEventCode, engine::kNoteEventCode, engine::kNoteEventCode}),
        engine::PortLayout({engine::kNoteEventCode})};
}

bool emptyEvents(const engine::EventBufferBase* events) noexcept {
    return events == nullptr || events->count() == 0;
}

void notImplemented() {
    if (engine::gEngineAssertionsEnabled)
        base::core::fatalAssertionFailed("false", "Not implemented", "engine/slave/model/track/Track", 0);
}

} // namespace

TrackDelaysArguments::TrackDelaysArguments(int32 atInput, int32 sequencer)
    : mLine(std::make_unique<engine::DelayLineArguments>(std::max(atInput - sequencer, 0), 2, 1)) {
    pushInt(atInput);
    pushInt(sequencer);
    // Each made with its ring, for the node to take over as it is.
    if (atInput > 0) {
        mNotes = std::make_unique<LaneNoteDelay>();
        mNotes->prepareDelay(atInput);
    }
    if (sequencer > 0) {
        mClipState = std::make_unique<ClipStateDelay>();
        mClipState->prepareDelay(sequencer);
        for (LaneDelay::Ring& ring : mLaneRings)
            ring = LaneDelay::makeRing();
    }
}

TrackDelaysArguments::~TrackDelaysArguments() = default;

NoteLanePlayersArguments::NoteLanePlayersArguments(NoteLanePlayers players) noexcept : mPlayers(std::move(players)) {}

NoteLanePlayersArguments::~NoteLanePlayersArguments() = default;

TrackMessage::~TrackMessage() {
    if (mObject != nullptr)
        mObject->decrementRefCount();
}

// The holder shares its line with the chain pointer that follows it (see the header).
static_assert(sizeof(TrackSequencers) + sizeof(DeviceChainNode*) <= 64);

TrackNode::TrackNode(Track* track)
    : ComponentNodeWithChildren(track),
      mSequencers(mSequencerHost, sequencerSampleRate(), TransportNode::kMaxFrames,
                  std::max(track->getTrackSequencerDelay(), 0), track->getIsArrangementActive(), track->getArm()),
      mActive(track->getActive()), mParentsActive(enclosingGroupsActive(track)), mArm(track->getArm()),
      mAutoMonitorProcessor(&TrackNode::monitoringChanged, this), mArrangementActive(track->getIsArrangementActive()),
      mSequencedMerge(mergeLayouts()),
      mLaneAudio(2, 0, std::max(track->getDelayAtInputRelativeToSequencer() - track->getTrackSequencerDelay(), 0)),
      mTrackAudio(2, TransportNode::kMaxFrames), mNoteOutputs(track->getNoteOutputCompensationDelay()),
      mPreviewMerge(mergeLayouts()), mInputMerge(mergeLayouts()) {
    mTrackAudio.buffer()->clear();
    // The gate passes while the auto-monitor says the track monitors.
    mMonitorGate.connectInput(1, mAutoMonitorProcessor.outport());
    mMonitorGate.updateProcessCallback();
    if (track->getDelayAtInputRelativeToSequencer() > 0) {
        mLaneNotes = std::make_unique<LaneNoteDelay>();
        mLaneNotes->prepareDelay(track->getDelayAtInputRelativeToSequencer());
    }
    // The gate passes every sequenced note: as much room as the merge behind it, and more for dense expressions.
    static_cast<engine::EventOutport*>(mRecordingGate.getOutport(0))->buffer()->reserve(kRecordingGateCapacity);
    wireSequencedNotes();
    mSequencedMerge.connectInput(1, mMonitorGate.getOutport(0));
    mSequencedMerge.updateProcessCallback();
    // The monitoring rule hears which of the clip sequencer's two slots play.
    mAutoMonitorProcessor.connectInput(static_cast<engine::EventOutport*>(mSequencers.clipSequencer().getOutport(0)));
    mLaneAudio.connectInput(0, &mSequencers.audioOutport());
    mLaneAudio.setKeepRunning(true);
    mLaneAudio.updateProcessCallback();
    takePlan();
    mMonitor = track->getMonitor();
    mAutoMonitor = track->getAutoMonitor();
    autoMonitorChange().setArm(mArm);
    autoMonitorChange().setAutoMonitor(mAutoMonitor);
    if (!mAutoMonitor)
        autoMonitorChange().requestMonitor(mMonitor);
    mNoteSettings.mConvertPitchBend = track->getConvertPitchBendToPitchExpressions();
    mNoteSettings.mPitchBendDown = track->getPitchBendRangeDown();
    mNoteSettings.mPitchBendUp = track->getPitchBendRangeUp();
    mNoteSettings.mFilterChannel = Track::checkedChannel(track->getFilterNoteChannel());
    mNoteSettings.mOverrideChannel = Track::checkedChannel(track->getOverrideNoteChannel());
}

TrackNode::~TrackNode() {
    // The clip players prime the samples of the clips below (timeline and slots): they go before those clips.
    mSequencers.release();
    for (LauncherEvent& event : mLauncherRing) {
        if (event.mObject != nullptr)
            event.mObject->decrementRefCount();
        event.mObject = nullptr;
    }
    mPrerequisites.clear();
    if (mInputSelector != nullptr)
        mInputSelector->setTrack(nullptr);
    delete mInputSelector;
    delete mNoteDestination;
    delete mSourceMeter;
    delete mFeedback;
    delete mRecorder;
    delete mSummationPoint;
    for (EngineObjectNode* source : mOutputSources)
        delete source;
    delete mSlotsNode;
    delete mMidiParameters;
    delete mMixer;
    delete mDeviceChain;
    delete mTimeline;
    delete mPreview;
    delete mControllerDestination;
    delete mNoteObserver;
}

EngineObjectNode* TrackNode::memberNode(EngineObject* object) {
    return object == nullptr ? nullptr : object->getOrCreateNode();
}

AutomationRecorder* TrackNode::automationRecorder() noexcept {
    return mRecorder;
}

engine::Outport* TrackNode::getOutport(uint32 index) {
    return mMixer == nullptr ? nullptr : mMixer->getOutport(index);
}

bool TrackNode::connectInput(uint32 index, engine::Outport* source) {
    if (index != 0)
        return false;
    mInput = source;
    rewireInputs();
    wireAudio();
    return true;
}

void TrackNode::initialize() {
    ComponentNodeWithChildren::initialize();
    auto* track = static_cast<Track*>(getObject());
    if (EngineObject* feedback = track->getTrackFeedback())
        mFeedback = dynamic_cast<TrackFeedbackNode*>(memberNode(feedback));
    if (EngineObject* recorder = track->getTrackRecorder()) {
        mRecorder = dynamic_cast<TrackRecorderNode*>(memberNode(recorder));
        if (mRecorder != nullptr)
            mRecorder->setParent(this);
    }
    const int32 atInput = track->getDelayAtInputRelativeToSequencer();
    mLaneAudioDelay = std::max(atInput - track->getTrackSequencerDelay(), 0);
    mLaneNoteDelay = std::max(atInput, 0);
    {
        // The clip state starts delayed by the delay at input; key 20 brings the track sequencer's delay.
        std::unique_ptr<ClipStateDelay> storage = atInput > 0 ? std::make_unique<ClipStateDelay>() : nullptr;
        if (storage != nullptr)
            storage->prepareDelay(atInput);
        setClipStateDelay(std::max(atInput, 0), storage);
        takePlan();
    }
    mCompensationLatency = track->getCompensationLatencyInSamples();
    if (DeviceChain* chain = track->getDeviceChain()) {
        mDeviceChain = dynamic_cast<DeviceChainNode*>(memberNode(chain));
        if (mDeviceChain != nullptr) {
            mDeviceChain->setParent(this);
            std::unique_ptr<engine::Arguments> delay(makeDelayArguments(mCompensationLatency, 1, 1));
            mDeviceChain->setArguments(DeviceChainNode::kInputDelayKey, delay.get());
        }
        takePlan();
    }
    if (TrackMixerModule* mixer = track->getMixer()) {
        const bool fresh = mixer->getNode() == nullptr;
        mMixer = dynamic_cast<TrackMixerModuleNode*>(memberNode(mixer));
        if (mMixer != nullptr) {
            if (fresh)
                mMixer->attachSettingsNode();
            mMixer->setParent(this);
            mMixer->watchInputReaders(&TrackNode::chainReadersChanged, this);
        }
    }
    takeRoutingNodes(track);
    takeNoteNodes(track);
    if (holdsClip(*track)) {
        // Not running yet: the lane takes its players directly.
        NoteLanePlayers players = mSequencers.makeNotePlayers(std::max(track->getTrackSequencerDelay(), 0));
        mSequencers.takeNotePlayers(players);
    }
    if (VuMeterAtom* meter = track->getSourceVuMeter()) {
        mSourceMeter = dynamic_cast<VuMeterNode*>(memberNode(meter));
        if (mSourceMeter != nullptr)
            mSourceMeter->setParent(this);
    }
    if (SourceSelector* selector = track->getTrackSource()) {
        mInputSelector = dynamic_cast<SourceSelectorNode*>(memberNode(selector));
        if (mInputSelector != nullptr)
            mInputSelector->setTrack(&mInputHost);
    }
    rewireInputs();
    if (TrackNoteDestination* destination = track->getNoteDestination()) {
        mNoteDestination = dynamic_cast<NoteDestinationNode*>(memberNode(destination));
        if (mNoteDestination != nullptr) {
            mSequencedMerge.connectInput(2, &mNoteDestination->outputPort());
            mSequencedMerge.updateProcessCallback();
        }
    }
    // With auto-monitoring the track monitors exactly while it is armed (no clip plays yet).
    if (mAutoMonitor)
        track->setMonitorAndPublish(mArm);
    if (MidiParameterContainer* container = track->getMidiParameterContainer()) {
        mMidiParameters = dynamic_cast<MidiParameterContainerNode*>(memberNode(container));
        if (mMidiParameters != nullptr)
            mMidiParameters->setInputDelay(atInput);
    }
    wireAudio();
    // The arrangement's clips of this track: the lane the clip sequencer plays while the arrangement runs. The
    // timeline node owns the lane (and so its clips), and this node owns the timeline node.
    if (TrackTimeline* timeline = track->getTimeline()) {
        mTimeline = dynamic_cast<TrackTimelineNode*>(memberNode(timeline));
        if (mTimeline != nullptr)
            mSequencers.setArrangementLane(dynamic_cast<EventTimelineNode*>(mTimeline->clipTimelineNode()));
    }
    if (MatrixTrackSlots* slots = track->getMatrixSlots()) {
        mSlotsNode = dynamic_cast<MatrixTrackSlotsNode*>(memberNode(slots));
        if (mSlotsNode != nullptr)
            mSlotsNode->setParent(this);
        mLauncherSlots.setSlots(mSlotsNode);
    }
    startWithActiveLauncherClip(*track);
    for (int32 i = 0; i < track->getAutomationLanesCount(); ++i) {
        if (EngineObjectNode* lane = memberNode(track->getAutomationLane(i)))
            addChild(kAutomationLanes, lane, mLanes.size());
    }
}

void TrackNode::takeRoutingNodes(Track* track) {
    if (TrackAudioDestination* point = track->getInputSummationPoint()) {
        auto* node = dynamic_cast<AudioDestinationNode*>(memberNode(point));
        if (node != mSummationPoint)
            delete mSummationPoint;
        mSummationPoint = node;
    }
    const std::array<EngineObject*, 3> sources = {track->getPreFaderSource(), track->getPostFaderSource(),
                                                  track->getPostFaderSourceWithDelay()};
    for (size_t i = 0; i < sources.size(); ++i) {
        EngineObjectNode* node = memberNode(sources[i]);
        if (node != mOutputSources[i])
            delete mOutputSources[i];
        mOutputSources[i] = node;
    }
}

EngineObjectNode* TrackNode::outputSourceNode(int32 index) const noexcept {
    if (index < 0 || index >= static_cast<int32>(mOutputSources.size()))
        return nullptr;
    return mOutputSources[static_cast<size_t>(index)];
}

engine::Outport* TrackNode::audioInput() const noexcept {
    if (mInput != nullptr || mSummationPoint == nullptr)
        return mInput;
    return mSummationPoint->getOutport(0);
}

void TrackNode::wireAudio() {
    // The sequenced and monitored notes pass the MIDI parameter container, which merges its atoms' messages in.
    engine::Outport* notes = mSequencedMerge.getOutport(0);
    if (mMidiParameters != nullptr) {
        mMidiParameters->connectInput(0, notes);
        notes = mMidiParameters->getOutport(0);
    }
    notes = wireChainNotes(notes);
    if (mDeviceChain != nullptr) {
        mDeviceChain->connectInput(0, &mTrackAudio);
        mDeviceChain->connectInput(1, notes);
        wireClipState();
        mDeviceChain->updateProcessCallback();
    }
    engine::Outport* chainOutput = mDeviceChain != nullptr ? mDeviceChain->getOutport(0) : &mTrackAudio;
    mNoteOutputs.connectNotes(mDeviceChain != nullptr ? mDeviceChain->getOutport(1) : notes);
    takePlan();
    if (mMixer != nullptr)
        mMixer->connectInput(0, chainOutput);
    publishOutputs();
    tellChainItsReaders();
}

void TrackNode::publishOutputs() noexcept {
    // While the track does not run, its chain's and strip's buffers keep their last block: the sources offer
    // silence instead, and the sends go silent, so that no destination hears that block again and again.
    engine::Outport* silence = &engine::AudioOutport::silence(2);
    const bool running = runs();
    if (mMixer != nullptr)
        mMixer->setChannelRuns(running);
    mRunsListeners.tell(running);
    engine::Outport* chainOutput = mDeviceChain != nullptr ? mDeviceChain->getOutport(0) : &mTrackAudio;
    if (mOutputSources[0] != nullptr)
        mOutputSources[0]->connectInput(0, running ? chainOutput : silence);
    // Without a strip the post-fader sources read nothing, never the ports of a strip that went.
    if (mOutputSources[1] != nullptr)
        mOutputSources[1]->connectInput(0, mMixer == nullptr ? nullptr : running ? mMixer->getOutport(1) : silence);
    if (mOutputSources[2] != nullptr)
        mOutputSources[2]->connectInput(0, mMixer == nullptr ? nullptr : running ? mMixer->getOutport(0) : silence);
}

void TrackNode::tellChainItsReaders() noexcept {
    if (mDeviceChain != nullptr)
        mDeviceChain->setOutputMayBeMono(mMixer != nullptr && mMixer->inputTakesMono() && mOutputSources[0] == nullptr);
}

void TrackNode::attachSettingsNode() {
    ComponentNodeWithChildren::attachSettingsNode();
    if (mDeviceChain != nullptr)
        mDeviceChain->attachSettingsNode();
    if (mFeedback != nullptr) {
        mFeedback->setParent(this);
        mFeedback->updateProcessCallback();
    }
    static_cast<Track*>(getObject())->attachPrerequisites(*this);
    if (mMidiParameters != nullptr) {
        mMidiParameters->setParent(this);
        mMidiParameters->attachSettingsNode();
    }
    if (mSourceMeter != nullptr) {
        mSourceMeter->attachSettingsNode();
        mSourceMeter->updateProcessCallback();
    }
    updateProcessCallback();
}

engine::Arguments* TrackNode::makeNotePlayersArguments() {
    if (mSequencers.notePlayersMade())
        return nullptr;
    const int32 delay = std::max(static_cast<Track*>(getObject())->getTrackSequencerDelay(), 0);
    return new NoteLanePlayersArguments(mSequencers.makeNotePlayers(delay));
}

void TrackNode::setArguments(int32 key, engine::Arguments* arguments) {
    // Queued matrix actions come first: stopping the track and cancelling carry empty records.
    if (mSequencers.queueAction(key, arguments))
        return;
    if (key == kNotePlayersKey) {
        if (auto* players = dynamic_cast<NoteLanePlayersArguments*>(arguments))
            mSequencers.takeNotePlayers(players->mPlayers);
        return;
    }
    if (arguments == nullptr || arguments->count() < 1) {
        ComponentNodeWithChildren::setArguments(key, arguments);
        return;
    }
    switch (key) {
    case TrackArrangementActiveMessage::kKey:
        mArrangementActive = true;
        return;
    case TrackConvertPitchBendMessage::kKey:
        TrackConvertPitchBendMessage::read(arguments, mNoteSettings.mConvertPitchBend);
        return;
    case TrackPitchBendUpMessage::kKey:
        TrackPitchBendUpMessage::read(arguments, mNoteSettings.mPitchBendUp);
        return;
    case TrackPitchBendDownMessage::kKey:
        TrackPitchBendDownMessage::read(arguments, mNoteSettings.mPitchBendDown);
        return;
    case TrackFilterChannelMessage::kKey:
    case TrackOverrideChannelMessage::kKey: {
        // The two channels share one layout.
        int32 channel = 0;
        TrackFilterChannelMessage::read(arguments, channel);
        (key == kFilterChannelKey ? mNoteSettings.mFilterChannel : mNoteSettings.mOverrideChannel) =
            Track::checkedChannel(channel);
        mNoteSettings.mChanged = true;
        return;
    }
    case TrackForgetClipMessage::kKey: {
        void* clipNode = nullptr;
        TrackForgetClipMessage::read(arguments, clipNode);
        // The clip's node goes away after this: the launcher must hold it no longer.
        if (auto* clip = dynamic_cast<ClipEventNode*>(static_cast<EngineObjectNode*>(clipNode))) {
            mSequencers.forgetClip(clip);
            mAutomationLanes.forgetClip(clip);
            // The transport's lanes play the master track's clips.
            if (TransportNode* transport = timingTransport())
                transport->lanesProcessor().forgetClip(clip);
        }
        return;
    }
    case TrackActiveMessage::kKey:
        if (bool active = mActive; TrackActiveMessage::read(arguments, active) && active != mActive) {
            mActive = active;
            setParentsActive(mParentsActive);
        }
        return;
    case TrackCompensationMessage::kKey:
        // The chain's own key carries the line sized for it (see Track).
        TrackCompensationMessage::read(arguments, mCompensationLatency);
        return;
    case TrackDelaysMessage::kKey: {
        auto* delays = dynamic_cast<TrackDelaysArguments*>(arguments);
        if (TrackDelaysMessage message; TrackDelaysMessage::read(arguments, message)) {
            const int32 atInput = message.mAtInput;
            const int32 sequencer = message.mSequencer;
            mLaneAudioDelay = std::max(atInput - sequencer, 0);
            mLaneNoteDelay = std::max(atInput, 0);
            std::unique_ptr<ClipStateDelay> none;
            setClipStateDelay(std::max(sequencer, 0), delays != nullptr ? delays->mClipState : none);
            NoteLaneDelayRings noRings;
            mSequencers.setDelay(std::max(sequencer, 0), delays != nullptr ? delays->mLaneRings : noRings);
            if (mMidiParameters != nullptr)
                mMidiParameters->setInputDelay(atInput);
            if (delays != nullptr && delays->mLine != nullptr)
                mLaneAudio.setArguments(engine::FixedDelayProcessor::kDelayKey, delays->mLine.get());
            else
                mLaneAudio.setDelay(mLaneAudioDelay);
            if (mLaneNotes == nullptr && mLaneNoteDelay > 0 && delays != nullptr && delays->mNotes != nullptr) {
                // The record takes nothing back: the node had no note delay.
                mLaneNotes.swap(delays->mNotes);
                mLaneNotes->setDelay(mLaneNoteDelay);
                wireSequencedNotes();
            } else if (mLaneNotes != nullptr) {
                mLaneNotes->setDelay(mLaneNoteDelay);
            }
            takePlan();
        }
        return;
    }
    case kNoteOutputDelayKey:
        mNoteOutputs.setDelay(arguments);
        takePlan();
        return;
    case TrackArmMessage::kKey:
        TrackArmMessage::read(arguments, mArm);
        autoMonitorChange().setArm(mArm);
        mSequencers.setArmed(mArm);
        return;
    case TrackMonitorMessage::kKey:
        TrackMonitorMessage::read(arguments, mMonitor);
        autoMonitorChange().requestMonitor(mMonitor);
        return;
    case TrackAutoMonitorMessage::kKey:
        TrackAutoMonitorMessage::read(arguments, mAutoMonitor);
        autoMonitorChange().setAutoMonitor(mAutoMonitor);
        return;
    default:
        ComponentNodeWithChildren::setArguments(key, arguments);
        return;
    }
}

engine::ProcessCallback TrackNode::getProcessCallback() {
    return runs() ? engine::ProcessCallback::bind<&TrackNode::process>(this)
                  : engine::ProcessCallback::bind<&TrackNode::followTransport>(this);
}

void TrackNode::childChanged(engine::Processable* child) {
    // The track runs its members itself, whatever their callbacks say; only the chain's is held.
    if (child != nullptr && child == mDeviceChain)
        takePlan();
}

const engine::EventBufferBase* TrackNode::restingOutputNotes() const noexcept {
    const engine::EventBufferBase* notes = mNoteOutputs.restingNotes();
    // The block takes the chain's resting output mute as the held buffer's emptiness: that holds only for the
    // chain's own notes. Any other buffer (the outputs not yet wired to a new chain) makes the outputs run.
    if (mDeviceChain != nullptr && notes != nullptr &&
        notes != static_cast<engine::EventOutport*>(mDeviceChain->getOutport(1))->buffer())
        return nullptr;
    return notes;
}

engine::EventOutport* TrackNode::chainNotesPort() const noexcept {
    // As wireAudio() and wireChainNotes() wire them; getOutport() is no const member, it only looks the port up.
    auto& self = const_cast<TrackNode&>(*this);
    engine::Outport* notes = mPreview != nullptr          ? self.mPreviewMerge.getOutport(0)
                             : mMidiParameters != nullptr ? mMidiParameters->getOutport(0)
                                                          : self.mSequencedMerge.getOutport(0);
    return static_cast<engine::EventOutport*>(notes);
}

TrackNode::BlockPlan TrackNode::planBlock() const noexcept {
    BlockPlan plan;
    plan.mChain = mDeviceChain != nullptr ? mDeviceChain->processCallback() : engine::ProcessCallback{};
    plan.mChainNotes = chainNotesPort();
    plan.mRestingOutputNotes = restingOutputNotes();
    // The lane audio delay keeps running, so only the track's own calls change its callback.
    plan.mClipsDelayed = !mLaneAudio.processCallback().isEmpty() || mLaneNotes != nullptr ||
                         mClipStateDelayProcessor != nullptr;
    plan.mHasAudioInput = mInputSelector != nullptr && mInputSelector->isAudioInputLive();
    plan.mHasNoteInput = mInputSelector != nullptr && mInputSelector->isNoteInputLive();
    plan.mRecordingGateOpen = mRecordingGate.defaultControl();
    plan.mTransportRecording = mAutoMonitorProcessor.transportRecording();
    return plan;
}

TrackNode::SkipPlan TrackNode::planSkip() const noexcept {
    SkipPlan plan;
    plan.mInput = mInput != nullptr;
    plan.mSum = mSummationPoint != nullptr && mSummationPoint->hasSources();
    plan.mNotes = mNoteDestination != nullptr && mNoteDestination->hasSources();
    plan.mControllerNotes = mControllerDestination != nullptr && mControllerDestination->hasSources();
    return plan;
}

void TrackNode::takePlan() noexcept {
    const BlockPlan fresh = planBlock();
    mPlan.mChain = fresh.mChain;
    mPlan.mChainNotes = fresh.mChainNotes;
    mPlan.mRestingOutputNotes = fresh.mRestingOutputNotes;
    mPlan.mClipsDelayed = fresh.mClipsDelayed;
}

const char* TrackNode::planDrift() const noexcept {
    const BlockPlan fresh = planBlock();
    if (!(mPlan.mChain == fresh.mChain))
        return "chain callback";
    if (mPlan.mChainNotes != fresh.mChainNotes)
        return "chain notes";
    if (mPlan.mRestingOutputNotes != fresh.mRestingOutputNotes)
        return "resting output notes";
    if (mPlan.mClipsDelayed != fresh.mClipsDelayed)
        return "clips delayed";
    if (mPlan.mHasAudioInput != fresh.mHasAudioInput)
        return "has audio input";
    if (mPlan.mHasNoteInput != fresh.mHasNoteInput)
        return "has note input";
    if (mPlan.mRecordingGateOpen != fresh.mRecordingGateOpen)
        return "recording gate open";
    if (mPlan.mTransportRecording != fresh.mTransportRecording)
        return "transport recording";
    if (mPlan.mLanesRest && (!mLanes.empty() || mAutomationLanes.playingClip() != nullptr))
        return "lanes rest";
    if (mPlan.mAutoMonitorRests && !mAutoMonitorProcessor.rests())
        return "auto-monitor rests";
    if (mPlan.mMonitorGateRests && (mPlan.mHasNoteInput || !mMonitorGate.rests()))
        return "monitoring gate rests";
    if (mPlan.mRecordingGateRests && !mRecordingGate.rests())
        return "recording gate rests";
    if (mPlan.mSequencedNotesEmpty && !mSequencedMerge.outputEmpty())
        return "sequenced notes empty";
    if (mPlan.mTrackAudioSilent && !mTrackAudio.buffer()->isConstantZero())
        return "track audio silent";
    if (mSettled && mDocument != nullptr && mDocument->changeSerial() == mSettledSerial && !(mSkipPlan == planSkip()))
        return "skipped block's watches";
    return nullptr;
}

inline void TrackNode::checkPlan() const noexcept {
#if RT_ALLOCATION_TRAP
    if (blockPlanCheckEnabled())
        checkBlockPlan("TrackNode", this, planDrift());
#endif
}

void TrackNode::setPlanCheckEnabled(bool enabled) noexcept {
    setBlockPlanCheckEnabled(enabled);
}

NodeChildContainerBase* TrackNode::getChildList(int32 index) {
    switch (index) {
    case kAutomationLanes:
        return &mLanes;
    case kPrerequisites:
        return &mPrerequisites;
    default:
        return nullptr;
    }
}

bool TrackNode::adoptsChildren(int32 list, EngineObjectNode*, int64) {
    return list == kAutomationLanes;
}

void TrackNode::insertChild(int32 list, EngineObjectNode* child, int64 index) {
    switch (list) {
    case kAutomationLanes:
        mPlan.mLanesRest = false;
        if (auto* lane = dynamic_cast<AutomationLaneNode*>(child)) {
            mLanes.insert(lane, index);
            lane->updateProcessCallback();
        }
        return;
    case kPrerequisites:
        if (auto* track = dynamic_cast<TrackNode*>(child)) {
            mPrerequisites.insert(track, index);
        }
        return;
    default:
        notImplemented();
        return;
    }
}

void TrackNode::eraseChild(int32 list, EngineObjectNode* child, int64) {
    switch (list) {
    case kAutomationLanes:
        if (auto* lane = dynamic_cast<AutomationLaneNode*>(child))
            lane->detachFromValueNode();
        mLanes.eraseNode(child);
        return;
    case kPrerequisites:
        mPrerequisites.eraseNode(child);
        return;
    default:
        notImplemented();
        return;
    }
}

void TrackNode::rebuildChildList(int32 list) {
    switch (list) {
    case kAutomationLanes:
        for (AutomationLaneNode* lane : typedChildren<AutomationLaneNode>(mLanes))
            lane->detachFromValueNode();
        mLanes.clear();
        return;
    case kPrerequisites:
        mPrerequisites.clear();
        return;
    default:
        notImplemented();
        return;
    }
}

bool TrackNode::forgetChild(EngineObjectNode* child) {
    bool found = ComponentNodeWithChildren::forgetChild(child);
    if (child != nullptr && child == mDeviceChain) {
        // The strip, the note outputs and output source 0 read the chain's ports: they take the track's own audio
        // and notes before the chain's node is freed.
        mDeviceChain = nullptr;
        wireAudio();
        found = true;
    }
    if (child != nullptr && child == mMixer) {
        // The note outputs' gate and output sources 1 and 2 read the strip's ports: they let go before its node is
        // freed.
        mMixer->watchInputReaders(nullptr, nullptr);
        mMixer = nullptr;
        mNoteOutputs.connectMuteState(nullptr);
        wireAudio();
        found = true;
    }
    if (child != nullptr && child == mMidiParameters) {
        mMidiParameters = nullptr;
        wireAudio();
        found = true;
    }
    if (child != nullptr && child == mSlotsNode) {
        mSlotsNode = nullptr;
        mLauncherSlots.setSlots(nullptr);
        found = true;
    }
    if (child != nullptr && child == mFeedback) {
        mFeedback = nullptr;
        found = true;
    }
    if (child != nullptr && child == mRecorder) {
        mRecorder = nullptr;
        found = true;
    }
    if (child != nullptr && child == mNoteDestination) {
        mNoteDestination = nullptr;
        mSequencedMerge.connectInput(2, nullptr);
        mSequencedMerge.updateProcessCallback();
        found = true;
    }
    if (child != nullptr && child == mSourceMeter) {
        mSourceMeter = nullptr;
        found = true;
    }
    if (child != nullptr && child == mInputSelector) {
        mInputSelector = nullptr;
        rewireInputs();
        found = true;
    }
    if (child != nullptr && child == mSummationPoint) {
        // Nothing may keep reading the sum of a node that goes.
        mSummationPoint = nullptr;
        wireAudio();
        found = true;
    }
    for (EngineObjectNode*& source : mOutputSources) {
        if (child != nullptr && child == source) {
            source = nullptr;
            found = true;
        }
    }
    if (forgetNoteNode(child))
        found = true;
    return found;
}

void TrackNode::wireSequencedNotes() noexcept {
    engine::Outport* notes = &mSequencers.noteOutport();
    if (mLaneNotes != nullptr) {
        mLaneNotes->connectInput(0, notes);
        mLaneNotes->setParent(this);
        notes = mLaneNotes->getOutport(0);
    }
    mRecordingGate.connectInput(0, notes);
    mRecordingGate.updateProcessCallback();
    mPlan.mRecordingGateRests = false;
    mSequencedMerge.connectInput(0, mRecordingGate.getOutport(0));
    mSequencedMerge.updateProcessCallback();
}

void TrackNode::rewireInputs() noexcept {
    const BlockPlan fresh = planBlock();
    mPlan.mHasAudioInput = fresh.mHasAudioInput;
    mPlan.mHasNoteInput = fresh.mHasNoteInput;
    // Input 0 counts as a live audio input for the monitoring rule.
    autoMonitorChange().setHasAudioInput(mPlan.mHasAudioInput || mInput != nullptr);
    autoMonitorChange().requestReevaluation();
    mSequencers.setArmOverride(mPlan.mHasNoteInput);
    // A reconnection makes the gate end every note it let through first, also when the captured stream stays the
    // same port (a new selection).
    mMonitorGate.connectInput(0, nullptr);
    if (mPlan.mHasNoteInput)
        mMonitorGate.connectInput(0, inputNotes());
    mMonitorGate.updateProcessCallback();
    mPlan.mMonitorGateRests = false;
    if (mSourceMeter != nullptr) {
        mSourceMeter->connectInput(0, mPlan.mHasAudioInput ? mInputSelector->audioOutput() : nullptr);
        mSourceMeter->updateProcessCallback();
    }
}

engine::NoteInputSettings TrackNode::InputHost::captureSettings() const noexcept {
    const NoteSettings& notes = mTrack.mNoteSettings;
    engine::NoteInputSettings settings;
    settings.mBendMode = notes.mConvertPitchBend ? 1 : 0;
    settings.mDownRange = notes.mPitchBendDown;
    settings.mUpRange = notes.mPitchBendUp;
    settings.mInputChannel = notes.mFilterChannel;
    settings.mOutputChannel = notes.mOverrideChannel;
    return settings;
}

void TrackNode::monitoringChanged(void* owner, bool monitoring) {
    static_cast<TrackNode*>(owner)->postMessageToObject(kMonitorMessage, new TrackMessage(monitoring, nullptr));
}

int32 TrackNode::dependencyCount() const {
    return static_cast<int32>(mPrerequisites.size());
}

const engine::ExecutableComponent* TrackNode::dependency(int32 index) const {
    return mPrerequisites.at(index);
}

void TrackNode::clearBuffers() {
    if (mDeviceChain != nullptr)
        mDeviceChain->invalidateDevices();
    if (mMixer != nullptr)
        mMixer->invalidate();
}

void TrackNode::attachDocument(VantelDocumentNode* document, const TrackGroupNode* group) {
    mDocument = document;
    mPreviewTransport = group != nullptr ? group->previewTransport() : nullptr;
    if (mMixer != nullptr)
        mMixer->setSoloAsCueSource(document == nullptr ? nullptr : document->soloAsCueOutport());
    // The output notes stop while the strip is muted.
    mNoteOutputs.connectMuteState(mMixer != nullptr ? mMixer->getOutport(2) : nullptr);
    takePlan();
}

void TrackNode::setParentsActive(bool active) {
    mParentsActive = active;
    // The input may have changed with the activity; the monitoring gate ends what it let through. The sequencers
    // follow the transport whether the track runs or not (followTransport); a track that still missed blocks (out of
    // every group, or given another transport) finds its place again when it runs.
    rewireInputs();
    mSequencers.requestResyncIfBehind();
    mNoteOutputs.setRunning(mActive && mParentsActive);
    takePlan();
    publishOutputs();
    updateProcessCallback();
    if (!(mActive && mParentsActive)) {
        if (mDeviceChain != nullptr)
            mDeviceChain->invalidateDevices();
        if (mMixer != nullptr)
            mMixer->invalidate();
    }
}

int32 TrackNode::pendingLauncherEvents() const noexcept {
    return (mLauncherWrite - mLauncherRead + kLauncherRingSize) % kLauncherRingSize;
}

bool TrackNode::pushLauncherEvent(int32 code, solvane::core::ModelObject* object) noexcept {
    const int32 next = (mLauncherWrite + 1) % kLauncherRingSize;
    if (next == mLauncherRead) {
        ++mDroppedLauncherEvents;
        return false;
    }
    LauncherEvent& entry = mLauncherRing[static_cast<size_t>(mLauncherWrite)];
    entry.mTime = 0;
    entry.mCode = code;
    entry.mObject = object;
    if (object != nullptr)
        object->incrementRefCount();
    mLauncherWrite = next;
    return true;
}

void TrackNode::deliverLauncherEvents(const engine::ProcessContext& context) noexcept {
    const int32 frames = context.mFrames;
    const int32 delay = context.mProcessingDelay;
    while (mLauncherRead != mLauncherWrite) {
        LauncherEvent& entry = mLauncherRing[static_cast<size_t>(mLauncherRead)];
        if ((entry.mTime >> 8) >= frames - delay) {
            for (int32 i = mLauncherRead; i != mLauncherWrite; i = (i + 1) % kLauncherRingSize)
                mLauncherRing[static_cast<size_t>(i)].mTime -= frames * 256;
            return;
        }
        // The reference travels with the message and is released on the model thread.
        solvane::core::ModelObject* object = entry.mObject;
        entry.mObject = nullptr;
        const int32 code = entry.mCode;
        mLauncherRead = (mLauncherRead + 1) % kLauncherRingSize;
        switch (code) {
        case kClipStarted:
            postMessageToObject(kLaunchedMessage, new TrackMessage(false, object));
            break;
        case kSlotRecordStarted:
            postMessageToObject(kSlotRecordMessage, new TrackMessage(false, object));
            break;
        case kReturnedToArrangement:
            postMessageToObject(kReturnedMessage, new TrackMessage(false, object));
            break;
        default:
            // Unknown codes never enter the ring; the reference still goes back to the model thread.
            postMessageToObject(-1, new TrackMessage(false, object));
            break;
        }
    }
}

bool TrackNode::inputHasSignal(const engine::ProcessContext& context) const noexcept {
    if (mPlan.mTrackAudioSilent)
        return false;
    const engine::AudioBuffer* buffer = mTrackAudio.buffer();
    if (buffer == nullptr)
        return false;
    const int32 channels = buffer->channels();
    const int32 frames = buffer->isConstant() ? 1 : context.mFrames;
    const int32 stride = buffer->frameStride();
    const float* samples = buffer->samples();
    for (int32 f = 0; f < frames; ++f) {
        for (int32 c = 0; c < channels; ++c) {
            const float x = samples[f * stride + c];
            if (x > kSilenceThreshold || x < -kSilenceThreshold)
                return true;
        }
    }
    return false;
}

void TrackNode::SequencerHost::postSequencerMessage(int32 message, ClipEventNode* clip) noexcept {
    solvane::core::ModelObject* object = clip != nullptr ? clip->getObject() : nullptr;
    if (object != nullptr)
        object->incrementRefCount();
    const bool flag = message == kQueuedStopMessage || message == kQueuedReturnMessage;
    mTrack.postMessageToObject(message, new TrackMessage(flag, object));
}

void TrackNode::SequencerHost::publishLauncherStatus(const LauncherStatus& status) noexcept {
    const bool changed = status.mState != mStatus.mState || status.mStart != mStatus.mStart;
    mStatus = status;
    TrackFeedbackNode* feedback = mTrack.mFeedback;
    if (feedback == nullptr)
        return;
    // A start or stop begins a new record: state, start, and the counter and remaining time cleared.
    if (changed || feedback->state() != status.mState) {
        switch (status.mState) {
        case TrackFeedbackNode::kPlaying:
            feedback->startPlaying(status.mStart);
            break;
        case TrackFeedbackNode::kRecording:
            feedback->startRecording(status.mStart);
            break;
        default:
            feedback->reset();
            break;
        }
    }
    if (status.mFollowPending)
        feedback->setFollowActionPending(status.mRemaining);
    else
        feedback->clearFollowAction();
}

void TrackNode::SequencerHost::pushLauncherEvent(int32 code, ClipEventNode* clip) noexcept {
    mTrack.pushLauncherEvent(code, clip != nullptr ? clip->getObject() : nullptr);
}

ClipEventNode* TrackNode::SequencerHost::followTarget(int32 code, ClipEventNode* current,
                                                     ClipEventNode* previous) noexcept {
    return mTrack.mLauncherSlots.followTarget(code, current, previous, nullptr);
}

TransportNode* TrackNode::timingTransport() const noexcept {
    if (mPreviewTransport != nullptr && !mPreviewTransport->usesDocumentTransport())
        return mPreviewTransport->transportNode();
    return mDocument != nullptr ? mDocument->transportNode() : nullptr;
}

const TransportBlockState* TrackNode::timingState() const noexcept {
    const TransportNode* transport = timingTransport();
    return transport != nullptr ? &transport->blockState() : nullptr;
}

void TrackNode::runSequencers(engine::ProcessContext& context) noexcept {
    runSequencers(context, timingState());
}

void TrackNode::runSequencers(engine::ProcessContext& context, const TransportBlockState* transport) noexcept {
    mSequencers.processSequencers(context, transport);
    // The lanes take no buffer as an empty one: while the sequencers are quiet their outputs are not looked up.
    const bool quiet = mSequencers.outputsQuiet();
    if (!(quiet && mPlan.mLanesRest && sequencerIdlingEnabled())) {
        mAutomationLanes.process(context, quiet ? nullptr : clipCommands(), quiet ? nullptr : arrangementCommands(),
                                 mLanes);
        mPlan.mLanesRest = mLanes.empty() && mAutomationLanes.playingClip() == nullptr;
    }
    mSequencersRan = true;
}

const engine::EventBufferBase* TrackNode::clipCommands() const noexcept {
    return static_cast<engine::EventOutport*>(mSequencers.clipSequencer().getOutport(0))->buffer();
}

const engine::EventBufferBase* TrackNode::arrangementCommands() const noexcept {
    return static_cast<engine::EventOutport*>(mSequencers.laneSequencer().getOutport(0))->buffer();
}

void TrackNode::playSequencers(engine::ProcessContext& context, const TransportBlockState* state) noexcept {
    if (!mSequencersRan)
        runSequencers(context, state);
    mSequencersRan = false;
    mSequencers.processNoteLane(context);
    if (mPlan.mClipsDelayed) {
        mLaneAudio.processCallback().invoke(context);
        if (mLaneNotes != nullptr)
            mLaneNotes->processCallback().invoke(context);
    }
    if (mInputSelector != nullptr)
        mInputSelector->blockStep(context);
    monitorBlock(context, state);

    // While the track monitors a live input, that input takes the place of the clips, from the frame at which the
    // monitoring decision changes.
    const engine::AudioBuffer* monitored = nullptr;
    if (mPlan.mHasAudioInput) {
        if (engine::Outport* input = mInputSelector->audioOutput())
            monitored = static_cast<engine::AudioOutport*>(input)->chainEndAudioBuffer();
    }
    engine::Outport* source = audioInput();
    // Undelayed, unmonitored and without an input the track's audio is a copy of the note lane's. While the lane
    // stays quiet, its audio constant zero, the copy an earlier block made holds, and neither buffer is read.
    const bool laneSilent = !mPlan.mClipsDelayed && monitored == nullptr && source == nullptr && mSequencers.noteLaneQuiet();
    if (laneSilent && mPlan.mTrackAudioSilent)
        return;
    mPlan.mTrackAudioSilent = false;
    // Undelayed, the lane audio delay's output forwards to the note lane's audio, its input.
    engine::AudioOutport& lane =
        mPlan.mClipsDelayed ? *static_cast<engine::AudioOutport*>(mLaneAudio.getOutport(0)) : mSequencers.audioOutport();
    const engine::AudioBuffer* laneAudio = lane.chainEndAudioBuffer();
    if (laneAudio == nullptr)
        laneAudio = mSequencers.audioOutport().buffer();
    // The decisions are read only with a monitored input.
    const engine::EventBufferBase* decisions =
        monitored != nullptr ? mAutoMonitorProcessor.outport()->buffer() : nullptr;
    const bool switches = decisions != nullptr && decisions->count() > 1;
    const engine::AudioBuffer& clips = monitored != nullptr && monitoring() ? *monitored : *laneAudio;
    const engine::AudioBuffer* input =
        source != nullptr ? static_cast<engine::AudioOutport*>(source)->chainEndAudioBuffer() : nullptr;
    engine::AudioBuffer& out = *mTrackAudio.buffer();
    const int32 frames = std::min(context.mFrames, out.maxFrames());
    if (!switches && input == nullptr && clips.channels() == out.channels()) {
        out.copyFrom(clips, frames);
        mPlan.mTrackAudioSilent = laneSilent;
        return;
    }
    if (!switches && input != nullptr && clips.isConstantZero() && input->channels() == out.channels()) {
        out.copyFrom(*input, frames);
        return;
    }
    // A mono stream feeds both channels.
    out.setConstant(false);
    float* samples = out.samples();
    const int32 last = input != nullptr ? std::max(input->channels() - 1, 0) : 0;
    if (!switches && input != nullptr && input->isConstant() && clips.frameStride() == 2) {
        // A held input (every track has one, usually silent) is the same pair in every frame: the sum below without
        // reading it frame by frame. Adding even a zero stays, as it turns -0 into +0.
        const float left = input->samples()[0];
        const float right = input->samples()[std::min(1, last)];
        signalkit::addPairToFrames(clips.samples(), left, right, samples, frames);
        return;
    }
    const engine::AudioBuffer* from = &clips;
    base::core::uint32 next = 0;
    for (int32 f = 0; f < frames; ++f) {
        for (; switches && next < decisions->count() && decisions->timeAt(next) <= f * 256; ++next) {
            engine::BoolEvent decision;
            std::memcpy(&decision, decisions->slot(next), sizeof(decision));
            from = decision.mValue != 0 ? monitored : laneAudio;
        }
        const int32 fromLast = std::max(from->channels() - 1, 0);
        for (int32 c = 0; c < 2; ++c) {
            const float in = input != nullptr ? input->sample(f, std::min(c, last)) : 0.0F;
            samples[2 * f + c] = from->sample(f, std::min(c, fromLast)) + in;
        }
    }
}

void TrackNode::monitorBlock(engine::ProcessContext& context, const TransportBlockState* state) noexcept {
    // Its input is the clip sequencer's commands, which quiet sequencers left empty.
    const bool quiet = mSequencers.outputsQuiet();
    const bool changed = state != nullptr && (state->mRecordStartFrame >= 0 || state->mRecordStopFrame >= 0);
    if (mPlan.mAutoMonitorRests && quiet && !changed &&
        (state == nullptr || state->mRecording == mPlan.mTransportRecording))
        return;
    if (state != nullptr) {
        mAutoMonitorProcessor.setTransportRecording(state->mRecording, changed);
        mPlan.mTransportRecording = state->mRecording;
    }
    mAutoMonitorProcessor.process(context, quiet);
    mPlan.mAutoMonitorRests = mAutoMonitorProcessor.rests();
}

void TrackNode::prefetchBlock() const noexcept {
    if (mMixer != nullptr)
        mMixer->prefetchBlock();
    // A chain runs only while it publishes its process, bound to itself.
    if (!mPlan.mChain.isEmpty())
        static_cast<const DeviceChainNode*>(mPlan.mChain.target())->prefetchBlock();
}

void TrackNode::process(engine::ProcessContext& context) {
    checkPlan();
    if (staysSettled(context)) {
        skipBlock();
        return;
    }
    wake(context);
    // The sum of this block's sources must exist before the clips' audio is added to it.
    if (mSummationPoint != nullptr)
        mSummationPoint->collectInputs(context);
    // One transport for the whole block: the track's settings change between blocks, never inside one.
    const TransportBlockState* transport = timingState();
    playSequencers(context, transport);
    if (mPlan.mClipsDelayed && mClipStateDelayProcessor != nullptr)
        mClipStateDelayProcessor->processCallback().invoke(context);
    processInputNotes(context);
    const bool monitorQuiet = gateMonitoredNotes(context);
    if (mNoteDestination != nullptr)
        mNoteDestination->process(context);
    const bool recordingQuiet = gateRecordedNotes(context, transport);
    mergeSequencedNotes(context, monitorQuiet && recordingQuiet);
    if (mMidiParameters != nullptr)
        mMidiParameters->process(context);
    processPreviewNotes(context);
    const bool chainRuns = runChain(context);
    processNoteOutputs(context);
    if (mPlan.mHasAudioInput && mArm && mSourceMeter != nullptr)
        mSourceMeter->processCallback().invoke(context);
    deliverLauncherEvents(context);
    if (mFeedback != nullptr) {
        mFeedback->processCallback().invoke(context);
        mFeedback->setCounter(mSequencers.clipSequencer().loopPasses());
    }
    holdRecordingBlock(context, transport);
    holdSettledState(context, chainRuns);
}

void TrackNode::followTransport(engine::ProcessContext& context) {
    if (!mSequencersRan)
        runSequencers(context, timingState());
    mSequencersRan = false;
    mSequencers.processNoteLane(context);
    deliverLauncherEvents(context);
}

inline void TrackNode::skipBlock() noexcept {
    // The master track's sequencers ran ahead of the tree and left nothing for the rest of the block.
    mSequencersRan = false;
    ++mSkippedBlocks;
    mSkipping = true;
}

inline void TrackNode::wake(const engine::ProcessContext& context) noexcept {
    prefetchBlock();
    // What counts missed blocks must see the skipped ones as run.
    if (mSkipping && mMixer != nullptr)
        mMixer->continueAfterSkippedBlocks(mSettledBlock, context.mBlockCounter - 1);
    mSkipping = false;
}

inline bool TrackNode::gateMonitoredNotes(engine::ProcessContext& context) noexcept {
    // With nothing coming in or sounding through it and its output left empty, the gate has nothing to pass, end
    // or clear. Without an input it clears its output itself, so that it knows it is empty.
    bool quiet = true;
    if (!mPlan.mMonitorGateRests) {
        if (!mMonitorGate.blockChangesNothing()) {
            mMonitorGate.processCallback().invoke(context);
            quiet = mMonitorGate.outputEmpty();
        }
        // Without an input only a reconnection can give it something to do.
        mPlan.mMonitorGateRests = !mPlan.mHasNoteInput && mMonitorGate.blockChangesNothing();
    }
    return quiet;
}

inline void TrackNode::mergeSequencedNotes(engine::ProcessContext& context, bool gatesQuiet) noexcept {
    // The merge's inputs are the two gates and the destination: with both gates' outputs empty, the destination's
    // output (which its block has just written) empty too and its own output empty, it would change nothing, and
    // its ports are not touched.
    const bool destinationQuiet =
        mNoteDestination == nullptr || emptyEvents(mNoteDestination->outputPort().chainEndEventBuffer());
    if ((!destinationQuiet || !gatesQuiet || !mPlan.mSequencedNotesEmpty) && !mSequencedMerge.blockChangesNothing()) {
        mSequencedMerge.processCallback().invoke(context);
        mPlan.mSequencedNotesEmpty = mSequencedMerge.outputEmpty();
    }
}

inline bool TrackNode::runChain(engine::ProcessContext& context) noexcept {
    const bool signal = inputHasSignal(context);
    // Notes that are the sequenced merge's output are empty while the merge's last block left it so: their port and
    // buffer are then not read.
    const bool notesPresent =
        mPlan.mChainNotes != nullptr && !(chainNotesSequenced() && mPlan.mSequencedNotesEmpty) &&
        !emptyEvents(mPlan.mChainNotes->chainEndEventBuffer());
    // The chain is told only when the presence changes: a sleeping chain wakes up, and its new callback reaches
    // the plan before it runs.
    if ((signal != mSignalPresent || notesPresent != mNotesPresent) && mDeviceChain != nullptr) {
        if (signal != mSignalPresent)
            mDeviceChain->setInputActive(0, signal);
        if (notesPresent != mNotesPresent)
            mDeviceChain->setInputActive(1, notesPresent);
    }
    // The chain's published callback is its process, bound to it: run with what the track has just found of the
    // notes it hands it (its note input), the chain reads neither their port nor their buffer again.
    const bool chainRuns = !mPlan.mChain.isEmpty();
    if (chainRuns)
        static_cast<DeviceChainNode*>(mPlan.mChain.target())->processWithNoteInput(context, notesPresent);
    mSignalPresent = signal;
    mNotesPresent = notesPresent;
    if (mMixer != nullptr) {
        mMixer->setInputActive(signal || chainRuns);
        mMixer->processTrack(context);
    }
    return chainRuns;
}

inline void TrackNode::processNoteOutputs(engine::ProcessContext& context) noexcept {
    // Resting note outputs change nothing while their notes stay empty: their lines are not read, nor, while the
    // chain's output mute rests, the notes' buffer.
    const bool outputsRest =
        mPlan.mRestingOutputNotes != nullptr &&
        ((mDeviceChain != nullptr && mDeviceChain->outputNotesRest()) || mPlan.mRestingOutputNotes->isEmpty());
    if (!outputsRest) {
        mNoteOutputs.process(context);
        mPlan.mRestingOutputNotes = restingOutputNotes();
    }
}

inline void TrackNode::holdSettledState(const engine::ProcessContext& context, bool chainRuns) noexcept {
    mSettled = leftSettled(context, chainRuns);
    if (!mSettled)
        return;
    mSettledSerial = mDocument->changeSerial();
    mSettledFrames = context.mFrames;
    mSettledPosition = context.mPosition;
    mSettledBlock = context.mBlockCounter;
    mSkipPlan = planSkip();
}

// ---- Settling: a track that can neither sound nor emit skips its blocks until something arrives

namespace {

std::atomic<bool> gSettling{!base::core::getEnvironmentBool("OSTREL_ENGINE_TRACK_SETTLING_OFF")};

/// Every frame of `port`'s buffer is zero (no buffer: silent).
bool silentPort(engine::Outport* port, int32 frames) noexcept {
    const engine::AudioBuffer* buffer =
        port != nullptr ? static_cast<engine::AudioOutport*>(port)->chainEndAudioBuffer() : nullptr;
    if (buffer == nullptr || buffer->isConstantZero())
        return true;
    if (buffer->bytesPerSample() != 4)
        return false;
    const int32 channels = buffer->channels();
    const int32 stride = buffer->frameStride();
    const float* samples = buffer->samples();
    const int32 count = buffer->isConstant() ? 1 : std::min(frames, buffer->maxFrames());
    for (int32 f = 0; f < count; ++f) {
        for (int32 c = 0; c < channels; ++c) {
            if (samples[f * stride + c] != 0.0F)
                return false;
        }
    }
    return true;
}

bool emptyPort(engine::Outport* port) noexcept {
    return port == nullptr || emptyEvents(static_cast<engine::EventOutport*>(port)->chainEndEventBuffer());
}

/// A transport that stands, with no start, stop, jump, locate or recording in the block (null: none).
bool transportStands(const TransportBlockState* state) noexcept {
    return state == nullptr || state->mStands;
}

/// A meter node (may be null) that a silent block leaves as it is.
bool meterRests(const ComponentNode* meter) noexcept {
    if (meter == nullptr)
        return true;
    const auto* vu = dynamic_cast<const VuMeterNode*>(meter);
    return vu != nullptr ? vu->restsOnSilence() : meter->processCallback().isEmpty();
}

/// No source of `destination` (may be null) offers notes in this block.
bool noNotesArrive(const NoteDestinationNode* destination) noexcept {
    if (destination == nullptr)
        return true;
    for (int32 i = 0; i < destination->sourceCount(); ++i) {
        if (!emptyEvents(destination->sourceBuffer(i)))
            return false;
    }
    return true;
}

} // namespace

void TrackNode::setSettlingEnabled(bool enabled) noexcept {
    gSettling.store(enabled, std::memory_order_relaxed);
}

bool TrackNode::settlingEnabled() noexcept {
    return gSettling.load(std::memory_order_relaxed);
}

bool TrackNode::staysSettled(const engine::ProcessContext& context) const noexcept {
    if (!mSettled || mDocument == nullptr || !settlingEnabled())
        return false;
    // The master track's sequencers ran ahead of the tree in this block: they must have left nothing.
    if (mSequencersRan && !sequencersRested())
        return false;
    if (mDocument->changeSerial() != mSettledSerial || context.mFrames != mSettledFrames ||
        context.mPosition != mSettledPosition || mLauncherRead != mLauncherWrite)
        return false;
    if (!transportStands(timingState()))
        return false;
    // What a source offers can change from block to block (a source may forward to another buffer): only
    // whether there is a source at all holds with the serial.
    if (mSkipPlan.mInput) {
        const engine::AudioBuffer* input = static_cast<engine::AudioOutport*>(mInput)->chainEndAudioBuffer();
        if (input != nullptr && !input->isConstantZero())
            return false;
    }
    if (mSkipPlan.mSum && !mSummationPoint->sourcesSilent())
        return false;
    return (!mSkipPlan.mNotes || noNotesArrive(mNoteDestination)) &&
           (!mSkipPlan.mControllerNotes || noNotesArrive(mControllerDestination));
}

bool TrackNode::leftSettled(const engine::ProcessContext& context, bool chainRuns) noexcept {
    if (mDocument == nullptr || !settlingEnabled())
        return false;
    if (!transportStands(timingState()))
        return false;
    // What could sound or move on its own.
    if ((!mPlan.mLanesRest && mLanes.size() != 0) || mArm || mPlan.mHasAudioInput || mPlan.mHasNoteInput ||
        mRecordingPending || chainRuns || mSignalPresent || mNotesPresent)
        return false;
    if (!sequencingSettled() || !mNoteOutputs.settled())
        return false;
    // A MIDI parameter's ramp, like the notes it delays, moves on by itself.
    if (mMidiParameters != nullptr) {
        if (mMidiParameters->pendingEvents() != 0)
            return false;
        for (MidiParameterAtomNode* atom : typedChildren<MidiParameterAtomNode>(mMidiParameters->parameters())) {
            if (!atom->isBypassed())
                return false;
        }
    }
    if (mSummationPoint != nullptr && !meterRests(mSummationPoint->meterNode()))
        return false;
    if (!silentPort(&mTrackAudio, context.mFrames))
        return false;
    if (mFeedback != nullptr && (mFeedback->state() != TrackFeedbackNode::kIdle || mFeedback->followActionPending()))
        return false;
    return stripSettled(context);
}

bool TrackNode::sequencersRested() const noexcept {
    const TrackSequencerHost::LauncherStatus& status = mSequencerHost.mStatus;
    TrackSequencerProcessor& launcher = mSequencers.trackSequencer();
    if (status.mState != TrackFeedbackNode::kIdle || status.mFollowPending || launcher.isPlaying() ||
        launcher.pendingAction() != nullptr || mLauncherRead != mLauncherWrite)
        return false;
    return emptyEvents(clipCommands()) && emptyEvents(arrangementCommands()) &&
           emptyEvents(launcher.output().buffer()) && emptyEvents(mSequencers.clipSequencer().loopOutport().buffer());
}

bool TrackNode::sequencingSettled() noexcept {
    if (!sequencersRested() || !emptyPort(&mSequencers.noteOutport()))
        return false;
    // Delays hold nothing, and the gates no note.
    if (!mLaneAudio.processCallback().isEmpty())
        return false;
    if ((mLaneNotes != nullptr && mLaneNotes->pendingEvents() != 0) ||
        (mClipStateDelayProcessor != nullptr && mClipStateDelayProcessor->pendingEvents() != 0))
        return false;
    for (const engine::NoteMuteProcessor* gate : {&mMonitorGate, &mRecordingGate}) {
        if (!gate->tracker().isClear() || gate->tracker().hasPending())
            return false;
    }
    if (mAutoMonitorProcessor.outport()->hasChangeInBlock())
        return false;
    for (NoteDestinationNode* destination : {mNoteDestination, mControllerDestination}) {
        if (destination != nullptr && !emptyEvents(destination->outputPort().buffer()))
            return false;
    }
    // The observer lets notes fall due a delay later.
    if (mNoteObserver != nullptr && mNoteObserver->pending() != 0)
        return false;
    return mPreview == nullptr || emptyEvents(mPreview->outport().buffer());
}

bool TrackNode::stripSettled(const engine::ProcessContext& context) noexcept {
    if (mMixer == nullptr)
        return true;
    if (mMixer->inputActive() || mMixer->muteProcessor().ramp().isFading() ||
        !mMixer->alignmentDelay().processCallback().isEmpty() ||
        !meterRests(mMixer->meterNode()))
        return false;
    for (SendModuleNode* send : typedChildren<SendModuleNode>(mMixer->sends())) {
        if (!send->processCallback().isEmpty())
            return false;
    }
    engine::Outport* muted = mMixer->getOutport(2);
    if (muted != nullptr && static_cast<engine::EventOutport*>(muted)->hasChangeInBlock())
        return false;
    return silentPort(mMixer->getOutport(0), context.mFrames) && silentPort(mMixer->getOutport(1), context.mFrames);
}

// ---- note outputs, preview and controller notes, note observer

void TrackNode::takeNoteNodes(Track* track) {
    auto take = [](auto*& held, EngineObject* object) {
        auto* node = dynamic_cast<std::remove_reference_t<decltype(held)>>(memberNode(object));
        if (node != held)
            delete held;
        held = node;
    };
    take(mPreview, track->getPreviewNotePlayer());
    take(mControllerDestination, track->getControllerNoteDestination());
    take(mNoteObserver, track->getNoteObserver());
    const std::initializer_list<EngineObjectNode*> held = {mPreview, mControllerDestination, mNoteObserver};
    for (EngineObjectNode* node : held) {
        if (node != nullptr)
            node->setParent(this);
    }
    if (mNoteObserver != nullptr)
        mNoteObserver->activate();
    if (mControllerDestination != nullptr) {
        mInputMerge.connectInput(1, &mControllerDestination->outputPort());
        mInputMerge.updateProcessCallback();
    }
    mNoteOutputs.setRunning(mActive && mParentsActive);
    mNoteOutputs.takeNodes(track, this);
    takePlan();
}

engine::Outport* TrackNode::wireChainNotes(engine::Outport* notes) noexcept {
    if (mPreview != nullptr) {
        mPreviewMerge.connectInput(0, notes);
        mPreviewMerge.connectInput(1, mPreview->getOutport(0));
        mPreviewMerge.updateProcessCallback();
        notes = mPreviewMerge.getOutport(0);
    }
    if (mNoteObserver != nullptr) {
        mNoteObserver->connectInput(0, notes);
        mNoteObserver->updateProcessCallback();
    }
    return notes;
}

engine::Outport* TrackNode::inputNotes() noexcept {
    engine::Outport* captured = mInputSelector != nullptr ? mInputSelector->recordedNotes() : nullptr;
    if (mControllerDestination == nullptr)
        return captured;
    mInputMerge.connectInput(0, captured);
    mInputMerge.updateProcessCallback();
    return mInputMerge.getOutport(0);
}

void TrackNode::processInputNotes(engine::ProcessContext& context) noexcept {
    if (mControllerDestination == nullptr)
        return;
    mControllerDestination->process(context);
    // The merge feeds only the monitoring gate, which takes it only while a live note input is selected: without one
    // no reader sees its output, and the first block after the gate takes it again runs the merge unless it rests.
    // A merge whose block would return at once is not called.
    if (mPlan.mHasNoteInput && !mInputMerge.blockChangesNothing())
        mInputMerge.processCallback().invoke(context);
}

void TrackNode::processPreviewNotes(engine::ProcessContext& context) noexcept {
    if (mPreview != nullptr) {
        mPreview->processCallback().invoke(context);
        // The merge's inputs are the player's notes and those wireAudio hands it: the MIDI parameter container's
        // output, or the sequenced merge's, whose emptiness the track holds. With both and its own output empty it
        // would change nothing, and its inputs' lines are not read. A merge whose block would return at once is not
        // called.
        const bool before =
            mMidiParameters != nullptr
                ? emptyEvents(static_cast<engine::EventOutport*>(mMidiParameters->getOutport(0))->chainEndEventBuffer())
                : mPlan.mSequencedNotesEmpty;
        const bool quiet =
            before && emptyEvents(mPreview->outport().chainEndEventBuffer()) && mPreviewMerge.outputEmpty();
        if (!quiet && !mPreviewMerge.blockChangesNothing())
            mPreviewMerge.processCallback().invoke(context);
    }
    if (mNoteObserver != nullptr)
        mNoteObserver->processCallback().invoke(context);
}

bool TrackNode::forgetNoteNode(EngineObjectNode* child) noexcept {
    if (child == nullptr)
        return false;
    if (child == mPreview) {
        mPreview = nullptr;
        wireAudio();
        return true;
    }
    if (child == mControllerDestination) {
        mControllerDestination = nullptr;
        mInputMerge.connectInput(1, nullptr);
        rewireInputs();
        return true;
    }
    if (child == mNoteObserver) {
        mNoteObserver = nullptr;
        return true;
    }
    const bool forgotten = mNoteOutputs.forgetChild(child);
    takePlan();
    return forgotten;
}

// ---- Recording: the recorder's input and the gate that keeps the sequenced notes out of a note take

bool TrackNode::gateRecordedNotes(engine::ProcessContext& context, const TransportBlockState* transport) noexcept {
    // A note take replaces what the track plays, unless the transport overdubs.
    const bool replacing = mRecorder != nullptr &&
                           (mRecorder->arrangementClipState() == TrackRecorderNode::kRecordingNotes ||
                            mRecorder->slotState() == TrackRecorderNode::kRecordingNotes);
    const bool overdub = transport != nullptr && transport->mOverdubWhenRecording;
    // Only the track sets the gate's control, which starts open as the plan's copy does: told only of a change.
    const bool open = !replacing || overdub;
    if (open != mPlan.mRecordingGateOpen) {
        mPlan.mRecordingGateOpen = open;
        mRecordingGate.setDefaultControl(open);
    }
    // Undelayed, the gate's input is the note lane's own port, whose buffer the lane's block has just left.
    if (mPlan.mRecordingGateRests && !mPlan.mClipsDelayed) {
        // A quiet lane left its notes empty, and its outputs' line holds the state: the buffer is not read.
        if (mSequencers.noteLaneQuiet())
            return true;
        const engine::EventBufferBase* lane = mSequencers.noteOutport().chainEndEventBuffer();
        if (lane == nullptr || lane->isEmpty())
            return true;
    }
    // A gate whose block would return at once is not called.
    if (!mRecordingGate.blockChangesNothing())
        mRecordingGate.processCallback().invoke(context);
    mPlan.mRecordingGateRests = mRecordingGate.blockChangesNothing();
    return mRecordingGate.outputEmpty();
}

void TrackNode::holdRecordingBlock(engine::ProcessContext& context, const TransportBlockState* transport) noexcept {
    mRecordingPending = false;
    if (mRecorder == nullptr)
        return;
    // Most recorders have nothing to do in most blocks: they take the block here, in parallel, and the recording
    // pass after the outputs visits only the tracks that left it a block. A note source that is not live is captured
    // in the pass, and a track outside a document has no pass that would know of it.
    if (mDocument != nullptr) {
        NoteSourceNode* notes = selectedNoteSource();
        if ((notes == nullptr || !mInputSelector->needsRecorderCapture()) &&
            mRecorder->takeQuietBlock(context, transport, recorderInput(notes), mArm))
            return;
    }
    mRecordingPending = true;
    if (mDocument != nullptr)
        mDocument->noteRecordingPending();
}

void TrackNode::processRecording(engine::ProcessContext& context) noexcept {
    if (!mRecordingPending || mRecorder == nullptr)
        return;
    mRecordingPending = false;
    recordBlock(context, timingState());
}

NoteSourceNode* TrackNode::selectedNoteSource() const noexcept {
    return mInputSelector != nullptr ? mInputSelector->selectedNoteSource() : nullptr;
}

void TrackNode::recordBlock(engine::ProcessContext& context, const TransportBlockState* transport) noexcept {
    NoteSourceNode* notes = selectedNoteSource();
    // A source that is not live was not captured in the selector's block step.
    if (notes != nullptr && mInputSelector->needsRecorderCapture())
        mInputSelector->captureInputs(context);
    mRecorder->processBlock(context, transport, recorderInput(notes), mArm);
}

TrackRecorderInput TrackNode::recorderInput(NoteSourceNode* notes) const noexcept {
    TrackRecorderInput input;
    input.mLauncherEvents = mSequencers.trackSequencer().output().buffer();
    input.mClipEvents = mSequencers.clipSequencer().loopOutport().buffer();
    // The selector selects an audio source only when it is an AudioSourceNode.
    auto* audio = mInputSelector != nullptr ? static_cast<AudioSourceNode*>(mInputSelector->selectedAudioSource())
                                            : nullptr;
    if (notes != nullptr) {
        input.mNotes = true;
        input.mNoteBuffer = mInputSelector->recordedNotes()->buffer();
        input.mCompensationDelay = notes->recordingDelay(0);
    } else if (audio != nullptr) {
        input.mAudio = audio->audioBuffer();
        input.mCompensationDelay = audio->recordingDelay(0, 0);
    } else if (engine::Outport* source = audioInput()) {
        // Without a selected source the track records what is summed into it.
        input.mAudio = static_cast<engine::AudioOutport*>(source)->chainEndAudioBuffer();
    }
    return input;
}

// ---- The master track's launched time signatures

TimeSignatureValueAtomNode* TrackNode::masterTimeSignatureNode() const noexcept {
    const auto* group = dynamic_cast<const TrackGroupNode*>(getParent());
    if (mDocument == nullptr || group == nullptr || group->masterTrackNode() != this ||
        group->getParent() != mDocument)
        return nullptr;
    TransportNode* transport = mDocument->transportNode();
    return transport != nullptr ? transport->timeSignatureNode() : nullptr;
}

void TrackNode::SequencerHost::clipLaunchedOnGrid(ClipEventNode& clip, int32 time, BeatTime position, int32 bar,
                                                  int32 tick) noexcept {
    TimeSignatureValueAtomNode* signature = mTrack.masterTimeSignatureNode();
    const ClipContentTimelineNode* content = clip.clipContent();
    if (signature != nullptr && content != nullptr)
        signature->setFromLauncher(time, position, bar, tick, content->gridCounter().mCode);
}

// ---- The launcher's starting clip

void TrackNode::startWithActiveLauncherClip(const Track& track) noexcept {
    // The slots have made their clips' nodes by now; a clip without a node cannot play, so the track stays stopped.
    ClipEvent* clip = track.getActiveMatrixClip();
    if (track.getIsArrangementActive() || clip == nullptr)
        return;
    if (auto* node = dynamic_cast<ClipEventNode*>(clip->getNode()))
        mSequencers.setInitialState(TrackSequencerProcessor::kLauncherClip, node);
}

// ---- The clip state

void TrackNode::setClipStateDelay(int32 frames, std::unique_ptr<ClipStateDelay>& storage) noexcept {
    mClipStateDelay = frames;
    if (mClipStateDelayProcessor == nullptr) {
        if (frames <= 0 || storage == nullptr)
            return;
        // The record takes nothing back: the node had no clip-state delay.
        mClipStateDelayProcessor.swap(storage);
        mClipStateDelayProcessor->connectInput(0, &mSequencers.clipSequencer().stateOutport());
        mClipStateDelayProcessor->setParent(this);
        mClipStateDelayProcessor->setDelay(frames);
        mClipStateDelayProcessor->updateProcessCallback();
        wireClipState();
        return;
    }
    mClipStateDelayProcessor->setDelay(frames);
    mClipStateDelayProcessor->updateProcessCallback();
}

void TrackNode::wireClipState() noexcept {
    if (mDeviceChain == nullptr)
        return;
    engine::Outport* state = mClipStateDelayProcessor != nullptr ? mClipStateDelayProcessor->getOutport(0)
                                                                 : &mSequencers.clipSequencer().stateOutport();
    mDeviceChain->connectInput(2, state);
    mDeviceChain->connectInput(3, mLaneAudio.getOutport(0));
}

} // namespace vnl::core
