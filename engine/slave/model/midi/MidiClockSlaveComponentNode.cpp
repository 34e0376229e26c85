/*
 * Follows an external beat clock by steering an output position towards the position its clocks
 * imply, and publishes each frame's step as a tempo. getProcessCallback looks up the input's two
 * rings; process then passes the block's host-time window to processBlock. That drains the
 * transport messages of the whole block first, then takes clocks frame by frame, so state()
 * already holds the block's final state. followMidiClock reads the tempo curve, the pending
 * position and the state after the callback has run.
 */
#include "engine/slave/model/midi/MidiClockSlaveComponentNode.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

namespace {
using engine::MidiSystem::MidiClockEntry;

// A clock period reaches 0.25 s only at 10 beats per minute, so steady clocks faster than that
// never look like a pause.
constexpr int64 kPauseNanos = 250'000'000;
/// 1 / (16 π): the filter's time constant at smoothness 0, in seconds.
constexpr double kFilterSeconds = 0.019894367886486918;

int32 offsetFrames(double milliseconds, double sampleRate) noexcept {
    const double frames = sampleRate * milliseconds * 0.001;
    return std::isfinite(frames) ? static_cast<int32>(std::clamp(frames, -1.0e6, 1.0e6)) : 0;
}
} // namespace

MidiClockSlaveComponentNode::MidiClockSlaveComponentNode(Component* component, double offsetMilliseconds,
                                                         double sampleRate) noexcept
    : ComponentNode(component), mSampleRate(sampleRate > 0.0 ? sampleRate : 48000.0),
      mOffsetFrames(offsetFrames(offsetMilliseconds, mSampleRate)),
      mCatchUpFactor(std::pow(1.5, 44100.0 / mSampleRate)), mNudgeFactor(std::pow(1.00000005, 44100.0 / mSampleRate)) {}

void MidiClockSlaveComponentNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == engine::Arguments::kChannelCountKey || arguments == nullptr || arguments->count() < 1) {
        ComponentNode::setArguments(key, arguments);
        return;
    }
    switch (key) {
    case kSourceKey:
        // The cast checks nothing, so the argument must hold an EngineObjectNode pointer or null.
        // Whether the node is a MIDI input is decided later by the dynamic_cast in
        // isBoundToOpenInput.
        bindSource(static_cast<EngineObjectNode*>(arguments->pointerAt(0)));
        return;
    case kOffsetKey:
        mOffsetFrames = offsetFrames(arguments->doubleAt(0), mSampleRate);
        return;
    case kSmoothnessKey:
        mSmoothness = arguments->doubleAt(0);
        return;
    default:
        return;
    }
}

void MidiClockSlaveComponentNode::bindSource(EngineObjectNode* source) noexcept {
    mSourceNode = source;
    // With the rings cleared, processBlock returns at once until getProcessCallback has looked up
    // those of the new source.
    if (!mRingsFromTest) {
        mTicks = nullptr;
        mTransport = nullptr;
    }
    updateProcessCallback();
}

bool MidiClockSlaveComponentNode::isBoundToOpenInput() const noexcept {
    if (mRingsFromTest)
        return true;
    const auto* source = dynamic_cast<const MidiInputSourceNode*>(mSourceNode);
    return source != nullptr && source->isMidiInputOpen() && source->midiInputIndex() >= 0;
}

void MidiClockSlaveComponentNode::resolveClockArea() noexcept {
    if (mRingsFromTest)
        return;
    // Clearing first means that every failed lookup leaves both pointers null. The rings belong to
    // the input and are only borrowed here.
    mTicks = nullptr;
    mTransport = nullptr;
    if (!isBoundToOpenInput())
        return;
    const auto* source = dynamic_cast<const MidiInputSourceNode*>(mSourceNode);
    if (engine::MidiSystem::MidiInput* input = engine::MidiSystem::midiInput(source->midiInputIndex())) {
        mTicks = &input->tickRing();
        mTransport = &input->transportRing();
    }
}

engine::ProcessCallback MidiClockSlaveComponentNode::getProcessCallback() {
    // The lookup is a side effect of asking for the routine. An empty callback also tells
    // followMidiClock not to follow.
    resolveClockArea();
    if (mTicks == nullptr || mTransport == nullptr)
        return {};
    return engine::ProcessCallback::bind<&MidiClockSlaveComponentNode::process>(this);
}

void MidiClockSlaveComponentNode::bindClockArea(TickRing* ticks, TransportRing* transport) noexcept {
    mTicks = ticks;
    mTransport = transport;
    // Passing null for either ring returns the node to device binding at the next lookup.
    mRingsFromTest = ticks != nullptr && transport != nullptr;
}

bool MidiClockSlaveComponentNode::takePendingPosition(int64& position) noexcept {
    if (!mPositionPending)
        return false;
    mPositionPending = false;
    // Scales beats by 2^32, so 1.5 beats become 6442450944.
    position = static_cast<int64>(mPendingPosition * 4294967296.0);
    return true;
}

void MidiClockSlaveComponentNode::process(engine::ProcessContext& context) noexcept {
    if (context.mSampleRate > 0.0 && context.mSampleRate != mSampleRate) {
        mSampleRate = context.mSampleRate;
        mCatchUpFactor = std::pow(1.5, 44100.0 / mSampleRate);
        mNudgeFactor = std::pow(1.00000005, 44100.0 / mSampleRate);
    }
    processBlock(context.mBlockTimeNanos, context.mBlockOffset, context.mFrames);
}

