/*
 * Plays one clip's records as note events and interleaved stereo audio. beginBlock or start sets
 * the block that the later calls read, and start enters a clip through seek, which rebuilds what
 * should be on at that position. render cuts its time range at each due record, so audio before a
 * record uses the old state and audio after it the new one. stop parks note-offs in mPending
 * instead of emitting them, so that a following seek or note-on can let the note sound on;
 * flushPending sends those left over. publishNotes then sorts the block's collected events into
 * the outport.
 */
#include "engine/slave/model/clip/NoteLanePlayer.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/slave/EngineSettings.h"
#include "engine/slave/model/sequencer/ClipTimelineNodes.h"
#include "engine/slave/model/sequencer/EventNodes.h"
#include "engine/slave/stretch/AudioPlayerProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vnl::core {

namespace {

// Beat positions are fixed point with 32 fractional bits, so dividing by this gives beats as a
// double; 2^31 is half a beat and 2^30 a quarter.
constexpr double kOneBeat = 4294967296.0;
/// Notes shorter than this are not started when the transport starts inside them.
constexpr BeatTime kShortestPartialNote = BeatTime{1} << 31;
/// A partial note with less than this left is not started.
constexpr BeatTime kPartialNoteTail = BeatTime{1} << 30;
// The release value of note-offs that come from no note-off record: those of stop, and the one
// that precedes a repeated note-on.
constexpr float kStopRelease = 0.5f;

/// S-curve of a fade: (3 - 2x) x² with x clamped to [0, 1].
double sCurve(double x) noexcept {
    // The clamp keeps overshooting ramps at the curve's ends. For x = 0.25 the result is 2.5 *
    // 0.0625 = 0.15625, for 0.5 it is 0.5.
    x = std::clamp(x, 0.0, 1.0);
    return (3.0 - 2.0 * x) * x * x;
}

// Must hold before noteIndex is used on a bitset or array: set, reset and test of std::bitset
// throw on a bad index, and in these noexcept methods that would terminate the program.
bool validNote(const ClipRecord& record) noexcept {
    return record.mChannel < NoteLanePlayer::kChannels && record.mKey < NoteLanePlayer::kKeys;
}

// One slot per channel and key. stop turns a slot back into its channel and key by division and
// remainder, so both places must keep the same layout.
int32 noteIndex(const ClipRecord& record) noexcept { return record.mChannel * NoteLanePlayer::kKeys + record.mKey; }

} // namespace

// ---- ClipRecord

ClipRecord ClipRecord::decode(const PlaybackRecord& record) noexcept {
    // The record is a packed 22 byte layout: position at 0, four single bytes at 8 to 11, mode at
    // 12, value at 14, rate at 18. The floats at 14 and 18 are not aligned to four bytes, hence
    // memcpy and not a cast.
    ClipRecord r;
    const base::core::uint8* b = record.mBytes.data();
    std::memcpy(&r.mPosition, b, 8);
    r.mKind = b[8];
    r.mChannel = b[9];
    r.mKey = b[10];
    r.mExpression = b[11];
    std::memcpy(&r.mMode, b + 12, 2);
    std::memcpy(&r.mValue, b + 14, 4);
    std::memcpy(&r.mRate, b + 18, 4);
    return r;
}

// The inverse of decode; a changed offset or width must be changed in both, or records are read
// back wrongly.
PlaybackRecord ClipRecord::encode(const ClipRecord& r) noexcept {
    PlaybackRecord record;
    base::core::uint8* b = record.mBytes.data();
    std::memcpy(b, &r.mPosition, 8);
    b[8] = r.mKind;
    b[9] = r.mChannel;
    b[10] = r.mKey;
    b[11] = r.mExpression;
    std::memcpy(b + 12, &r.mMode, 2);
    std::memcpy(b + 14, &r.mValue, 4);
    std::memcpy(b + 18, &r.mRate, 4);
    return record;
}

// ---- NoteLanePlayer

NoteLanePlayer::NoteLanePlayer(float sampleRate, int32 maxFrames)
    : mNotes(kNoteEventCode, 256), mMaxFrames(std::max(maxFrames, 1)) {
    for (auto& player : mPlayers)
        player = std::make_unique<engine::AudioPlayerProcessor>(std::round(sampleRate));
    engine::NoteEvent empty;
    empty.setEventType(kEmptyType);
    // The empty type marks a slot with no note-off waiting. The slots must start that way, because
    // note-ons look at them to decide whether a note merely sounds on.
    mPending.fill(empty);
    // emit and flushPending add only while there is capacity left, so this reservation is the
    // fixed limit of events held at a time, and playing never allocates for them.
    mEmitted.reserve(1024);
    mAudio.assign(static_cast<std::size_t>(2 * mMaxFrames), 0.0f);
}

