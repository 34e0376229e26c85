/*
 * Turns held notes into a timed stream of note ons, note offs and expressions, one audio block at
 * a time. Incoming events change mHeld, rebuildPattern derives mPattern from it, and the frame
 * loop of processFrames calls playStep once the clock reaches mHumanizedStepTime. A started note
 * stays in mSounding until its end time produces the note off. Pattern entries point at held notes
 * by index, so adding, removing or reordering held notes must be followed by rebuildPattern before
 * the next step. Readers hold a proxy port, which leads either to the node's own output or
 * straight to its input. The note-source kind at the end stores parameters and answers the hooks
 * with them.
 */
#include "engine/slave/model/midi/ArpeggiatorComponentNode.h"

#include "base/core/Assert.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/midi/NoteEventStream.h"
#include "engine/slave/model/transport/TransportNode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace vnl::core {

namespace {
// Value of mEarliestEnd while nothing sounds, so the per-frame end check fails without looking at
// mSounding.
constexpr BeatTime kNever = std::numeric_limits<BeatTime>::max();
/// 1/32 beat: a note this close after a grid line starts on it.
constexpr BeatTime kLateTolerance = 0x8000000;
/// 1/16 beat, the shuffle's unit.
constexpr double kShuffleUnit = 268435456.0;

/// Slot of each expression type in a held note; -1 for types that are none.
int32 expressionSlot(int32 type) noexcept {
    // The slots index HeldNote::mExpressions. The initial values there must agree with the
    // defaults in kExpressionOrder, otherwise an untouched expression would be sent with each
    // note.
    switch (type) {
    case 2:
        return 0;
    case 3:
        return 1;
    case 4:
        return 2;
    case 5:
        return 3;
    case 6:
        return 4;
    case 12:
        return 5;
    default:
        return -1;
    }
}
/// Output order of the expressions with their defaults and ranges.
struct ExpressionOut {
    int32 mType;
    float mDefault;
    float mLow;
    float mHigh;
    // When false the value goes out as it was stored and mLow and mHigh are ignored, as for type
    // 12.
    bool mClamped;
};
constexpr std::array<ExpressionOut, 6> kExpressionOrder{{
    {3, 1.0F, 0.0F, 10.0F, true},
    {4, 0.0F, -1.0F, 1.0F, true},
    {12, 0.0F, 0.0F, 0.0F, false},
    {6, 0.0F, 0.0F, 1.0F, true},
    {5, 0.0F, -10.0F, 10.0F, true},
    {2, 0.0F, -128.0F, 128.0F, true},
}};

// Brings keys above 127 back into the top octave, 116 to 127, keeping the pitch class: 130 gives
// 116 + 14 % 12 = 118. Negative keys pass unchanged, so a caller that can produce them must clamp.
int32 foldKey(int32 key) noexcept {
    return key >= 128 ? 116 + (key - 116) % 12 : key;
}
// The two excluded orders use the held notes as they lie in mHeld; the others need ascending keys
// for their index arithmetic to mean up and down.
bool isSortedMode(int32 mode) noexcept {
    return mode != static_cast<int32>(ArpeggiatorStepOrder::All) &&
           mode != static_cast<int32>(ArpeggiatorStepOrder::Flow);
}
// Converting a double outside the integer's range is undefined in C++, so the value is limited to
// just inside 64 bits first. NaN and infinities become 0.
BeatTime truncated(double value) noexcept {
    if (!std::isfinite(value))
        return 0;
    return static_cast<BeatTime>(std::clamp(value, -9.0e18, 9.0e18));
}
} // namespace

