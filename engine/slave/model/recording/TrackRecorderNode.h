#pragma once

// The graph node of a track recorder: runs once per block inside the track's step, watches the track's selected
// input, its arm, the transport's record state and the launcher's clip commands, writes the input to WAV files through two background writers
// and tells the model object every step as a node message (TrackRecorder::Message).
//
// Aims
// - The audio thread only copies samples into the writers' pools and posts pool-allocated messages: nothing
//   allocates, locks or waits, except in an engine that does not run in real time, where the node waits for the
//   disk after each segment so that an offline render never outruns it.
// - Parameter changes arrive through appendTimedRecord into a list sized on the model thread; a full list drops
//   the record and counts it, and the count reaches the model (logged), so appending never grows anything on the
//   audio thread.
// - Files alternate between the two writers so that a stopped file can be finished while the next one starts.
// - What the writers report (failures, finished files) comes back as node messages from the "Sample writer"
//   thread; the model object turns them into the recorder's operations.
//
// Notes
// - The block is walked in segments between its boundaries (the input and the arm at frame 0, the record stop and
//   start frames, a loop wrap); audio of each segment goes to the open file, then the boundary is handled.
// - Positions travel as doubles in beats; the node keeps them as 32.32 beat times.
// - The input is an audio source or a note source (TrackRecorderInput). Notes of the last 100 ms wait in a ring,
//   so a note played just before a recording starts is recorded at its start.
// - The launcher's clip commands (the track sequencer's output) split the walk too: a launcher clip that starts
//   or stops, the arrangement taking over or letting go, recording into a slot. A launcher clip playing while the
//   arrangement records is recorded onto the arrangement; notes into a slot or an overdubbed launcher clip are
//   recorded in the "launcher" mode, with their own held notes.
// - Output 0 carries whether a clip or slot clip records (a bool event at frame 0 of each change).
// - Parameter changes become track automation while it is written (or while a launcher clip is recorded onto the
//   arrangement), clip automation of the slot being recorded or of the playing launcher clip (until its loop
//   restarts) while the transport records launcher automation; the parameter's node is marked while it is
//   recorded, and a touch recorded nowhere takes the parameter from its automation (manual override).
// - Notes of a source that lags by its recording delay are placed from the transport's position history.

#include "engine/core/core/MusicalTime.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/parameter/AutomationRecorder.h"
#include "engine/slave/model/recording/ClipRecorder.h"
#include "engine/slave/model/recording/TrackRecorderSampleBackgroundWriter.h"

#include <array>
#include <atomic>
#include <initializer_list>
#include <memory>

namespace engine {
class AudioBuffer;
class EventBufferBase;
class ProcessContext;
struct ClipEvent;
} // namespace engine