NoteLanePlayer::~NoteLanePlayer() = default;

// The players and the gain delay get the same clamped delay, so a gain change still meets the
// audio frame it was meant for.
void NoteLanePlayer::setDelay(int32 frames, LaneDelay::Ring& ring) noexcept {
    mDelay = std::clamp(frames, 0, LaneDelay::kMaxDelay);
    for (auto& player : mPlayers)
        player->setLatency(mDelay);
    mGainDelay.setDelay(mDelay, ring);
}

bool NoteLanePlayer::isSounding(int32 channel, int32 key) const noexcept {
    if (channel < 0 || channel >= kChannels || key < 0 || key >= kKeys)
        return false;
    return mSounding.test(static_cast<std::size_t>(channel * kKeys + key));
}

const PlaybackRecord* NoteLanePlayer::recordAt(int32 index) const noexcept {
    if (mRecords == nullptr || index < 0 || index >= recordCount())
        return nullptr;
    return &mRecords->mRecords[static_cast<std::size_t>(index)];
}

int32 NoteLanePlayer::recordCount() const noexcept {
    return mRecords == nullptr ? 0 : static_cast<int32>(mRecords->mRecords.size());
}

// An empty or reversed range counts as zero beats. playRecords relies on this for a range of one
// frame, where its end less 256 equals its start.
BeatTime NoteLanePlayer::beatsOf(EventTime from, EventTime to) const noexcept {
    if (to <= from)
        return 0;
    return mBlock->mContext->beatSpan(from, to);
}

void NoteLanePlayer::beginBlock(const NoteLaneBlock& block) noexcept {
    mBlock = &block;
    mAudioRan = false;
    if (engine::EventBufferBase* buffer = mNotes.buffer())
        buffer->clear();
    mEmitted.clear();
    // The version is compared before mRecords is read again, since the pointer may refer to a
    // replaced vector.
    if (mContent != nullptr && mRecords != nullptr && mContent->recordsVersion() != mRecordsVersion) {
        // The content's records were replaced: the old vector is gone, so chase the new one at the same place.
        stop(0, true);
        mRecords = mContent->records();
        mRecordsVersion = mContent->recordsVersion();
        // The stop above parked the sounding notes and left audio running, so this seek lets notes
        // still held in the new records sound on, and an unchanged audio event continue without a
        // new configuration. The shift is 0 because mClipPosition already belongs to a frame.
        seek(mClipPosition, mFadePosition, 0, 0);
    }
}

// Enters a clip at the command's timeline position. It clears the sounding notes and ramps without
// emitting anything, so what the previous clip left on must have gone through stop first.
void NoteLanePlayer::start(const NoteLaneBlock& block, const engine::ClipEvent& command, ClipEventNode& clip) noexcept {
    mBlock = &block;
    mClip = &clip;
    mContent = dynamic_cast<NoteClipContentTimelineNode*>(clip.clipContent());
    mInstrumentClip = clip.isInstrumentClip();
    mAudioClip = !mInstrumentClip;
    mRecords = mContent != nullptr ? mContent->records() : nullptr;
    mRecordsVersion = mContent != nullptr ? mContent->recordsVersion() : 0;
    mArrangement = command.mArrangement;
    mFadeRecords = mArrangement ? clip.fadeRecords() : nullptr;
    mEndPosition = INT64_MAX;
    if (mArrangement) {
        const auto* markers = mContent != nullptr ? dynamic_cast<ClipCueMarkerTimelineNode*>(mContent->cueMarkerTimelineNode()) : nullptr;
        // Records at or past this position are not played. With the start marker at beat 2 and a
        // clip length of 4 beats, the end is beat 6. Clips not from the arrangement keep the
        // largest value and have no such end.
        mEndPosition = (markers != nullptr ? markers->startMarkerPosition() : 0) + clip.length();
    }
    mSounding.reset();
    mRampCount = 0;
    for (Ramp& ramp : mRamps)
        ramp.mChannel = -1;
    // Set before seek, which replaces both when a gain record lies before the start position;
    // after it they would wipe out that gain.
    mGain = 1.0;
    mGainSlope = 0.0;
    if (!mArrangement && mAudioClip)
        flushPending();
    const engine::ProcessContext& c = *block.mContext;
    // The low eight bits of an EventTime are a fraction of a frame, so the shift gives the frame.
    // The clamp keeps it inside the block, and at 0 for a block without frames.
    const BeatTime absolute = c.positionAtFrame(std::clamp(command.mTime >> 8, 0, std::max(c.mFrames - 1, 0)));
    const BeatTime fadePosition = mArrangement ? absolute - clip.start() : 0;
    // The last argument is how far the frame lies past the command's exact position. A command for
    // beat 4 whose frame lies at 4.001 moves the clip position on by 0.001 beats, so the clip
    // keeps in step with the frames.
    seek(command.mTimelinePosition, fadePosition, command.mTime, absolute - command.mPosition);
    mStartFade = 1.0;
    mStartFadeSlope = 0.0;
    mFade = 1.0;
    mFadeSlope = 0.0;
}

