/*
 * Turns the messages of a track's recorder node into calls on a TrackRecorderBuffer, and answers
 * the rest without one: file reports and automation that comes from MIDI. receiveNodeMessage tries
 * the file reports first, then the two MIDI ids, then drops automation of objects that have left
 * the track, and only then asks buffer() for the buffer, which is made on demand. A message that
 * ends a recording releases the buffer once its nesting count is zero. objectRemoved,
 * postTakeEvent and a listener on the node manager keep mRemoved, the list that the automation
 * filter reads.
 */
#include "engine/slave/model/recording/TrackRecorder.h"

#include "engine/slave/model/parameter/ValueAtom.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/core/core/Arguments.h"
#include "engine/slave/model/recording/EngineRecordedFileNameProvider.h"
#include "engine/slave/model/recording/TrackRecorderBuffer.h"
#include "engine/slave/model/recording/TrackRecorderNode.h"
#include "engine/slave/model/sequencer/NoteClipEvent.h"
#include "engine/slave/model/launcher/MatrixSlots.h"
#include "schema/vantel_core/TemporalEventBase.h"
#include "solvane/lib/client-server/Client.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

namespace {

/// Entry `i` of the message as an int32 (0 for a value that is not a whole int32).
int32 whole(const TrackRecorderMessage& m, std::size_t i) {
    // The range is tested before the cast because converting a double outside int32 is undefined.
    // A fraction is cut toward zero: 2.7 gives 2, while 3e9 and NaN give 0.
    const double v = m.mValues[i];
    return std::isfinite(v) && v >= -2147483648.0 && v <= 2147483647.0 ? static_cast<int32>(v) : 0;
}

ValueAtom* parameterOf(const TrackRecorderMessage& m) {
    // Null when the message names no object or one of another class; receiveNodeMessage then drops
    // the messages that need a parameter.
    return dynamic_cast<ValueAtom*>(m.mObject);
}

/// The messages that end a recording: the buffer may be released after them.
bool endsARecording(int32 id) {
    // The stops of clips, files and notes answer false, so they leave the buffer in place even
    // when nothing is nested in it.
    switch (id) {
    case TrackRecorder::kStopRecording:
    case TrackRecorder::kStopInstrumentSlot:
    case TrackRecorder::kStopAudioSlot:
    case TrackRecorder::kStopOverdubbing:
    case TrackRecorder::kStopClipAutomationWrite:
    case TrackRecorder::kEndTrackAutomation:
        return true;
    default:
        return false;
    }
}

// The walk starts at `object` itself, so an object counts as within itself; a null `object` is
// within nothing.
bool within(const solvane::core::ModelObject* object, const solvane::core::ModelObject* ancestor) {
    for (const solvane::core::ModelObject* o = object; o != nullptr; o = o->getParent()) {
        if (o == ancestor)
            return true;
    }
    return false;
}

} // namespace

TrackRecorder::TrackRecorder() = default;

TrackRecorder::~TrackRecorder() {
    // The buffer was built with a reference to this recorder and handed to the client, so it is
    // detached while the recorder still exists.
    if (mBuffer != nullptr)
        mBuffer->detach();
}

base::core::SmartPtr<TrackRecorderBuffer> TrackRecorder::newBuffer() {
    solvane::client::Client* client = solvane::client::Client::forObject(this);
    if (client == nullptr)
        return nullptr;
    // The SmartPtr holds the new buffer before the client gets its raw pointer.
    base::core::SmartPtr<TrackRecorderBuffer> made(new TrackRecorderBuffer(client, *this));
    client->addCustomBuffer(made.get());
    return made;
}

TrackRecorderBuffer* TrackRecorder::buffer() {
    // Without a client mBuffer stays null, so the next message that needs a buffer tries again.
    if (mBuffer == nullptr)
        mBuffer = newBuffer();
    return mBuffer.get();
}

EngineObjectNode* TrackRecorder::createNode() {
    return new TrackRecorderNode(this);
}

