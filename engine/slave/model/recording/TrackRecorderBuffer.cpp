/*
 * Collects what a track recorder reports and passes it on to mRecorder in a fixed order. Calls
 * that add a point, a note, an expression or a new end mostly just store it, and flush() sends
 * what is stored and marks or clears it so it goes out once. Calls that open or close a recording,
 * clip, slot or automation write flush first and then call mRecorder directly, so older reports
 * arrive ahead of the boundary. Notes and clip automation are kept per recording mode, track
 * automation in a list of its own. Overlapping recordings share the mNesting counter, so each
 * begin() needs its matching end().
 */
#include "engine/slave/model/recording/TrackRecorderBuffer.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/slave/model/parameter/ValueAtom.h"
#include "schema/vantel_core/Enums.h"
#include "schema/vantel_core/TrackRecorderBase.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

using base::core::String;
using base::core::StringBuilder;

// One recorded note, with what has been captured and what has already been sent. The flags let a
// note live through several flushes: its start goes out once, expressions as they gather, and the
// end once it is known.
struct TrackRecorderBuffer::Note {
    int32 mId = 0;
    double mStart = 0.0;
    bool mStartReported = false;
    double mEnd = 0.0;
    bool mEnded = false;
    bool mEndReported = false;
    int32 mChannel = 0;
    int32 mKey = 0;
    float mVelocity = 0.0F;
    float mOffVelocity = 0.0F;
    bool mLengthPending = false;
    double mLength = 0.0;
    // One curve per Expression ordinal, so a stretch of constant gain is shortened even when
    // pressure points arrive in between.
    std::array<std::vector<Point>, kExpressionCount> mExpressions;
};

// The pending curve of one parameter. A flush empties mPoints but leaves mLastBeat and mLastValue,
// so the curve can still be extended after its points have been sent.
struct TrackRecorderBuffer::Automation {
    ValueAtom* mParameter = nullptr; // borrowed; forgetObject drops it before the parameter goes
    std::vector<Point> mPoints;
    bool mFinishReported = false;
    // Tells a real last point from the zero defaults below; without it extendTo would invent a
    // point of value 0 for a parameter that has no point yet.
    bool mStarted = false;
    bool mFinished = false;
    double mLastBeat = 0.0;
    double mLastValue = 0.0;

    void add(double beat, double value) {
        appendPoint(mPoints, beat, value);
        mStarted = true;
        mLastBeat = beat;
        mLastValue = value;
    }
    // Holds the last value up to beat. After add(4, 0.5), extendTo(6) appends (6, 0.5) and
    // extendTo(7) just moves that point to 7. If a flush came in between, the list is empty and
    // (7, 0.5) is appended as a new point. A beat at or before the last one changes nothing, so
    // holding never moves the curve backwards.
    void extendTo(double beat) {
        if (mStarted && beat > mLastBeat) {
            appendPoint(mPoints, beat, mLastValue);
            mLastBeat = beat;
        }
    }
};

// What one recording mode has pending. A note sits in mActive until its end arrives, then moves to
// mEnded, where it stays until the next flush has sent it.
struct TrackRecorderBuffer::ModeBuffer {
    RecordingMode* mMode = nullptr;
    std::list<Note> mActive; // in order of their start
    std::vector<Note> mEnded;
    std::vector<Automation> mClipAutomation;
};

namespace {

void logIgnored(const char* what, int32 noteId) {
    base::core::standardErrorStream().writeLine(StringBuilder("Track recorder: ")
                                                << what << " for note " << noteId
                                                << ", which is not recording; ignored");
}

/// True when `object` is `ancestor` or lies inside it.
bool isWithin(const solvane::core::ModelObject* object, const solvane::core::ModelObject* ancestor) {
    // Follows the parent chain up to the root, so the object and its parents must still be alive.
    // A null object is within nothing, and a null ancestor contains nothing, because the loop
    // stops before it could compare null with null.
    for (const solvane::core::ModelObject* o = object; o != nullptr; o = o->getParent()) {
        if (o == ancestor)
            return true;
    }
    return false;
}

} // namespace