// Replays the records before start without sound to find what is on there, then brings that state
// into being at time: gain, notes, expressions and audio, in that order.
void NoteLanePlayer::seek(BeatTime start, BeatTime fadePosition, EventTime time, BeatTime positionShift) noexcept {
    // The notes, audio events and gain that are on at the start position.
    std::bitset<kNotes> on;
    std::array<int32, kNotes> onRecord{};
    std::array<int32, 2> audioOn = {-1, -1};
    int32 gainRecord = -1;
    const int32 count = recordCount();
    int32 index = 0;
    for (; index < count; ++index) {
        const ClipRecord r = ClipRecord::decode(mRecords->mRecords[static_cast<std::size_t>(index)]);
        // Records exactly at start are left for playRecords, which plays them in the first frame;
        // taking them here too would start them twice.
        if (r.mPosition >= start)
            break;
        switch (r.mKind) {
        case ClipRecord::kNoteOn:
            if (validNote(r)) {
                on.set(static_cast<std::size_t>(noteIndex(r)));
                onRecord[static_cast<std::size_t>(noteIndex(r))] = index;
            }
            break;
        case ClipRecord::kNoteOff:
            if (validNote(r))
                on.reset(static_cast<std::size_t>(noteIndex(r)));
            break;
        case ClipRecord::kStartAudio:
            // The key of an audio record is the index of one of the two players, so larger keys
            // are ignored.
            if (r.mKey < 2)
                audioOn[r.mKey] = index;
            break;
        case ClipRecord::kStopAudio:
            if (r.mKey < 2)
                audioOn[r.mKey] = -1;
            break;
        case ClipRecord::kClipGain:
            gainRecord = index;
            break;
        default:
            break;
        }
    }
    // The index of the last record already taken into account, -1 when there is none; playRecords
    // goes on with the one after it.
    mRecordIndex = index - 1;
    mFadePosition = fadePosition;
    mFadeIndex = -1;
    if (mFadeRecords != nullptr) {
        while (mFadeIndex + 1 < static_cast<int32>(mFadeRecords->size()) &&
               ClipRecord::decode((*mFadeRecords)[static_cast<std::size_t>(mFadeIndex + 1)]).mPosition < fadePosition)
            ++mFadeIndex;
    }
    if (gainRecord >= 0) {
        const ClipRecord r = ClipRecord::decode(mRecords->mRecords[static_cast<std::size_t>(gainRecord)]);
        // The gain has moved since its record. A value of 0.5 with a rate of 0.25 per beat gives
        // 1.0 when start lies two beats later.
        const double beats = static_cast<double>(start - r.mPosition) / kOneBeat;
        mGain = r.mValue + r.mRate * beats;
        mGainSlope = r.mRate;
    }
    // Held notes are struck in their middle only when the setting is on and the transport has just
    // started or jumped; otherwise a note without a parked note-off stays silent until its next
    // note-on.
    const bool partial = engine::gPlayPartialNotes.load(std::memory_order_relaxed) && mBlock->mStartedOrJumped;
    for (std::size_t n = 0; n < static_cast<std::size_t>(kNotes); ++n) {
        if (!on.test(n))
            continue;
        if (mPending[n].getEventType() != kEmptyType) {
            // The note was released by the stop of the previous pass: it sounds on instead.
            mPending[n].setEventType(kEmptyType);
            mSounding.set(n);
            continue;
        }
        if (!partial)
            continue;
        const ClipRecord noteOn = ClipRecord::decode(mRecords->mRecords[static_cast<std::size_t>(onRecord[n])]);
        // A note without a later note-off counts as endless and passes both length checks.
        BeatTime end = INT64_MAX;
        for (int32 i = index; i < count; ++i) {
            const ClipRecord r = ClipRecord::decode(mRecords->mRecords[static_cast<std::size_t>(i)]);
            if (r.mKind == ClipRecord::kNoteOff && validNote(r) && static_cast<std::size_t>(noteIndex(r)) == n) {
                end = r.mPosition;
                break;
            }
        }
        // A note must be at least half a beat long and have a quarter of a beat left. A one beat
        // note entered at 0.8 has 0.2 left and is not struck.
        if (end - noteOn.mPosition < kShortestPartialNote || end - start < kPartialNoteTail)
            continue;
        emit(time, noteOn.mChannel, noteOn.mKey, engine::NOTE_ON, std::clamp(noteOn.mValue, 0.0f, 1.0f), 0);
        mSounding.set(n);
    }
    // The expressions of the notes that sound on, each at its value at the start position; a value outside its
    // type's range is left out.
    for (int32 i = 0; i < index && mSounding.any(); ++i) {
        ClipRecord r = ClipRecord::decode(mRecords->mRecords[static_cast<std::size_t>(i)]);
        if (r.mKind != ClipRecord::kExpression || !validNote(r) ||
            !mSounding.test(static_cast<std::size_t>(noteIndex(r))))
            continue;
        const double value = r.mValue + r.mRate * static_cast<double>(start - r.mPosition) / kOneBeat;
        if (!withinExpressionRange(expressionType(r.mExpression), value))
            continue;
        r.mValue = static_cast<float>(value);
        startRamp(time, r);
    }
    for (int32 i = 0; i < 2; ++i) {
        if (audioOn[static_cast<std::size_t>(i)] < 0)
            continue;
        const int32 recordIndex = audioOn[static_cast<std::size_t>(i)];
        const ClipRecord r = ClipRecord::decode(mRecords->mRecords[static_cast<std::size_t>(recordIndex)]);
        // The offset lets the player enter the sample as far in as the clip already is past the
        // event's start.
        startAudio(time, r, recordIndex, start - r.mPosition);
    }
    mClipPosition = start + positionShift;
}

