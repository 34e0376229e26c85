/*
 * Reduces audio signals to points of minimum and maximum, keeps them in rings and copies captures
 * into records that another process reads. The two atoms create the nodes and forward later
 * property changes to them as keyed arguments. Connections and arguments decide whether
 * getProcessCallback hands out process, which reads the control inputs first, then adds samples to
 * points, and calls publish when a capture may be shown. Publishing succeeds only while the
 * record's state byte is 0, so a slow reader delays a triggered capture instead of having it
 * overwritten. The lightweight node interleaves its signals in one ring, while the oscilloscope
 * node keeps one ring for each of its two signals.
 */
#include "engine/slave/model/analysis/OscilloscopeNodes.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/slave/model/analysis/AnalysisInputs.h"
#include "engine/slave/model/analysis/OscilloscopeAtoms.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace vnl::core {

namespace {

using base::core::uint8;

/// The hand-over state byte at the start of a scope record (the reader writes it from another process).
uint8 loadState(const uint8* record) noexcept {
    // Acquire order keeps the record accesses that follow a state of 0 from moving ahead of this
    // load.
    return __atomic_load_n(record, __ATOMIC_ACQUIRE);
}

void storeState(uint8* record, uint8 state) noexcept {
    // Release order makes the points and fields written earlier visible to a process that loads
    // this state with acquire order. With a weaker store, state 2 could be seen before the data it
    // announces.
    __atomic_store_n(record, state, __ATOMIC_RELEASE);
}

/// Copies `count` ring entries from index `first` on (wrapping at `size`) to `out`: at most two block copies.
void copyRing(base::core::uint8* out, const ScopePoint* ring, int32 size, int32 first, int32 count) noexcept {
    // Needs `first` below `size` and `count` no larger than `size`. With size 8, first 5 and count
    // 6, head is 3: entries 5 to 7 are copied, then 0 to 2. Without a wrap the second copy has
    // length 0.
    const int32 head = std::min(count, size - first);
    std::memcpy(out, ring + first, sizeof(ScopePoint) * static_cast<std::size_t>(head));
    std::memcpy(out + sizeof(ScopePoint) * static_cast<std::size_t>(head), ring,
                sizeof(ScopePoint) * static_cast<std::size_t>(count - head));
}

} // namespace

EngineObjectNode* LightweightOscilloscopeAtom::createNode() {
    return new LightweightOscilloscopeNode(this, getSignalsCount());
}

void LightweightOscilloscopeAtom::setSignalsCount(int32 value) {
    LightweightOscilloscopeAtomBase::setSignalsCount(value);
    // The value is sent as given; the node limits it to 1..4 when it takes the argument.
    sendArgumentsToNode(LightweightOscilloscopeNode::kSignalsCountKey, engine::Arguments::ofInt(value));
}

EngineObjectNode* OscilloscopeAtom::createNode() {
    return new OscilloscopeNode(this, getIsFrozen());
}

void OscilloscopeAtom::setIsFrozen(bool value) {
    OscilloscopeAtomBase::setIsFrozen(value);
    sendArgumentsToNode(OscilloscopeNode::kFrozenKey, engine::Arguments::ofBool(value));
}

// ---- LightweightOscilloscopeNode

LightweightOscilloscopeNode::LightweightOscilloscopeNode(LightweightOscilloscopeAtom* atom, int32 signals)
    : SharedMemoryAnalysisAtomNode(atom), mSignalCount(std::clamp(signals, 1, kMaxSignals)),
      mRing(new ScopePoint[kMaxRingEntries]) {}

void LightweightOscilloscopeNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != kSignalsCountKey) {
        SharedMemoryAnalysisAtomNode::setArguments(key, arguments);
        return;
    }
    if (arguments == nullptr || arguments->count() < 1) {
        return;
    }
    // The count also fixes the numbers of the control ports, which follow the signals: with 2
    // signals free run is port 2, with 4 it is port 4. Signal pointers beyond a reduced count stay
    // stored but are not read.
    mSignalCount = std::clamp(arguments->intAt(0), 1, kMaxSignals);
    refresh();
}