// The count decides where setStep wraps and a new octave cycle begins. For 4 entries UpDown has 6
// steps, UpThenDown 8 and the thumb and pinky orders 4 + 2 = 6.
int32 arpeggiatorStepCount(int32 mode, int32 n) noexcept {
    switch (static_cast<ArpeggiatorStepOrder>(mode)) {
    case ArpeggiatorStepOrder::All:
    case ArpeggiatorStepOrder::Random:
        // With a single step per pass, each step after the first wraps in setStep and moves the
        // octave cycle on.
        return 1;
    case ArpeggiatorStepOrder::UpDown:
    case ArpeggiatorStepOrder::DownUp:
        // The turning points are played once, hence two fewer than 2n. One entry would give 0,
        // which setStep could not use as a modulus, so it counts as 1.
        return n > 1 ? 2 * n - 2 : 1;
    case ArpeggiatorStepOrder::UpThenDown:
    case ArpeggiatorStepOrder::DownThenUp:
        return 2 * n;
    case ArpeggiatorStepOrder::ThumbUp:
    case ArpeggiatorStepOrder::ThumbDown:
    case ArpeggiatorStepOrder::PinkyUp:
    case ArpeggiatorStepOrder::PinkyDown:
        return n + std::max(n - 2, 0);
    case ArpeggiatorStepOrder::Up:
    case ArpeggiatorStepOrder::Down:
    case ArpeggiatorStepOrder::Flow:
    case ArpeggiatorStepOrder::ConvergeUp:
    case ArpeggiatorStepOrder::ConvergeDown:
    case ArpeggiatorStepOrder::DivergeUp:
    case ArpeggiatorStepOrder::DivergeDown:
        return n;
    }
    // Modes are checked when decoded, so this cannot happen; an unknown one would play like "flow".
    BASE_ASSERT(false, "Unknown arpeggiator mode");
    return n;
}

// Maps a step to an entry by arithmetic alone, with no stored sequence. The downward variants of
// converge, diverge, thumb and pinky mirror the upward result with n - 1 - index.
int32 arpeggiatorPatternIndex(int32 mode, int32 c, int32 n) noexcept {
    if (n <= 0)
        return -1;
    int32 index = c;
    switch (static_cast<ArpeggiatorStepOrder>(mode)) {
    case ArpeggiatorStepOrder::Up:
    case ArpeggiatorStepOrder::Flow:
    case ArpeggiatorStepOrder::All:
    case ArpeggiatorStepOrder::Random:
        index = c;
        break;
    case ArpeggiatorStepOrder::Down:
        index = n - 1 - c;
        break;
    case ArpeggiatorStepOrder::UpDown:
        // For n = 4 the steps 0 to 5 give 0, 1, 2, 3, 2, 1; the next pass supplies the closing 0.
        index = c < n ? c : 2 * n - 2 - c;
        break;
    case ArpeggiatorStepOrder::UpThenDown:
        // Both ends repeat: n = 4 gives 0, 1, 2, 3, 3, 2, 1, 0.
        index = c < n ? c : 2 * n - 1 - c;
        break;
    case ArpeggiatorStepOrder::DownUp:
        index = n - 1 - (c < n ? c : 2 * n - 2 - c);
        break;
    case ArpeggiatorStepOrder::DownThenUp:
        index = c < n ? n - 1 - c : c - n;
        break;
    case ArpeggiatorStepOrder::ConvergeUp:
        // Alternates between the bottom and the top while moving inwards: n = 5 gives 0, 4, 1, 3,
        // 2.
        index = c % 2 == 0 ? c / 2 : n - 1 - c / 2;
        break;
    case ArpeggiatorStepOrder::ConvergeDown:
        index = n - 1 - arpeggiatorPatternIndex(static_cast<int32>(ArpeggiatorStepOrder::ConvergeUp), c, n);
        break;
    case ArpeggiatorStepOrder::DivergeUp: {
        // Odd steps go above the middle and even steps below it, each pair one further out. For n
        // = 4 the middle is 1 and the order is 1, 2, 0, 3.
        const int32 s = c % 2 == 1 ? (c + 1) / 2 : -((c + 1) / 2);
        index = (n - 1) / 2 + s;
        break;
    }
    case ArpeggiatorStepOrder::DivergeDown:
        index = n - 1 - arpeggiatorPatternIndex(static_cast<int32>(ArpeggiatorStepOrder::DivergeUp), c, n);
        break;
    case ArpeggiatorStepOrder::ThumbUp:
        // The lowest entry returns between the others: n = 4 gives 0, 1, 0, 2, 0, 3.
        index = c % 2 == 0 ? 0 : c / 2 + 1;
        break;
    case ArpeggiatorStepOrder::ThumbDown:
        index = n - 1 - arpeggiatorPatternIndex(static_cast<int32>(ArpeggiatorStepOrder::ThumbUp), c, n);
        break;
    case ArpeggiatorStepOrder::PinkyUp:
        // The highest entry returns between the others: n = 4 gives 0, 3, 1, 3, 2, 3.
        index = c % 2 == 0 ? c / 2 : n - 1;
        break;
    case ArpeggiatorStepOrder::PinkyDown:
        index = n - 1 - arpeggiatorPatternIndex(static_cast<int32>(ArpeggiatorStepOrder::PinkyUp), c, n);
        break;
    }
    // A mirrored order whose inner call returned -1 computes n here, which this check turns back
    // into -1. playStep then plays nothing for the step.
    return index >= 0 && index < n ? index : -1;
}