// Ends the pass without cutting it off: the note-offs wait in mPending until a note-on, seek or
// flushPending deals with them. With deferAudioStop the audio also runs on, so that a start of the
// same event can take it over.
void NoteLanePlayer::stop(EventTime time, bool deferAudioStop) noexcept {
    for (std::size_t n = 0; n < static_cast<std::size_t>(kNotes); ++n) {
        if (!mSounding.test(n))
            continue;
        mPending[n] = engine::NoteEvent(time, static_cast<int32>(n) / kKeys, static_cast<int32>(n) % kKeys,
                                        engine::NOTE_OFF, kStopRelease, 0);
        mPendingPresent = true;
    }
    mSounding.reset();
    for (int32 i = 0; i < 2; ++i) {
        if (!mAudioActive[static_cast<std::size_t>(i)])
            continue;
        if (deferAudioStop)
            mDeferredStop[static_cast<std::size_t>(i)] = true;
        else
            stopAudio(i);
    }
    for (Ramp& ramp : mRamps) {
        if (ramp.mChannel < 0)
            continue;
        // Sends the value reached with no ramp length, so the expression does not keep heading for
        // the target of its last step.
        emit(time, ramp.mChannel, ramp.mKey, ramp.mType, static_cast<float>(ramp.mValue), 0);
        ramp.mChannel = -1;
    }
    mRampCount = 0;
}

// Lets go of the clip but not of its tail: parked note-offs, deferred stops and active players
// remain, and render goes on with the audio through its path without records.
void NoteLanePlayer::free() noexcept {
    mClip = nullptr;
    mContent = nullptr;
    mRecords = nullptr;
    mFadeRecords = nullptr;
    mAudioClip = mInstrumentClip = false;
    mReportsPosition = false;
}

void NoteLanePlayer::render(EventTime from, EventTime to) noexcept {
    if (to <= from || mBlock == nullptr)
        return;
    if (mBlock->mStopped)
        return; // the block's audio is silence
    if (mRecords != nullptr) {
        if (!mBlock->mPlaying)
            return;
        // Reported at most at the start of the block, not again for the later ranges into which a
        // block is cut.
        if (from == 0 && mReportsPosition && mContent != nullptr)
            mContent->setPlayPosition(mClipPosition);
        playRecords(from, to);
        return;
    }
    // With no records and no active player a whole block needs no work. A part of a block still
    // goes through renderAudio, which moves the gains and their delay on.
    const bool wholeBlock = from == 0 && to >= (mBlock->mContext->mFrames << 8);
    if (mAudioActive[0] || mAudioActive[1] || !wholeBlock)
        renderAudio(from, to);
}

