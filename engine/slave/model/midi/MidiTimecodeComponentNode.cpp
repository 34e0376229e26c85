/*
 * Turns the transport's time position into MIDI timecode events on the node's own outport. process
 * finds the transport through the parent document node, builds a MidiTransportFrames view and
 * passes it to processFrames, which compares frame and quarter-frame counts with the last ones
 * written. Playing produces quarter frames, while a jump or a move at standstill produces a full
 * frame that also restarts the piece sequence. The two decoders reverse the same byte layouts.
 */
#include "engine/slave/model/midi/MidiTimecodeComponentNode.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/midi/MidiMessages.h"
#include "engine/slave/model/transport/TransportNode.h"

#include <cmath>

namespace vnl::core {

namespace {
using base::core::uint8;

// Floor, unlike a plain cast, rounds negative values down, so -0.5 gives -1. Infinite and NaN
// input gives 0, as casting it to an integer would be undefined.
int64 floorToInt(double value) noexcept {
    return std::isfinite(value) ? static_cast<int64>(std::floor(value)) : 0;
}
// The three helpers split one time: 3661.5 seconds gives 1 hour, 61 % 60 = 1 minute and 3661 % 60
// = 1 second.
int32 hoursOf(double seconds) noexcept {
    return static_cast<int32>(floorToInt(seconds / 3600.0) % 24);
}
int32 minutesOf(double seconds) noexcept {
    return static_cast<int32>(floorToInt(seconds / 60.0) % 60);
}
int32 secondsOf(double seconds) noexcept {
    return static_cast<int32>(floorToInt(seconds) % 60);
}
} // namespace

MidiTimecodeFrameRate MidiTimecodeFrameRate::ofOrdinal(int32 ordinal) noexcept {
    switch (ordinal) {
    case 1:
        return {25.0, 25, 1};
    case 2:
        // The rate and the count differ only here: 29.97 converts seconds to a frame number, and
        // 30 is the modulus for the frame field.
        return {29.97, 30, 2};
    case 3:
        return {30.0, 30, 3};
    default:
        return {24.0, 24, 0};
    }
}

// The high nibble, which holds the piece number, is masked away, so the array index must already
// be the piece number. Pieces 6 and 7 of 0x61 and 0x77 give hour 1 + 16 = 17 and rate code 3.
MidiTimecodeTime decodeQuarterFrames(const uint8 (&data)[8]) noexcept {
    MidiTimecodeTime time;
    time.mFrames = (data[0] & 0x0F) | ((data[1] & 0x01) << 4);
    time.mSeconds = (data[2] & 0x0F) | ((data[3] & 0x03) << 4);
    time.mMinutes = (data[4] & 0x0F) | ((data[5] & 0x03) << 4);
    time.mHours = (data[6] & 0x0F) | ((data[7] & 0x01) << 4);
    time.mRateCode = (data[7] >> 1) & 0x03;
    return time;
}

bool decodeFullFrame(const uint8* bytes, int32 length, MidiTimecodeTime& time) noexcept {
    // Byte 2 is not compared, so its value does not matter. On false, `time` is left untouched.
    if (bytes == nullptr || length != 10 || bytes[0] != 0xF0 || bytes[1] != 0x7F || bytes[3] != 0x01 ||
        bytes[4] != 0x01 || bytes[9] != 0xF7)
        return false;
    time.mRateCode = (bytes[5] >> 5) & 0x03;
    time.mHours = bytes[5] & 0x1F;
    time.mMinutes = bytes[6];
    time.mSeconds = bytes[7];
    time.mFrames = bytes[8];
    return true;
}

MidiTimecodeComponentNode::MidiTimecodeComponentNode(Component* component, const MidiTimecodeFrameRate& rate)
    : ComponentNode(component), mRate(rate), mOutport(engine::kNoteEventCode, kOutportCapacity) {}

bool MidiTimecodeComponentNode::forgetChild(EngineObjectNode* child) {
    return mPulledSource.forget(child) || ComponentNode::forgetChild(child);
}

void MidiTimecodeComponentNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kRateKey && arguments != nullptr && arguments->count() >= 3) {
        mRate.mFramesPerSecond = arguments->doubleAt(0);
        mRate.mFramesCounted = arguments->intAt(1);
        mRate.mRateCode = arguments->intAt(2);
        // The negated comparison also catches NaN. The count must stay above zero because it is
        // the divisor of the frame field's modulo.
        if (!(mRate.mFramesPerSecond > 0.0) || mRate.mFramesCounted <= 0)
            mRate = MidiTimecodeFrameRate::ofOrdinal(0);
        return;
    }
    ComponentNode::setArguments(key, arguments);
}