AbstractArpeggiatorComponentNode::AbstractArpeggiatorComponentNode(Component* component)
    : ComponentNode(component), mEarliestEnd(kNever), mRandom(static_cast<std::mt19937::result_type>(std::rand())),
      mOwnOutport(engine::kNoteEventCode, kOutportCapacity) {
    // rebuildPattern and playEntry check these capacities before they add an entry, so the vectors
    // never reallocate during a block.
    mPattern.reserve(kPatternCapacity);
    mSounding.reserve(kSoundingCapacity);
    updateForwardTarget();
}

// Consumers get the proxy for any index, so switching between arpeggio and pass-through needs no
// rewiring on their side.
engine::Outport* AbstractArpeggiatorComponentNode::getOutport(uint32) {
    return &mProxyOutport;
}

bool AbstractArpeggiatorComponentNode::connectInput(uint32, engine::Outport* source) {
    mInput = source;
    updateForwardTarget();
    return true;
}

// Must run after each change of mEnabled, mDraining or mInput. While draining, the proxy stays on
// the own output because the closing note offs are written there. An input that is null or no
// event port gives a null target.
void AbstractArpeggiatorComponentNode::updateForwardTarget() noexcept {
    if (mEnabled || mDraining)
        mProxyOutport.setTarget(&mOwnOutport);
    else
        mProxyOutport.setTarget(dynamic_cast<engine::EventOutport*>(mInput));
}

void AbstractArpeggiatorComponentNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kReleaseKey) {
        // Only a request: processFrames carries it out after clearing the output, so the note offs
        // are not wiped before anyone reads them.
        mRelease = true;
        return;
    }
    ComponentNode::setArguments(key, arguments);
}

engine::ProcessCallback AbstractArpeggiatorComponentNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&AbstractArpeggiatorComponentNode::process>(this);
}

// Step -1 means that none has been played yet; playStep adds one first, so the next step is step
// 0.
void AbstractArpeggiatorComponentNode::resetPosition() noexcept {
    mStep = -1;
    mCycle = 0;
}

// The change is held back until processFrames, which switches the mode, rebuilds the pattern and
// wraps the step together before the first frame.
void AbstractArpeggiatorComponentNode::setMode(int32 mode) noexcept {
    if (mode == mMode)
        return;
    mPendingMode = mode;
    mModeChange = true;
}

void AbstractArpeggiatorComponentNode::setOctaves(int32 octaves) noexcept {
    // A negative count would leave no pass and a cycle modulus of 0.
    octaves = std::clamp(octaves, 0, 10);
    if (octaves == mOctaves)
        return;
    mOctaves = octaves;
    // playEntry shifts by mCycle octaves, so it must stay within 0 to mOctaves: going down to 1
    // octave turns cycle 3 into 3 % 2 = 1.
    mCycle %= mOctaves + 1;
    rebuildPattern();
}

// Sorts after the octave copies are made instead of before. Held keys 60 and 74 over one extra
// octave give 60, 74, 72, 86 when off and 60, 72, 74, 86 when on, in the sorted modes.
void AbstractArpeggiatorComponentNode::setSortWholePattern(bool on) noexcept {
    if (on != mSortWholePattern) {
        mSortWholePattern = on;
        rebuildPattern();
    }
}

void AbstractArpeggiatorComponentNode::setDropRepeatedKeys(bool on) noexcept {
    if (on != mDropRepeatedKeys) {
        mDropRepeatedKeys = on;
        rebuildPattern();
    }
}

// When on, the pattern holds a single pass and playEntry adds the octave from mCycle, so the
// octave changes only when the pattern has run through.
void AbstractArpeggiatorComponentNode::setOctavePerCycle(bool on) noexcept {
    if (on != mOctavePerCycle) {
        mOctavePerCycle = on;
        rebuildPattern();
    }
}

void AbstractArpeggiatorComponentNode::setEnabled(bool enabled) noexcept {
    mEnabled = enabled;
    // Held notes may have left notes sounding, so the node keeps its own output for the block that
    // writes their note offs before the input passes through.
    if (!enabled && mHeldCount > 0)
        mDraining = true;
    updateForwardTarget();
}

