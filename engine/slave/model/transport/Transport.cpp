/*
 * Connects the transport's model to its audio node in both directions. Setters store a value in
 * the base class and then send it to the node under its own key, while messages from the node come
 * back through receiveNodeMessage and update the model with the publishing setters. Positions and
 * times are checked both when a document is read and when they are set, since createNode hands the
 * stored values to a new node without a further check. The requests at the end start or stop the
 * transport and choose what it synchronizes to, with mSyncSource recording the choice.
 */
#include "engine/slave/model/transport/Transport.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/Engine.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/AudioHostApiIoDevice.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/midi/MidiClockSlaveComponentNode.h"
#include "engine/slave/model/midi/MidiComponents.h"
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"
#include "engine/slave/model/transport/AbletonLinkComponent.h"
#include "engine/slave/model/transport/Groove.h"
#include "engine/slave/model/transport/TimeSignatureValueAtom.h"
#include "engine/slave/model/transport/TransportMessages.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "schema/vantel_core/TempoValueAtomBase.h"

#include <cmath>

namespace vnl::core {

using base::core::int32;

namespace {

/// The running engine's sample rate, or a usable default before one runs.
double currentSampleRate() {
    engine::Engine* current = engine::currentEngine();
    // The context may have no rate yet even though an engine exists; a rate of 0 takes the same
    // default as no engine.
    const double rate = current != nullptr ? current->context().mSampleRate : 0.0;
    return rate > 0.0 ? rate : 48000.0;
}

/// The farthest position the transport takes, in beats: what a 32.32 conversion gives, with room to play on.
constexpr double kLargestBeats = static_cast<double>(engine::kLargestBeatTime) / 4294967296.0;
/// The latest time on the timeline the transport takes, in seconds: past any song, and its frames fit a count.
constexpr double kLargestSeconds = 4294967296.0;

void logValue(const char* member, double value, const char* what) {
    base::core::standardErrorStream().writeLine(base::core::StringBuilder("Transport ")
                                                << member << " " << value << " " << what);
}

/// False, with a log line, for a value from the peer that is not finite: the setter keeps the old one. A value
/// outside [low, high] is clamped into it, with a log line.
bool checked(const char* member, double& value, double low, double high) {
    // This test has to precede the clamp: fmax returns its other operand for a NaN, so a NaN would
    // quietly turn into the lower limit. Infinities are refused here as well instead of being
    // clamped to a limit.
    if (!std::isfinite(value)) {
        logValue(member, value, "is not finite: refused");
        return false;
    }
    // The value is changed in place, so the caller goes on with the clamped one. With limits 0 and
    // 4294967296, a value of -2 becomes 0, is logged, and the result is still true.
    const double clamped = std::fmin(std::fmax(value, low), high);
    if (clamped != value) {
        logValue(member, value, "is out of range: clamped");
        value = clamped;
    }
    return true;
}

/// A position or duration in beats (see checked).
bool checkedBeats(const char* member, double& value) {
    return checked(member, value, -kLargestBeats, kLargestBeats);
}

/// A time on the timeline in seconds, which starts at 0 (see checked).
bool checkedSeconds(const char* member, double& value) {
    return checked(member, value, 0.0, kLargestSeconds);
}

/// Checks the stored value of the member `definition` holds as a change to it is checked (see checked).
template <typename Definition>
void checkStored(Transport& transport, const Definition* definition, const char* member,
                 bool (*check)(const char*, double&)) {
    // A refused value becomes 0 here, because after a read there is no earlier good value to fall
    // back on, as there is in a setter.
    double value = definition->get(&transport);
    definition->set(&transport, check(member, value) ? value : 0.0);
}

} // namespace

void Transport::onRead(const solvane::core::ReadOptions& options) {
    // The base class has to fill in the members first; the checks below then read them and write
    // them back. The three beat values may be negative, while the two values in seconds are raised
    // to at least 0.
    TransportBase::onRead(options);
    const TransportClass* definitions = getClassDefinition();
    checkStored(*this, definitions->getPlaybackStartTimeDefinition(), "playback_start_time", checkedBeats);
    checkStored(*this, definitions->getPlaybackStartTimeInSecondsDefinition(), "playback_start_time_in_seconds",
                checkedSeconds);
    checkStored(*this, definitions->getPlaybackStopAfterDurationDefinition(), "playback_stop_after_duration",
                checkedBeats);
    checkStored(*this, definitions->getLoopStartTimeInSecondsDefinition(), "loop_start_time_in_seconds",
                checkedSeconds);
    checkStored(*this, definitions->getQueuedArrangerLaunchPositionDefinition(), "queued_arranger_launch_position",
                checkedBeats);
}

EngineObjectNode* Transport::createNode() {
    // The node starts from a snapshot of the model, so changes made before it existed reach it
    // this way. Anything added to the node's state needs both an entry here and a send in its
    // setter.
    TransportInitialValues values;
    values.mPlaybackStartTime = getPlaybackStartTime();
    values.mPlaybackStartSeconds = getPlaybackStartTimeInSeconds();
    values.mStopAfterDuration = getPlaybackStopAfterDuration();
    values.mLoopStartSeconds = getLoopStartTimeInSeconds();
    values.mPlaying = getIsPlaying();
    values.mRecord = getRecord();
    values.mOverdubWhenRecording = getOverdubWhenRecording();
    values.mOverdubPlayingLauncherClips = getOverdubPlayingLauncherClips();
    values.mPunchIn = getPunchIn();
    values.mPunchOut = getPunchOut();
    values.mPreRollBars = getPreRollOnTransportStart();
    values.mWriteArrangerAutomation = getWriteArrangerAutomation();
    values.mWriteClipLauncherAutomation = getWriteClipLauncherAutomation();
    // A missing mode counts as ordinal 0, the same rule that setAutomationWriteMode follows.
    values.mAutomationWriteMode = getAutomationWriteMode() != nullptr ? getAutomationWriteMode()->getOrdinal() : 0;
    if (const TempoValueAtom* tempo = getTempo())
        values.mTempo = TransportNode::usableTempo(tempo->getValue());
    auto* node = new TransportNode(this, currentSampleRate(), values);
    // The tempo atom's node, whose record is the host's tempo from the second block on.
    EngineObjectNode* tempoNode = getTempo() != nullptr ? getTempo()->getOrCreateNode() : nullptr;
    // The tempo node gets its settings node and its process callback before it is attached. With
    // no tempo atom, or a node of another type, the transport node keeps the tempo from the
    // initial values.
    if (auto* tempo = dynamic_cast<DecimalValueAtomNode*>(tempoNode)) {
        tempo->attachSettingsNode();
        tempo->updateProcessCallback();
        node->attachTempoNode(tempo);
    }
    // This and the following components are optional: each cast gives null for a missing or
    // different component, and the transport node is then left without that connection.
    if (auto* helper = dynamic_cast<EngineSharedMemoryHelper*>(getEngineSharedMemoryHelper()))
        node->attachSharedMemoryHelper(dynamic_cast<EngineSharedMemoryHelperNode*>(helper->getOrCreateNode()));
    if (AbletonLinkComponent* link = linkComponent())
        node->attachLinkNode(dynamic_cast<AbletonLinkComponentNode*>(link->getOrCreateNode()));
    if (auto* slave = dynamic_cast<MidiClockSlaveComponent*>(getMidiClockSlaveComponent()))
        node->attachMidiClockSlaveNode(dynamic_cast<MidiClockSlaveComponentNode*>(slave->getOrCreateNode()));
    if (auto* groove = dynamic_cast<Groove*>(getGroove()))
        node->attachGrooveNode(dynamic_cast<GrooveNode*>(groove->getOrCreateNode()));
    if (auto* signature = dynamic_cast<TimeSignatureValueAtom*>(getTimeSignature()))
        node->attachTimeSignatureNode(dynamic_cast<TimeSignatureValueAtomNode*>(signature->getOrCreateNode()));
    return node;
}

void Transport::receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) {
    // The cast gives null when the payload is missing or of another type. Messages that carry a
    // value are then ignored, while the plain notifications below do not look at the payload.
    const auto* message = dynamic_cast<const TransportMessage*>(payload);
    switch (id) {
    case TransportNode::kPlaybackStartTimeMessage:
        // The node counts positions in 32.32 fixed point and the model in beats as a double, so
        // the value is converted on the way back, the reverse of what setPlaybackStartTime does.
        if (message != nullptr)
            setPlaybackStartTimeAndPublish(engine::beatsToDouble(message->mValue));
        break;
    case 5:
        // The same step that requestTransportStart takes directly when no device handles the
        // start.
        transportStarting();
        break;
    case TransportNode::kStartedMessage:
        transportStarted();
        break;
    case TransportNode::kStoppedMessage:
        transportStopped();
        break;
    case TransportNode::kRecordMessage:
        if (message != nullptr)
            setRecordAndPublish(message->mValue != 0);
        break;
    case TransportNode::kWriteArrangerAutomationMessage:
        if (message != nullptr)
            setWriteArrangerAutomationAndPublish(message->mValue != 0);
        break;
    case TransportNode::kJumpedToQueuedMessage:
        engineJumpedToQueuedPosition();
        break;
    default:
        break;
    }
}

