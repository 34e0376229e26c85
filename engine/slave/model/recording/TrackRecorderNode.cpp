/*
 * Records a track's input, audio or notes, and reports what it takes to the model object as
 * messages. processBlock hands each block to walkBlock, which cuts it into segments at the frames
 * where something changes (input, arm, record start or stop, loop wrap, launcher events), captures
 * a segment under the old state, and then applies the change. An arrangement clip and a slot clip
 * run side by side with their own states (0 none, 1 audio, 2 notes) but share one open audio file,
 * so whichever stops last closes it. Two writers alternate, so a stopped file can take its
 * remaining frames while the next one records. Parameter changes queue up in a fixed array and are
 * turned into automation after the walk; a block with nothing to do only advances the length
 * counters.
 */
#include "engine/slave/model/recording/TrackRecorderNode.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/parameter/ValueAtom.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"
#include "engine/slave/model/recording/EngineRecordedFileNameProvider.h"
#include "engine/slave/model/notes/TransportHistory.h"
#include "engine/slave/model/recording/TrackRecorder.h"
#include "engine/slave/model/sequencer/EventNodes.h"
#include "engine/slave/model/sequencer/SequencerEvents.h"
#include "engine/slave/model/transport/TransportNode.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace vnl::core {

using engine::BeatTime;

namespace {

/// A boundary of the block walk, in the order they are handled on one frame.
enum class Boundary : int32 { kInput, kArm, kStop, kStart, kWrap };

// mFrame counts from the start of the block and may equal the block's length, which puts the
// boundary after the last frame.
struct BoundaryAt {
    int32 mFrame;
    Boundary mKind;
};

/// `to` takes `value` only when it differs: most quiet blocks change nothing, and their lines then stay clean.
template <typename T> void keepOrSet(T& to, T value) noexcept {
    if (to != value)
        to = value;
}

/// Every track recorder node that exists, for the finish at shutdown.
std::mutex gNodesLock;
// The constructor adds a node and the destructor removes it, both under gNodesLock, so a pointer
// found here under the lock belongs to a node that is still whole.
std::vector<TrackRecorderNode*> gNodes;

} // namespace

// One counter serves the whole process, so ids do not repeat between tracks. It starts at 0 and
// startAudioFile uses the old value plus one, which makes the first id 1; a writer with an id of 0
// or more counts as having a file.
std::atomic<int32>& TrackRecorderNode::audioFileIds() noexcept {
    static std::atomic<int32> ids{0};
    return ids;
}

// The lock is held for the whole walk. A destructor running at the same time waits at its erase
// until the walk is over, so no node goes away while its files are being finished.
void TrackRecorderNode::finishAllOpenFiles() {
    std::lock_guard<std::mutex> guard(gNodesLock);
    for (TrackRecorderNode* node : gNodes)
        node->finishOpenFiles();
}

// Finishes both writers' files, each at its own length in beats, without waiting for outstanding
// tail frames. Writers without a file (negative id) are passed over.
void TrackRecorderNode::finishOpenFiles() noexcept {
    // The open file has no end yet; that of the other writer was stored when stopAudioFile closed
    // it. This has to come before the loop, which reads both entries.
    if (mFileOpen)
        mEndBeats[static_cast<size_t>(mCurrent)] = beats(mFileLength);
    for (size_t i = 0; i < mWriters.size(); ++i) {
        if (mWriters[i].audioFileId() >= 0)
            mWriters[i].finishAt(mEndBeats[i]);
    }
}

// The record array is allocated here at its full capacity, so appendTimedRecord can store changes
// during processing without touching the heap.
TrackRecorderNode::TrackRecorderNode(TrackRecorder* recorder)
    : ClipRecorderNode(recorder), mWriters{TrackRecorderSampleBackgroundWriter(this),
                                           TrackRecorderSampleBackgroundWriter(this)},
      mSilence(engine::AudioOutport::silence(2).buffer()), mArmed(false),
      mRecordingState(engine::kBoolParameterCode, 32), mRecords(std::make_unique<TimedRecord[]>(kTimedRecordCapacity)) {
    for (TrackRecorderSampleBackgroundWriter& w : mWriters)
        w.setErrorSimulation(recorder->errorSimulation());
    // Registering comes last: finishAllOpenFiles must not meet a node whose writers are not built
    // yet.
    std::lock_guard<std::mutex> guard(gNodesLock);
    gNodes.push_back(this);
}

TrackRecorderNode::~TrackRecorderNode() {
    {
        // The node leaves the list before anything is taken down. The inner scope releases the
        // lock ahead of the wait for the disk below, so other nodes are not held up by it.
        std::lock_guard<std::mutex> guard(gNodesLock);
        gNodes.erase(std::find(gNodes.begin(), gNodes.end(), this));
    }
    // A file still open keeps what it received; the model object hears no more of it.
    mClosing.store(true);
    finishOpenFiles();
    // The writers were given a pointer to this node, so the background work has to end before its
    // members are destroyed.
    SampleBackgroundWriter::waitUntilIdle();
}

// The recording state at index 0 is the single outport; other indexes give null.
engine::Outport* TrackRecorderNode::getOutport(uint32 index) {
    return index == 0 ? &mRecordingState : nullptr;
}

// Publishes "not recording" so that the outport has a definite state before the first block, then
// looks up the file name provider's node. Without a provider, or with a node of another type,
// mProvider gets no usable node from here and startAudioFile reports that instead of opening a
// file.
void TrackRecorderNode::initialize() {
    ClipRecorderNode::initialize();
    mRecordingState.clear();
    publishRecordingState(false);
    auto* recorder = static_cast<TrackRecorder*>(getObject());
    if (EngineRecordedFileNameProvider* provider = recorder->getRecordedFileNameProvider())
        mProvider = dynamic_cast<EngineRecordedFileNameProviderNode*>(provider->getOrCreateNode());
}

// The two keys handled here read argument 0, so a null or empty list goes straight to the base
// class, as do unknown keys.
void TrackRecorderNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr || arguments->count() < 1) {
        ClipRecorderNode::setArguments(key, arguments);
        return;
    }
    switch (key) {
    case kFileNameProviderKey:
        // The cast is not checked: the sender must pass a pointer to an
        // EngineRecordedFileNameProviderNode, or null.
        mProvider = static_cast<EngineRecordedFileNameProviderNode*>(arguments->pointerAt(0));
        return;
    case kErrorSimulationKey:
        for (TrackRecorderSampleBackgroundWriter& w : mWriters)
            w.setErrorSimulation(arguments->intAt(0));
        return;
    default:
        ClipRecorderNode::setArguments(key, arguments);
        return;
    }
}

// Sends a message with a row of numbers and an optional object. Each message id has its own order
// of values, which the receiver must read the same way; values beyond the size of mValues are cut
// off, and unused places keep what the message was built with.
void TrackRecorderNode::post(int32 id, std::initializer_list<double> values,
                             solvane::core::ModelObject* object) noexcept {
    auto* message = new TrackRecorderMessage();
    std::copy_n(values.begin(), std::min(values.size(), message->mValues.size()), message->mValues.begin());
    message->mObject = object;
    postMessageToObject(id, message);
}

// BeatTime is fixed point with 32 fractional bits: 4294967296 is one beat, so 6442450944 becomes
// 1.5.
double TrackRecorderNode::beats(BeatTime position) noexcept {
    return static_cast<double>(position) / 4294967296.0;
}