TrackRecorderBuffer::TrackRecorderBuffer(solvane::client::Client* client, TrackRecorderBase& recorder)
    : CustomBuffer(client), mRecorder(recorder) {
    // The slots are indexed by the Mode ordinals, and both are filled here for the life of the
    // buffer, so the other methods use them without a null check.
    mModes[kArrangement] = std::make_unique<ModeBuffer>();
    mModes[kArrangement]->mMode = &RecordingMode::ARRANGEMENT;
    mModes[kLauncher] = std::make_unique<ModeBuffer>();
    mModes[kLauncher]->mMode = &RecordingMode::LAUNCHER;
}

// Defined here because the header only declares Note, Automation and ModeBuffer; destroying the
// unique_ptr and vector members needs the complete types.
TrackRecorderBuffer::~TrackRecorderBuffer() = default;

void TrackRecorderBuffer::appendPoint(std::vector<Point>& points, double beat, double value) {
    // A stretch of constant value keeps its first point and moves its last one on. A point that only repeats the
    // last value after a change starts such a stretch: it is kept, so the change stays where it was.
    const std::size_t n = points.size();
    // Two equal points at the end are needed before one is moved. (0, 1), (1, 1), (2, 1) becomes
    // (0, 1), (2, 1). With (0, 1), (1, 2), (3, 2), (5, 2) the result is (0, 1), (1, 2), (5, 2):
    // the change at beat 1 stays put. The comparison is exact, so values that differ slightly are
    // both kept.
    if (n >= 2 && points[n - 1].mValue == value && points[n - 2].mValue == value)
        points.back().mBeat = beat;
    else
        points.push_back({beat, value});
}

// ---- flush

void TrackRecorderBuffer::flush() {
    // 1. The warp markers not reported yet; the last stays as the base of the next.
    const bool hadMarkers = !mWarpMarkers.empty();
    // After an earlier flush, entry 0 is the marker that was kept and already sent, so the loop
    // starts at 1. With A, B, C new, all three go out and C is kept; once D is added, the next
    // flush sends D alone.
    for (std::size_t i = mFirstMarkerUnreported ? 0 : 1; i < mWarpMarkers.size(); ++i)
        mRecorder.insertAudioWarpMarker(mWarpMarkers[i].mBeat, mWarpMarkers[i].mValue);
    // The check matters: on an empty list, end() - 1 would not be a valid iterator.
    if (hadMarkers)
        mWarpMarkers.erase(mWarpMarkers.begin(), mWarpMarkers.end() - 1);
    // Once a flush has seen markers, the one it keeps counts as sent. A flush with an empty list
    // leaves the flag as it was.
    mFirstMarkerUnreported = !hadMarkers && mFirstMarkerUnreported;
    // 2. A pending cleared range.
    if (mClearPending) {
        // The flag is dropped before the call, so a flush entered again from inside the recorder
        // would not send the range twice. The other pending flags here follow the same order.
        mClearPending = false;
        mRecorder.clearArrangementRange(mClearStart, mClearEnd);
    }
    // 3. The end of the launcher clip recorded on the arrangement.
    if (mLauncherClipOnArrangement && !mLauncherClipEndReported) {
        mLauncherClipEndReported = true;
        mRecorder.updateEndTimeOfLauncherClipBeingRecordedOnArrangement(mLauncherClipEnd);
    }
    // 4. The notes and clip automation of both modes.
    flushMode(*mModes[kArrangement]);
    flushMode(*mModes[kLauncher]);
    // 5. The track automation.
    for (Automation& automation : mTrackAutomation)
        flushAutomation(automation, true);
    // 6., 7. The pending clip end and launcher clip duration.
    if (mClipEndPending) {
        mClipEndPending = false;
        mRecorder.extendRecordingClip(mClipEnd);
    }
    if (mDurationPending) {
        mDurationPending = false;
        mRecorder.updateLauncherClipDuration(mDuration);
    }
}