void Transport::setPlaybackStartTime(double value) {
    // A refused value leaves both the model and the node as they were. A clamped one is stored and
    // sent in its clamped form, so the two sides agree, and the limit keeps the conversion to
    // fixed point below within range.
    if (!checkedBeats("playback_start_time", value))
        return;
    TransportBase::setPlaybackStartTime(value);
    sendArgumentsToNode(PlaybackStartTimeMessage::kKey, PlaybackStartTimeMessage::pack(engine::beatsFromDouble(value)));
}

void Transport::setPlaybackStartTimeInSeconds(double value) {
    if (!checkedSeconds("playback_start_time_in_seconds", value))
        return;
    TransportBase::setPlaybackStartTimeInSeconds(value);
    sendArgumentsToNode(PlaybackStartSecondsMessage::kKey, PlaybackStartSecondsMessage::pack(value));
}

void Transport::setPlaybackStopAfterDuration(double value) {
    if (!checkedBeats("playback_stop_after_duration", value))
        return;
    TransportBase::setPlaybackStopAfterDuration(value);
    // Unlike the start position, the duration is sent as a double in beats, without conversion to
    // fixed point.
    sendArgumentsToNode(StopAfterMessage::kKey, StopAfterMessage::pack(value));
}

void Transport::setLoopStartTimeInSeconds(double value) {
    if (!checkedSeconds("loop_start_time_in_seconds", value))
        return;
    TransportBase::setLoopStartTimeInSeconds(value);
    sendArgumentsToNode(LoopStartSecondsMessage::kKey, LoopStartSecondsMessage::pack(value));
}