void TrackRecorder::simulateErrorOnRecordingAudio(int32 when) {
    // Modes outside 0 to 3 count as none: 3 is kept, 4 and -1 become 0.
    mErrorSimulation = when >= 0 && when <= 3 ? when : 0;
    sendArgumentsToNode(TrackRecorderNode::kErrorSimulationKey, engine::Arguments::ofInt(mErrorSimulation));
}

void TrackRecorder::setRecordedFileNameProvider(EngineRecordedFileNameProvider* value) {
    TrackRecorderBase::setRecordedFileNameProvider(value);
    if (getNode() == nullptr)
        return; // the node takes the provider when it is made
    // A null provider is sent on as a null pointer, so the node also learns that its provider was
    // taken away.
    EngineObjectNode* node = value != nullptr ? value->getOrCreateNode() : nullptr;
    sendArgumentsToNode(TrackRecorderNode::kFileNameProviderKey, engine::Arguments::ofPointer(node));
}

// Runs before the switch over Message, so an id handled here must not be used there as well. A
// known id returns true even when its payload does not fit or no client is connected: the report
// is then dropped and goes no further.
bool TrackRecorder::receiveFileReport(int32 id, engine::NodeMessagePayload* payload) {
    const bool connected = solvane::client::Client::forObject(this) != nullptr;
    switch (id) {
    case TrackRecorderNode::kFileFailedMessage:
        if (const auto* m = dynamic_cast<const TrackRecorderFileMessage*>(payload); m != nullptr && connected)
            errorWritingAudioFile(m->mPath, m->mError);
        return true;
    case TrackRecorderNode::kFileFinishedMessage:
        if (const auto* m = dynamic_cast<const TrackRecorderFileMessage*>(payload); m != nullptr && connected)
            finishedWritingAudioFile(m->mAudioFileId, m->mFrames, m->mError);
        return true;
    case TrackRecorderNode::kNoProviderMessage:
        // Logged with or without a client; only the call to the application depends on the
        // connection.
        base::core::standardErrorStream().writeLine(
            base::core::String("Track recorder: no recorded file name provider, nothing is recorded"));
        // The path is empty because no file belongs to this error.
        if (connected)
            errorWritingAudioFile(base::core::String(), base::core::String("No recorded file name provider"));
        return true;
    case TrackRecorderNode::kDroppedRecordsMessage:
        if (const auto* m = dynamic_cast<const TrackRecorderMessage*>(payload))
            base::core::standardErrorStream().writeLine(
                base::core::StringBuilder("Track recorder: ")
                << static_cast<int32>(m->mValues[0]) << " parameter changes did not fit into the block's list");
        return true;
    default:
        return false;
    }
}

void TrackRecorder::objectRemoved(solvane::core::ModelObject* object) {
    // Only engine objects carry automation; events of timelines come and go with every edit. Outside a recording
    // nothing is recorded: an object that leaves then (and may come back) is not held against it.
    if (mBuffer == nullptr || dynamic_cast<EngineObject*>(object) == nullptr ||
        object->getClassDefinition()->isSubclassOf(TemporalEventBase::getStaticClassDefinition()))
        return;
    // Drops what the buffer already holds for the object; the entry in mRemoved keeps out what
    // arrives later.
    mBuffer->forgetObject(object);
    // Each object is listed once. The listener is registered with the first entry and stopped with
    // the last, so it is in place only while there is something to forget.
    if (std::find(mRemoved.begin(), mRemoved.end(), object) == mRemoved.end()) {
        if (mRemoved.empty())
            mDeleteListener.listenTo(engine::currentNodeManager());
        mRemoved.push_back(object);
    }
}

void TrackRecorder::postTakeEvent(solvane::core::ModelObject* object) {
    // Only the entry of the object itself goes; something inside it that left on its own stays
    // listed.
    if (object != nullptr && !mRemoved.empty())
        forgetRemoved(object);
}

void TrackRecorder::forgetRemoved(const solvane::core::ModelObject* object) {
    // Compares addresses and never reads the object, so it works for one that is being deleted. An
    // object that is not listed changes nothing.
    std::erase(mRemoved, object);
    if (mRemoved.empty())
        mDeleteListener.stop();
}