void TrackRecorderBuffer::flushMode(ModeBuffer& buffer) {
    // Ended notes go ahead of active ones. If note 5 ends and a new note 5 starts between two
    // flushes, the recorder sees the end of the first before the start of the second, and the id
    // is never open twice.
    for (Note& note : buffer.mEnded)
        flushNote(note, buffer);
    buffer.mEnded.clear();
    // Active notes stay in the list after reporting; the flags in each note keep the next flush
    // from repeating its start.
    for (Note& note : buffer.mActive)
        flushNote(note, buffer);
    for (Automation& automation : buffer.mClipAutomation)
        flushAutomation(automation, false);
}

void TrackRecorderBuffer::flushNote(Note& note, ModeBuffer& buffer) {
    RecordingMode* mode = buffer.mMode;
    // A note that started and ended since the last flush gets its start here and its end at the
    // bottom of the same call, with its updates in between.
    if (!note.mStartReported) {
        note.mStartReported = true;
        mRecorder.startInstrumentNote(mode, note.mStart, note.mId, note.mChannel, note.mKey, note.mVelocity);
    }
    if (note.mLengthPending) {
        note.mLengthPending = false;
        mRecorder.setNoteLength(mode, note.mId, note.mLength);
    }
    // Points go out kind by kind, not merged by beat: a transpose point at beat 8 is sent before a
    // gain point at beat 2. Within one kind they keep the order in which they were added.
    for (int32 kind = 0; kind < kExpressionCount; ++kind) {
        for (const Point& p : note.mExpressions[static_cast<std::size_t>(kind)]) {
            switch (kind) {
            case kTranspose:
                mRecorder.setNoteTranspose(mode, p.mBeat, note.mId, p.mValue);
                break;
            case kGain:
                mRecorder.setNoteGain(mode, p.mBeat, note.mId, p.mValue);
                break;
            case kPan:
                mRecorder.setNotePan(mode, p.mBeat, note.mId, p.mValue);
                break;
            case kTimbre:
                mRecorder.setNoteTimbre(mode, p.mBeat, note.mId, p.mValue);
                break;
            // Reached for kPressure alone, since the loop runs from 0 to kExpressionCount - 1 and
            // the other four kinds have their own case.
            default:
                mRecorder.setNotePressure(mode, p.mBeat, note.mId, p.mValue);
                break;
            }
        }
        note.mExpressions[static_cast<std::size_t>(kind)].clear();
    }
    if (note.mEnded && !note.mEndReported) {
        note.mEndReported = true;
        mRecorder.endInstrumentNote(mode, note.mEnd, note.mId, note.mOffVelocity);
    }
}

void TrackRecorderBuffer::flushAutomation(Automation& automation, bool track) {
    // The write calls below carry no parameter, so the begin call is what ties the points to one.
    // It is skipped when there are no points, while the finish further down can still go out by
    // itself.
    if (!automation.mPoints.empty()) {
        if (track)
            mRecorder.beginTrackAutomationPointsForParam(automation.mParameter);
        else
            mRecorder.beginClipAutomationPointsForParam(automation.mParameter);
        for (const Point& p : automation.mPoints) {
            if (track)
                mRecorder.writeTrackAutomationPoint(p.mBeat, p.mValue);
            else
                mRecorder.writeLauncherClipAutomationPoint(p.mBeat, p.mValue);
        }
        automation.mPoints.clear();
    }
    if (automation.mFinished && !automation.mFinishReported) {
        automation.mFinishReported = true;
        if (track)
            mRecorder.finishedWriteTrackAutomationForParam(automation.mParameter);
        else
            mRecorder.finishedWriteClipAutomationForParam(automation.mParameter);
    }
}

// ---- nesting

void TrackRecorderBuffer::begin() {
    // Only the step from 0 to 1 opens the undoable recording. A slot started during an arrangement
    // recording raises the count to 2, and the recording then closes when both have ended, in
    // whichever order.
    if (mNesting++ == 0)
        mRecorder.startUndoableRecording();
}

void TrackRecorderBuffer::end() {
    if (mNesting == 0)
        return; // an end without its begin: nothing is open
    if (--mNesting == 0) {
        mRecorder.stopUndoableRecording();
        detach();
    }
}

// ---- recordings and clips

void TrackRecorderBuffer::startRecording(double beat) {
    // begin() comes before flush() so that reports still pending land inside the undoable
    // recording. The stop calls mirror this: they run end() last, after the final reports.
    begin();
    flush();
    mRecorder.startRecording(beat);
}