void Transport::setIsPlaying(bool value) {
    TransportBase::setIsPlaying(value);
    // The model takes the new state in either case, but the node hears of it from here only while
    // this transport drives the play state.
    if (mDrivesPlayState)
        sendArgumentsToNode(IsPlayingMessage::kKey, IsPlayingMessage::pack(value));
}

void Transport::setRecord(bool value) {
    TransportBase::setRecord(value);
    // The node can also change this state itself; its message then arrives in receiveNodeMessage
    // and goes through setRecordAndPublish.
    sendArgumentsToNode(RecordMessage::kKey, RecordMessage::pack(value));
}

void Transport::setOverdubWhenRecording(bool value) {
    TransportBase::setOverdubWhenRecording(value);
    sendArgumentsToNode(OverdubWhenRecordingMessage::kKey, OverdubWhenRecordingMessage::pack(value));
}

void Transport::setOverdubPlayingLauncherClips(bool value) {
    TransportBase::setOverdubPlayingLauncherClips(value);
    sendArgumentsToNode(OverdubPlayingLauncherClipsMessage::kKey, OverdubPlayingLauncherClipsMessage::pack(value));
}

void Transport::setPunchIn(bool value) {
    TransportBase::setPunchIn(value);
    sendArgumentsToNode(PunchInMessage::kKey, PunchInMessage::pack(value));
}

void Transport::setPunchOut(bool value) {
    TransportBase::setPunchOut(value);
    sendArgumentsToNode(PunchOutMessage::kKey, PunchOutMessage::pack(value));
}