namespace vnl::core {

class ClipEventNode;
class EngineRecordedFileNameProviderNode;
class TrackRecorder;
struct TransportBlockState;

/// What the writers of a track recorder report, posted from the "Sample writer" thread.
struct TrackRecorderFileMessage final : engine::NodeMessagePayload {
    base::core::String mPath;
    base::core::String mError;
    int32 mAudioFileId = 0;
    int64 mFrames = 0;
};

/// The selected input of a block: audio (`mAudio`, null for none) or, when `mNotes` is set, the note source with
/// the block's events (borrowed for the call). `mCompensationDelay` is the audio source's delay for recording
/// compensation in frames: a file drops that many frames at its start and receives as many after it stops.
/// The notes come as an array or, when `mNoteBuffer` is set, as an event buffer of NoteEvents.
/// `mLauncherEvents` holds the track sequencer's clip commands of the block (engine::ClipEvent), or is null.
struct TrackRecorderInput {
    const engine::AudioBuffer* mAudio = nullptr;
    bool mNotes = false;
    const engine::NoteEvent* mNoteEvents = nullptr;
    int32 mNoteCount = 0;
    int32 mCompensationDelay = 0;
    const engine::EventBufferBase* mLauncherEvents = nullptr;
    const engine::EventBufferBase* mNoteBuffer = nullptr;
    /// The clip sequencer's loop restarts of the playing launcher clip (engine::ClipEvent), or null.
    const engine::EventBufferBase* mClipEvents = nullptr;
};

/// The node of a TrackRecorder (see the top of this header).
class alignas(64) TrackRecorderNode final : public ClipRecorderNode,
                                            public AutomationRecorder,
                                            private RecordingFileObserver {
public:
    /// Argument keys.
    enum Key : int32 {
        kFileNameProviderKey = 46, ///< the provider's node (pointer)
        kErrorSimulationKey = 47,  ///< int: 0 none, 1 open, 2 write, 3 close fails
    };
    /// Messages beyond those of TrackRecorder::Message.
    enum OwnMessage : int32 {
        kFileFailedMessage = 100,     ///< TrackRecorderFileMessage: path, error
        kFileFinishedMessage = 101,   ///< TrackRecorderFileMessage: file id, frames, error
        kNoProviderMessage = 102,     ///< no payload: a file could not be numbered
        kDroppedRecordsMessage = 103, ///< TrackRecorderMessage: the records dropped since the last report
    };
    /// Timed records the list holds.
    static constexpr int32 kTimedRecordCapacity = 4096;
    /// Parameters whose track automation one recording writes at once.
    static constexpr int32 kMaxRecordedParameters = 256;
    /// Notes the ring holds.
    static constexpr int32 kNoteRingSize = 1024;
    /// Notes held at once per recording mode.
    static constexpr int32 kMaxActiveNotes = 256;
    /// The note-off velocity of a note still held when its clip stops.
    static constexpr float kHeldNoteOffVelocity = 0.5F;
    /// The recording modes of notes.
    enum Mode : int32 { kArrangementMode = 0, kLauncherMode = 1 };
    /// The value of a recording state while notes are recorded (they replace what the track plays).
    static constexpr int32 kRecordingNotes = 2;

    /// A parameter change appended by a value-atom node (audio thread).
    struct TimedRecord {
        double mNewValue = 0.0;
        double mPreviousValue = 0.0;
        ValueAtom* mParameter = nullptr;
        int32 mTime = 0;
        AutomationRecordKind mKind = AutomationRecordKind::kChange;
    };

    explicit TrackRecorderNode(TrackRecorder* recorder);
    /// Finishes a file still open and waits until the writers have run everything they were given (model thread).
    ~TrackRecorderNode() override;

    /// Output 0: the recording state (bool events); others none.
    engine::Outport* getOutport(uint32 index) override;
    /// Takes the file name provider's node (model thread).
    void initialize() override;
    void setArguments(int32 key, engine::Arguments* arguments) override;

    /// The per-block step (audio thread): `input` is the track's audio input (null: none), `armed` the track's
    /// arm; a change of either takes effect at frame 0. `transport` may be null (nothing plays).
    void processBlock(const engine::ProcessContext& context, const TransportBlockState* transport,
                      const engine::AudioBuffer* input, bool armed) noexcept;
    /// The same with a note source or an audio source as the input.
    void processBlock(const engine::ProcessContext& context, const TransportBlockState* transport,
                      const TrackRecorderInput& input, bool armed) noexcept;
    /// processBlock taken ahead of the recording pass, on the track's thread, when the block is quiet and the
    /// recording state has no change of this block to carry over; false (nothing done) otherwise.
    bool takeQuietBlock(const engine::ProcessContext& context, const TransportBlockState* transport,
                        const TrackRecorderInput& input, bool armed) noexcept;

    /// Appends a record, or drops and counts it when the list is full (audio thread).
    void appendTimedRecord(ValueAtom* atom, int32 time, double newValue, double oldValue,
                           AutomationRecordKind kind) noexcept override;

    /// The process-wide counter of audio file ids: the id of the next file is the counter incremented.
    static std::atomic<int32>& audioFileIds() noexcept;
    /// Finishes the open files of every track recorder node, so that a process that ends while recording keeps
    /// every take readable. Model thread, with no engine running; the writer thread must still run.
    static void finishAllOpenFiles();

    bool arrangementRecording() const noexcept { return mArrangementRecording; }
    /// 0 none, 1 an audio clip, 2 an instrument clip records on the arrangement.
    int32 arrangementClipState() const noexcept { return mClipState; }
    /// 0 none, 1 an audio slot clip, 2 an instrument slot records.
    int32 slotState() const noexcept { return mSlotState; }
    /// 0 none, 2 the playing launcher clip is overdubbed.
    int32 overdubState() const noexcept { return mOverdubState; }
    /// Whether the playing launcher clip is being recorded onto the arrangement.
    bool launcherClipOnArrangement() const noexcept { return mLauncherOnArrangement; }
    /// Notes held in the arrangement mode.
    int32 activeNotes() const noexcept { return mActiveNoteCount[kArrangementMode]; }
    int32 activeNotes(int32 mode) const noexcept { return mActiveNoteCount[static_cast<size_t>(mode & 1)]; }
    bool audioFileOpen() const noexcept { return mFileOpen; }
    int32 pendingTimedRecords() const noexcept { return mRecordCount.load(); }
    EngineRecordedFileNameProviderNode* fileNameProvider() const noexcept { return mProvider; }

private:
    /// Posts message `id` with up to six numbers and a borrowed model object.
    void post(int32 id, std::initializer_list<double> values, solvane::core::ModelObject* object = nullptr) noexcept;
    static double beats(engine::BeatTime position) noexcept;
    /// Beats the transport covers from frame `from` to frame `to` of the block.
    static engine::BeatTime span(const engine::ProcessContext& context, int32 from, int32 to) noexcept;

    TrackRecorderSampleBackgroundWriter& writer() noexcept { return mWriters[static_cast<size_t>(mCurrent)]; }
    /// Queues the finish of the open file and of a stopped file still taking its tail (no block running).
    void finishOpenFiles() noexcept;
    /// Audio of frames from .. to - 1 to the open file (and the tails of stopped files).
    void captureAudio(const engine::ProcessContext& context, int32 from, int32 to) noexcept;
    void startAudioFile(const engine::ProcessContext& context) noexcept;
    void stopAudioFile() noexcept;
    void startArrangementClip(const engine::ProcessContext& context, engine::BeatTime at) noexcept;
    void stopArrangementClip(engine::BeatTime at) noexcept;
    /// The arrangement clip starts or stops as the arm and the recording say.
    void followArm(const engine::ProcessContext& context, engine::BeatTime at) noexcept;
    /// The arrangement records a clip while it records, the track is armed and either the arrangement has taken
    /// over or no launcher clip plays.
    bool shouldRecordClip() const noexcept {
        return mArrangementRecording && mArmed && hasSource() && (mOverride || mPlayingClip == nullptr);
    }
    bool hasSource() const noexcept { return mSource != nullptr || mNoteSource; }
    void startSlotClip(const engine::ProcessContext& context, engine::BeatTime at,
                       solvane::core::ModelObject* slot) noexcept;
    void stopSlotClip() noexcept;
    /// A clip command of the track sequencer at position `at`.
    void launcherEvent(const engine::ProcessContext& context, const engine::ClipEvent& event,
                       engine::BeatTime at) noexcept;
    /// The playing launcher clip starts being recorded onto the arrangement (message 28).
    void startLauncherClipOnArrangement(engine::BeatTime at) noexcept;
    void stopLauncherClipOnArrangement(engine::BeatTime at) noexcept;
    /// processBlock's walk of the block; only it changes what holdsNothing() reads.
    void walkBlock(const engine::ProcessContext& context, const TransportBlockState* transport,
                   const TrackRecorderInput& input, bool armed) noexcept;
    /// Nothing records, is written or held: no clip, slot, file or file tail, no held or waiting note, no track or
    /// clip automation being written. Kept in mHoldsNothing after every walk, for the quiet check to read.
    bool holdsNothing() const noexcept;
    /// True when the block leaves everything but the take lengths as it was: nothing records, is written, held,
    /// queued or pending, and the input, the arm, the transport and the launcher start nothing. Most tracks of a
    /// big project are in this state every block, so the recording pass skips their walk.
    bool quietBlock(const TransportBlockState* transport, const TrackRecorderInput& input, bool armed) const noexcept;
    /// A quiet block's step: the compensation delay and, while playing, the take lengths.
    void stepQuietBlock(const engine::ProcessContext& context, const TransportBlockState* transport,
                        const TrackRecorderInput& input) noexcept;
    /// Whether the notes of this segment are recorded in `mode`.
    bool capturesNotes(const TransportBlockState* transport, int32 mode) const noexcept;
    /// Notes of the ring before frame `to` into the clips that record notes (audio thread).
    void captureNotes(const engine::ProcessContext& context, const TransportBlockState* transport, int32 from,
                      int32 to) noexcept;
    /// The position the transport had when the input arriving at `frame` was played.
    engine::BeatTime inputPosition(const engine::ProcessContext& context, int32 frame) const noexcept;
    /// One note event into `mode`'s clip.
    void captureNote(const engine::ProcessContext& context, const engine::NoteEvent& e, int32 mode, int32 from,
                     int32 frame) noexcept;
    /// Every held note of `mode` ends with the velocity of a note still held.
    void endActiveNotes(int32 mode) noexcept;
    /// The first held note of `noteId` in `mode`, or -1.
    int32 activeNote(int32 mode, int32 noteId) const noexcept;
    /// A bool event at frame 0 of the recording-state outport.
    void publishRecordingState(bool recording) noexcept;
    /// Step 6: track automation from the records; the list is emptied.
    void processTimedRecords(const engine::ProcessContext& context, const TransportBlockState* transport) noexcept;
    /// The index of `parameter` among the recorded ones, or -1.
    int32 recordedParameter(const ValueAtom* parameter) const noexcept;
    /// The index of `parameter` among those recorded into the launcher clip, or -1.
    int32 clipParameter(const ValueAtom* parameter) const noexcept;
    /// Where the launcher clip being recorded stands: the slot clip's length, or the playing clip's offset plus
    /// what it played since.
    engine::BeatTime launcherClipPosition() const noexcept;
    /// Automation writing into the playing launcher clip ends (message 33 when it had begun).
    void stopClipAutomationWrite(engine::BeatTime at) noexcept;

    // RecordingFileObserver ("Sample writer" thread).
    void recordingFileFailed(const base::core::String& path, const base::core::String& message) override;
    void recordingFileFinished(int32 audioFileId, int64 frames, const base::core::String& errorMessage) override;

    std::array<TrackRecorderSampleBackgroundWriter, 2> mWriters;
    /// The writer of the open file (or the last one), -1 before the first file.
    int32 mCurrent = -1;
    /// Beats each writer's file had when it stopped (the end marker of a tail).
    std::array<double, 2> mEndBeats{};
    EngineRecordedFileNameProviderNode* mProvider = nullptr;
    const engine::AudioBuffer* mSilence = nullptr;
    const engine::AudioBuffer* mSource = nullptr;
    bool mNoteSource = false;
    int32 mCompensationDelay = 0;
    const engine::AudioBuffer* mSegmentSource = nullptr;
    /// The transport of the block being processed, or null.
    const TransportBlockState* mTransport = nullptr;
    bool mArmed = false;
    bool mArrangementRecording = false;
    /// The arrangement has taken over the track (clip command 5 until 6).
    bool mOverride = false;
    bool mLauncherOnArrangement = false;
    /// The playing launcher clip, its start offset, the position it started at and the beats played since.
    ClipEventNode* mPlayingClip = nullptr;
    engine::BeatTime mPlayingClipOffset = 0;
    engine::BeatTime mPlayingClipStart = 0;
    engine::BeatTime mPlayingClipLength = 0;
    int32 mSlotState = 0;
    int32 mSlotNoteId = 0;
    engine::BeatTime mSlotStart = 0;
    engine::BeatTime mSlotLength = 0;
    int32 mOverdubState = 0;
    engine::BeatTime mOverdubLength = 0;
    engine::DiscreteParameterOutport mRecordingState;
    bool mFileOpen = false;
    bool mTrackAutomationBegun = false;
    int32 mClipState = 0;
    int32 mClipCounter = 0;
    int32 mClipNoteId = 0;
    int32 mAudioFileId = 0;
    engine::BeatTime mClipEndGuard = 0;
    engine::BeatTime mLastReported = 0;
    engine::BeatTime mClipLength = 0;
    engine::BeatTime mFileLength = 0;
    // Beside the other state the quiet check reads, away from the big arrays below.
    /// holdsNothing() as the last walk left it (true before the first): the state it reads changes only in a walk.
    bool mHoldsNothing = true;
    bool mClipAutomationWrite = false;
    int32 mNoteRead = 0;
    int32 mNoteWrite = 0;
    std::array<int32, 2> mActiveNoteCount{};
    std::unique_ptr<TimedRecord[]> mRecords;
    std::atomic<int32> mRecordCount{0};
    std::atomic<int32> mDroppedRecords{0};
    std::array<const ValueAtom*, kMaxRecordedParameters> mRecordedParameters{};
    int32 mRecordedParameterCount = 0;
    std::array<const ValueAtom*, kMaxRecordedParameters> mClipParameters{};
    int32 mClipParameterCount = 0;
    struct ActiveNote {
        engine::BeatTime mLength = 0;
        engine::BeatTime mStart = 0;
        int32 mNoteId = 0;
    };
    std::array<engine::NoteEvent, kNoteRingSize> mNoteRing{};
    std::array<std::array<ActiveNote, kMaxActiveNotes>, 2> mActiveNotes{};
    engine::BeatTime mClipStart = 0;
    /// Set while the node goes: the writers' reports are not posted any more.
    std::atomic<bool> mClosing{false};
};

} // namespace vnl::core