void AbstractArpeggiatorComponentNode::rebuildPattern() noexcept {
    mPattern.clear();
    const bool sorted = isSortedMode(mMode);
    if (sorted && !mSortWholePattern) {
        // This reorders mHeld itself, so an index into it taken before the call no longer fits.
        // The channel breaks ties between equal keys.
        std::sort(mHeld.begin(), mHeld.begin() + mHeldCount, [](const HeldNote& a, const HeldNote& b) {
            return a.mKey != b.mKey ? a.mKey < b.mKey : a.mChannel < b.mChannel;
        });
    }
    const int32 passes = mOctavePerCycle ? 1 : mOctaves + 1;
    for (int32 pass = 0; pass < passes; ++pass) {
        // 32 held notes over 11 passes would need 352 entries; the loop stops at 256, after eight
        // full passes.
        for (int32 i = 0; i < mHeldCount && mPattern.size() < kPatternCapacity; ++i) {
            const int32 key = foldKey(mHeld[static_cast<size_t>(i)].mKey + 12 * pass);
            mPattern.push_back({static_cast<base::core::int16>(i), static_cast<base::core::int16>(key)});
        }
    }
    if (sorted && mSortWholePattern) {
        std::sort(mPattern.begin(), mPattern.end(),
                  [](const PatternEntry& a, const PatternEntry& b) { return a.mKey < b.mKey; });
    }
    // Compares neighbours only and compacts in place, with kept as the length of the result.
    // Sorted keys 60, 72, 72, 84 become 60, 72, 84, while equal keys that lie apart both stay.
    if (mDropRepeatedKeys && !mPattern.empty()) {
        size_t kept = 1;
        for (size_t i = 1; i < mPattern.size(); ++i) {
            if (mPattern[i].mKey != mPattern[kept - 1].mKey)
                mPattern[kept++] = mPattern[i];
        }
        mPattern.resize(kept);
    }
}

// Takes an unwrapped step: playStep passes the next one, and a release or a mode change passes the
// current one to fit it to the new pattern. With 6 steps, step 6 becomes step 0 of the next octave
// cycle. Without held notes both counters return to their start.
void AbstractArpeggiatorComponentNode::setStep(int32 step) noexcept {
    const int32 count = arpeggiatorStepCount(mMode, static_cast<int32>(mPattern.size()));
    if (mHeldCount == 0 || count <= 0) {
        mStep = -1;
        mCycle = 0;
        return;
    }
    if (step >= count)
        mCycle = (mCycle + 1) % (mOctaves + 1);
    mStep = step % count;
}

double AbstractArpeggiatorComponentNode::humanizeOffset() noexcept {
    // The clamp keeps the result within plus or minus humanizeAmount(). A number is drawn even
    // when the amount is 0, so these calls also advance the generator that the random order uses.
    return std::clamp(mNormal(mRandom), -1.0, 1.0) * humanizeAmount();
}

// Sets the time of the first step. With a step of 0.25 beat, position 1.02 has phase 0.02, within
// the tolerance, so the step is dated back and is due at once; position 1.10 has phase 0.10 and
// waits 0.15 beat. A free-running arpeggiator starts at the given time.
void AbstractArpeggiatorComponentNode::alignToGrid(BeatTime position, BeatTime time) noexcept {
    const BeatTime length = stepLength();
    if (!isFreeRunning() && length > 0) {
        BeatTime phase = position % length;
        // The remainder of a negative position is negative in C++. Positions before beat 0 can
        // arise when the alignment delay is subtracted at the start.
        if (phase < 0)
            phase += length;
        if (phase <= kLateTolerance)
            time -= phase;
        else
            time += length - phase;
    }
    mNextStepTime = time;
    mHumanizedStepTime = time + truncated(humanizeOffset() * static_cast<double>(truncated(length * 0.7)));
}

// With octave-per-cycle these orders start at the highest octave and work down: with mOctaves = 2
// the shifts are 2, 1, 0 instead of 0, 1, 2.
bool AbstractArpeggiatorComponentNode::usesDescendingOctaves() const noexcept {
    switch (static_cast<ArpeggiatorStepOrder>(mMode)) {
    case ArpeggiatorStepOrder::Up:
    case ArpeggiatorStepOrder::DownUp:
    case ArpeggiatorStepOrder::DownThenUp:
    case ArpeggiatorStepOrder::ConvergeUp:
    case ArpeggiatorStepOrder::DivergeDown:
    case ArpeggiatorStepOrder::ThumbUp:
    case ArpeggiatorStepOrder::PinkyUp:
        return true;
    default:
        return false;
    }
}

