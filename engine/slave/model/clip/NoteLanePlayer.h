#pragma once

// One clip player of a track's note lane: plays a note clip's playback records along the clip position.
//
// Aims
// - Read the 38-byte records in time order with a cursor (searched only when seeking), emit note-on, note-off and
//   expression events at their frames, drive two audio event players for audio clips, and shape the audio with the
//   clip's gain envelope, its fades and the start fades of crossfades.
// - Everything is preallocated at construction (pending note events, ramps, audio buffers, gain delay line): a
//   block allocates nothing.
//
// Notes
// - Times are 24.8 frames inside the block; positions 32.32 beats.
// - Note-offs of a stop wait until the end of the block, so a note-on of the same key in the same block (a loop
//   restart) cancels them and the note sounds on.
// - The channel and key bytes of a record are checked before they index the 16 x 128 tables: a record outside
//   them is ignored.
// - Raw audio records (warp bits 8-11 zero) carry the start in seconds of the file (value) and the seconds of file
//   per beat (rate) as floats.

#include "engine/core/core/MusicalTime.h"
#include "engine/core/port/Outport.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/slave/model/sequencer/LaneDelay.h"
#include "engine/slave/model/sequencer/SequencerEvents.h"

#include <array>
#include <bitset>
#include <memory>
#include <vector>

namespace engine {
class AudioPlayerProcessor;
class ProcessContext;
} // namespace engine

namespace vnl::core {

class ClipEventNode;
class NoteClipContentTimelineNode;
struct PlaybackRecord;
struct PlaybackRecords;
struct TransportBlockState;

using base::core::uint16;
using base::core::uint8;

/// A playback record's fields.
struct ClipRecord {
    enum Kind : uint8 {
        kNoteOn = 1,
        kNoteOff = 2,
        kStartAudio = 3,
        kStopAudio = 4,
        kExpression = 5,
        kAudioParameter = 6,
        kClipGain = 7,
        kAudioIntegerParameter = 8,
    };
    BeatTime mPosition = 0;
    uint8 mKind = 0;
    uint8 mChannel = 0;
    uint8 mKey = 0;
    uint8 mExpression = 0;
    uint16 mMode = 0;
    float mValue = 0.0f;
    float mRate = 0.0f;

    static ClipRecord decode(const PlaybackRecord& record) noexcept;
    /// A record's bytes (tests and the model side that writes them).
    static PlaybackRecord encode(const ClipRecord& record) noexcept;
    /// Warp mode of an audio record: bits 8-11 of the mode word (0 raw).
    int32 warpMode() const noexcept { return (mMode >> 8) & 0xF; }
    bool reverse() const noexcept { return (mMode & 1) != 0; }
};

/// What the players read of the block besides its process context.
struct NoteLaneBlock {
    engine::ProcessContext* mContext = nullptr;
    bool mPlaying = false;
    /// The transport stopped before this block and stays stopped: the block's audio is silence.
    bool mStopped = false;
    /// The transport started or jumped in this block (partial notes start only then).
    bool mStartedOrJumped = false;
    bool mLoopEnabled = false;
    BeatTime mLoopLength = 0;
};

/// One clip player; see the notes at the top of this header.
class NoteLanePlayer {
public:
    static constexpr int32 kChannels = 16;
    static constexpr int32 kKeys = 128;
    static constexpr int32 kNotes = kChannels * kKeys;
    static constexpr int32 kRamps = 160;
    /// Frames between the events of an expression ramp.
    static constexpr int32 kRampFrames = 128;
    /// The type of an empty pending note event.
    static constexpr int32 kEmptyType = 9;
    /// Port code of note event buffers.
    static constexpr int32 kNoteEventCode = 12;

    /// A player for blocks of up to `maxFrames` frames at `sampleRate` (model thread).
    NoteLanePlayer(float sampleRate, int32 maxFrames);
    ~NoteLanePlayer();
    NoteLanePlayer(const NoteLanePlayer&) = delete;
    NoteLanePlayer& operator=(const NoteLanePlayer&) = delete;

    /// The stretch engines and the gain line run `frames` late; the gain line takes `ring` when it has none
    /// (LaneDelay::setDelay).
    void setDelay(int32 frames, LaneDelay::Ring& ring) noexcept;
    /// The gain line (tests).
    const LaneDelay& gainDelay() const noexcept { return mGainDelay; }

    /// Empties the note output; records replaced under a playing clip restart it at its position.
    void beginBlock(const NoteLaneBlock& block) noexcept;
    /// Starts `clip` for the voice command `command` (kinds 0 and 2).
    void start(const NoteLaneBlock& block, const engine::ClipEvent& command, ClipEventNode& clip) noexcept;
    /// Releases every note at `time` (pending until the end of the block), stops the audio players (at the end of
    /// the block when deferred) and ends the ramps.
    void stop(EventTime time, bool deferAudioStop) noexcept;
    /// Forgets the clip (after stop).
    void free() noexcept;
    /// Plays the range [from, to) of the block.
    void render(EventTime from, EventTime to) noexcept;
    /// Pending note events join this block's output; deferred audio stops run.
    void flushPending() noexcept;
    /// End of the block: the block's note events go to the note outport in time order.
    void publishNotes() noexcept;
    /// The audio buffer back to silence.
    void resetAudio() noexcept;