engine::ProcessCallback MidiTimecodeComponentNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&MidiTimecodeComponentNode::process>(this);
}

engine::Outport* MidiTimecodeComponentNode::getOutport(uint32) {
    return &mOutport;
}

void MidiTimecodeComponentNode::process(engine::ProcessContext& context) noexcept {
    const TransportBlockState* transport = nullptr;
    if (auto* document = dynamic_cast<VantelDocumentNode*>(getParent())) {
        if (document->transportNode() != nullptr)
            transport = &document->transportNode()->blockState();
    }
    processFrames(MidiTransportFrames::fromContext(context, transport));
}

void MidiTimecodeComponentNode::writeFullFrame(int32 frame, double seconds, int64 frameNumber) noexcept {
    // Forgetting the quarter count and the piece makes the next quarter frame start a new time at
    // piece 0.
    mLastQuarterCount = -1;
    mPiece = 0;
    mLastFrame = frameNumber;
    const uint8 bytes[10] = {0xF0,
                             0x7F,
                             0x7F,
                             0x01,
                             0x01,
                             static_cast<uint8>(((mRate.mRateCode & 3) << 5) + hoursOf(seconds)),
                             static_cast<uint8>(minutesOf(seconds)),
                             static_cast<uint8>(secondsOf(seconds)),
                             static_cast<uint8>(frameNumber % mRate.mFramesCounted),
                             0xF7};
    midi::writeSysex(mOutport, frame, bytes, 10);
}

void MidiTimecodeComponentNode::writeQuarterFrame(int32 frame, double seconds, int64 frameNumber) noexcept {
    // The time is latched at piece 0, because the eight pieces are spread over two frames and
    // would otherwise mix digits of different times.
    if (mPiece == 0) {
        mHours = hoursOf(seconds);
        mMinutes = minutesOf(seconds);
        mSeconds = secondsOf(seconds);
        mFrames = static_cast<int32>(frameNumber % mRate.mFramesCounted);
    }
    int32 data = 0;
    switch (mPiece) {
    case 0:
        data = 0x00 + (mFrames & 0x0F);
        break;
    case 1:
        data = 0x10 + ((mFrames >> 4) & 0x01);
        break;
    case 2:
        data = 0x20 + (mSeconds & 0x0F);
        break;
    case 3:
        data = 0x30 + ((mSeconds >> 4) & 0x03);
        break;
    case 4:
        data = 0x40 + (mMinutes & 0x0F);
        break;
    case 5:
        data = 0x50 + ((mMinutes >> 4) & 0x03);
        break;
    case 6:
        data = 0x60 + (mHours & 0x0F);
        break;
    default:
        data = 0x70 + ((mRate.mRateCode & 3) << 1) + ((mHours >> 4) & 0x01);
        break;
    }
    midi::writeShort(mOutport, frame, midi::shortMessage(midi::kMtcQuarterFrame, data));
    mPiece = (mPiece + 1) % 8;
}

void MidiTimecodeComponentNode::processFrames(const MidiTransportFrames& frames) noexcept {
    if (!frames.mRealTime)
        return;
    mOutport.clear();
    if (!frames.mPlaying) {
        mWasPlaying = false;
        const int64 n = floorToInt(frames.mBlockStartSeconds * mRate.mFramesPerSecond);
        // A step of one frame from the last written one is tolerated: after frame 100, positions
        // 100 and 101 stay silent, while 99 and 102 send a full frame. Sending stores the new
        // number, so resting there sends nothing more.
        if (n < mLastFrame || n > mLastFrame + 1)
            writeFullFrame(0, frames.mBlockStartSeconds, n);
        return;
    }
    // On the first playing block the counts go to -1, so playback from a position of zero or later
    // writes piece 0 at once.
    if (!mWasPlaying) {
        mWasPlaying = true;
        mLastFrame = -1;
        mLastQuarterCount = -1;
        mPiece = 0;
    }
    const double secondsPerFrame = frames.secondsPerFrame();
    for (int32 i = 0; i < frames.mFrames; ++i) {
        const double t = frames.mBlockStartSeconds + i * secondsPerFrame;
        const int64 n = floorToInt(t * mRate.mFramesPerSecond);
        const int64 q = floorToInt(t * mRate.mFramesPerSecond * 4.0);
        // The jump comes before the quarter test, so its full frame is followed by piece 0 at the
        // same sample.
        if (i == frames.mJumpFrame)
            writeFullFrame(i, t, n);
        // At 24 frames per second and 48000 Hz, the count changes 96 times a second, or every 500
        // samples.
        if (q != mLastQuarterCount) {
            mLastFrame = n;
            mLastQuarterCount = q;
            writeQuarterFrame(i, t, n);
        }
    }
}

} // namespace vnl::core