void TrackRecorderBuffer::stopRecording(double beat) {
    flush();
    mRecorder.stopRecording(beat);
    end();
}

void TrackRecorderBuffer::startInstrumentClip(double beat) {
    flush();
    mArrangementClip = ClipKind::kInstrument;
    mRecorder.startRecordingInstrumentClip(beat);
}

void TrackRecorderBuffer::stopInstrumentClip(double beat) {
    // Sends a clip end still pending from setClipEnd before the final one below. Left pending, the
    // older end would go out in a later flush, after the clip had been stopped.
    flush();
    mArrangementClip = ClipKind::kNone;
    mRecorder.extendRecordingClip(beat);
    mRecorder.stopRecordingInstrumentClip();
}

void TrackRecorderBuffer::startAudioClip(int32 noteId, double beat, int32 audioFileId, double beatInFile,
                                         double secondsInFile) {
    flush();
    mArrangementClip = ClipKind::kAudio;
    mRecorder.startRecordingAudioClip(noteId, beat, audioFileId, beatInFile, secondsInFile);
}

void TrackRecorderBuffer::stopAudioClip(int32 noteId, double beat, double beatInFile, double secondsInFile) {
    flush();
    mArrangementClip = ClipKind::kNone;
    mRecorder.stopRecordingAudioClip(noteId, beat, beatInFile, secondsInFile);
}

void TrackRecorderBuffer::setClipEnd(double beat) {
    // Nothing is queued: several calls between two flushes overwrite each other and the last end
    // is the one reported. setLauncherClipDuration works the same way.
    mClipEndPending = true;
    mClipEnd = beat;
}

void TrackRecorderBuffer::startAudioFile(int32 audioFileId, EngineRecordedFileNameProvider* provider,
                                         int32 recordingNumber, int32 sampleRate, int32 channels) {
    // Has to run before the marker list is replaced below, or the previous file's unsent markers
    // would be lost.
    flush();
    mRecorder.startRecordingAudioFile(audioFileId, provider, recordingNumber, sampleRate, channels);
    // Each file starts with a marker at beat 0, second 0. It is flagged as unreported, so the next
    // flush sends it, and it serves as the base for the first line test in addWarpMarker.
    mWarpMarkers.assign(1, Point{0.0, 0.0});
    mFirstMarkerUnreported = true;
}

void TrackRecorderBuffer::stopAudioFile() {
    flush();
    mRecorder.stopRecordingAudioFile();
}

void TrackRecorderBuffer::addWarpMarker(double beat, double seconds) {
    if (!mWarpMarkers.empty()) {
        const Point& last = mWarpMarkers.back();
        // Strictly growing beats keep the divisor in the line test below above zero. With the last
        // marker at (4, 2.0), a marker (5, 2.0) is dropped because the seconds did not grow.
        // Written with negations, the test also drops NaN.
        if (!(beat > last.mBeat) || !(seconds > last.mValue))
            return;
    }
    const std::size_t count = mWarpMarkers.size();
    if (count >= 2) {
        const Point& before = mWarpMarkers[count - 2];
        const Point& last = mWarpMarkers[count - 1];
        // The last marker is never the one a flush kept (that one is alone in the list), so it is unreported.
        const double onLine =
            before.mValue + (seconds - before.mValue) * (last.mBeat - before.mBeat) / (beat - before.mBeat);
        // With (0, 0), (1, 0.5) and a new (2, 1.0), the line gives 1.0 * 1 / 2 = 0.5 at beat 1, so
        // the middle marker adds nothing and is removed. With a new (2, 1.2) the line gives 0.6,
        // which is 0.1 off, and the marker stays as a change of tempo.
        if (std::fabs(last.mValue - onLine) <= 0.00005)
            mWarpMarkers.pop_back();
    }
    mWarpMarkers.push_back({beat, seconds});
}

void TrackRecorderBuffer::startInstrumentSlot(double beat, MatrixSlot* slot) {
    begin();
    flush();
    mRecorder.startRecordingInstrumentSlot(beat, slot);
}