// Erasing moves later entries down, so loops that call this run backwards. mEarliestEnd is not
// updated here; a value left too early only costs processFrames one extra scan.
void AbstractArpeggiatorComponentNode::endSounding(size_t index, engine::EventTime time) noexcept {
    const SoundingNote note = mSounding[index];
    mOwnOutport.pushEvent(midi::noteEvent(time, note.mChannel, note.mPlayedKey, engine::NOTE_OFF, 0.0F));
    mSounding.erase(mSounding.begin() + static_cast<std::ptrdiff_t>(index));
}

void AbstractArpeggiatorComponentNode::endAllSounding(engine::EventTime time) noexcept {
    for (const SoundingNote& note : mSounding)
        mOwnOutport.pushEvent(midi::noteEvent(time, note.mChannel, note.mPlayedKey, engine::NOTE_OFF, 0.0F));
    mSounding.clear();
    mEarliestEnd = kNever;
}

void AbstractArpeggiatorComponentNode::recomputeEarliestEnd() noexcept {
    mEarliestEnd = kNever;
    for (const SoundingNote& note : mSounding)
        mEarliestEnd = std::min(mEarliestEnd, note.mEnd);
}

// Writes its note offs at time 0, so it belongs at the start of a block, before other events. Keys
// still pressed are forgotten too: they play again only after a new note on, and their later note
// off is passed on as unmatched.
void AbstractArpeggiatorComponentNode::releaseAllNotes() noexcept {
    endAllSounding(0);
    mHeld.fill(HeldNote{});
    mHeldCount = 0;
    rebuildPattern();
    mFreeRunningPosition = 0;
    resetPosition();
    mRelease = false;
}

int32 AbstractArpeggiatorComponentNode::findHeld(int32 channel, int32 key) const noexcept {
    for (int32 i = 0; i < mHeldCount; ++i) {
        if (mHeld[static_cast<size_t>(i)].mChannel == channel && mHeld[static_cast<size_t>(i)].mKey == key)
            return i;
    }
    return -1;
}

void AbstractArpeggiatorComponentNode::playEntry(engine::EventTime time, const PatternEntry& entry,
                                                 BeatTime end) noexcept {
    if (entry.mHeldIndex < 0 || entry.mHeldIndex >= mHeldCount)
        return;
    const HeldNote& held = mHeld[static_cast<size_t>(entry.mHeldIndex)];
    int32 shift = 0;
    if (mOctavePerCycle)
        shift = usesDescendingOctaves() ? mOctaves - mCycle : mCycle;
    // mapKey may return any key. Folding handles the top, where 130 becomes 118, and the clamp
    // handles the bottom, where -3 becomes 0.
    const int32 key = std::clamp(foldKey(mapKey(entry.mKey + 12 * shift)), 0, 127);
    // A channel and key pair sounds at most once. The old note is ended before the new one starts,
    // since its later note off would otherwise cut the new note short.
    for (size_t i = mSounding.size(); i-- > 0;) {
        if (mSounding[i].mChannel == held.mChannel && mSounding[i].mPlayedKey == key)
            endSounding(i, time);
    }
    // A note that cannot be tracked would never end: it is not started.
    if (mSounding.size() >= kSoundingCapacity)
        return;
    // Keeps the held key beside the played one, so that a release or an expression for the held
    // key finds the note despite octave shifts and transposition.
    mSounding.push_back({held.mKey, static_cast<base::core::uint8>(key), held.mChannel, end});
    mEarliestEnd = std::min(mEarliestEnd, end);
    const double velocity = std::clamp(mapVelocity(held.mVelocity) + 0.35 * humanizeOffset(), 0.0, 1.0);
    mOwnOutport.pushEvent(midi::noteEvent(time, held.mChannel, key, engine::NOTE_ON, static_cast<float>(velocity)));
    // Follows the note on at the same time, so the new note starts with the last values received
    // for its held key. Defaults are left out to save events.
    for (const ExpressionOut& out : kExpressionOrder) {
        const float value = held.mExpressions[static_cast<size_t>(expressionSlot(out.mType))];
        if (value == out.mDefault)
            continue;
        mOwnOutport.pushEvent(midi::noteEvent(time, held.mChannel, key, out.mType,
                                              out.mClamped ? std::clamp(value, out.mLow, out.mHigh) : value));
    }
}