bool LightweightOscilloscopeNode::connectInput(uint32 index, engine::Outport* source) {
    const auto n = static_cast<uint32>(mSignalCount);
    if (index < n) {
        // A source of another port type gives null in the cast and then counts as not connected.
        mSignals[index] = dynamic_cast<engine::AudioOutport*>(source);
    } else if (index == n) {
        mFreeRunInput = dynamic_cast<engine::EventOutport*>(source);
    } else if (index == n + 1) {
        mTriggerInput = dynamic_cast<engine::EventOutport*>(source);
    } else if (index == n + 2) {
        mDecimationInput = dynamic_cast<engine::EventOutport*>(source);
        if (mDecimationInput == nullptr) {
            mDecimation = kDefaultDecimation;
        }
    } else {
        return false;
    }
    refresh();
    return true;
}

int32 LightweightOscilloscopeNode::inportLayoutCode(int32 index) {
    const int32 n = mSignalCount;
    if (index >= 0 && index < n) {
        return 0;
    }
    if (index == n) {
        return 25;
    }
    if (index == n + 1) {
        return 8;
    }
    if (index == n + 2) {
        return 24;
    }
    return 29;
}

// Not a plain query: when the node can't run, it also restarts the capture, so that a later run
// doesn't continue a half-filled point.
engine::ProcessCallback LightweightOscilloscopeNode::getProcessCallback() {
    bool connected = isEnabled();
    for (int32 s = 0; s < mSignalCount && connected; ++s) {
        connected = mSignals[static_cast<std::size_t>(s)] != nullptr;
    }
    if (connected) {
        return engine::ProcessCallback::bind<&LightweightOscilloscopeNode::process>(this);
    }
    restart();
    return {};
}

void LightweightOscilloscopeNode::activate() {
    restart();
    SharedMemoryAnalysisAtomNode::activate();
}

void LightweightOscilloscopeNode::resetMeter() {
    restart();
}

// Ring contents, write index and point count stay as they are; a triggered capture clears the
// point count itself when it starts. The generation is published with the points, so its change
// marks a capture that began anew.
void LightweightOscilloscopeNode::restart() noexcept {
    ++mGeneration;
    mCounter = 0;
    mBoundary = mDecimation;
    mState = Armed;
    mFirstSample = true;
}

// `entries` must be positive and at most kMaxRingEntries. Only the part in use is cleared, and
// capturing starts at once without waiting for a trigger.
void LightweightOscilloscopeNode::resetRing(int32 entries) noexcept {
    std::fill(mRing.get(), mRing.get() + entries, ScopePoint{});
    mRingSize = entries;
    mWrite = 0;
    ++mGeneration;
    mState = Capturing;
    mPoints = 0;
    mFirstSample = true;
}

void LightweightOscilloscopeNode::process(engine::ProcessContext& context) {
    const SharedMemoryRecord record = resolvedRecord();
    mRecord = record.data;
    mRecordBytes = record.bytes;
    if (mRecord == nullptr || mRecordBytes <= kHeaderBytes) {
        return;
    }
    const int32 requested = loadField<int32>(mRecord, 4);
    // Each point takes 8 bytes per signal, two floats. A record of 3,216 bytes with 4 signals has
    // room for (3216 - 16) / 32 = 100 points.
    const auto roomPoints = static_cast<int32>((mRecordBytes - kHeaderBytes) / (static_cast<uint32>(mSignalCount) * 8u));
    mCapacity = std::min({roomPoints, requested, kMaxRingEntries / mSignalCount});
    // A requested count of zero or less ends here, before it could become a ring size and a
    // divisor in the wrap arithmetic.
    if (mCapacity <= 0) {
        mCapacity = 0;
        return;
    }
    // Write index and wrapping depend on the ring length, so a new length discards the points
    // held.
    if (mRingSize != mSignalCount * mCapacity) {
        resetRing(mSignalCount * mCapacity);
    }
    if (mDecimationInput != nullptr) {
        // A decimation below one sample per point would never complete a point.
        mDecimation = std::max(1, analysis::lastIntEvent(mDecimationInput, mDecimation));
    }
    if (mFreeRunInput != nullptr) {
        mFreeRun = analysis::lastBoolEvent(mFreeRunInput, mFreeRun);
        if (mFreeRun) {
            // Free running overrides Armed and Full. When it is switched off with a full ring, the
            // triggered path turns Capturing into Full on its first frame, hands those points over
            // and only then waits for a trigger.
            mState = Capturing;
        }
    }
    for (int32 s = 0; s < mSignalCount; ++s) {
        mBuffers[static_cast<std::size_t>(s)] = mSignals[static_cast<std::size_t>(s)]->chainEndAudioBuffer();
    }
    if (mFreeRun) {
        captureFreeRunning(context.mFrames);
    } else if (mTriggerInput != nullptr) {
        captureTriggered(context);
    }
}