void TrackRecorderBuffer::stopInstrumentSlot(double beat) {
    flush();
    mRecorder.stopRecordingInstrumentSlot(beat);
    // The flush above has already sent the points, so what follows the slot's stop here is the
    // finish call of each parameter. It must stay before end(), which may close the undoable
    // recording.
    finishLauncherClipAutomation();
    end();
}

void TrackRecorderBuffer::startAudioSlot(int32 noteId, double beat, MatrixSlot* slot, int32 audioFileId,
                                         double beatInFile, double secondsInFile) {
    begin();
    flush();
    mRecorder.startRecordingAudioSlot(noteId, beat, slot, audioFileId, beatInFile, secondsInFile);
    mLauncherClip = ClipKind::kAudio;
}

void TrackRecorderBuffer::stopAudioSlot(int32 noteId, double beat, double beatInFile, double secondsInFile) {
    flush();
    mRecorder.stopRecordingAudioSlot(noteId, beat, beatInFile, secondsInFile);
    finishLauncherClipAutomation();
    mLauncherClip = ClipKind::kNone;
    end();
}

void TrackRecorderBuffer::setLauncherClipDuration(double length) {
    mDurationPending = true;
    mDuration = length;
}

void TrackRecorderBuffer::startLauncherClipOnArrangement(double beat, double fadeIn, NoteClipEvent* clip,
                                                         double playedBefore) {
    flush();
    mLauncherClipOnArrangement = true;
    // No end is known yet, so there is nothing to send until setLauncherClipOnArrangementEnd
    // clears this flag.
    mLauncherClipEndReported = true;
    mRecorder.startRecordingLauncherClipOnArrangement(beat, fadeIn, clip, playedBefore);
}

void TrackRecorderBuffer::stopLauncherClipOnArrangement(double beat, double fadeOut) {
    // Runs while mLauncherClipOnArrangement is still set; flush() skips a pending end once that
    // flag is off, so the flag is cleared last.
    flush();
    mRecorder.stopRecordingLauncherClipOnArrangement(beat, fadeOut);
    mLauncherClipOnArrangement = false;
}

void TrackRecorderBuffer::setLauncherClipOnArrangementEnd(double beat) {
    if (!mLauncherClipOnArrangement)
        return;
    mLauncherClipEnd = beat;
    mLauncherClipEndReported = false;
}

void TrackRecorderBuffer::startLauncherClipOverdubbing(double beat, NoteClipEvent* clip) {
    begin();
    flush();
    mRecorder.startLauncherClipOverdubbing(beat, clip);
}

void TrackRecorderBuffer::stopLauncherClipOverdubbing(double beat) {
    // Here the automation is finished before the flush, so its last points and finish calls reach
    // the recorder ahead of the pending launcher notes and of the stop.
    finishLauncherClipAutomation();
    flush();
    mRecorder.stopLauncherClipOverdubbing(beat);
    end();
}

void TrackRecorderBuffer::startLauncherClipAutomationWrite(double beat, NoteClipEvent* clip) {
    begin();
    flush();
    mRecorder.startLauncherClipAutomationWrite(beat, clip);
}

void TrackRecorderBuffer::stopLauncherClipAutomationWrite(double beat) {
    finishLauncherClipAutomation();
    flush();
    mRecorder.stopLauncherClipAutomationWrite(beat);
    end();
}

void TrackRecorderBuffer::clearArrangementRange(double start, double end) {
    // Ranges join when the new start equals the pending end exactly. 0 to 4 followed by 4 to 8
    // stays pending as 0 to 8; a following 10 to 12 sends 0 to 8 at once and becomes the new
    // pending range. In the joining case neither branch runs, so mClearStart keeps its value and
    // just the end moves.
    if (mClearPending && mClearEnd != start) {
        mRecorder.clearArrangementRange(mClearStart, mClearEnd);
        mClearStart = start;
    } else if (!mClearPending) {
        mClearStart = start;
    }
    mClearPending = true;
    mClearEnd = end;
}

// ---- automation

