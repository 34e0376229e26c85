#include "engine/core/FixedDelayProcessor.h"

#include "engine/core/Arguments.h"
#include "engine/core/InternalBlockSize.h"
#include "engine/core/ProcessorPortSupport.h"

#include <algorithm>
#include <new>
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

} // namespace

FixedDelayProcessor::FixedDelayProcessor(int32 channels, int32 oversamplingShift)
    : mInput(checkedChannels(channels)), mOwnOutput(channels, runningInternalBlockSize() << oversamplingShift),
      mChannels(channels) {
    // The silent outport is made on first use; make sure that is not on the audio thread.
    mOutput.setTarget(&AudioOutport::silence(mChannels));
}

FixedDelayProcessor::FixedDelayProcessor(const ProcessorConstructionRecord& record)
    : FixedDelayProcessor(audioChannelCount(record.mLayouts.mOutputs, 0, "FixedDelayProcessor"),
                          record.mLayouts.mOversamplingShift) {}

void FixedDelayProcessor::setArguments(int32 key, Arguments* arguments) {
    if (key == kDelayKey && arguments != nullptr && arguments->count() > 0) {
        // The node manager's apply path takes no exception: a line that cannot be had leaves the old delay.
        try {
            setDelay(arguments->intAt(0));
        } catch (const std::bad_alloc&) {
        }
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
    if (mLine != nullptr && mDelay >= 1 && (mKeepRunning || mTail >= 1) && mOwnOutput.buffer() != nullptr) {
        mOutput.setTarget(&mOwnOutput);
        return ProcessCallback::bind<&FixedDelayProcessor::process>(this);
    }
    mOutput.setTarget(static_cast<AudioOutport*>(mInput.outport()));
    return {};
}

void FixedDelayProcessor::setDelay(int32 frames) {
    if (frames == mDelay) {
        return;
    }
    std::unique_ptr<Delay> line;
    if (frames >= 1) {
        line = std::make_unique<Delay>();
        line->init(frames, mChannels);
        line->setTime(frames);
    }
    mDelay = frames;
    mLine = std::move(line);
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
    mLine->process(*mInput.buffer(), own, frames);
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