    bool hasClip() const noexcept { return mClip != nullptr; }
    bool hasRecords() const noexcept { return mRecords != nullptr; }
    bool isAudioClip() const noexcept { return mAudioClip; }
    /// No records, no sounding note, no active audio player.
    bool isIdle() const noexcept { return mRecords == nullptr && mSounding.none() && !mAudioActive[0] && !mAudioActive[1]; }
    bool audioRan() const noexcept { return mAudioRan; }
    /// Idle without a clip, nothing pending, deferred or left in its outputs: a block would change nothing.
    bool isAtRest() const noexcept;
    void setReportsPosition(bool reports) noexcept { mReportsPosition = reports; }
    bool reportsPosition() const noexcept { return mReportsPosition; }
    ClipEventNode* clip() const noexcept { return mClip; }
    BeatTime clipPosition() const noexcept { return mClipPosition; }
    bool isSounding(int32 channel, int32 key) const noexcept;

    /// Fades: value and slope per beat.
    void setFade(double value, double slope) noexcept {
        mFade = value;
        mFadeSlope = slope;
    }
    void setStartFade(double value, double slope) noexcept {
        mStartFade = value;
        mStartFadeSlope = slope;
    }
    double fade() const noexcept { return mFade; }
    double fadeSlope() const noexcept { return mFadeSlope; }
    bool isFadingOut() const noexcept { return (mFade != 1.0 || mFadeSlope != 0.0) && mFadeSlope < 0.0; }

    engine::EventOutport& noteOutport() noexcept { return mNotes; }
    /// Interleaved stereo frames of this block.
    const float* audio() const noexcept { return mAudio.data(); }
    /// Note events that found the output full.
    base::core::uint64 droppedNotes() const noexcept { return mDroppedNotes; }

private:
    struct Ramp {
        int32 mChannel = -1;
        int32 mKey = 0;
        int32 mType = 0;
        double mValue = 0.0;
        double mRate = 0.0;
        int32 mFramesToNext = 0;
    };

    const PlaybackRecord* recordAt(int32 index) const noexcept;
    int32 recordCount() const noexcept;
    /// Seeks the records to `start`, chasing the notes, audio events and gain that are on there.
    void seek(BeatTime start, BeatTime fadePosition, EventTime time, BeatTime positionShift) noexcept;
    void playRecords(EventTime from, EventTime to) noexcept;
    void applyRecord(EventTime time, const ClipRecord& record, int32 index) noexcept;
    void renderAudio(EventTime from, EventTime to) noexcept;
    void applyFades(int32 fromFrame, int32 toFrame) noexcept;
    void applyGains(int32 fromFrame, int32 toFrame) noexcept;
    void advanceExpressions(int32 fromFrame, int32 toFrame) noexcept;
    void startAudio(EventTime time, const ClipRecord& record, int32 index, BeatTime offset) noexcept;
    void stopAudio(int32 player) noexcept;
    void emit(EventTime time, int32 channel, int32 key, int32 type, float value, int32 rampFrames) noexcept;
    void startRamp(EventTime time, const ClipRecord& record) noexcept;
    /// The note event type of an expression kind; -1 for kinds without one.
    static int32 expressionType(int32 kind) noexcept;
    /// Whether `value` lies in the range of note event type `type` (false for types without a range).
    static bool withinExpressionRange(int32 type, double value) noexcept;
    BeatTime beatsOf(EventTime from, EventTime to) const noexcept;

    const NoteLaneBlock* mBlock = nullptr;
    bool mReportsPosition = false;
    std::array<std::unique_ptr<engine::AudioPlayerProcessor>, 2> mPlayers;
    engine::EventOutport mNotes;
    ClipEventNode* mClip = nullptr;
    NoteClipContentTimelineNode* mContent = nullptr;
    bool mAudioClip = false;
    bool mInstrumentClip = false;
    const PlaybackRecords* mRecords = nullptr;
    const std::vector<PlaybackRecord>* mFadeRecords = nullptr;
    int32 mRecordsVersion = 0;
    BeatTime mClipPosition = 0;
    BeatTime mFadePosition = 0;
    BeatTime mEndPosition = INT64_MAX;
    std::bitset<kNotes> mSounding;
    std::array<bool, 2> mAudioActive{};
    std::array<bool, 2> mDeferredStop{};
    std::array<engine::NoteEvent, kNotes> mPending;
    bool mPendingPresent = false;
    /// This block's emitted note events, in time order once flushed.
    std::vector<engine::NoteEvent> mEmitted;
    double mStartFade = 1.0;
    double mStartFadeSlope = 0.0;
    double mFade = 1.0;
    double mFadeSlope = 0.0;
    double mGain = 1.0;
    double mGainSlope = 0.0;
    LaneDelay mGainDelay;
    int32 mDelay = 0;
    int32 mRecordIndex = -1;
    int32 mFadeIndex = -1;
    bool mArrangement = false;
    std::array<Ramp, kRamps> mRamps{};
    int32 mRampCount = 0;
    std::vector<float> mAudio;
    /// The frames of mAudio the players wrote since the last resetAudio; past them it is silent.
    int32 mWrittenFrames = 0;
    int32 mMaxFrames;
    bool mAudioRan = false;
    base::core::uint64 mDroppedNotes = 0;
};

} // namespace vnl::core