TrackRecorderBuffer::Automation& TrackRecorderBuffer::automationOf(std::vector<Automation>& list,
                                                                     ValueAtom* parameter) {
    for (Automation& automation : list) {
        if (automation.mParameter == parameter)
            return automation;
    }
    // The search above keeps one entry per parameter in a list. The returned reference holds only
    // until the list next grows or loses an entry, so use it at once, as the callers do.
    Automation& made = list.emplace_back();
    made.mParameter = parameter;
    return made;
}

void TrackRecorderBuffer::finishLauncherClipAutomation() {
    ModeBuffer& launcher = *mModes[kLauncher];
    for (Automation& automation : launcher.mClipAutomation) {
        // Must be set before flushAutomation, which sends the finish call only for a finished
        // entry. The list can then be cleared without losing points.
        automation.mFinished = true;
        flushAutomation(automation, false);
    }
    launcher.mClipAutomation.clear();
}

void TrackRecorderBuffer::beginTrackAutomationWrite(double beat) {
    begin();
    flush();
    mRecorder.beginTrackAutomationWrite(beat);
}

void TrackRecorderBuffer::startTrackAutomationForParam(ValueAtom* parameter, double valueBefore) {
    flush();
    mRecorder.startRecordingTrackAutomationForParam(parameter, valueBefore);
}

void TrackRecorderBuffer::startClipAutomationForParam(ValueAtom* parameter, double valueBefore) {
    flush();
    mRecorder.startRecordingClipAutomationForParam(parameter, valueBefore);
}

void TrackRecorderBuffer::addTrackAutomationPoint(ValueAtom* parameter, double beat, double value) {
    automationOf(mTrackAutomation, parameter).add(beat, value);
}

void TrackRecorderBuffer::extendTrackAutomationWrite(double beat) {
    for (Automation& automation : mTrackAutomation)
        automation.extendTo(beat);
    // Goes straight to the recorder without a flush; the points extended above wait for the next
    // one.
    mRecorder.extendTrackAutomationWrite(beat);
}

void TrackRecorderBuffer::finishTrackAutomation(ValueAtom* parameter, double beat) {
    const auto found = std::find_if(mTrackAutomation.begin(), mTrackAutomation.end(),
                                    [parameter](const Automation& a) { return a.mParameter == parameter; });
    if (found == mTrackAutomation.end())
        return;
    // Carries the held value up to the finishing beat, so the curve ends there and not at its last
    // change.
    found->extendTo(beat);
    found->mFinished = true;
    flush();
    mTrackAutomation.erase(std::find_if(mTrackAutomation.begin(), mTrackAutomation.end(),
                                        [parameter](const Automation& a) { return a.mParameter == parameter; }));
}

void TrackRecorderBuffer::endTrackAutomationWrite(double beat) {
    // Extending and marking come before the flush, so the flush sends the closing points and
    // finish calls ahead of the recorder's endTrackAutomationWrite.
    for (Automation& automation : mTrackAutomation) {
        automation.extendTo(beat);
        automation.mFinished = true;
    }
    flush();
    mRecorder.endTrackAutomationWrite(beat);
    mTrackAutomation.clear();
    end();
}

void TrackRecorderBuffer::extendLauncherClipAutomation(double beat) {
    for (Automation& automation : mModes[kLauncher]->mClipAutomation)
        automation.extendTo(beat);
}

void TrackRecorderBuffer::addClipAutomationPoint(ValueAtom* parameter, double beat, double value) {
    automationOf(mModes[kLauncher]->mClipAutomation, parameter).add(beat, value);
}

void TrackRecorderBuffer::finishClipAutomation(ValueAtom* parameter, double beat) {
    ModeBuffer& launcher = *mModes[kLauncher];
    const auto matches = [parameter](const Automation& a) { return a.mParameter == parameter; };
    auto found = std::find_if(launcher.mClipAutomation.begin(), launcher.mClipAutomation.end(), matches);
    if (found == launcher.mClipAutomation.end())
        return;
    found->extendTo(beat);
    found->mFinished = true;
    // Reports the launcher's notes and clip automation only. Warp markers, pending ends and
    // arrangement data keep waiting for a full flush.
    flushMode(launcher);
    launcher.mClipAutomation.erase(
        std::find_if(launcher.mClipAutomation.begin(), launcher.mClipAutomation.end(), matches));
}