void LightweightOscilloscopeNode::sampleFrame(int32 frame) noexcept {
    for (int32 s = 0; s < mSignalCount; ++s) {
        const engine::AudioBuffer* buffer = mBuffers[static_cast<std::size_t>(s)];
        const float x = buffer == nullptr ? 0.0f : analysis::sampleAt(*buffer, frame);
        auto& minimum = mMinimum[static_cast<std::size_t>(s)];
        auto& maximum = mMaximum[static_cast<std::size_t>(s)];
        if (mFirstSample) {
            minimum = maximum = x;
        } else {
            minimum = std::min(minimum, x);
            maximum = std::max(maximum, x);
        }
    }
    ++mCounter;
    mFirstSample = false;
}

void LightweightOscilloscopeNode::completePoint() noexcept {
    // A changed decimation takes effect here, on the point after the current one. With 128, points
    // end after samples 128, 256 and 384.
    mBoundary += mDecimation;
    mFirstSample = true;
    for (int32 s = 0; s < mSignalCount; ++s) {
        // The entries of one point lie side by side: with 2 signals the order is signal 0, signal
        // 1, then the next point's signal 0.
        mRing[static_cast<std::size_t>(mWrite)] = {mMinimum[static_cast<std::size_t>(s)],
                                                   mMaximum[static_cast<std::size_t>(s)]};
        mWrite = (mWrite + 1) % mRingSize;
    }
}

void LightweightOscilloscopeNode::captureFreeRunning(int32 frames) noexcept {
    for (int32 f = 0; f < frames; ++f) {
        sampleFrame(f);
        if (mCounter >= mBoundary) {
            completePoint();
            // The count stops at the capacity while the ring keeps overwriting its oldest points,
            // so a hand-over holds the latest ones.
            mPoints = std::min(mCapacity, mPoints + 1);
        }
    }
    publish();
}

void LightweightOscilloscopeNode::captureTriggered(const engine::ProcessContext& context) noexcept {
    // A finished capture must reach the reader before the ring is used again. While the record is
    // busy the whole block is skipped, along with its triggers.
    if (mState == Full) {
        if (!publish()) {
            return;
        }
        mState = Armed;
    }
    const engine::EventBufferBase* triggers = analysis::eventsOf(mTriggerInput);
    const uint32 triggerCount = triggers == nullptr ? 0 : triggers->count();
    uint32 next = 0;
    const int32 frames = context.mFrames;
    for (int32 f = 0; f < frames; ++f) {
        if (mState == Armed) {
            if (next >= triggerCount) {
                return; // nothing to start a capture in this block
            }
            // Jumps to the trigger's frame, so earlier samples stay out of the capture. The clamp
            // puts an event timed before the block on the current frame and one beyond it on the
            // last frame.
            f = std::clamp(analysis::eventFrame(*triggers, next++), f, frames - 1);
            mBoundary = mDecimation;
            mCounter = 0;
            mMinimum.fill(0.0f);
            mMaximum.fill(0.0f);
            ++mGeneration;
            mState = Capturing;
            mPoints = 0;
            mFirstSample = true;
        }
        // Triggers that arrive during a capture are used up without effect, so they can't start
        // another one later.
        while (next < triggerCount && analysis::eventFrame(*triggers, next) <= f) {
            ++next;
        }
        if (mPoints < mCapacity) {
            sampleFrame(f);
            if (mCounter >= mBoundary) {
                completePoint();
                ++mPoints;
            }
        }
        if (mState == Capturing && mPoints >= mCapacity) {
            // A short capture is handed over at the start of the next block, as state Full stays
            // set until a publish succeeds.
            mState = Full;
            break;
        }
    }
    // Long captures are shown while they fill.
    if (context.mSampleRate > 0.0 &&
        static_cast<double>(mCapacity) * mDecimation / context.mSampleRate > 0.5 && publish() && mState == Full) {
        // Reached only for captures longer than half a second: 1,024 points at decimation 128 and
        // 48 kHz last 2.73 seconds. A partial hand-over leaves the state at Capturing; only a full
        // one arms the trigger again.
        mState = Armed;
    }
}