void AbstractArpeggiatorComponentNode::playStep(engine::EventTime time) noexcept {
    if (!allowOverlappingNotes())
        endAllSounding(time);
    // Returns before the step time moves on. The next note on realigns it to the grid if nothing
    // sounds by then.
    if (mHeldCount == 0)
        return;
    setStep(mStep + 1);
    // Runs after the step has advanced and before the length, gate, velocity and key hooks are
    // asked, so an override can prepare the values of this very step.
    onStep();
    const BeatTime length = stepLength();
    double gate = gateLength();
    // Without overlap a gate above 1 would reach past the next step, which ends all notes anyway.
    if (!allowOverlappingNotes())
        gate = std::min(gate, 1.0);
    const BeatTime noteLength = truncated(static_cast<double>(length) * gate);
    if (noteLength > 0 && mStep >= 0) {
        const BeatTime start = std::max(mNextStepTime, mHumanizedStepTime);
        // Limits the random change of the end to a fraction of the note: a 0.125 beat note gets a
        // jitter of 0.03125, of which 0.7 times the humanise offset is applied.
        const BeatTime jitter = std::min(length, noteLength / 4);
        const BeatTime end =
            start + noteLength - truncated(humanizeOffset() * static_cast<double>(truncated(jitter * -0.7)));
        const auto n = static_cast<int32>(mPattern.size());
        if (mMode == static_cast<int32>(ArpeggiatorStepOrder::All)) {
            for (const PatternEntry& entry : mPattern)
                playEntry(time, entry, end);
        } else {
            int32 index = -1;
            if (mMode == static_cast<int32>(ArpeggiatorStepOrder::Random))
                index = n > 0 ? static_cast<int32>(mRandom() % static_cast<uint32>(n)) : -1;
            else
                index = arpeggiatorPatternIndex(mMode, mStep, n);
            if (index >= 0)
                playEntry(time, mPattern[static_cast<size_t>(index)], end);
        }
    }
    // Counts on from the exact grid time, not from the current or the humanised time, so random
    // offsets and frame rounding do not add up over the steps.
    mNextStepTime += length;
    mHumanizedStepTime = mNextStepTime + truncated(humanizeOffset() * static_cast<double>(truncated(length * 0.7)));
}

void AbstractArpeggiatorComponentNode::handleEvent(const engine::NoteEvent& event, BeatTime position,
                                                   BeatTime time) noexcept {
    const int32 type = event.getEventType();
    const int32 channel = event.getChannel();
    const int32 key = event.getStoredKey();
    if (type == engine::NOTE_ON) {
        if (mHeldCount == 0) {
            // Only a first note after silence sets a new grid; while earlier notes still ring, the
            // running one is kept.
            if (mSounding.empty())
                alignToGrid(position, time);
            if (restartOnFirstNote())
                resetPosition();
        }
        // A repeated note on for a held key updates its velocity and keeps its place, its
        // expressions and the pattern.
        if (const int32 index = findHeld(channel, key); index >= 0) {
            mHeld[static_cast<size_t>(index)].mVelocity = event.getValue();
            return;
        }
        if (mHeldCount >= kMaxHeldNotes || key < 0 || key > 127)
            return;
        HeldNote& note = mHeld[static_cast<size_t>(mHeldCount++)];
        note = HeldNote{};
        note.mChannel = static_cast<base::core::uint8>(channel);
        note.mKey = static_cast<base::core::uint8>(key);
        note.mVelocity = event.getValue();
        rebuildPattern();
        return;
    }
    if (type == engine::NOTE_OFF) {
        const int32 index = findHeld(channel, key);
        // Belongs to no held note, for instance because it was dropped at the limit or released
        // earlier, so the receiver gets it unchanged.
        if (index < 0) {
            mOwnOutport.pushEvent(event);
            return;
        }
        // Otherwise the sounding notes of this key ring on until their own end time.
        if (terminateNoteImmediately()) {
            for (size_t i = mSounding.size(); i-- > 0;) {
                if (mSounding[i].mChannel == channel && mSounding[i].mSourceKey == key)
                    endSounding(i, event.getTime());
            }
            recomputeEarliestEnd();
        }
        // Closes the gap by shifting, which keeps the order of the remaining notes; the flow order
        // depends on it.
        for (int32 i = index; i + 1 < mHeldCount; ++i)
            mHeld[static_cast<size_t>(i)] = mHeld[static_cast<size_t>(i + 1)];
        mHeld[static_cast<size_t>(--mHeldCount)] = HeldNote{};
        rebuildPattern();
        // The pattern may have become shorter than the current step; this wraps it, or resets it
        // when the last note is gone.
        setStep(mStep);
        return;
    }
    const int32 slot = expressionSlot(type);
    const int32 index = slot >= 0 ? findHeld(channel, key) : -1;
    if (index < 0) {
        mOwnOutport.pushEvent(event);
        return;
    }
    // Sounding notes follow the change at once under their played key; the value stored below
    // serves the notes of later steps.
    for (const SoundingNote& note : mSounding) {
        if (note.mChannel == channel && note.mSourceKey == key) {
            engine::NoteEvent copy = event;
            copy.setKey(note.mPlayedKey);
            mOwnOutport.pushEvent(copy);
        }
    }
    HeldNote& held = mHeld[static_cast<size_t>(index)];
    held.mExpressions[static_cast<size_t>(slot)] = event.getValue();
    if (type == engine::PRESSURE && usePressureToVelocity())
        held.mVelocity = event.getValue();
}