void TrackRecorderBuffer::forgetObject(const solvane::core::ModelObject* object) {
    // Reads the parents of each stored parameter, so this has to be called while those parameters
    // still exist. Afterwards no entry refers to them and a later flush cannot pass them on.
    const auto inside = [object](const Automation& a) { return isWithin(a.mParameter, object); };
    std::erase_if(mTrackAutomation, inside);
    for (auto& mode : mModes)
        std::erase_if(mode->mClipAutomation, inside);
}

// ---- notes

TrackRecorderBuffer::ModeBuffer* TrackRecorderBuffer::modeBuffer(int32 mode) {
    // Checks the ordinal before it is used as an index into the two-element array. Callers must
    // handle the null returned for other values.
    if (mode == kArrangement || mode == kLauncher)
        return mModes[mode].get();
    base::core::standardErrorStream().writeLine(StringBuilder("Track recorder: unknown recording mode ")
                                                << mode << "; ignored");
    return nullptr;
}

TrackRecorderBuffer::Note* TrackRecorderBuffer::activeNote(ModeBuffer& buffer, int32 noteId) {
    // Searches in order of start, so if two active notes share an id, updates go to the one that
    // started first. endNote picks in the same order.
    for (Note& note : buffer.mActive) {
        if (note.mId == noteId)
            return &note;
    }
    return nullptr;
}

void TrackRecorderBuffer::startNote(int32 mode, double beat, int32 noteId, int32 channel, int32 key,
                                    float velocity) {
    ModeBuffer* buffer = modeBuffer(mode);
    if (buffer == nullptr)
        return;
    // Only stored here; the recorder learns of the start at the next flush, with the beat given
    // now.
    Note& note = buffer->mActive.emplace_back();
    note.mId = noteId;
    note.mStart = note.mEnd = beat;
    note.mChannel = channel;
    note.mKey = key;
    note.mVelocity = velocity;
}

void TrackRecorderBuffer::endNote(int32 mode, double beat, int32 noteId, float noteOffVelocity) {
    ModeBuffer* buffer = modeBuffer(mode);
    if (buffer == nullptr)
        return;
    for (auto it = buffer->mActive.begin(); it != buffer->mActive.end(); ++it) {
        if (it->mId != noteId)
            continue;
        it->mEnd = beat;
        it->mOffVelocity = noteOffVelocity;
        it->mEnded = true;
        // Moving the note takes its unsent expressions and report flags along, so the next flush
        // can complete it. From here on activeNote no longer finds it, and later updates for this
        // id are ignored.
        buffer->mEnded.push_back(std::move(*it));
        buffer->mActive.erase(it);
        return;
    }
}

void TrackRecorderBuffer::setNoteLength(int32 mode, int32 noteId, double length) {
    ModeBuffer* buffer = modeBuffer(mode);
    if (buffer == nullptr)
        return;
    Note* note = activeNote(*buffer, noteId);
    if (note == nullptr) {
        logIgnored("a length", noteId);
        return;
    }
    // One length is held at a time: a second call before the flush replaces the first, and a call
    // after it is reported again.
    note->mLengthPending = true;
    note->mLength = length;
}

void TrackRecorderBuffer::addNoteExpression(int32 mode, int32 kind, double beat, int32 noteId, double value) {
    ModeBuffer* buffer = modeBuffer(mode);
    if (buffer == nullptr)
        return;
    // The kind becomes an index into mExpressions, so it must be from 0 to kExpressionCount - 1; a
    // negative value would turn into a huge index in the cast below.
    if (kind < 0 || kind >= kExpressionCount) {
        base::core::standardErrorStream().writeLine(StringBuilder("Track recorder: unknown note expression ")
                                                    << kind << "; ignored");
        return;
    }
    Note* note = activeNote(*buffer, noteId);
    if (note == nullptr) {
        logIgnored("an expression", noteId);
        return;
    }
    appendPoint(note->mExpressions[static_cast<std::size_t>(kind)], beat, value);
}

} // namespace vnl::core