bool LightweightOscilloscopeNode::publish() noexcept {
    if (mRecord == nullptr || loadState(mRecord) != 0) {
        return false;
    }
    storeState(mRecord, 1);
    mRecord[1] = mFreeRun ? 1 : 0;
    storeField<int32>(mRecord, 8, mPoints);
    storeField<int32>(mRecord, 12, mGeneration);
    // The newest n entries end just before the write index. With ring size 8, write index 3 and n
    // 6, copying starts at (3 + 8 - 6) % 8 = 5.
    const int32 n = std::min(mSignalCount * mPoints, mRingSize);
    if (n > 0) {
        copyRing(mRecord + kHeaderBytes, mRing.get(), mRingSize, (mWrite + mRingSize - n) % mRingSize, n);
    }
    storeState(mRecord, 2);
    return true;
}

// ---- OscilloscopeNode

void OscilloscopeNode::Channel::take(float x, bool first) noexcept {
    if (first) {
        minimum = maximum = x;
    } else {
        minimum = std::min(minimum, x);
        maximum = std::max(maximum, x);
    }
}

void OscilloscopeNode::Channel::push() noexcept {
    ring[static_cast<std::size_t>(write)] = {minimum, maximum};
    write = (write + 1) % kPoints;
}

OscilloscopeNode::OscilloscopeNode(OscilloscopeAtom* atom, bool frozen)
    : SharedMemoryAnalysisAtomNode(atom), mFrozen(frozen) {}

void OscilloscopeNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != kFrozenKey) {
        SharedMemoryAnalysisAtomNode::setArguments(key, arguments);
        return;
    }
    if (arguments == nullptr || arguments->count() < 1) {
        return;
    }
    mFrozen = arguments->boolAt(0);
    refresh();
}

bool OscilloscopeNode::connectInput(uint32 index, engine::Outport* source) {
    if (index >= static_cast<uint32>(kInputs)) {
        return false;
    }
    mInputs[index] = source;
    // Both casts are stored so that the audio thread needs none. A signal input that is no audio
    // port still counts as connected and is read as zeros.
    mValueInputs[index] = dynamic_cast<engine::AudioOutport*>(source);
    mEventInputs[index] = dynamic_cast<engine::EventOutport*>(source);
    if (index <= 1) {
        refresh();
    }
    return true;
}

int32 OscilloscopeNode::inportLayoutCode(int32 index) {
    switch (index) {
    case 5:
    case 8:
    case 9:
        return 24;
    case 10:
        return 12;
    default:
        return index >= 0 && index < kInputs ? 0 : 29;
    }
}

engine::ProcessCallback OscilloscopeNode::getProcessCallback() {
    if (isEnabled() && mInputs[0] != nullptr && mInputs[1] != nullptr && !mFrozen) {
        return engine::ProcessCallback::bind<&OscilloscopeNode::process>(this);
    }
    // Freezing or disconnecting a signal ends up here, and the restart also tries to publish the
    // points still in the rings.
    restart();
    return {};
}

void OscilloscopeNode::activate() {
    restart();
    SharedMemoryAnalysisAtomNode::activate();
}

void OscilloscopeNode::resetMeter() {
    restart();
}

// The rings are not cleared, so the publish at the end offers the last 675 points. The state is
// set to Waiting first, because publish derives the point range from it.
void OscilloscopeNode::restart() noexcept {
    mPosition = 0;
    mBoundary = mSamplesPerPoint256;
    mCounter = 0;
    mNoteOnCounter = 0;
    mTriggerState = Waiting;
    mCountdown = 0;
    mHoldOffLength = 0;
    mHoldOffRemaining = 0;
    publish();
}

void OscilloscopeNode::restartPoint() noexcept {
    mFirstPoint = true;
    mPosition = 0;
    mBoundary = mSamplesPerPoint256;
}