void Transport::setAutomationWriteMode(AutomationWriteMode* value) {
    TransportBase::setAutomationWriteMode(value);
    // The node receives the mode as a plain number, so the order of the enum's entries is part of
    // what the two sides agree on.
    sendArgumentsToNode(AutomationWriteModeMessage::kKey, AutomationWriteModeMessage::pack(value != nullptr ? value->getOrdinal() : 0));
}

void Transport::setPreRollOnTransportStart(int32 value) {
    TransportBase::setPreRollOnTransportStart(value);
    sendArgumentsToNode(PreRollMessage::kKey, PreRollMessage::pack(value));
}

void Transport::setWriteArrangerAutomation(bool value) {
    TransportBase::setWriteArrangerAutomation(value);
    sendArgumentsToNode(WriteArrangerAutomationMessage::kKey, WriteArrangerAutomationMessage::pack(value));
}

void Transport::setWriteClipLauncherAutomation(bool value) {
    TransportBase::setWriteClipLauncherAutomation(value);
    sendArgumentsToNode(WriteClipLauncherAutomationMessage::kKey, WriteClipLauncherAutomationMessage::pack(value));
}

void Transport::setQueuedArrangerLaunchPosition(double value) {
    if (!checkedBeats("queued_arranger_launch_position", value))
        return;
    TransportBase::setQueuedArrangerLaunchPosition(value);
    // Position and quantize flag travel in one record, and the flag is read at this moment. It has
    // to be set before the position for this record to carry its new value.
    sendArgumentsToNode(QueuedPositionMessage::kKey,
                        QueuedPositionMessage{value, getQueuedArrangerLaunchPositionIsQuantized()}.pack());
}

void Transport::requestTransportStart() {
    VantelEngine* engine = VantelEngine::current();
    // The device is asked only on behalf of the transport that belongs to the running engine's
    // document. Any other transport, or one whose engine has no device of this type, goes straight
    // to transportStarting.
    const bool ours = engine != nullptr && engine->document() != nullptr && engine->document()->getTransport() == this;
    auto* device = ours ? dynamic_cast<preferences::AudioHostApiIoDevice*>(engine->device()) : nullptr;
    if (device != nullptr)
        device->requestTransportStart(this);
    else
        transportStarting();
}

void Transport::transportReadyToStart() {
    // The second half of a start: requestTransportStart itself sends the node nothing, and this
    // call tells it that playback may begin.
    sendArgumentsToNode(ReadyToStartMessage::kKey, ReadyToStartMessage::pack(0));
}

void Transport::requestTransportStop() {
    sendArgumentsToNode(StopMessage::kKey, StopMessage::pack(0));
}

AbletonLinkComponent* Transport::linkComponent() const {
    // Null when there is no such component or it has another type, so callers test the result.
    return dynamic_cast<AbletonLinkComponent*>(getAbletonLinkComponent());
}

void Transport::requestSynchronizeToHost() {
    // The sources are numbered 0 for the host, 1 for the MIDI clock and 2 for Link. Choosing
    // either of the first two also turns Link off, so it does not stay enabled beside the new
    // source.
    mSyncSource = 0;
    sendArgumentsToNode(SyncToHostMessage::kKey, SyncToHostMessage::pack(0));
    if (AbletonLinkComponent* link = linkComponent())
        link->disableLink();
}

void Transport::requestSynchronizeToMidiClockBeat() {
    mSyncSource = 1;
    sendArgumentsToNode(SyncToMidiClockMessage::kKey, SyncToMidiClockMessage::pack(0));
    if (AbletonLinkComponent* link = linkComponent())
        link->disableLink();
}

void Transport::requestSynchronizeToAbletonLink() {
    if (AbletonLinkComponent* link = linkComponent()) {
        const TempoValueAtom* tempo = getTempo();
        // Link needs a tempo to start with. A tempo atom at 98 gives 98, while a missing atom or a
        // value of 0 or less gives 120.
        link->enableLink(tempo != nullptr && tempo->getValue() > 0.0 ? tempo->getValue() : 120.0);
    }
    sendArgumentsToNode(SyncToLinkMessage::kKey, SyncToLinkMessage::pack(0));
    mSyncSource = 2;
}

} // namespace vnl::core