void TrackRecorder::DeleteListener::listenTo(engine::NodeManager* manager) {
    // Does nothing while already registered, which keeps one registration for each removal in
    // stop().
    if (manager == nullptr || mManager != nullptr)
        return;
    mManager = manager;
    mManager->addDeleteListener(this);
}

void TrackRecorder::DeleteListener::stop() {
    if (mManager != nullptr)
        mManager->removeDeleteListener(this);
    // Cleared so that a second stop(), as from the destructor, does nothing and listenTo can
    // register again.
    mManager = nullptr;
}

void TrackRecorder::DeleteListener::engineObjectDeleted(engine::NodeOwner* object) {
    // mRemoved holds only model objects, so any other deleted object is skipped.
    if (const auto* model = dynamic_cast<const solvane::core::ModelObject*>(object))
        mRecorder.forgetRemoved(model);
}

void TrackRecorder::DeleteListener::nodeManagerDeleted(engine::NodeManager*) {
    // The manager is going away, so the pointer is dropped without unregistering; a later stop()
    // then does not call it.
    mManager = nullptr;
}

bool TrackRecorder::isRemoved(const solvane::core::ModelObject* object) const {
    // Looks upward from `object`: when a container has left, a parameter two levels below it
    // counts as removed although only the container is listed.
    return std::any_of(mRemoved.begin(), mRemoved.end(),
                       [object](const solvane::core::ModelObject* removed) { return within(object, removed); });
}