void OscilloscopeNode::readInputs(const engine::ProcessContext& context) noexcept {
    const double rate = context.mSampleRate;
    auto value = [this](int32 port) { return mValueInputs[static_cast<std::size_t>(port)]; };
    auto events = [this](int32 port) { return mEventInputs[static_cast<std::size_t>(port)]; };

    const float frequency = analysis::firstValue(value(2), mFrequency);
    if (frequency != mFrequency && frequency > 0.0f && std::isfinite(frequency)) {
        mFrequency = frequency;
        // Two periods last 2 * rate / frequency samples, counted in 1/256 and divided over 675
        // points. At 48 kHz, 50 Hz gives 728, about 2.84 samples per point. 440 Hz gives 82 and is
        // raised to 256, one sample per point, so the points then span more than two periods.
        const double samples = rate * 512.0 / (static_cast<double>(frequency) * kPoints);
        mSamplesPerPoint256 = static_cast<int32>(std::clamp(samples, 256.0, static_cast<double>(INT32_MAX / 4)));
    }
    mTriggerSource = analysis::lastIntEvent(events(5), mTriggerSource);
    mTriggerLevel = analysis::firstValue(value(6), mTriggerLevel);
    if (value(7) != nullptr) {
        mHoldOffSeconds = analysis::firstValue(value(7), mHoldOffSeconds);
        const double length = std::clamp(static_cast<double>(mHoldOffSeconds) * rate, 0.0, static_cast<double>(INT32_MAX));
        // A NaN length becomes 0 here, as converting it to an integer would be undefined.
        mHoldOffLength = std::isfinite(length) ? static_cast<int32>(length) : 0;
        // A shortened hold-off also cuts the one already running; a length of 0 ends it at once.
        if (mHoldOffRemaining > mHoldOffLength) {
            mHoldOffRemaining = mHoldOffLength;
            if (mHoldOffRemaining == 0 && mTriggerState == HoldOff) {
                mTriggerState = Waiting;
            }
        }
    }
    mSlope = analysis::lastIntEvent(events(8), mSlope);
    if (const engine::EventBufferBase* flags = analysis::eventsOf(events(9)); flags != nullptr && !flags->isEmpty()) {
        // A lone event at the smallest time is the carried-over default, not a setting.
        if (!(flags->count() == 1 && flags->timeAt(0) == INT32_MIN)) {
            mFlag = analysis::payloadAt<int32>(*flags, flags->count() - 1) != 0;
        }
    }
    mA.scale = analysis::firstValue(value(3), mA.scale);
    mB.scale = analysis::firstValue(value(4), mB.scale);
}

bool OscilloscopeNode::triggers(bool noteOnFrame) const noexcept {
    // Two points must have been completed since the last restart of the position, because the
    // level tests below compare the newest two.
    if (mTriggerState != Waiting || mPosition < 2 * static_cast<int64>(mSamplesPerPoint256) ||
        mTriggerSource == FreeRunning) {
        return false;
    }
    if (mTriggerSource == NoteTiming) {
        // True on the first sample of each note period. With a period of 872.7 samples, distances
        // 873 and 1746 leave remainders below 1, while 874 leaves 1.27 and does not fire.
        return (mCountdown == 0 && std::fmod(static_cast<double>(mCounter - mNoteOnCounter), mNotePeriod) < 1.0) ||
               noteOnFrame;
    }
    if (mTriggerSource != SignalA && mTriggerSource != SignalB) {
        return false;
    }
    const Channel& channel = mTriggerSource == SignalA ? mA : mB;
    const ScopePoint& last = channel.back(1);
    const ScopePoint& previous = channel.back(2);
    const float level = mTriggerLevel;
    // A level strictly inside both ranges fires whatever the slope, as the signal crosses it
    // within each point. With one sample per point minimum equals maximum, so only the slope tests
    // can fire.
    if (level > previous.minimum && level < previous.maximum && level > last.minimum && level < last.maximum) {
        return true;
    }
    if (mSlope == 0) {
        // Rising: with level 0, a previous maximum of -0.1 and a last minimum of 0.05 fire. The
        // falling test mirrors this.
        return previous.maximum <= level && level < last.minimum;
    }
    if (mSlope == 1) {
        return last.maximum < level && level <= previous.minimum;
    }
    return false;
}

