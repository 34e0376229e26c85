#include "engine/core/processor/FixedDelayProcessor.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/processor/ProcessorPortSupport.h"

#include <algorithm>
#include <stdexcept>

namespace engine {

namespace {

/// `channels` when it is 1, 2, 4 or 8; throws std::invalid_argument otherwise.
int32 checkedChannels(int32 channels) {
    if (channels != 1 && channels != 2 && channels != 4 && channels != 8) {
        throw std::invalid_argument("FixedDelayProcessor: the channel count must be 1, 2, 4 or 8");
    }
    return channels;
}

/// `shift` when it is 0 to 4; throws std::invalid_argument otherwise.
int32 checkedShift(int32 shift) {
    if (shift < 0 || shift > ProcessContext::kMaxOversamplingShift) {
        throw std::invalid_argument("FixedDelayProcessor: the oversampling shift must be 0 to 4");
    }
    return shift;
}

} // namespace

FixedDelayProcessor::FixedDelayProcessor(int32 channels, int32 oversamplingShift)
    : mInput(checkedChannels(channels)),
      mOwnOutput(channels, runningInternalBlockSize() << checkedShift(oversamplingShift)), mChannels(channels),
      mMaxDelay(kMaxDelayFrames << oversamplingShift) {
    // The only allocation of the line: later delay changes arrive on the audio thread.
    mLine.init(mMaxDelay, mChannels);
    // The silent outport is made on first use; make sure that is not on the audio thread.
    mOutput.setTarget(&AudioOutport::silence(mChannels));
}

FixedDelayProcessor::FixedDelayProcessor(const ProcessorConstructionRecord& record)
    : FixedDelayProcessor(audioChannelCount(record.mLayouts.mOutputs, 0, "FixedDelayProcessor"),
                          record.mLayouts.mOversamplingShift) {}

void FixedDelayProcessor::setArguments(int32 key, Arguments* arguments) {
    if (key == kDelayKey && arguments != nullptr && arguments->count() > 0) {
        setDelay(arguments->intAt(0));
    }
}

bool FixedDelayProcessor::inputConnected(uint32) {
    refresh();
    return false;
}

void FixedDelayProcessor::inputDisconnected(uint32) {
    refresh();
}

ProcessCallback FixedDelayProcessor::getProcessCallback() {
    if (!mInput.isConnected()) {
        mOutput.setTarget(&AudioOutport::silence(mChannels));
        return {};
    }
    if (mDelay >= 1 && (mKeepRunning || mTail >= 1) && mOwnOutput.buffer() != nullptr) {
        mOutput.setTarget(&mOwnOutput);
        return ProcessCallback::bind<&FixedDelayProcessor::process>(this);
    }
    mOutput.setTarget(static_cast<AudioOutport*>(mInput.outport()));
    return {};
}

void FixedDelayProcessor::setDelay(int32 frames) noexcept {
    if (frames > mMaxDelay) {
        ++mClampedDelays;
        frames = mMaxDelay;
    }
    if (frames == mDelay) {
        return;
    }
    mDelay = frames;
    if (frames >= 1) {
        // Muting the first `frames` output frames hides what the line held, exactly as a zeroed line would: every
        // frame read after them was written since this change.
        mLine.setTime(frames);
        mLine.setMuteFrames(static_cast<uint32>(frames));
    }
    refresh();
}

void FixedDelayProcessor::setKeepRunning(bool keepRunning) {
    if (keepRunning == mKeepRunning) {
        return;
    }
    mKeepRunning = keepRunning;
    refresh();
}

void FixedDelayProcessor::process(ProcessContext& context) {
    AudioBuffer& own = *mOwnOutput.buffer();
    // A block longer than the own buffer is cut short rather than written past its end.
    const int32 frames = std::clamp(context.mFrames, 0, own.maxFrames());
    mLine.process(*mInput.buffer(), own, frames);
    if (mKeepRunning) {
        mTail = mDelay;
        return;
    }
    mTail -= frames;
    if (mTail <= 0) {
        refresh();
    }
}

} // namespace engine

namespace vnl::common_atoms {

DelayCompensationProcessor::DelayCompensationProcessor(const engine::ProcessorConstructionRecord& record,
                                                       engine::int32 delayFrames)
    : FixedDelayProcessor(record) {
    setKeepRunning(true);
    setDelay(delayFrames);
}

} // namespace vnl::common_atoms