// Plays the due records of [from, to) and the audio between them. Ranges must follow one another
// without gaps, since the clip position advances by just the beats of this range.
void NoteLanePlayer::playRecords(EventTime from, EventTime to) noexcept {
    const engine::ProcessContext& c = *mBlock->mContext;
    const BeatTime p = mClipPosition;
    // The position of the range's last frame, 256 being one frame. Records after it wait for the
    // next range instead of falling on its end.
    const BeatTime last = p + beatsOf(from, to - 256);
    const bool shuffle = mContent != nullptr && mContent->shuffle();
    EventTime done = from;
    for (const PlaybackRecord* next = recordAt(mRecordIndex + 1); next != nullptr; next = recordAt(mRecordIndex + 1)) {
        const ClipRecord r = ClipRecord::decode(*next);
        const BeatTime position = shuffle ? c.grooveOffset(r.mPosition) : r.mPosition;
        // A record at exactly the position of the range's last frame belongs to that frame.
        if (position > last || position >= mEndPosition)
            break;
        // Rounded down to a whole frame, since audio can be cut only there. The position is raised
        // to at least p, so a late record plays in the first frame, and the time to at least done,
        // so time never runs backwards.
        const EventTime t = std::max(c.findPositionIndex(std::max(position, p) - p, from, to) & ~0xFF, done);
        renderAudio(done, t);
        done = t;
        // Advanced before the record is applied, so mRecordIndex names the record itself, by which
        // startAudio finds its sample source.
        ++mRecordIndex;
        applyRecord(t, r, mRecordIndex);
    }
    renderAudio(done, to);
    mClipPosition = p + beatsOf(from, to);
}

void NoteLanePlayer::emit(EventTime time, int32 channel, int32 key, int32 type, float value, int32 rampFrames) noexcept {
    engine::NoteEvent event(time, channel, key, type, value, 0);
    // The ramp length is set just for the types in this span; for others the argument has no
    // effect.
    if (type >= engine::TRANSPOSE && type <= engine::PRESSURE)
        event.setRampFrames(rampFrames);
    if (mEmitted.size() < mEmitted.capacity())
        mEmitted.push_back(event);
    else
        ++mDroppedNotes;
}

// Maps a record's expression kind to the event type used by notes and players. Kinds outside 0 to
// 6 give -1, which startRamp ignores and withinExpressionRange rejects.
int32 NoteLanePlayer::expressionType(int32 kind) noexcept {
    static constexpr int32 kTypes[] = {2, 3, 4, 5, 6, 10, 12};
    return kind >= 0 && kind < 7 ? kTypes[kind] : -1;
}

bool NoteLanePlayer::withinExpressionRange(int32 type, double value) noexcept {
    switch (type) {
    case 2:
    case 12:
        return value >= -24.0 && value <= 24.0;
    case 3:
        return value >= 0.0 && value <= 2.0;
    case 4:
    case 5:
        return value >= -1.0 && value <= 1.0;
    case 6:
    case 10:
        return value >= 0.0 && value <= 1.0;
    default:
        return false;
    }
}

void NoteLanePlayer::applyRecord(EventTime time, const ClipRecord& r, int32 index) noexcept {
    switch (r.mKind) {
    case ClipRecord::kNoteOn: {
        if (!validNote(r))
            return;
        const auto n = static_cast<std::size_t>(noteIndex(r));
        // A parked note-off is dropped and the note sounds on with no new note-on, which joins
        // notes across a loop or a replaced record list.
        if (mPending[n].getEventType() != kEmptyType) {
            mPending[n].setEventType(kEmptyType);
            mSounding.set(n);
            return;
        }
        // A repeated note is ended before it is struck again. Both events have the same time, and
        // publishNotes keeps them in this order.
        if (mSounding.test(n))
            emit(time, r.mChannel, r.mKey, engine::NOTE_OFF, kStopRelease, 0);
        emit(time, r.mChannel, r.mKey, engine::NOTE_ON, std::clamp(r.mValue, 0.0f, 1.0f), 0);
        mSounding.set(n);
        return;
    }
    case ClipRecord::kNoteOff: {
        if (!validNote(r))
            return;
        const auto n = static_cast<std::size_t>(noteIndex(r));
        // The note-off of a note that was never struck, such as a partial note left out by seek,
        // sends nothing.
        if (mSounding.test(n)) {
            emit(time, r.mChannel, r.mKey, engine::NOTE_OFF, r.mValue, 0);
            mSounding.reset(n);
        }
        return;
    }
    case ClipRecord::kStartAudio:
        if (r.mKey < 2) {
            // Audio still running from a stopped pass has to end before the new event takes its
            // player. In seek the event starts without this stop, so there the audio can carry on.
            if (mDeferredStop[r.mKey]) {
                mDeferredStop[r.mKey] = false;
                stopAudio(r.mKey);
            }
            startAudio(time, r, index, 0);
        }
        return;
    case ClipRecord::kStopAudio:
        if (r.mKey < 2 && mAudioActive[r.mKey])
            stopAudio(r.mKey);
        return;
    case ClipRecord::kExpression:
        startRamp(time, r);
        return;
    case ClipRecord::kAudioParameter:
        if (r.mKey < 2 && mAudioActive[r.mKey] && r.warpMode() != 0)
            mPlayers[r.mKey]->setPosition(r.mValue, r.mRate);
        return;
    case ClipRecord::kClipGain:
        mGain = r.mValue;
        mGainSlope = r.mRate;
        return;
    default:
        return; // other kinds (and integer parameters, which no engine takes yet) are ignored
    }
}