// Beats covered by the frames from `from` up to but not including `to`; an empty or reversed range
// gives 0.
inline BeatTime TrackRecorderNode::span(const engine::ProcessContext& context, int32 from, int32 to) noexcept {
    if (to <= from)
        return 0;
    // The table is cumulative, so neighbouring segments add up exactly: 0 to 100 plus 100 to 256
    // equals 0 to 256. It must have an entry for the block's end as well. With an oversampling
    // shift of 1, frames 64 to 128 read entries 32 and 64.
    if (context.mSpanTable != nullptr)
        return context.mSpanTable[to >> context.mOversamplingShift] -
               context.mSpanTable[from >> context.mOversamplingShift];
    // framesToBeats is fed in 1/256 frames, the same unit as event times: 100 frames go in as
    // 25600.
    return context.framesToBeats(static_cast<int64>(to - from) * 256);
}

// Queues one parameter change for processTimedRecords at the end of the block. A full array drops
// the change and counts it, and the count is reported to the model object later.
void TrackRecorderNode::appendTimedRecord(ValueAtom* atom, int32 time, double newValue, double oldValue,
                                          AutomationRecordKind kind) noexcept {
    // Parameters of parallel voices may append at the same time: each takes its own slot.
    int32 slot = mRecordCount.load(std::memory_order_relaxed);
    // A failed exchange loads the current count into slot, so the capacity check runs again on the
    // fresh value and the count cannot pass the capacity.
    do {
        if (slot >= kTimedRecordCapacity) {
            mDroppedRecords.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    } while (!mRecordCount.compare_exchange_weak(slot, slot + 1, std::memory_order_relaxed));
    // The slot is counted before it is filled, so the appends of a block must be over before
    // processTimedRecords reads the array.
    mRecords[static_cast<size_t>(slot)] = TimedRecord{newValue, oldValue, atom, time, kind};
}

// Writes one segment of input to the open file and to a stopped file that still has tail frames to
// take. It also runs while the transport stands still, so a tail can run out after a stop.
void TrackRecorderNode::captureAudio(const engine::ProcessContext& context, int32 from, int32 to) noexcept {
    const int32 frames = to - from;
    if (frames <= 0)
        return;
    // Without a source, silence is written, which keeps the file's length in step with the time
    // that passes.
    const engine::AudioBuffer& source = mSegmentSource != nullptr ? *mSegmentSource : *mSilence;
    if (mFileOpen) {
        writer().appendFrames(source, from, frames);
        // Offline, the render waits for the disk rather than dropping blocks.
        if (!context.mRealTime) {
            writer().flushBlock();
            SampleBackgroundWriter::waitUntilIdle();
        }
    }
    for (size_t i = 0; i < mWriters.size(); ++i) {
        TrackRecorderSampleBackgroundWriter& w = mWriters[i];
        // The writer of the open file is skipped: its tail starts to count only once stopAudioFile
        // has closed it.
        if ((mFileOpen && static_cast<int32>(i) == mCurrent) || w.tailFrames() == 0)
            continue;
        // A tail may span several segments: 300 tail frames with segments of 256 take 256 now and
        // 44 from the next. The file is then finished at the beat length stored when it stopped,
        // so the tail adds frames but no beats.
        const int32 n = std::min(w.tailFrames(), frames);
        w.appendFrames(source, from, n);
        w.consumeTail(n);
        if (w.tailFrames() == 0)
            w.finishAt(mEndBeats[i]);
    }
}

// Opens a new file on the writer that was not used last. Without a provider it posts a message and
// leaves mFileOpen false, which is what the callers test afterwards.
void TrackRecorderNode::startAudioFile(const engine::ProcessContext& context) noexcept {
    if (mProvider == nullptr) {
        postMessageToObject(kNoProviderMessage, nullptr);
        return;
    }
    mAudioFileId = audioFileIds().fetch_add(1) + 1;
    const int32 number = mProvider->nextNumber();
    // A source's channel count is held between 1 and the writer's maximum; a missing source counts
    // as stereo.
    const int32 channels =
        std::clamp(mSource != nullptr ? mSource->channels() : 2, 1, SampleBackgroundWriter::kMaxChannels);
    const auto rate = static_cast<int32>(context.mSampleRate);
    // Switching between 0 and 1 leaves the writer of the previous file alone with its tail.
    mCurrent = mCurrent == 0 ? 1 : 0;
    // The other writer may still be taking the tail of its file: this one starts afresh.
    TrackRecorderSampleBackgroundWriter& w = writer();
    // When two files are stopped within the length of one tail, the writer coming up may still
    // have its old file. That file is finished here, with its tail cut short, before the writer is
    // used again.
    if (w.audioFileId() >= 0)
        w.finishAt(mEndBeats[static_cast<size_t>(mCurrent)]);
    w.startRecordingFile(mAudioFileId, mProvider->baseName(), number, rate, channels, mCompensationDelay);
    post(TrackRecorder::kStartAudioFile,
         {static_cast<double>(mAudioFileId), static_cast<double>(number), static_cast<double>(rate),
          static_cast<double>(channels)},
         mProvider->getObject());
    mFileOpen = true;
    // Clips give their place in the file as this length in beats, so it has to count from the
    // file's first frame.
    mFileLength = 0;
}

// Closes the current file for new material. With tail frames outstanding the file stays with its
// writer, and captureAudio finishes it later.
void TrackRecorderNode::stopAudioFile() noexcept {
    if (!mFileOpen)
        return;
    TrackRecorderSampleBackgroundWriter& w = writer();
    // Stored in either case: captureAudio, startAudioFile and finishOpenFiles take the end from
    // here if the file is finished later, when mFileLength has already moved on.
    mEndBeats[static_cast<size_t>(mCurrent)] = beats(mFileLength);
    if (w.tailFrames() == 0)
        w.finishAt(beats(mFileLength));
    post(TrackRecorder::kStopAudioFile, {});
    mFileOpen = false;
}

// Starts an arrangement clip of the kind the source calls for. Without a source, or with a clip
// already running, it does nothing, so callers may ask again freely.
void TrackRecorderNode::startArrangementClip(const engine::ProcessContext& context, BeatTime at) noexcept {
    if (!hasSource() || mClipState != 0)
        return;
    mClipStart = at;
    // The reported end of the clip starts at its beginning and only grows from there, so the model
    // is not told of an end before the start.
    mClipEndGuard = at;
    mClipLength = 0;
    if (mNoteSource) {
        post(TrackRecorder::kStartInstrumentClip, {beats(at)});
        mClipState = 2;
        publishRecordingState(true);
        return;
    }
    // If a slot clip is already writing, its file is shared and this clip begins part way in:
    // after 4 beats of slot recording it starts at beat 4 of the file.
    if (!mFileOpen)
        startAudioFile(context);
    // No file could be opened, so the clip state stays 0 and the model hears of no clip.
    if (!mFileOpen)
        return;
    // The counter is shared with slot clips, so two clips recorded into one file still have
    // different ids.
    mClipNoteId = ++mClipCounter;
    post(TrackRecorder::kStartAudioClip,
         {static_cast<double>(mClipNoteId), beats(at), static_cast<double>(mAudioFileId), beats(mFileLength),
          writer().lengthInSeconds()});
    mClipState = 1;
    publishRecordingState(true);
}

// Ends the running clip at a position chosen by the caller, which is the loop's end at a wrap. The
// last reported position moves along, so that a later clear range begins after this clip and does
// not reach into it.
void TrackRecorderNode::stopArrangementClip(BeatTime at) noexcept {
    if (mClipState == 0)
        return;
    if (mClipState == 2) {
        // Held notes are ended first, so their ends reach the model while the clip is still open.
        endActiveNotes(kArrangementMode);
        post(TrackRecorder::kStopInstrumentClip, {beats(at)});
    } else {
        post(TrackRecorder::kStopAudioClip,
             {static_cast<double>(mClipNoteId), beats(at), beats(mFileLength), writer().lengthInSeconds()});
        // A slot clip may still be writing into the same file.
        if (mSlotState != 1)
            stopAudioFile();
    }
    mLastReported = at;
    mClipState = 0;
    publishRecordingState(false);
}

// Records into a launcher slot; `slot` goes with the start message and may be null. The slot's
// length restarts at 0, because positions in a slot clip count from its own beginning.
void TrackRecorderNode::startSlotClip(const engine::ProcessContext& context, BeatTime at,
                                      solvane::core::ModelObject* slot) noexcept {
    if (mSlotState != 0 || !hasSource())
        return;
    mSlotStart = at;
    mSlotLength = 0;
    if (mNoteSource) {
        post(TrackRecorder::kStartInstrumentSlot, {beats(at)}, slot);
        mSlotState = 2;
    } else {
        // An arrangement take already writing keeps its file: the slot clip starts where it stands.
        if (!mFileOpen)
            startAudioFile(context);
        // As with the arrangement clip, a file that did not open leaves the slot state at 0.
        if (!mFileOpen)
            return;
        mSlotNoteId = ++mClipCounter;
        post(TrackRecorder::kStartAudioSlot,
             {static_cast<double>(mSlotNoteId), beats(at), static_cast<double>(mAudioFileId), beats(mFileLength),
              writer().lengthInSeconds()},
             slot);
        mSlotState = 1;
    }
    publishRecordingState(true);
}

// Ends the slot clip at the length it has reached. The file is closed only when no arrangement
// clip is writing audio into it.
void TrackRecorderNode::stopSlotClip() noexcept {
    if (mSlotState == 0)
        return;
    if (mSlotState == 2) {
        endActiveNotes(kLauncherMode);
        post(TrackRecorder::kStopInstrumentSlot, {beats(mSlotLength)});
    } else {
        post(TrackRecorder::kStopAudioSlot, {static_cast<double>(mSlotNoteId), beats(mSlotLength),
                                              beats(mFileLength), writer().lengthInSeconds()});
        if (mClipState != 1)
            stopAudioFile();
    }
    mSlotState = 0;
    // Forgetting the parameters makes the next clip announce each of them again, with its starting
    // value, before its first point.
    mClipParameterCount = 0;
    publishRecordingState(false);
}

// Begins to copy the playing launcher clip onto the arrangement. The length it has already played
// is sent too, since the copy may begin in the middle of a clip.
void TrackRecorderNode::startLauncherClipOnArrangement(BeatTime at) noexcept {
    if (mPlayingClip == nullptr)
        return;
    post(TrackRecorder::kStartLauncherClipOnArrangement,
         {beats(at), mPlayingClip->getFadeInTime(), beats(mPlayingClipLength)},
         mPlayingClip->getObject());
    mLauncherOnArrangement = true;
}

// The flag makes a second stop harmless, so callers need not know whether a copy is under way.
void TrackRecorderNode::stopLauncherClipOnArrangement(BeatTime at) noexcept {
    if (!mLauncherOnArrangement)
        return;
    post(TrackRecorder::kStopLauncherClipOnArrangement, {beats(at), 0.0});
    mLauncherOnArrangement = false;
}

// Applies one launcher event at transport position `at`. The walk has already been taken up to the
// event's frame, so lengths and notes are complete up to that point.
void TrackRecorderNode::launcherEvent(const engine::ProcessContext& context, const engine::ClipEvent& event,
                                      BeatTime at) noexcept {
    switch (event.mKind) {
    case engine::ClipEvent::kStart:
        // Also unchecked: the node of a start event has to be a ClipEventNode.
        mPlayingClip = static_cast<ClipEventNode*>(event.mNode);
        mPlayingClipOffset = event.mTimelinePosition;
        mPlayingClipStart = at;
        mPlayingClipLength = 0;
        // A launcher clip takes over the track: the arrangement clip ends here, and the copy of
        // the previous launcher clip is closed before that of the new one opens.
        if (mArrangementRecording) {
            stopArrangementClip(at);
            stopLauncherClipOnArrangement(at);
            startLauncherClipOnArrangement(at);
        }
        break;
    case engine::ClipEvent::kStop:
        // From here on the arrangement may be cleared; what the launcher clip covered lies before
        // this position.
        mLastReported = at;
        stopClipAutomationWrite(at);
        if (mOverdubState != 0) {
            // The slot's notes are its own: they end with the slot clip.
            if (mSlotState != 2)
                endActiveNotes(kLauncherMode);
            post(TrackRecorder::kStopOverdubbing, {beats(at)});
            mOverdubState = 0;
        }
        if (mArrangementRecording)
            stopLauncherClipOnArrangement(at);
        mPlayingClip = nullptr;
        // mOverride is set by kStartArrangement and cleared by kStopArrangement. While it is set,
        // an armed and recording track goes back to an arrangement clip at the very position where
        // the launcher clip stopped.
        if (mArrangementRecording && mArmed && mClipState == 0 && mOverride)
            startArrangementClip(context, at);
        break;
    case engine::ClipEvent::kStartArrangement:
        mOverride = true;
        if (mArrangementRecording && mArmed && mClipState == 0)
            startArrangementClip(context, at);
        break;
    case engine::ClipEvent::kStopArrangement:
        mOverride = false;
        mLastReported = at;
        break;
    case engine::ClipEvent::kRecordIntoSlot:
        // An event without a node still starts the recording, with a null slot.
        startSlotClip(context, at, event.mNode != nullptr ? event.mNode->getObject() : nullptr);
        break;
    case engine::ClipEvent::kStopRecording:
        stopSlotClip();
        break;
    case engine::ClipEvent::kClipContentChanged:
        // The clip restarts: its recording onto the arrangement starts afresh here.
        if (mArrangementRecording && mLauncherOnArrangement) {
            stopLauncherClipOnArrangement(at);
            startLauncherClipOnArrangement(at);
        }
        break;
    default:
        break;
    }
}

void TrackRecorderNode::publishRecordingState(bool recording) noexcept {
    mRecordingState.pushEvent(engine::BoolEvent{0, recording});
}

// Brings the clip in line with shouldRecordClip: starts one if it is wanted and missing, stops it
// if it runs unwanted, and does nothing when the two agree.
void TrackRecorderNode::followArm(const engine::ProcessContext& context, BeatTime at) noexcept {
    if (shouldRecordClip() && mClipState == 0)
        startArrangementClip(context, at);
    else if (!shouldRecordClip() && mClipState != 0)
        stopArrangementClip(at);
}

// Returns the first match, which is the oldest held note with that id because captureNote keeps
// the list in order, or -1 if there is none.
int32 TrackRecorderNode::activeNote(int32 mode, int32 noteId) const noexcept {
    const auto& notes = mActiveNotes[static_cast<size_t>(mode)];
    for (int32 i = 0; i < mActiveNoteCount[static_cast<size_t>(mode)]; ++i) {
        if (notes[static_cast<size_t>(i)].mNoteId == noteId)
            return i;
    }
    return -1;
}

// Ends the held notes of one mode where a clip or overdub stops before the keys are released. No
// note-off event exists, so a fixed release velocity is sent. The lengths are right because walkTo
// has added the segment up to the current boundary.
void TrackRecorderNode::endActiveNotes(int32 mode) noexcept {
    const auto& notes = mActiveNotes[static_cast<size_t>(mode)];
    int32& count = mActiveNoteCount[static_cast<size_t>(mode)];
    for (int32 i = 0; i < count; ++i) {
        const ActiveNote& note = notes[static_cast<size_t>(i)];
        post(TrackRecorder::kEndNote, {static_cast<double>(mode), beats(note.mLength),
                                       static_cast<double>(note.mNoteId), static_cast<double>(kHeldNoteOffVelocity)});
    }
    count = 0;
}

// The arrangement takes notes only during an instrument clip. The launcher takes them for a slot
// being recorded or as an overdub, and the overdub case guarantees that mPlayingClip is not null.
bool TrackRecorderNode::capturesNotes(const TransportBlockState* transport, int32 mode) const noexcept {
    if (mode == kArrangementMode)
        return mClipState == 2;
    if (mSlotState == 2)
        return true;
    // Overdubbing a playing note clip, when the transport allows it.
    return transport != nullptr && transport->mOverdubPlayingLauncherClips && mArmed && mNoteSource &&
           mPlayingClip != nullptr && mPlayingClip->isInstrumentClip();
}

// Takes the waiting notes due before `to`. It must run before walkTo adds the segment's length to
// the held notes, since captureNote relies on that addition still to come.
void TrackRecorderNode::captureNotes(const engine::ProcessContext& context, const TransportBlockState* transport,
                                     int32 from, int32 to) noexcept {
    const bool arrangement = capturesNotes(transport, kArrangementMode);
    const bool launcher = capturesNotes(transport, kLauncherMode);
    // Without a clip, a note source still writes its wrapped MIDI into the track's automation while it is written.
    const bool midiOnly = !arrangement && mNoteSource && transport != nullptr && transport->mWritingArrangerAutomation;
    // Notes stay in the ring when nobody takes them, so a clip that starts shortly after can still
    // pick them up.
    if (!arrangement && !launcher && !midiOnly)
        return;
    while (mNoteRead != mNoteWrite) {
        // Event times are in 1/256 frames, so a time of 2560 is frame 10.
        const engine::NoteEvent& e = mNoteRing[static_cast<size_t>(mNoteRead)];
        // An event from before the segment (or from earlier blocks) counts as at its start.
        const int32 frame = std::max(e.getTime() >> 8, from);
        // The ring is in time order: the first note that is not due ends the search, and it waits
        // for a later segment.
        if (frame >= to)
            break;
        // `e` still refers to this slot after the read index has moved on. That works because
        // walkBlock fills the ring before the walk and does not write new notes during it.
        mNoteRead = (mNoteRead + 1) % kNoteRingSize;
        // When only MIDI is wanted, other events are still used up here without being recorded.
        if (arrangement || (midiOnly && e.getEventType() == engine::WRAPPED_MIDI_EVENT))
            captureNote(context, e, kArrangementMode, from, frame);
        if (launcher) {
            // Overdubbing starts with the first note it takes.
            if (mSlotState != 2 && mOverdubState == 0) {
                // mPlayingClip is set here: with no instrument slot recording, capturesNotes asks
                // for notes only if an instrument clip is playing.
                post(TrackRecorder::kStartOverdubbing, {beats(context.positionAtFrame(frame))},
                     mPlayingClip->getObject());
                mOverdubState = 2;
                mOverdubLength = 0;
            }
            captureNote(context, e, kLauncherMode, from, frame);
        }
    }
}

// Gives the transport position that belongs to the input arriving at `frame`. A delay longer than
// the history uses its oldest entry; without a delay, a history or an entry, the position at the
// frame itself is used.
BeatTime TrackRecorderNode::inputPosition(const engine::ProcessContext& context, int32 frame) const noexcept {
    // Input that lags by the compensation delay was played where the transport stood that many frames earlier.
    const engine::TransportRing<int64>* ring = mTransport != nullptr ? mTransport->mPositionRing : nullptr;
    if (mCompensationDelay > 0 && ring != nullptr && ring->mCapacity > 0) {
        const int32 back = std::min(common_atoms::historyBack(context, frame, mCompensationDelay), ring->mCapacity - 1);
        if (const int64* entry = common_atoms::historyEntry(ring, back))
            return *entry;
    }
    return context.positionAtFrame(frame);
}

// Turns one event into messages for one mode. An event can come through twice, once for each mode,
// and each mode has its own list of held notes.
void TrackRecorderNode::captureNote(const engine::ProcessContext& context, const engine::NoteEvent& e, int32 mode,
                                    int32 from, int32 frame) noexcept {
    // Positions are relative to the clip being recorded: the arrangement clip, the slot clip, or the playing
    // launcher clip from its start offset.
    BeatTime origin = mClipStart;
    // A playing clip that started at beat 8 from offset 2 has its origin at 6, so a note at beat 9
    // lands on beat 3 of the clip.
    if (mode == kLauncherMode)
        origin = mSlotState == 2 ? mSlotStart : mPlayingClipStart - mPlayingClipOffset;
    const BeatTime position = inputPosition(context, frame) - origin;
    // The same key on two channels gives two notes: channel 1, key 60 becomes 256 + 60 = 316.
    // Repeats of a key on one channel share an id.
    const int32 noteId = (e.getChannel() & 15) * 256 + e.getStoredKey();
    const int32 index = activeNote(mode, noteId);
    auto& notes = mActiveNotes[static_cast<size_t>(mode)];
    int32& count = mActiveNoteCount[static_cast<size_t>(mode)];
    const auto m = static_cast<double>(mode);
    switch (e.getEventType()) {
    case engine::NOTE_ON:
        if (count >= kMaxActiveNotes)
            break; // more held notes than any keyboard plays: the note is not recorded
        post(TrackRecorder::kStartNote,
             {m, beats(position), static_cast<double>(noteId), static_cast<double>(e.getChannel()),
              static_cast<double>(e.getStoredKey()), static_cast<double>(e.getValue())});
        // The segment's length is added to every held note after the ring: a note starting inside it starts
        // that much shorter, so its length is exact.
        notes[static_cast<size_t>(count++)] = ActiveNote{-span(context, from, frame), position, noteId};
        break;
    case engine::NOTE_OFF:
        // A release without a held note, such as a key pressed before the clip began, is ignored.
        if (index < 0)
            break;
        // The stored length reaches to the segment's start, so the part up to the release is
        // added. A note from frame 100 to 150 of the same segment gives minus 0 to 100 plus 0 to
        // 150, the beats of 100 to 150.
        post(TrackRecorder::kEndNote,
             {m, beats(notes[static_cast<size_t>(index)].mLength + span(context, from, frame)),
              static_cast<double>(noteId), static_cast<double>(e.getValue())});
        // Keep the order of the held notes: the first match of an id must stay the oldest.
        for (int32 i = index + 1; i < count; ++i)
            notes[static_cast<size_t>(i - 1)] = notes[static_cast<size_t>(i)];
        --count;
        break;
    case engine::TRANSPOSE:
    case engine::GAIN:
    case engine::PAN:
    case engine::TIMBRE:
    case engine::PRESSURE:
        if (index < 0)
            break;
        // The message id is found by offset, so the five expression events and their messages must
        // be numbered consecutively in the same order. The position sent counts from the start of
        // the note, not of the clip.
        post(TrackRecorder::kFirstExpression + (e.getEventType() - engine::TRANSPOSE),
             {m, beats(position - notes[static_cast<size_t>(index)].mStart), static_cast<double>(noteId),
              static_cast<double>(e.getValue())});
        break;
    case engine::WRAPPED_MIDI_EVENT:
        if (mode == kLauncherMode) {
            post(TrackRecorder::kClipAutomationFromMidi,
                 {beats(context.positionAtFrame(frame)), static_cast<double>(e.getMidiMessage())});
            break;
        }
        // An instrument clip can bring MIDI while the transport does not write automation, so the
        // track's automation is opened on demand. walkBlock leaves it open as long as that clip
        // runs.
        if (!mTrackAutomationBegun) {
            post(TrackRecorder::kBeginTrackAutomation, {beats(context.mPosition)});
            mTrackAutomationBegun = true;
        }
        post(TrackRecorder::kTrackAutomationFromMidi,
             {beats(context.positionAtFrame(frame)), static_cast<double>(e.getMidiMessage())});
        break;
    default:
        break;
    }
}

// Place of the parameter in the list of those written into the track's automation, or -1. Removing
// an entry moves another into its place, so an index must not be kept across records.
int32 TrackRecorderNode::recordedParameter(const ValueAtom* parameter) const noexcept {
    for (int32 i = 0; i < mRecordedParameterCount; ++i) {
        if (mRecordedParameters[static_cast<size_t>(i)] == parameter)
            return i;
    }
    return -1;
}

// The same search in the list for the launcher clip. A parameter can be in both lists at once.
int32 TrackRecorderNode::clipParameter(const ValueAtom* parameter) const noexcept {
    for (int32 i = 0; i < mClipParameterCount; ++i) {
        if (mClipParameters[static_cast<size_t>(i)] == parameter)
            return i;
    }
    return -1;
}

// A slot being recorded comes first, and its length is its position. A playing clip counts from
// where it was started: offset 2 with 3 beats played gives 5.
BeatTime TrackRecorderNode::launcherClipPosition() const noexcept {
    return mSlotState != 0 ? mSlotLength : mPlayingClipOffset + mPlayingClipLength;
}

// The message goes out only if writing had begun, but the parameter list is emptied either way, so
// later changes start afresh.
void TrackRecorderNode::stopClipAutomationWrite(BeatTime at) noexcept {
    if (mClipAutomationWrite)
        post(TrackRecorder::kStopClipAutomationWrite, {beats(at)});
    mClipAutomationWrite = false;
    mClipParameterCount = 0;
}

namespace {

/// The node of a recorded parameter, or null.
ValueAtomNode* nodeOf(ValueAtom* parameter) noexcept {
    return dynamic_cast<ValueAtomNode*>(parameter->getNode());
}

} // namespace

// Turns the queued changes into automation points. It runs after the walk, when clip states and
// lengths stand at the block's end, so positions inside the block are worked out backwards from
// there.
void TrackRecorderNode::processTimedRecords(const engine::ProcessContext& context,
                                            const TransportBlockState* transport) noexcept {
    // Takes the records and empties the queue in one step; records that are skipped below are not
    // seen again.
    const int32 count = mRecordCount.exchange(0, std::memory_order_acquire);
    if (const int32 dropped = mDroppedRecords.exchange(0, std::memory_order_relaxed); dropped > 0)
        post(kDroppedRecordsMessage, {static_cast<double>(dropped)});
    // Changes made while the transport stands still are discarded, but dropped ones were reported
    // above all the same.
    if (transport == nullptr || !transport->mPlaying)
        return;
    const int32 frames = std::max(context.mFrames, 0);
    for (int32 i = 0; i < count; ++i) {
        const TimedRecord& r = mRecords[static_cast<size_t>(i)];
        if (r.mParameter == nullptr || !r.mParameter->isAutomationRecordable())
            continue;
        // Each change at its own frame: the transport's position there, and the launcher clip's (where the clip
        // stands after the block, less the rest of the block).
        const int32 frame = std::clamp(r.mTime >> 8, 0, std::max(frames - 1, 0));
        const double t = beats(frames > 0 ? context.positionAtFrame(frame) : context.mPosition);
        const BeatTime rest = span(context, frame, frames);
        // In a block of 256 frames, a change at frame 100 lies the beats of 100 to 256 before the
        // clip's present position. If the clip began after the change, the result would be
        // negative and is held at 0.
        const auto clipPosition = [&] { return beats(std::max<BeatTime>(launcherClipPosition() - rest, 0)); };
        ValueAtomNode* node = nodeOf(r.mParameter);
        const int32 index = recordedParameter(r.mParameter);
        const int32 clipIndex = clipParameter(r.mParameter);
        // A large step gets two points at one position, the old value and then the new: going from
        // 0 to 1 makes an edge instead of a ramp. A move from 0.2 to 0.5 gets one point.
        const bool jump = std::abs(r.mNewValue - r.mPreviousValue) > 0.5;
        switch (r.mKind) {
        case AutomationRecordKind::kChange:
        case AutomationRecordKind::kChangeWhileLanePlays: {
            bool recorded = false;
            // Into the launcher clip: the slot being recorded, or the playing clip.
            if (transport->mWritingClipLauncherAutomation && (mSlotState != 0 || mPlayingClip != nullptr) &&
                (clipIndex >= 0 || mClipParameterCount < kMaxRecordedParameters)) {
                // Only a playing clip needs its writing opened; a slot being recorded was
                // announced by its own start message. mPlayingClip is not null here, because the
                // condition above needs one of the two.
                if (mSlotState == 0 && !mClipAutomationWrite) {
                    post(TrackRecorder::kStartClipAutomationWrite, {t}, mPlayingClip->getObject());
                    mClipAutomationWrite = true;
                }
                // The first change of a parameter sends its previous value, the one that held
                // before writing began. A full list turns away new parameters, while those already
                // listed go on.
                if (clipIndex < 0) {
                    mClipParameters[static_cast<size_t>(mClipParameterCount++)] = r.mParameter;
                    post(TrackRecorder::kStartClipAutomationForParam, {r.mPreviousValue}, r.mParameter);
                }
                const double at = clipPosition();
                if (jump)
                    post(TrackRecorder::kClipAutomationPoint, {at, r.mPreviousValue}, r.mParameter);
                post(TrackRecorder::kClipAutomationPoint, {at, r.mNewValue}, r.mParameter);
                recorded = true;
            }
            // Into the track's automation: while it is written, or taken with a launcher clip onto the
            // arrangement.
            const bool track = transport->mWritingArrangerAutomation ||
                               (mLauncherOnArrangement && r.mKind == AutomationRecordKind::kChangeWhileLanePlays);
            // The track's list has its own limit, so a parameter may find room in one target and
            // not in the other.
            if (track && (index >= 0 || mRecordedParameterCount < kMaxRecordedParameters)) {
                if (!mTrackAutomationBegun) {
                    post(TrackRecorder::kBeginTrackAutomation, {t});
                    mTrackAutomationBegun = true;
                }
                if (index < 0) {
                    mRecordedParameters[static_cast<size_t>(mRecordedParameterCount++)] = r.mParameter;
                    post(TrackRecorder::kStartTrackAutomationForParam, {r.mPreviousValue}, r.mParameter);
                }
                if (jump)
                    post(TrackRecorder::kTrackAutomationPoint, {t, r.mPreviousValue}, r.mParameter);
                post(TrackRecorder::kTrackAutomationPoint, {t, r.mNewValue}, r.mParameter);
                recorded = true;
            }
            // A change written to neither target can put the parameter into manual override, but
            // only if its automation lane was playing.
            if (node != nullptr) {
                if (recorded)
                    node->setAutomationBeingRecorded(true);
                else if (r.mKind == AutomationRecordKind::kChangeWhileLanePlays && !node->manualOverride())
                    node->setManualOverride(true); // the user took the parameter from its automation
            }
            break;
        }
        case AutomationRecordKind::kAdjustmentFinished:
        case AutomationRecordKind::kControlRestored:
            // A parameter in neither list was not being written, so there is nothing to finish.
            if (index < 0 && clipIndex < 0)
                break;
            // Letting go of a control ends the writing only in write mode 1. In the other modes
            // the parameter stays listed and marked as being recorded.
            if (r.mKind == AutomationRecordKind::kAdjustmentFinished && transport->mAutomationWriteMode != 1)
                break;
            if (index >= 0) {
                post(TrackRecorder::kFinishTrackAutomation, {t}, r.mParameter);
                // The last entry fills the gap, so the order is not kept: removing the first of
                // three leaves the third, then the second.
                mRecordedParameters[static_cast<size_t>(index)] =
                    mRecordedParameters[static_cast<size_t>(--mRecordedParameterCount)];
            }
            if (clipIndex >= 0) {
                // During a slot recording mClipAutomationWrite may be off; the parameter then
                // leaves the list without a finish message.
                if (mClipAutomationWrite)
                    post(TrackRecorder::kFinishClipAutomation, {clipPosition()}, r.mParameter);
                mClipParameters[static_cast<size_t>(clipIndex)] =
                    mClipParameters[static_cast<size_t>(--mClipParameterCount)];
            }
            if (node != nullptr) {
                node->setAutomationBeingRecorded(false);
                // Touch writing ends: the value held back while the parameter was written goes to the model.
                if (r.mKind == AutomationRecordKind::kAdjustmentFinished)
                    node->publishPendingValue();
            }
            break;
        }
    }
}

// Tells whether work is left that the next block must walk for: an open recording, clip,
// automation write or file, held or waiting notes, or an unfinished tail. A clip that merely plays
// does not count, since stepQuietBlock advances its length.
bool TrackRecorderNode::holdsNothing() const noexcept {
    if (mArrangementRecording || mTrackAutomationBegun || mClipState != 0 || mSlotState != 0 || mClipAutomationWrite ||
        mFileOpen || mActiveNoteCount[0] != 0 || mActiveNoteCount[1] != 0 || mNoteRead != mNoteWrite)
        return false;
    for (const TrackRecorderSampleBackgroundWriter& w : mWriters) {
        if (w.tailFrames() != 0)
            return false;
    }
    return true;
}

// True if walking the block would only add to the lengths. It uses mHoldsNothing from the last
// processBlock and then looks for anything new: queued records, a changed arm state or source,
// notes, or launcher events.
inline bool TrackRecorderNode::quietBlock(const TransportBlockState* transport, const TrackRecorderInput& input,
                                   bool armed) const noexcept {
    if (transport != nullptr && !transport->mRecordersRest)
        return false;
    if (!mHoldsNothing || mRecordCount.load(std::memory_order_acquire) != 0 ||
        mDroppedRecords.load(std::memory_order_relaxed) != 0)
        return false;
    // A note source is compared as having no audio, the same way walkBlock stores it; otherwise a
    // note track would look changed in each block.
    if (armed != mArmed || input.mNotes != mNoteSource || (input.mNotes ? nullptr : input.mAudio) != mSource)
        return false;
    if (input.mNotes && (input.mNoteBuffer != nullptr ? input.mNoteBuffer->count() != 0 : input.mNoteCount != 0))
        return false;
    for (const engine::EventBufferBase* events : {input.mLauncherEvents, input.mClipEvents}) {
        if (events != nullptr && events->count() != 0)
            return false;
    }
    return true;
}

// Does for a quiet block what the walk would do to the node's state, so that a clip starting later
// finds the same delay and lengths.
inline void TrackRecorderNode::stepQuietBlock(const engine::ProcessContext& context, const TransportBlockState* transport,
                                       const TrackRecorderInput& input) noexcept {
    keepOrSet(mCompensationDelay, std::clamp(input.mCompensationDelay, 0, static_cast<int32>(context.mSampleRate)));
    if (transport == nullptr || !transport->mPlaying)
        return;
    // What the walk would add: the segments before and after a loop wrap, or the whole block.
    const int32 frames = context.mFrames;
    const int32 wrap = transport->mLooped ? transport->mJumpFrame : -1;
    // Split at the wrap just as the walk splits it, so the sum is the same even if converting each
    // part to beats loses a fraction.
    const BeatTime length =
        wrap >= 0 && wrap <= frames ? span(context, 0, wrap) + span(context, wrap, frames) : span(context, 0, frames);
    // The lengths run on even when nothing uses them; each start sets its own back to 0.
    mClipLength += length;
    mSlotLength += length;
    mOverdubLength += length;
    mPlayingClipLength += length;
    mFileLength += length;
}

// Lets the caller skip processBlock. True means the block is dealt with; false means nothing was
// changed and the caller still has to call processBlock.
bool TrackRecorderNode::takeQuietBlock(const engine::ProcessContext& context, const TransportBlockState* transport,
                                       const TrackRecorderInput& input, bool armed) noexcept {
    // A change of the recording state is carried over by the pass, after everything else has read it this block.
    if (mRecordingState.hasChangeInBlock() || !quietBlock(transport, input, armed))
        return false;
    keepOrSet(mSegmentSource, mSource);
    keepOrSet(mTransport, transport);
    mRecordingState.keepLastEvent();
    stepQuietBlock(context, transport, input);
    return true;
}

// For callers with audio only: there is no note input.
void TrackRecorderNode::processBlock(const engine::ProcessContext& context, const TransportBlockState* transport,
                                     const engine::AudioBuffer* input, bool armed) noexcept {
    processBlock(context, transport, TrackRecorderInput{input, false, nullptr, 0}, armed);
}

// The walk can return early in several places; the wrapper makes sure mHoldsNothing is worked out
// anew after each of them, as the next quietBlock depends on it.
void TrackRecorderNode::processBlock(const engine::ProcessContext& context, const TransportBlockState* transport,
                                     const TrackRecorderInput& input, bool armed) noexcept {
    walkBlock(context, transport, input, armed);
    mHoldsNothing = holdsNothing();
}

// Goes through one block in a fixed order: open or close track automation, put notes into the
// ring, collect and sort the boundaries, walk the segments between them, write the parameter
// changes, age the remaining notes, and report how far the clips reach.
void TrackRecorderNode::walkBlock(const engine::ProcessContext& context, const TransportBlockState* transport,
                                  const TrackRecorderInput& input, bool armed) noexcept {
    const bool playing = transport != nullptr && transport->mPlaying;
    const bool recording = transport != nullptr && transport->mRecording;
    const int32 frames = context.mFrames;
    // Still the old source: a new one takes over at the kInput boundary, after clips on the old
    // one have been stopped.
    mSegmentSource = mSource;
    mTransport = transport;
    mRecordingState.keepLastEvent();
    if (quietBlock(transport, input, armed)) {
        stepQuietBlock(context, transport, input);
        return;
    }

    // Track automation writing opens and closes with the transport's setting.
    const bool writesAutomation = transport != nullptr && transport->mWritingArrangerAutomation;
    if (writesAutomation && !mTrackAutomationBegun) {
        post(TrackRecorder::kBeginTrackAutomation, {beats(context.mPosition)});
        mTrackAutomationBegun = true;
    } else if (!writesAutomation && mTrackAutomationBegun && !mLauncherOnArrangement && mClipState != 2) {
        // Reached only when neither a launcher clip copy nor an instrument clip is left, as both
        // can write track automation without the transport's setting.
        post(TrackRecorder::kEndTrackAutomation, {beats(context.mPosition)});
        mTrackAutomationBegun = false;
        mRecordedParameterCount = 0;
    }

    // The boundaries of the walk, in frame order; on one frame in the order of Boundary, except that a node that
    // does not record yet starts before it stops.
    std::array<BoundaryAt, 5> boundaries{};
    int32 count = 0;
    // Frames of -1 (no such boundary) or beyond the block fall out here. Each of the five kinds is
    // added at most once, so the array cannot overflow.
    auto add = [&](int32 frame, Boundary kind) {
        if (frame >= 0 && frame <= frames)
            boundaries[static_cast<size_t>(count++)] = BoundaryAt{std::min(frame, frames), kind};
    };
    // The block's notes wait in the ring; when it is full the oldest go.
    if (input.mNotes) {
        const int32 notes =
            input.mNoteBuffer != nullptr ? static_cast<int32>(input.mNoteBuffer->count()) : input.mNoteCount;
        for (int32 i = 0; i < notes; ++i) {
            if (input.mNoteBuffer != nullptr)
                std::memcpy(&mNoteRing[static_cast<size_t>(mNoteWrite)],
                            input.mNoteBuffer->slot(static_cast<uint32>(i)), sizeof(engine::NoteEvent));
            else
                mNoteRing[static_cast<size_t>(mNoteWrite)] = input.mNoteEvents[i];
            // Equal indexes mean an empty ring, so one slot stays free. When the write index
            // catches up with the read index, the read index moves on and the oldest note is lost.
            mNoteWrite = (mNoteWrite + 1) % kNoteRingSize;
            if (mNoteWrite == mNoteRead)
                mNoteRead = (mNoteRead + 1) % kNoteRingSize;
        }
    }
    const engine::AudioBuffer* audio = input.mNotes ? nullptr : input.mAudio;
    // Limited to one second: at 48000 Hz a delay of 50000 frames becomes 48000, and a negative one
    // 0.
    mCompensationDelay = std::clamp(input.mCompensationDelay, 0, static_cast<int32>(context.mSampleRate));
    if (audio != mSource || input.mNotes != mNoteSource)
        add(0, Boundary::kInput);
    if (armed != mArmed)
        add(0, Boundary::kArm);
    int32 stopFrame = transport != nullptr ? transport->mRecordStopFrame : -1;
    // A recording node follows a transport that no longer records, whatever told it.
    if (stopFrame < 0 && !recording && mArrangementRecording)
        stopFrame = 0;
    int32 startFrame = transport != nullptr ? transport->mRecordStartFrame : -1;
    // Likewise, a node that missed the start joins at the beginning of the block.
    if (startFrame < 0 && recording && !mArrangementRecording)
        startFrame = 0;
    // With stop and start on one frame, a recording node ends its take and begins a new one. An
    // idle node has to start first: stopping first would do nothing and leave it recording
    // afterwards.
    if (mArrangementRecording) {
        add(stopFrame, Boundary::kStop);
        add(startFrame, Boundary::kStart);
    } else {
        add(startFrame, Boundary::kStart);
        add(stopFrame, Boundary::kStop);
    }
    if (playing && transport->mLooped)
        add(transport->mJumpFrame, Boundary::kWrap);
    // Insertion sort: stable, and without the temporary buffer std::stable_sort may take from the heap.
    for (int32 i = 1; i < count; ++i) {
        for (int32 j = i;
             j > 0 && boundaries[static_cast<size_t>(j)].mFrame < boundaries[static_cast<size_t>(j - 1)].mFrame; --j)
            std::swap(boundaries[static_cast<size_t>(j)], boundaries[static_cast<size_t>(j - 1)]);
    }

    // The block's end lies one frame past the last entry of the per-frame tables.
    auto positionAt = [&](int32 frame) {
        // A transport that stands still has one position for the whole block.
        if (!playing)
            return context.mPosition;
        if (frame < frames)
            return context.positionAtFrame(frame);
        // For 256 frames, the end is the position of frame 255 plus the beats of that one frame.
        return frames > 0 ? context.positionAtFrame(frames - 1) + context.beatsPerFrameAt(frames - 1)
                          : context.mPosition;
    };
    int32 at = 0;
    // Handles the frames from `at` up to `end` under the present state and moves `at` there. An
    // `end` already passed gives an empty segment, so no frame is captured twice and several
    // events may share a frame.
    auto walkTo = [&](int32 end) {
        end = std::max(end, at);
        captureAudio(context, at, end);
        // Audio is captured in any case, but notes and lengths advance only while the transport
        // plays.
        if (playing && end > at) {
            captureNotes(context, transport, at, end);
            const BeatTime length = span(context, at, end);
            for (int32 mode = kArrangementMode; mode <= kLauncherMode; ++mode) {
                auto& notes = mActiveNotes[static_cast<size_t>(mode)];
                for (int32 n = 0; n < mActiveNoteCount[static_cast<size_t>(mode)]; ++n) {
                    ActiveNote& note = notes[static_cast<size_t>(n)];
                    note.mLength += length;
                    post(TrackRecorder::kNoteLength,
                         {static_cast<double>(mode), static_cast<double>(note.mNoteId), beats(note.mLength)});
                }
            }
            if (mFileOpen && context.mPositionJumped && context.mJumpFrame > at && context.mJumpFrame < end) {
                writer().postWarpMarker(beats(mFileLength), writer().lengthInSeconds());
                post(TrackRecorder::kWarpMarker, {beats(mFileLength), writer().lengthInSeconds()});
            }
            mClipLength += length;
            mSlotLength += length;
            mOverdubLength += length;
            mPlayingClipLength += length;
            mFileLength += length;
        }
        at = end;
    };
    // The clip commands of the launcher, then the clip sequencer's loop restarts, come after the other boundaries
    // of their frame.
    const engine::EventBufferBase* launcher = input.mLauncherEvents;
    const engine::EventBufferBase* restarts = input.mClipEvents;
    const uint32 launcherCount = launcher != nullptr ? launcher->count() : 0;
    const uint32 restartCount = restarts != nullptr ? restarts->count() : 0;
    uint32 nextLauncher = 0;
    uint32 nextRestart = 0;
    // Events timed outside the block are pulled to its nearest edge, so they are still handled in
    // this block.
    auto frameOf = [&](const engine::EventBufferBase* events, uint32 index) {
        return std::clamp(events->timeAt(index) >> 8, 0, frames);
    };
    // Merges the two event buffers by frame, launcher commands first on a tie; both must be in
    // time order. Without `inclusive`, events on the given frame are left waiting, so the boundary
    // there is handled before them. An exhausted buffer counts as frame frames + 1, which is never
    // due.
    auto launcherUpTo = [&](int32 frame, bool inclusive) {
        auto due = [&](int32 f) { return inclusive ? f <= frame : f < frame; };
        while (true) {
            const int32 fl = nextLauncher < launcherCount ? frameOf(launcher, nextLauncher) : frames + 1;
            const int32 fr = nextRestart < restartCount ? frameOf(restarts, nextRestart) : frames + 1;
            if (fl <= fr && fl <= frames && due(fl)) {
                engine::ClipEvent e;
                std::memcpy(&e, launcher->slot(nextLauncher++), sizeof(e));
                walkTo(fl);
                launcherEvent(context, e, positionAt(fl));
            } else if (fr <= frames && due(fr)) {
                engine::ClipEvent e;
                std::memcpy(&e, restarts->slot(nextRestart++), sizeof(e));
                walkTo(fr);
                // One pass of the playing clip has been written.
                if (e.mKind == engine::ClipEvent::kLoopRestart && mPlayingClip != nullptr)
                    stopClipAutomationWrite(positionAt(fr));
            } else {
                break;
            }
        }
    };
    for (int32 i = 0; i < count; ++i) {
        const BoundaryAt& b = boundaries[static_cast<size_t>(i)];
        launcherUpTo(b.mFrame, false);
        // The frames before the boundary belong to the old state, so they are captured before the
        // switch changes it.
        walkTo(b.mFrame);
        const BeatTime t = positionAt(b.mFrame);
        switch (b.mKind) {
        case Boundary::kInput:
            // Running clips are bound to the old source and its kind, audio or notes, so they end
            // before the source is replaced. followArm may then open a new clip on the new source.
            stopArrangementClip(t);
            stopSlotClip();
            mSource = audio;
            mNoteSource = input.mNotes;
            mSegmentSource = audio;
            followArm(context, t);
            break;
        case Boundary::kArm:
            mArmed = armed;
            followArm(context, t);
            // Disarming also ends a slot clip; arming does not start one, as that takes a launcher
            // event.
            if (!mArmed)
                stopSlotClip();
            break;
        case Boundary::kStart:
            // Already recording: the running take goes on undisturbed.
            if (mArrangementRecording)
                break;
            post(TrackRecorder::kStartRecording, {beats(t)});
            mArrangementRecording = true;
            // Clearing of the arrangement may begin here, not at positions from before this
            // recording.
            mLastReported = t;
            startLauncherClipOnArrangement(t);
            followArm(context, t);
            break;
        case Boundary::kStop:
            stopArrangementClip(t);
            if (mArrangementRecording) {
                stopLauncherClipOnArrangement(t);
                post(TrackRecorder::kStopRecording, {beats(t)});
                mArrangementRecording = false;
            }
            break;
        case Boundary::kWrap:
            if (mClipState != 0) {
                // The clip is ended at the loop's end, not at the boundary's own position. If the
                // loop ends at beat 16 and the end reported so far is 15.9, the model gets 16
                // before the clip stops.
                const BeatTime end = std::max(mClipEndGuard, transport->mLoopEnd);
                post(TrackRecorder::kClipEnd, {beats(end)});
                stopArrangementClip(transport->mLoopEnd);
            }
            break;
        }
    }
    // The inclusive call takes the events on the last boundary's frame and after it, up to the
    // block's end; walkTo then covers the frames that remain.
    launcherUpTo(frames, true);
    walkTo(frames);
    processTimedRecords(context, transport);

    // Notes not taken move back by one block; those older than 100 ms are dropped.
    const int64 oldest = -static_cast<int64>(context.mSampleRate * 0.1) * engine::kOneFrame;
    for (int32 i = mNoteRead; i != mNoteWrite; i = (i + 1) % kNoteRingSize) {
        engine::NoteEvent& e = mNoteRing[static_cast<size_t>(i)];
        // An untaken note at frame 200 of a 256-frame block now stands at -56. captureNotes later
        // treats such a note as played at the start of its segment.
        e.setTime(e.getTime() - frames * engine::kOneFrame);
    }
    while (mNoteRead != mNoteWrite && mNoteRing[static_cast<size_t>(mNoteRead)].getTime() < oldest)
        mNoteRead = (mNoteRead + 1) % kNoteRingSize;

    // A jump of the transport while automation is being written is reported with the position at
    // the jump.
    if (mTrackAutomationBegun && context.mPositionJumped)
        post(TrackRecorder::kExtendTrackAutomation, {beats(positionAt(std::max(context.mJumpFrame, 0)))});
    if (!playing)
        return;
    if (mClipState != 0) {
        // Delayed input lags behind the transport, so the end follows the earlier of the two
        // positions. It does not go back either: with 4.0 reported, an input position of 3.9
        // leaves it at 4.0.
        mClipEndGuard = std::max(mClipEndGuard, std::min(inputPosition(context, 0), context.mPosition));
        post(TrackRecorder::kClipEnd, {beats(mClipEndGuard)});
    } else if (mArrangementRecording && mPlayingClip == nullptr && mSlotState == 0 && !mOverride &&
               context.mPosition > mLastReported) {
        // Nothing plays on the track: the recorded arrangement is silent over this range.
        post(TrackRecorder::kClearRange, {beats(mLastReported), beats(context.mPosition)});
        // The next range starts where this one ended, so the cleared ranges join without a gap or
        // an overlap.
        mLastReported = context.mPosition;
    } else if (mArrangementRecording && mLauncherOnArrangement && context.mPosition > 0) {
        post(TrackRecorder::kLauncherClipOnArrangementEnd, {beats(context.mPosition)});
    }
    if (mSlotState != 0)
        post(TrackRecorder::kLauncherClipDuration, {beats(mSlotLength)});
    if (mClipAutomationWrite)
        post(TrackRecorder::kExtendClipAutomation, {beats(launcherClipPosition())});
}

// Passes a writer's failure on to the model object. Once the destructor has set mClosing, reports
// are dropped, so the model object gets no messages from a node that is going away.
void TrackRecorderNode::recordingFileFailed(const base::core::String& path, const base::core::String& message) {
    if (mClosing.load())
        return;
    auto* m = new TrackRecorderFileMessage();
    m->mPath = path;
    m->mError = message;
    postMessageToObject(kFileFailedMessage, m);
}

// Reports the finished file by its id, since another file may be open by now. The error text is
// passed on as it came; whether the file is usable is not judged here.
void TrackRecorderNode::recordingFileFinished(int32 audioFileId, int64 frames, const base::core::String& errorMessage) {
    if (mClosing.load())
        return;
    auto* m = new TrackRecorderFileMessage();
    m->mAudioFileId = audioFileId;
    m->mFrames = frames;
    m->mError = errorMessage;
    postMessageToObject(kFileFinishedMessage, m);
}

} // namespace vnl::core