void TrackRecorder::receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) {
    // File reports come first because their payload can be a TrackRecorderFileMessage, which the
    // cast below would turn into null.
    if (receiveFileReport(id, payload))
        return;
    const auto* message = dynamic_cast<const TrackRecorderMessage*>(payload);
    if (message == nullptr) {
        // A payload of another type is left to the base class.
        TrackRecorderBase::receiveNodeMessage(id, payload);
        return;
    }
    const TrackRecorderMessage& m = *message;
    const auto& v = m.mValues;
    // Direct reports need no buffer.
    if (id == kClipAutomationFromMidi) {
        writeLauncherClipAutomationFromMidi(v[0], whole(m, 1));
        return;
    }
    if (id == kTrackAutomationFromMidi) {
        writeTrackAutomationFromMidi(v[0], whole(m, 1));
        return;
    }
    ValueAtom* parameter = parameterOf(m);
    // Only these ids carry a parameter. In other messages mObject may be a slot, a clip or a
    // provider, and a null `parameter` is normal there.
    const bool aboutParameter = id == kClipAutomationPoint || id == kFinishClipAutomation ||
                                id == kStartTrackAutomationForParam || id == kStartClipAutomationForParam ||
                                id == kTrackAutomationPoint || id == kFinishTrackAutomation;
    // Tested before buffer() is called, so a dropped message does not create a buffer.
    if (aboutParameter && (parameter == nullptr || isRemoved(parameter)))
        return;
    TrackRecorderBuffer* b = buffer();
    if (b == nullptr)
        return;
    switch (id) {
    case kStartRecording: b->startRecording(v[0]); break;
    case kStopRecording: b->stopRecording(v[0]); break;
    case kStartInstrumentClip: b->startInstrumentClip(v[0]); break;
    case kStopInstrumentClip: b->stopInstrumentClip(v[0]); break;
    case kStartAudioFile:
        // An object of another class reaches the buffer as null here, as do the slots and clips
        // below.
        b->startAudioFile(whole(m, 0), dynamic_cast<EngineRecordedFileNameProvider*>(m.mObject), whole(m, 1),
                          whole(m, 2), whole(m, 3));
        break;
    case kStopAudioFile: b->stopAudioFile(); break;
    case kStartAudioClip: b->startAudioClip(whole(m, 0), v[1], whole(m, 2), v[3], v[4]); break;
    case kWarpMarker: b->addWarpMarker(v[0], v[1]); break;
    case kStopAudioClip: b->stopAudioClip(whole(m, 0), v[1], v[2], v[3]); break;
    case kClipEnd: b->setClipEnd(v[0]); break;
    case kStartInstrumentSlot: b->startInstrumentSlot(v[0], dynamic_cast<MatrixSlot*>(m.mObject)); break;
    case kStopInstrumentSlot: b->stopInstrumentSlot(v[0]); break;
    case kStartAudioSlot:
        b->startAudioSlot(whole(m, 0), v[1], dynamic_cast<MatrixSlot*>(m.mObject), whole(m, 2), v[3], v[4]);
        break;
    case kStopAudioSlot: b->stopAudioSlot(whole(m, 0), v[1], v[2], v[3]); break;
    case kLauncherClipDuration: b->setLauncherClipDuration(v[0]); break;
    case kStartNote:
        b->startNote(whole(m, 0), v[1], whole(m, 2), whole(m, 3), whole(m, 4), static_cast<float>(v[5]));
        break;
    case kEndNote: b->endNote(whole(m, 0), v[1], whole(m, 2), static_cast<float>(v[3])); break;
    case kNoteLength: b->setNoteLength(whole(m, 0), whole(m, 1), v[2]); break;
    case kClipAutomationPoint: b->addClipAutomationPoint(parameter, v[0], v[1]); break;
    case kFinishClipAutomation: b->finishClipAutomation(parameter, v[0]); break;
    case kStartLauncherClipOnArrangement:
        b->startLauncherClipOnArrangement(v[0], v[1], dynamic_cast<NoteClipEvent*>(m.mObject), v[2]);
        break;
    case kStopLauncherClipOnArrangement: b->stopLauncherClipOnArrangement(v[0], v[1]); break;
    case kStartOverdubbing: b->startLauncherClipOverdubbing(v[0], dynamic_cast<NoteClipEvent*>(m.mObject)); break;
    case kStopOverdubbing: b->stopLauncherClipOverdubbing(v[0]); break;
    case kStartClipAutomationWrite:
        b->startLauncherClipAutomationWrite(v[0], dynamic_cast<NoteClipEvent*>(m.mObject));
        break;
    case kStopClipAutomationWrite: b->stopLauncherClipAutomationWrite(v[0]); break;
    case kExtendClipAutomation: b->extendLauncherClipAutomation(v[0]); break;
    case kLauncherClipOnArrangementEnd: b->setLauncherClipOnArrangementEnd(v[0]); break;
    case kClearRange: b->clearArrangementRange(v[0], v[1]); break;
    case kBeginTrackAutomation: b->beginTrackAutomationWrite(v[0]); break;
    case kStartTrackAutomationForParam: b->startTrackAutomationForParam(parameter, v[0]); break;
    case kStartClipAutomationForParam: b->startClipAutomationForParam(parameter, v[0]); break;
    case kEndTrackAutomation: b->endTrackAutomationWrite(v[0]); break;
    case kExtendTrackAutomation: b->extendTrackAutomationWrite(v[0]); break;
    case kTrackAutomationPoint: b->addTrackAutomationPoint(parameter, v[0], v[1]); break;
    case kFinishTrackAutomation: b->finishTrackAutomation(parameter, v[0]); break;
    default:
        // The offset from kFirstExpression selects the expression: id 22 passes 2, which is pan.
        if (id >= kFirstExpression && id <= kLastExpression)
            b->addNoteExpression(whole(m, 0), id - kFirstExpression, v[1], whole(m, 2), v[3]);
        // Any other id is not the node's: ignored.
        break;
    }
    // The last overlapping recording has ended: the next one starts with a fresh buffer.
    if (endsARecording(id) && mBuffer != nullptr && mBuffer->nestingCount() == 0) {
        // A zero count alone does not release the buffer: a warp marker arriving then leaves it.
        // With two recordings nested, the first stop leaves the count at 1 and the buffer stays
        // for the second. `b` is a plain pointer and must not be used after this.
        mBuffer->detach();
        mBuffer = nullptr;
    }
}

} // namespace vnl::core