void NoteLanePlayer::startAudio(EventTime, const ClipRecord& r, int32 index, BeatTime offset) noexcept {
    engine::StretchSampleSource* source = mRecords != nullptr ? mRecords->sampleSource(index) : nullptr;
    if (source == nullptr)
        return;
    engine::AudioPlayerProcessor& player = *mPlayers[r.mKey];
    // The place in the sample, in seconds. A value of 1.5 with a rate of 0.5 per beat and an
    // offset of two beats gives 2.5. A player already set up for this sample, mode and place keeps
    // its configuration.
    const double seconds = r.mValue + r.mRate * static_cast<double>(offset) / kOneBeat;
    if (!(player.isActive() && player.sample() == source &&
          player.matches(r.warpMode(), 0, 0, 1, r.reverse(), false, false, seconds, r.mRate))) {
        // The event plays to the end of its sample (its stop record, or the clip's, ends it earlier).
        const float end = r.reverse() || source->sampleRate() <= 0.0f
                              ? 0.0f
                              : static_cast<float>(static_cast<double>(source->frameCount()) / source->sampleRate());
        player.configure(source, nullptr, r.warpMode(), 0, 0, 1, false, r.reverse(), false, end, 0.0f);
        player.setLatency(mDelay);
    }
    player.setPosition(seconds, r.mRate);
    mAudioActive[r.mKey] = true;
    mDeferredStop[r.mKey] = false;
}

// mAudioActive stays set: renderAudio keeps processing the player and clears the flag once the
// player itself says that it is no longer active.
void NoteLanePlayer::stopAudio(int32 i) noexcept {
    mPlayers[static_cast<std::size_t>(i)]->stop(*mBlock->mContext);
    mDeferredStop[static_cast<std::size_t>(i)] = false;
}

// Sets an expression and, when its rate is not zero, keeps it moving through a ramp. One ramp
// serves a given channel, key and type, so a new record takes over the running one.
void NoteLanePlayer::startRamp(EventTime time, const ClipRecord& r) noexcept {
    const int32 type = expressionType(r.mExpression);
    if (type < 0)
        return;
    // Keys 0 and 1 of an audio clip address its audio players.
    if (mAudioClip && r.mKey < 2 && mAudioActive[r.mKey]) {
        mPlayers[r.mKey]->setParameter(type, r.mValue, r.mRate);
        return;
    }
    if (!validNote(r) || !mSounding.test(static_cast<std::size_t>(noteIndex(r))) || type > engine::PRESSURE)
        return;
    Ramp* ramp = nullptr;
    Ramp* firstFree = nullptr;
    for (int32 i = 0; i < kRamps; ++i) {
        Ramp& entry = mRamps[static_cast<std::size_t>(i)];
        if (entry.mChannel == r.mChannel && entry.mKey == r.mKey && entry.mType == type) {
            ramp = &entry;
            break;
        }
        if (entry.mChannel < 0 && firstFree == nullptr)
            firstFree = &entry;
    }
    if (ramp == nullptr)
        ramp = firstFree;
    // Sent before the check for a free ramp, so the note gets its value even when it cannot move
    // on.
    emit(time, r.mChannel, r.mKey, type, r.mValue, 0);
    if (ramp == nullptr)
        return; // every ramp is in use: the value is set, it does not move on
    // A rate of zero ends a running ramp. mRampCount must match the ramps with a channel of 0 or
    // more, because advanceExpressions does nothing when it is 0.
    if (r.mRate == 0.0f) {
        if (ramp->mChannel >= 0)
            --mRampCount;
        ramp->mChannel = -1;
        return;
    }
    if (ramp->mChannel < 0)
        ++mRampCount;
    ramp->mChannel = r.mChannel;
    ramp->mKey = r.mKey;
    ramp->mType = type;
    ramp->mValue = r.mValue;
    ramp->mRate = r.mRate;
    // Zero makes the next advanceExpressions send a step at its first frame.
    ramp->mFramesToNext = 0;
}