void AbstractArpeggiatorComponentNode::process(engine::ProcessContext& context) noexcept {
    const TransportBlockState* transport = nullptr;
    // Looks upwards for the nearest document node and stops there even if it has no transport; the
    // block then runs with a null transport.
    for (EngineObjectNode* node = getParent(); node != nullptr; node = node->getParent()) {
        if (auto* document = dynamic_cast<VantelDocumentNode*>(node)) {
            if (document->transportNode() != nullptr)
                transport = &document->transportNode()->blockState();
            break;
        }
    }
    processFrames(MidiTransportFrames::fromContext(context, transport));
}

void AbstractArpeggiatorComponentNode::processFrames(const MidiTransportFrames& frames) noexcept {
    mOwnOutport.clear();
    const midi::NoteEventsView input(mInput);
    if (!mEnabled) {
        // Draining takes two blocks. The first writes the note offs and copies the input after
        // them, since readers still see the own output; the next finds nothing held and turns the
        // proxy to the input.
        if (mDraining) {
            if (mHeldCount > 0) {
                releaseAllNotes();
                for (base::core::uint32 i = 0; i < input.count(); ++i)
                    mOwnOutport.pushEvent(input[i]);
            } else {
                mDraining = false;
                updateForwardTarget();
            }
        }
        return;
    }

    const bool playing = frames.mPlaying;
    // Reads the transport mAlignmentDelay frames back. Frames before the block are extrapolated
    // from its first one: with a delay of 64, frame 10 gives index -54, which is 54 increments
    // before the start.
    auto positionAt = [&](int32 frame, BeatTime& position, BeatTime& time) {
        const int32 index = frame - mAlignmentDelay;
        if (index >= 0) {
            position = frames.positionAt(index);
            time = frames.beatTimeAt(index);
        } else {
            position = frames.positionAt(0) + frames.mIncrement * index;
            time = frames.beatTimeAt(0) + frames.mIncrement * index;
        }
    };
    if (mPreviousPlaying && !playing)
        mRelease = true;
    // While stopped, steps were timed on the free-running clock, so the step time must be set anew
    // from the transport. Held notes are kept and carry on from step 0.
    if (!mPreviousPlaying && playing) {
        endAllSounding(0);
        resetPosition();
        BeatTime position = 0;
        BeatTime time = 0;
        positionAt(0, position, time);
        alignToGrid(position, time);
    }
    if (mRelease)
        releaseAllNotes();
    // Comes before the first event and step, so a block never mixes two modes.
    if (mModeChange) {
        mMode = mPendingMode;
        mModeChange = false;
        rebuildPattern();
        setStep(mStep);
    }
    mPreviousPlaying = playing;

    base::core::uint32 next = 0;
    for (int32 m = 0; m < frames.mFrames; ++m) {
        BeatTime position = 0;
        BeatTime time = 0;
        if (playing) {
            positionAt(m, position, time);
        } else {
            // While the transport stands, position and time are one clock of the node's own, which
            // releaseAllNotes sets back to 0.
            position = time = mFreeRunningPosition;
            mFreeRunningPosition += frames.mStoppedIncrement;
        }
        if (isShuffle()) {
            const double fraction = static_cast<double>(position & 0xFFFFFFFF) / 4294967296.0;
            // Bends the clock instead of the steps. At rate 1 and amount 1 the middle of a beat
            // gives 1 - cos(pi) = 2 units, so the clock lags by 1/8 beat and steps there fire
            // later; at the start of the beat the shift is 0.
            const BeatTime shuffled =
                position - truncated((1.0 - std::cos(2.0 * std::numbers::pi * fraction * frames.mGrooveRate)) *
                                     kShuffleUnit * frames.mGrooveAmount);
            time += shuffled - position;
            position = shuffled;
        }
        const engine::EventTime frameTime = m * 256;
        // Events are taken at the frame they fall in; a late or carried-over time counts as this frame.
        while (next < input.count() && (input[next].getTime() <= frameTime || m + 1 == frames.mFrames)) {
            handleEvent(input[next], position, time);
            ++next;
        }
        // Comes after the events, so a note that arrives in this frame can already sound in it. At
        // most one step is played per frame.
        if (stepLength() > 0 && mHumanizedStepTime <= time)
            playStep(frameTime);
        if (mEarliestEnd <= time) {
            for (size_t i = mSounding.size(); i-- > 0;) {
                if (mSounding[i].mEnd <= time)
                    endSounding(i, frameTime);
            }
            recomputeEarliestEnd();
        }
    }
}

