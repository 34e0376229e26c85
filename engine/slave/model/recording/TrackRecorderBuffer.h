#pragma once

// The track recorder's buffer: what the recorder node captures (recording starts and stops, clips, notes with their
// expressions, automation points, warp markers) is collected here on the model thread and handed to the
// application as the track recorder's operations when the model client flushes its custom buffers.
//
// Aims
// - The application learns everything it needs, with nothing that adds no information: a stretch of constant
//   value is sent as its first and last point, adjoining cleared ranges as one range, and a warp marker that lies
//   on the line of its neighbours is replaced by the next.
// - Within one flush the calls of one note or one parameter come as start, updates, end; the begin of a
//   parameter's points always precedes its points.
// - Overlapping recordings (arrangement, slots, overdubbing, automation writing) open one undoable recording on the
//   application's side: the first begins it, the last ends it.
//
// Notes
// - Model thread only ("Object Manager"): the node's messages are delivered there and the client flushes there.
// - What the node reports about a note that is not (or no longer) recording, and an unknown recording mode, is
//   ignored with a log line: the application is never told about a note it has not seen start.

#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/client-server/CustomBuffer.h"

#include <array>
#include <list>
#include <memory>
#include <vector>

namespace solvane::core {
class ModelObject;
}

namespace vnl::core {

using base::core::int32;

class EngineRecordedFileNameProvider;
class MatrixSlot;
class NoteClipEvent;
class TrackRecorderBase;
class ValueAtom;

/// The buffer of one track recorder's reports; see the notes at the top of this header.
class TrackRecorderBuffer : public solvane::client::CustomBuffer {
public:
    /// The recording modes ("recording_mode" ordinals).
    enum Mode : int32 { kArrangement = 0, kLauncher = 1 };
    /// The expressions of a recorded note, in the order they are reported.
    enum Expression : int32 { kTranspose = 0, kGain, kPan, kTimbre, kPressure, kExpressionCount };

    /// A buffer reporting to `recorder` (borrowed), attached to `client` (null: not attached).
    TrackRecorderBuffer(solvane::client::Client* client, TrackRecorderBase& recorder);
    ~TrackRecorderBuffer() override;

    /// Reports everything pending (see the order in the .cpp).
    void flush() override;

    // ---- recordings and clips ----
    void startRecording(double beat);
    void stopRecording(double beat);
    void startInstrumentClip(double beat);
    void stopInstrumentClip(double beat);
    void startAudioClip(int32 noteId, double beat, int32 audioFileId, double beatInFile, double secondsInFile);
    void stopAudioClip(int32 noteId, double beat, double beatInFile, double secondsInFile);
    void setClipEnd(double beat);
    void startAudioFile(int32 audioFileId, EngineRecordedFileNameProvider* provider, int32 recordingNumber,
                        int32 sampleRate, int32 channels);
    void stopAudioFile();
    /// Kept only when both values exceed the last marker's; a last marker on the line from the one before it to
    /// this one (within 0.00005 s) is replaced.
    void addWarpMarker(double beat, double seconds);
    void startInstrumentSlot(double beat, MatrixSlot* slot);
    void stopInstrumentSlot(double beat);
    void startAudioSlot(int32 noteId, double beat, MatrixSlot* slot, int32 audioFileId, double beatInFile,
                        double secondsInFile);
    void stopAudioSlot(int32 noteId, double beat, double beatInFile, double secondsInFile);
    void setLauncherClipDuration(double length);
    void startLauncherClipOnArrangement(double beat, double fadeIn, NoteClipEvent* clip, double playedBefore);
    void stopLauncherClipOnArrangement(double beat, double fadeOut);
    void setLauncherClipOnArrangementEnd(double beat);
    void startLauncherClipOverdubbing(double beat, NoteClipEvent* clip);
    void stopLauncherClipOverdubbing(double beat);
    void startLauncherClipAutomationWrite(double beat, NoteClipEvent* clip);
    void stopLauncherClipAutomationWrite(double beat);
    /// Adjoining ranges (the new start at the pending end) are reported as one.
    void clearArrangementRange(double start, double end);

    // ---- automation ----
    void beginTrackAutomationWrite(double beat);
    void startTrackAutomationForParam(ValueAtom* parameter, double valueBefore);
    void startClipAutomationForParam(ValueAtom* parameter, double valueBefore);
    void addTrackAutomationPoint(ValueAtom* parameter, double beat, double value);
    void extendTrackAutomationWrite(double beat);
    void finishTrackAutomation(ValueAtom* parameter, double beat);
    void endTrackAutomationWrite(double beat);
    void extendLauncherClipAutomation(double beat);
    void addClipAutomationPoint(ValueAtom* parameter, double beat, double value);
    void finishClipAutomation(ValueAtom* parameter, double beat);
    /// Drops, unreported, every automation whose parameter is `object` or lies inside it.
    void forgetObject(const solvane::core::ModelObject* object);

    // ---- notes ----
    void startNote(int32 mode, double beat, int32 noteId, int32 channel, int32 key, float velocity);
    /// An end for a note that is not recording is ignored.
    void endNote(int32 mode, double beat, int32 noteId, float noteOffVelocity);
    /// Ignored with a log line for a note that is not recording.
    void setNoteLength(int32 mode, int32 noteId, double length);
    /// Ignored with a log line for a note that is not recording or an unknown expression.
    void addNoteExpression(int32 mode, int32 kind, double beat, int32 noteId, double value);

    /// Recordings under way (begun and not yet ended).
    int32 nestingCount() const noexcept { return mNesting; }

    /// A point of a recorded curve: beat time and value.
    struct Point {
        double mBeat;
        double mValue;
        bool operator==(const Point&) const = default;
    };
    /// Appends (beat, value) unless it continues a stretch of constant value, whose last point then moves to beat.
    static void appendPoint(std::vector<Point>& points, double beat, double value);

private:
    struct Note;
    struct Automation;
    struct ModeBuffer;
    enum class ClipKind { kNone, kInstrument, kAudio };

    void begin();
    void end();
    ModeBuffer* modeBuffer(int32 mode);
    Note* activeNote(ModeBuffer& buffer, int32 noteId);
    void flushMode(ModeBuffer& buffer);
    void flushNote(Note& note, ModeBuffer& buffer);
    void flushAutomation(Automation& automation, bool track);
    Automation& automationOf(std::vector<Automation>& list, ValueAtom* parameter);
    /// The launcher buffer's clip automation: marked finished, reported, dropped.
    void finishLauncherClipAutomation();

    TrackRecorderBase& mRecorder;
    std::unique_ptr<ModeBuffer> mModes[2];
    ClipKind mArrangementClip = ClipKind::kNone;
    ClipKind mLauncherClip = ClipKind::kNone;
    bool mLauncherClipOnArrangement = false;
    bool mLauncherClipEndReported = true;
    double mLauncherClipEnd = 0.0;
    int32 mNesting = 0;
    bool mClearPending = false;
    double mClearStart = 0.0;
    double mClearEnd = 0.0;
    bool mClipEndPending = false;
    double mClipEnd = 0.0;
    bool mDurationPending = false;
    double mDuration = 0.0;
    std::vector<Automation> mTrackAutomation;
    std::vector<Point> mWarpMarkers; ///< beat, seconds in the file
    bool mFirstMarkerUnreported = true;
};

} // namespace vnl::core
