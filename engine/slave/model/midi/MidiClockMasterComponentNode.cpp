/*
 * Turns the transport's state into MIDI beat clock messages, block by block. runMidiClockMasters
 * calls process on each master in the document's list; process gathers the block's transport data
 * and hands it to processFrames, which walks the frames once. In each frame the transport messages
 * come first and may reset the clock position; then that position advances and may yield a Timing
 * Clock. The clock sums up the tempo and uses the transport's own position only at starts, stops
 * and jumps, so its state must carry over between blocks.
 */
#include "engine/slave/model/midi/MidiClockMasterComponentNode.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/midi/MidiMessages.h"
#include "engine/slave/model/transport/TransportNode.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

namespace {
int32 offsetFrames(double milliseconds, double sampleRate) noexcept {
    const double frames = milliseconds * sampleRate * 0.001;
    // A NaN would pass through std::clamp and make the integer cast undefined, so a non-finite
    // product gives 0. 5 ms at 48000 Hz gives 240 frames.
    if (!std::isfinite(frames))
        return 0;
    return static_cast<int32>(std::clamp(frames, -1.0e6, 1.0e6));
}
} // namespace

MidiClockMasterComponentNode::MidiClockMasterComponentNode(Component* component,
                                                           const MidiClockMasterSettings& settings, double sampleRate)
    : ComponentNode(component), mSampleRate(sampleRate > 0.0 ? sampleRate : 48000.0),
      mOffsetMilliseconds(settings.mOffsetMilliseconds),
      mOffsetFrames(offsetFrames(settings.mOffsetMilliseconds, mSampleRate)),
      mSongPositionPointer(settings.mSongPositionPointer), mStartStop(settings.mStartStop),
      mOutport(engine::kNoteEventCode, kOutportCapacity) {}

bool MidiClockMasterComponentNode::forgetChild(EngineObjectNode* child) {
    return mPulledSource.forget(child) || ComponentNode::forgetChild(child);
}

void MidiClockMasterComponentNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == engine::Arguments::kChannelCountKey || arguments == nullptr || arguments->count() < 1) {
        ComponentNode::setArguments(key, arguments);
        return;
    }
    switch (key) {
    case kOffsetKey:
        mOffsetMilliseconds = arguments->doubleAt(0);
        // A new offset only moves the target position; processFrames lets the clock glide there
        // within its speed limits, so no clocks are skipped or bunched up.
        mOffsetFrames = offsetFrames(mOffsetMilliseconds, mSampleRate);
        return;
    case kSongPositionKey:
        mSongPositionPointer = arguments->boolAt(0);
        return;
    case kStartStopKey:
        mStartStop = arguments->boolAt(0);
        return;
    default:
        return;
    }
}

engine::ProcessCallback MidiClockMasterComponentNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&MidiClockMasterComponentNode::process>(this);
}

engine::Outport* MidiClockMasterComponentNode::getOutport(uint32) {
    return &mOutport;
}

void MidiClockMasterComponentNode::process(engine::ProcessContext& context) noexcept {
    const TransportBlockState* transport = nullptr;
    if (auto* document = dynamic_cast<VantelDocumentNode*>(getParent())) {
        if (document->transportNode() != nullptr)
            transport = &document->transportNode()->blockState();
    }
    processFrames(MidiTransportFrames::fromContext(context, transport));
}

void MidiClockMasterComponentNode::resetClock(double position) noexcept {
    // All three move together, so no old distance is left for the clock to catch up after a jump.
    mClockPosition = position;
    mAccumulatedPosition = position;
    mTargetPosition = position;
}

void MidiClockMasterComponentNode::write(int32 frame, int32 status, int32 data1, int32 data2) noexcept {
    midi::writeShort(mOutport, frame, midi::shortMessage(status, data1, data2));
}

void MidiClockMasterComponentNode::writeSongPosition(int32 frame, double position) noexcept {
    // The message counts sixteenth notes and sends the low seven bits first: beat 40 is 160, sent
    // as 32 and 1.
    const long value = std::lround(position * 4.0);
    write(frame, midi::kSongPositionPointer, static_cast<int32>(value & 0x7F), static_cast<int32>((value >> 7) & 0x7F));
}