void NoteLanePlayer::advanceExpressions(int32 fromFrame, int32 toFrame) noexcept {
    if (mRampCount == 0)
        return;
    const engine::ProcessContext& c = *mBlock->mContext;
    for (Ramp& ramp : mRamps) {
        if (ramp.mChannel < 0)
            continue;
        for (int32 f = fromFrame; f < toFrame; ++f) {
            if (ramp.mFramesToNext <= 0) {
                // The target is where the value will be after kRampFrames at this frame's tempo.
                // With a rate of 2 and 0.001 beats per frame it lies 0.002 * kRampFrames ahead.
                // The value itself moves by each frame's own tempo, so the next step corrects a
                // tempo change.
                const double ahead = ramp.mValue + ramp.mRate * static_cast<double>(c.beatsPerFrameAt(f)) /
                                                       kOneBeat * kRampFrames;
                emit(f << 8, ramp.mChannel, ramp.mKey, ramp.mType, static_cast<float>(ahead), kRampFrames);
                ramp.mFramesToNext = kRampFrames;
            }
            ramp.mValue += ramp.mRate * static_cast<double>(c.beatsPerFrameAt(f)) / kOneBeat;
            --ramp.mFramesToNext;
        }
    }
}

void NoteLanePlayer::renderAudio(EventTime from, EventTime to) noexcept {
    // Clamped to mMaxFrames because mAudio holds two samples for each of that many frames.
    const int32 fromFrame = std::clamp(from >> 8, 0, mMaxFrames);
    const int32 toFrame = std::clamp(to >> 8, fromFrame, mMaxFrames);
    if (toFrame <= fromFrame)
        return;
    engine::ProcessContext& c = *mBlock->mContext;
    bool ran = false;
    for (int32 i = 0; i < 2; ++i) {
        if (!mAudioActive[static_cast<std::size_t>(i)])
            continue;
        mPlayers[static_cast<std::size_t>(i)]->process(c, fromFrame, toFrame, mAudio.data());
        ran = true;
        if (!mPlayers[static_cast<std::size_t>(i)]->isActive())
            mAudioActive[static_cast<std::size_t>(i)] = false;
    }
    mAudioRan = mAudioRan || ran;
    // The furthest frame a player may have written in, which tells resetAudio how much to clear.
    if (ran)
        mWrittenFrames = std::max(mWrittenFrames, toFrame);
    // Runs even when no player did, so that the fade position, gain and gain delay keep up with
    // the clip.
    applyFades(fromFrame, toFrame);
    if (mInstrumentClip)
        advanceExpressions(fromFrame, toFrame);
}

// Cuts the frames at the clip's fade records much as playRecords does at the content's, but by the
// position counted from the clip's start. The range must not be empty, as its last frame is looked
// up.
void NoteLanePlayer::applyFades(int32 fromFrame, int32 toFrame) noexcept {
    const engine::ProcessContext& c = *mBlock->mContext;
    int32 done = fromFrame;
    if (mFadeRecords != nullptr) {
        const BeatTime p = mFadePosition;
        const BeatTime last = p + beatsOf(fromFrame << 8, (toFrame - 1) << 8);
        while (mFadeIndex + 1 < static_cast<int32>(mFadeRecords->size())) {
            const ClipRecord r = ClipRecord::decode((*mFadeRecords)[static_cast<std::size_t>(mFadeIndex + 1)]);
            if (r.mPosition > last)
                break;
            const int32 f = std::max(c.findPositionIndex(std::max(r.mPosition, p) - p, fromFrame << 8, toFrame << 8) >> 8, done);
            // The frames before the record still get the old gain, so this must come before the
            // record changes it.
            applyGains(done, f);
            done = f;
            ++mFadeIndex;
            if (r.mKind == ClipRecord::kClipGain) {
                mGain = r.mValue;
                mGainSlope = r.mRate;
            } else {
                applyRecord(f << 8, r, -1);
            }
        }
        mFadePosition = p + beatsOf(fromFrame << 8, toFrame << 8);
    }
    applyGains(done, toFrame);
}