void OscilloscopeNode::process(engine::ProcessContext& context) {
    readInputs(context);
    const int32 frames = context.mFrames;
    // A complete capture the reader hasn't taken stays untouched in the rings, so nothing is
    // sampled in this block. The counter still advances, since note timing measures from it.
    if (mTriggerState == Complete && !publish()) {
        restartPoint();
        mCounter += frames;
        return;
    }
    const engine::AudioBuffer* bufferA = mValueInputs[0] == nullptr ? nullptr : mValueInputs[0]->chainEndAudioBuffer();
    const engine::AudioBuffer* bufferB = mValueInputs[1] == nullptr ? nullptr : mValueInputs[1]->chainEndAudioBuffer();
    const engine::EventBufferBase* notes = analysis::eventsOf(mEventInputs[10]);
    // Slots are cast to NoteEvent below, so a buffer with smaller events is ignored.
    const bool noteEvents = notes != nullptr && notes->eventSize() >= engine::NoteEvent::kSize;
    uint32 nextNote = 0;
    const double rate = context.mSampleRate;

    for (int32 f = 0; f < frames; ++f) {
        ++mCounter;
        if (mTriggerState == HoldOff && --mHoldOffRemaining <= 0) {
            mTriggerState = Waiting;
        }
        mA.take(bufferA == nullptr ? 0.0f : analysis::sampleAt(*bufferA, f), mFirstPoint);
        mB.take(bufferB == nullptr ? 0.0f : analysis::sampleAt(*bufferB, f), mFirstPoint);
        mFirstPoint = false;

        bool noteOnFrame = false;
        while (noteEvents && nextNote < notes->count() && analysis::eventFrame(*notes, nextNote) <= f) {
            const auto* event = static_cast<const engine::NoteEvent*>(notes->slot(nextNote++));
            if (event->getEventType() == engine::NOTE_ON) {
                const int32 key = event->getStoredKey() & 127;
                noteOnFrame = true;
                // Key 81 gives rate / 55, which is 872.7 samples at 48 kHz; each 12 keys lower
                // double the period.
                mNotePeriod = rate * std::exp2(-(key - 81) / 12.0) / 55.0;
                mNoteOnCounter = mCounter;
            }
        }

        mPosition += 256;
        if (mPosition < mBoundary) {
            continue;
        }
        // The step is at least the 256 added per sample, so one sample completes at most one
        // point. Adding it to the old boundary carries the fraction over: at 728, points end after
        // samples 3, 6, 9, 12, 15, 18 and 20.
        mBoundary += mSamplesPerPoint256;
        mA.push();
        mB.push();
        if (triggers(noteOnFrame)) {
            mTriggerState = Capturing;
            // The point just pushed counts as the first of the capture, because the switch below
            // lowers the countdown to 674 in the same pass.
            mCountdown = kPoints;
            mHoldOffRemaining = mHoldOffLength;
        }
        bool accepted = true;
        switch (mTriggerState) {
        case Waiting:
            if (mTriggerSource == FreeRunning) {
                accepted = publish();
            }
            break;
        case Capturing:
            if (--mCountdown <= 0) {
                mTriggerState = Complete;
                // A capture is first shown in part once it holds more points than half the
                // frequency value: more than 25 at 50 Hz, more than 220 at 440 Hz.
                accepted = publish();
            } else if (static_cast<float>(kPoints - mCountdown) > mFrequency * 0.5f) {
                accepted = publish();
            }
            break;
        case Complete:
            // Reached when the source is free running and the finished capture was refused;
            // sampling goes on and each new point tries again.
            accepted = publish();
            break;
        default:
            break;
        }
        // Leaving the block keeps further points from overwriting the refused capture; process
        // offers it again at the next block.
        if (!accepted && mTriggerState == Complete && mTriggerSource != FreeRunning) {
            restartPoint();
            return;
        }
        mFirstPoint = true;
    }
}

bool OscilloscopeNode::publish() noexcept {
    base::core::uint8* record = this->record(kRecordBytes);
    if (record == nullptr) {
        return false;
    }
    // Flag and scales are written before the state check, so they are updated even when the points
    // are refused.
    record[1] = mFlag ? 1 : 0;
    storeField<float>(record, 8, mA.scale);
    storeField<float>(record, 12, mB.scale);
    if (loadState(record) != 0) {
        return false;
    }
    storeState(record, 1);
    record[2] = static_cast<base::core::uint8>(mTriggerSource);
    storeField<float>(record, 4, mTriggerLevel);
    // The write index marks the oldest entry. During a capture the countdown equals the entries
    // older than the trigger: at 674 one point is sent, the one just before the write index.
    const int32 skip = mTriggerState == Capturing ? mCountdown : 0;
    const int32 count = mTriggerState == Capturing ? kPoints - mCountdown : kPoints;
    storeField<int32>(record, 16, count);
    const int32 first = (mA.write + skip) % kPoints; // both rings advance together
    copyRing(record + kPointsA, mA.ring.data(), kPoints, first, count);
    copyRing(record + kPointsB, mB.ring.data(), kPoints, first, count);
    storeState(record, 2);
    if (mTriggerState == Complete) {
        // Hold-off begins only after a complete capture has been handed over; its length was set
        // at the trigger and is not counted down before this state.
        mTriggerState = mHoldOffRemaining > 0 ? HoldOff : Waiting;
    }
    return true;
}

} // namespace vnl::core