void MidiClockMasterComponentNode::processFrames(const MidiTransportFrames& frames) noexcept {
    if (!frames.mRealTime)
        return;
    mOutport.clear();
    const double beatsPerMinuteToFrame = frames.secondsPerFrame() / 60.0;
    const double upperLimit = 300.0 * beatsPerMinuteToFrame;
    const double lowerLimit = 20.0 * beatsPerMinuteToFrame;
    for (int32 i = 0; i < frames.mFrames; ++i) {
        const double position = beatsOf(frames.positionAt(i));
        const bool playing = frames.mPlaying;
        // Clocks go on while a start is held back, and mPreviousPlaying already turns true, so the
        // scheduled frame is usually handled by the last branch below.
        const bool heldBack =
            frames.mScheduledStartPending || (frames.mScheduledStartFrame >= 0 && i < frames.mScheduledStartFrame);
        if (playing && !heldBack && !mPreviousPlaying) {
            // Without a song position, a receiver can only resume or begin anew. After a stop at
            // beat 8, playing from 8.05 sends Continue and playing from 0 sends Start; the initial
            // -1 makes a first play from 0 a Start.
            const double distance = std::fabs(mStopPosition - position);
            if (mSongPositionPointer) {
                if (mStartStop)
                    write(i, midi::kStop);
                writeSongPosition(i, position);
            }
            if (mStartStop) {
                if (mSongPositionPointer)
                    write(i, midi::kContinue);
                else
                    write(i, distance >= 0.1 ? midi::kStart : midi::kContinue);
            }
            mPreviousPlaying = true;
            resetClock(position);
        } else if (!playing && mPreviousPlaying) {
            if (mStartStop)
                write(i, midi::kStop);
            mStopPosition = position;
        } else if (i == frames.mJumpFrame && !heldBack && playing && mSongPositionPointer) {
            // Stop goes first because a receiver may take a song position only while stopped, as
            // MidiClockSlaveComponentNode does.
            if (mStartStop)
                write(i, midi::kStop);
            writeSongPosition(i, position);
            if (mStartStop)
                write(i, midi::kContinue);
            resetClock(position);
        } else if (playing && i == frames.mScheduledStartFrame) {
            if (mStartStop)
                write(i, midi::kStart);
            resetClock(position);
        }

        const double perFrame = beatsPerMinuteToFrame * frames.tempoAt(i);
        mAccumulatedPosition += perFrame;
        // A positive offset puts the clock ahead, device frames hold it back. At 120 beats per
        // minute and 48000 Hz, 480 frames are 0.02 beats.
        mTargetPosition = (mOffsetFrames - frames.mDeviceFrames) * perFrame + mAccumulatedPosition;
        // The outer maximum wins, so the clock advances even when it is ahead of its target. At a
        // tempo of 120 it runs between 60 and 240, at 30 between 20 and 60.
        const double step = std::max(std::min({2.0 * perFrame, upperLimit, mTargetPosition - mClockPosition}),
                                     std::max(perFrame / 2.0, lowerLimit));
        mClockPosition += step;
        const auto count = static_cast<int64>(std::floor(mClockPosition * 24.0));
        // Both directions count, since a reset can move the clock back: from beat 8 to 0 the count
        // falls from 192 to 0, which still gives a single clock.
        if (count - mLastClockCount >= 1 || mLastClockCount - count >= 1) {
            mLastClockCount = count;
            write(i, midi::kTimingClock);
        }
        mPreviousPlaying = playing;
    }
}

void runMidiClockMasters(const NodeChildContainer<EngineObjectNode>& components, engine::ProcessContext& context) {
    for (EngineObjectNode* node : components) {
        auto* master = dynamic_cast<MidiClockMasterComponentNode*>(node);
        if (master != nullptr)
            master->process(context);
    }
}

} // namespace vnl::core