// ---- the note-source kind

BeatTime NoteSourceArpeggiatorComponentNode::stepLengthOfRate(double rate) noexcept {
    // The negated comparison also catches NaN. A rate of 0.25 gives 0x40000000.
    if (!(rate > 0.0) || !std::isfinite(rate))
        return 0;
    return truncated(rate * 4294967296.0);
}

NoteSourceArpeggiatorComponentNode::NoteSourceArpeggiatorComponentNode(Component* component,
                                                                       const NoteSourceArpeggiatorSettings& settings)
    : AbstractArpeggiatorComponentNode(component), mShuffle(settings.mShuffle),
      mUsePressureToVelocity(settings.mUsePressureToVelocity), mStepLength(stepLengthOfRate(settings.mRate)),
      mGateLength(settings.mGateLength), mFreeRunning(settings.mFreeRunning),
      mTerminate(settings.mTerminateNoteImmediately), mOverlap(settings.mOverlappingNotes),
      mHumanize(settings.mHumanize) {
    // Only a request, which the first enabled block applies; setOctaves and setEnabled act at
    // once.
    setMode(settings.mMode);
    setOctaves(settings.mOctaves);
    setEnabled(settings.mEnabled);
}

void NoteSourceArpeggiatorComponentNode::setArguments(int32 key, engine::Arguments* arguments) {
    // Relies on the keys running without gaps from kEnabledKey to kTerminateKey; a key added
    // outside that range needs these bounds moved. Other keys, and calls without a value, go to
    // the base, which handles the release key.
    if (key < kEnabledKey || key > kTerminateKey || arguments == nullptr || arguments->count() < 1) {
        AbstractArpeggiatorComponentNode::setArguments(key, arguments);
        return;
    }
    switch (key) {
    case kEnabledKey:
        setEnabled(arguments->boolAt(0));
        return;
    case kRateKey:
        // A step already scheduled keeps its time; the new length counts from the next playStep or
        // alignment.
        mStepLength = stepLengthOfRate(arguments->doubleAt(0));
        return;
    case kShuffleKey:
        mShuffle = arguments->boolAt(0);
        return;
    case kGateKey:
        mGateLength = arguments->doubleAt(0);
        return;
    case kModeKey:
        setMode(arguments->intAt(0));
        return;
    case kPressureKey:
        mUsePressureToVelocity = arguments->boolAt(0);
        return;
    case kOctavesKey:
        setOctaves(arguments->intAt(0));
        return;
    case kFreeRunningKey:
        mFreeRunning = arguments->boolAt(0);
        return;
    case kOverlapKey:
        mOverlap = arguments->boolAt(0);
        return;
    case kHumanizeKey:
        mHumanize = arguments->doubleAt(0);
        return;
    case kTerminateKey:
        mTerminate = arguments->boolAt(0);
        return;
    default:
        return;
    }
}

} // namespace vnl::core