void MidiClockSlaveComponentNode::resetFilterAfterPause(int64 time) noexcept {
    if (time - mLastTickTime > kPauseNanos) {
        // The stages keep the last tempo, and the last clock is placed one period back, 20.8 ms at
        // 120. Otherwise a pause of 2 s would enter the filter as 1.25 beats per minute.
        mStages.fill(mTempoEstimate);
        mLastTickTime = time - static_cast<int64>(2.5e9 / mTempoEstimate);
    }
}

void MidiClockSlaveComponentNode::takeTick(int64 time) noexcept {
    const double dt = static_cast<double>(time - mLastTickTime) * 1e-9;
    mLastTickTime = time;
    if (dt > 0.0) {
        // The weight grows with the clock period, so the smoothing time hardly depends on the
        // tempo. With smoothness 0.5 the time constant is about 0.08 s, and clocks 20.8 ms apart
        // (2.5 / dt = 120) get a weight of about 0.21.
        const double a = dt / (std::exp2(4.0 * mSmoothness) * kFilterSeconds + dt);
        mStages[0] = a * 2.5 / dt + (1.0 - a) * mStages[0];
        mStages[1] = (1.0 - a) * mStages[1] + a * mStages[0];
        mStages[2] = (1.0 - a) * mStages[2] + a * mStages[1];
        mStages[3] = (1.0 - a) * mStages[3] + a * mStages[2];
        mTempoEstimate = mStages[3];
    }
    // Two clocks of one instant carry no tempo; they still count as clocks.
    mBeatsFromTicks = static_cast<double>(mTickCount) / 24.0;
    ++mTickCount;
}

void MidiClockSlaveComponentNode::processBlock(int64 deviceBlockNanos, int32 offset, int32 frames) noexcept {
    frames = std::clamp(frames, 0, kMaxFrames);
    if (mTicks == nullptr || mTransport == nullptr)
        return;
    const auto rate = static_cast<int64>(mSampleRate);
    const int64 start = deviceBlockNanos + offset * 1'000'000'000LL / rate;
    const int64 end = deviceBlockNanos + (offset + frames) * 1'000'000'000LL / rate;
    // Lies past the last frame, so without a Start inside this block the loop below never matches
    // it.
    int32 startFrame = frames + 1;

    MidiClockEntry entry;
    // Entries at or after the block's end stay in the ring for the next block.
    while (mTransport->peek(entry) && entry.mTime < end) {
        mTransport->pop();
        switch (entry.mKind) {
        case 1:
            mState = kRunning;
            mTickCount = 0;
            resetFilterAfterPause(entry.mTime);
            mBeatsFromTicks = mTargetPosition = mOutputPosition = 0.0;
            mContinued = false;
            if (entry.mTime >= start)
                startFrame = static_cast<int32>(
                    static_cast<double>(entry.mTime - deviceBlockNanos) * mSampleRate * 1e-9 - offset);
            break;
        case 2:
            resetFilterAfterPause(entry.mTime);
            mState = kRunning;
            mContinued = true;
            break;
        case 3:
            mState = kStopped;
            break;
        case 4:
            // Ring order matters: Stop, song position and Continue within one block still leave a
            // pending position. The value counts sixteenths, so 6 is 1.5 beats, and a later one
            // replaces an earlier one.
            if (mState == kStopped) {
                mPositionPending = true;
                mPendingPosition = static_cast<double>(static_cast<base::core::uint16>(entry.mValue)) * 0.25;
            }
            break;
        default:
            break;
        }
    }

    const double secondsPerFrame = 1.0 / mSampleRate;
    const double maxPerFrame = secondsPerFrame * 400.0 / 60.0;
    for (int32 i = 0; i < frames; ++i) {
        const int64 frameEnd = deviceBlockNanos + (offset + i + 1) * 1'000'000'000LL / rate;
        // Clocks from before the Start were counted in earlier frames, so the count begins again
        // here, before this frame's clocks are taken.
        if (i == startFrame) {
            mTickCount = 0;
            mBeatsFromTicks = 0.0;
            mTargetPosition = 0.0;
        }
        while (mTicks->peek(entry) && entry.mTime < frameEnd) {
            mTicks->pop();
            if (entry.mKind == 0)
                takeTick(entry.mTime);
        }
        const double perFrame = mTempoEstimate / 60.0 * secondsPerFrame;
        mTargetPosition = mOffsetFrames * perFrame + mBeatsFromTicks;
        const double diff = mTargetPosition - mOutputPosition;
        double step;
        // More than 700 frames behind, the output hurries; slightly behind, it gains a tiny amount
        // per frame. Otherwise it lands on the target if that needs no slowing below the minimum,
        // or slows down when ahead: at 44100 Hz a tempo of 120 drops to 80. secondsPerFrame / 3 is
        // the floor of 20 beats per minute.
        if (diff > 700.0 * perFrame)
            step = std::min({mCatchUpFactor * perFrame, maxPerFrame, diff});
        else if (diff > std::min(mNudgeFactor * perFrame, maxPerFrame))
            step = std::min(mNudgeFactor * perFrame, maxPerFrame);
        else
            step = std::max({diff >= perFrame / 700.0 ? perFrame / mNudgeFactor : perFrame / mCatchUpFactor,
                             secondsPerFrame / 3.0, diff});
        mOutputPosition += step;
        // Carries the beats on at the estimated tempo until the next clock corrects them.
        mBeatsFromTicks += perFrame;
        mTempoCurve[static_cast<size_t>(i)] = step * 60.0 * mSampleRate;
        mTempoCurveFloats[static_cast<size_t>(i)] = static_cast<float>(mTempoCurve[static_cast<size_t>(i)]);
    }
    // An empty block keeps the previous tempo, which followMidiClock hands back to the transport
    // when following ends.
    if (frames > 0)
        mLastTempo = mTempoCurve[static_cast<size_t>(frames - 1)];
}

} // namespace vnl::core
