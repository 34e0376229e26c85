#include "engine/core/processor/FixedDelayProcessor.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/processor/ProcessorPortSupport.h"

#include <algorithm>
#include <memory>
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

/// A zeroed line of `channels` channels for a delay of `frames` (limited to kMaxDelayFrames); null below 1 frame.
std::unique_ptr<Delay> makeLine(int32 frames, int32 channels) {
    if (frames < 1) {
        return nullptr;
    }
    auto line = std::make_unique<Delay>();
    line->init(std::min(frames, FixedDelayProcessor::kMaxDelayFrames), channels);
    return line;
}

} // namespace

FixedDelayProcessor::FixedDelayProcessor(int32 channels, int32 oversamplingShift, int32 delayFrames)
    : mInput(checkedChannels(channels)),
      mOwnOutput(channels, runningInternalBlockSize() << checkedShift(oversamplingShift)), mChannels(channels) {
    // The silent outport is made on first use; make sure that is not on the audio thread.
    mOutput.setTarget(&AudioOutport::silence(mChannels));
    const int32 frames = std::clamp(delayFrames, 0, kMaxDelayFrames);
    delete swapLine(makeLine(frames, mChannels).release(), frames);
}

FixedDelayProcessor::FixedDelayProcessor(const ProcessorConstructionRecord& record, int32 delayFrames)
    : FixedDelayProcessor(audioChannelCount(record.mLayouts.mOutputs, 0, "FixedDelayProcessor"),
                          record.mLayouts.mOversamplingShift, delayFrames) {}

FixedDelayProcessor::~FixedDelayProcessor() {
    delete mLine;
}

void FixedDelayProcessor::setArguments(int32 key, Arguments* arguments) {
    if (key != kDelayKey || arguments == nullptr || arguments->count() == 0) {
        return;
    }
    if (auto* record = dynamic_cast<DelayLineArguments*>(arguments)) {
        record->applyTo(*this);
    } else {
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
    if (mDelay >= 1 && mLine != nullptr && (mKeepRunning || mTail >= 1) && mOwnOutput.buffer() != nullptr) {
        mOutput.setTarget(&mOwnOutput);
        return ProcessCallback::bind<&FixedDelayProcessor::process>(this);
    }
    mOutput.setTarget(static_cast<AudioOutport*>(mInput.outport()));
    return {};
}

void FixedDelayProcessor::setDelay(int32 frames) noexcept {
    if (frames > maxDelay()) {
        ++mClampedDelays;
        frames = maxDelay();
    }
    if (frames == mDelay) {
        return;
    }
    mDelay = frames;
    if (frames >= 1) {
        // Muting the first `frames` output frames hides what the line held, exactly as a zeroed line would: every
        // frame read after them was written since this change.
        mLine->setTime(frames);
        mLine->setMuteFrames(static_cast<uint32>(frames));
    }
    refresh();
}

Delay* FixedDelayProcessor::swapLine(Delay* line, int32 frames) noexcept {
    const bool dropsLine = line == nullptr && frames < 1;
    if (!dropsLine && (line == nullptr || line->channels() != mChannels || line->cbufLen() < frames)) {
        setDelay(frames);
        return line;
    }
    Delay* old = mLine;
    mLine = line;
    // A fresh line is silent already: no frames to mute.
    mDelay = std::max(frames, 0);
    if (mDelay >= 1) {
        mLine->setTime(mDelay);
    }
    refresh();
    return old;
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

DelayLineArguments::DelayLineArguments(int32 frames, int32 channels, int32 lines, int32 noteRings)
    : mNoteRings(frames, noteRings) {
    if (channels < 1) {
        throw std::invalid_argument("DelayLineArguments: a line needs at least one channel");
    }
    frames = std::clamp(frames, 0, FixedDelayProcessor::kMaxDelayFrames);
    pushInt(frames);
    mLines.resize(static_cast<std::size_t>(std::max(lines, 0)));
    for (std::unique_ptr<Delay>& line : mLines) {
        line = makeLine(frames, channels);
    }
}

DelayLineArguments::~DelayLineArguments() = default;

int32 DelayLineArguments::lineCount() const noexcept {
    return static_cast<int32>(std::count_if(mLines.begin(), mLines.end(), [](const auto& line) { return !!line; }));
}

void DelayLineArguments::applyTo(FixedDelayProcessor& processor) noexcept {
    if (mNext >= mLines.size()) {
        processor.setDelay(frames());
        return;
    }
    std::unique_ptr<Delay>& slot = mLines[mNext++];
    // What comes back is either the processor's old line or, when it did not fit, the offered one.
    slot.reset(processor.swapLine(slot.release(), frames()));
}

} // namespace engine

namespace vnl::common_atoms {

DelayCompensationProcessor::DelayCompensationProcessor(const engine::ProcessorConstructionRecord& record,
                                                       engine::int32 delayFrames)
    : FixedDelayProcessor(record, delayFrames) {
    setKeepRunning(true);
}

} // namespace vnl::common_atoms