void NoteLanePlayer::applyGains(int32 fromFrame, int32 toFrame) noexcept {
    const engine::ProcessContext& c = *mBlock->mContext;
    // A held gain with no fade and no delay scales every frame alike and moves nothing (a zero gain goes the long
    // way: its sign may change on the first step).
    if (mFade == 1.0 && mFadeSlope == 0.0 && mStartFade == 1.0 && mStartFadeSlope == 0.0 && mGainSlope == 0.0 &&
        mGain != 0.0 && mGainDelay.delay() == 0) {
        const float g = static_cast<float>(mGain);
        if (g != 1.0F) {
            for (std::size_t i = 2 * static_cast<std::size_t>(fromFrame); i < 2 * static_cast<std::size_t>(toFrame); ++i)
                mAudio[i] *= g;
        }
        return;
    }
    for (int32 f = fromFrame; f < toFrame; ++f) {
        double g = 1.0;
        if (mFade != 1.0 || mFadeSlope != 0.0)
            g = sCurve(mStartFade) * sCurve(mFade);
        else if (mStartFade != 1.0 || mStartFadeSlope != 0.0)
            g = sCurve(mStartFade) * mGain;
        else if (mGain != 1.0 || mGainSlope != 0.0)
            g = mGain;
        // Called for every frame here, even with a gain of 1, because the delay has to advance
        // with the audio.
        const float delayed = mGainDelay.process(static_cast<float>(g));
        mAudio[static_cast<std::size_t>(2 * f)] *= delayed;
        mAudio[static_cast<std::size_t>(2 * f + 1)] *= delayed;
        const double b = static_cast<double>(c.beatsPerFrameAt(f)) / kOneBeat;
        // Slopes are per beat, so the step follows the tempo of each frame. The fades stop at 1
        // when rising; the gain is not limited and moves until a record sets it again.
        mFade += mFadeSlope * b;
        if (mFadeSlope > 0.0 && mFade >= 1.0) {
            mFade = 1.0;
            mFadeSlope = 0.0;
        }
        mStartFade += mStartFadeSlope * b;
        if (mStartFadeSlope > 0.0 && mStartFade >= 1.0) {
            mStartFade = 1.0;
            mStartFadeSlope = 0.0;
        }
        mGain += mGainSlope * b;
    }
}

// Sends the note-offs no note-on has claimed, at the time of their stop, and carries out the
// deferred audio stops. Called before a joining seek or note-on, it would cut the notes and audio
// those want to keep.
void NoteLanePlayer::flushPending() noexcept {
    if (mPendingPresent) {
        for (engine::NoteEvent& pending : mPending) {
            if (pending.getEventType() == kEmptyType)
                continue;
            if (mEmitted.size() < mEmitted.capacity())
                mEmitted.push_back(pending);
            else
                ++mDroppedNotes;
            pending.setEventType(kEmptyType);
        }
        mPendingPresent = false;
    }
    for (int32 i = 0; i < 2; ++i) {
        if (mDeferredStop[static_cast<std::size_t>(i)] && mBlock != nullptr)
            stopAudio(i);
    }
}

void NoteLanePlayer::publishNotes() noexcept {
    // The output in time order; among equal times, in the order emitted. Insertion sort: the list is nearly
    // sorted already and must not allocate.
    for (std::size_t i = 1; i < mEmitted.size(); ++i) {
        // Needed because expression steps are emitted ramp by ramp, so times go back when the next
        // ramp begins. Only later events are moved, so events of equal time keep their order and a
        // note-off stays ahead of the note-on that follows it.
        const engine::NoteEvent event = mEmitted[i];
        std::size_t j = i;
        for (; j > 0 && mEmitted[j - 1].getTime() > event.getTime(); --j)
            mEmitted[j] = mEmitted[j - 1];
        mEmitted[j] = event;
    }
    for (const engine::NoteEvent& event : mEmitted) {
        if (!mNotes.pushEvent(event))
            ++mDroppedNotes;
    }
    mEmitted.clear();
}

// True only when a block could leave nothing behind: no clip, no waiting note-off or audio stop,
// no audio to clear and an empty outport. After audio has played, resetAudio must run before this
// can hold.
bool NoteLanePlayer::isAtRest() const noexcept {
    const engine::EventBufferBase* notes = mNotes.buffer();
    return mClip == nullptr && isIdle() && !mPendingPresent && !mDeferredStop[0] && !mDeferredStop[1] && !mAudioRan &&
           mWrittenFrames == 0 && mEmitted.empty() && (notes == nullptr || notes->count() == 0);
}

void NoteLanePlayer::resetAudio() noexcept {
    // Only the players write non-zero samples (the gains scale what is there), so the rest is still silent.
    std::fill_n(mAudio.begin(), 2 * static_cast<std::size_t>(mWrittenFrames), 0.0f);
    mWrittenFrames = 0;
}

} // namespace vnl::core
