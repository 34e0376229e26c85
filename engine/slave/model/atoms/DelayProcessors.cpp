/*
 * Delays audio by a length fixed at construction. The constructors scale the atom's 44.1 kHz
 * length to the running rate, check the ports and size the line once; process then pushes each
 * block through it, or copies the input when the length is 0. A different length therefore takes a
 * new processor.
 */
#include "engine/slave/model/atoms/DelayProcessors.h"

#include "engine/core/core/Engine.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/ProcessorConstruction.h"
#include "engine/slave/model/atoms/DelayAtoms.h"

#include <stdexcept>

namespace vnl::common_atoms {

FixedDelayAtomProcessor::FixedDelayAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : FixedDelayAtomProcessor(record, scaleLengthForSampleRate(record)) {}

// mInput is declared before mOutput, whose channel count is read from it, so that order must stay.
// The output buffer grows with oversampling: an internal block of 64 frames at shift 1 gives 128.
// A negative `frames` becomes 0.
FixedDelayAtomProcessor::FixedDelayAtomProcessor(const engine::ProcessorConstructionRecord& record, int32 frames)
    : mInput(checkedAudioChannels(record.mLayouts.mInputs, 0, "FixedDelayAtomProcessor")),
      mOutput(mInput.channels(), engine::runningInternalBlockSize() << record.mLayouts.mOversamplingShift),
      mLength(frames > 0 ? frames : 0) {
    if (checkedAudioChannels(record.mLayouts.mOutputs, 0, "FixedDelayAtomProcessor") != mInput.channels()) {
        throw std::invalid_argument("FixedDelayAtomProcessor: input and output channel counts differ");
    }
    // The only allocation of the line.
    mLine.init(mLength, mInput.channels());
    mLine.setTime(mLength);
}

int32 FixedDelayAtomProcessor::scaleLength(int32 lengthAt44k, int32 shift, double sampleRate) noexcept {
    // Only the low 16 bits count, read as signed: 70000 becomes 4464, and 40000 becomes -25536 and
    // then 0. A length of 32 at rate class 2 gives 64 frames.
    const auto length = static_cast<int32>(static_cast<base::core::int16>(lengthAt44k & 0xFFFF));
    return (length > 0 ? length : 0) * engine::sampleRateClass(shift, sampleRate);
}

int32 FixedDelayAtomProcessor::scaleLengthForSampleRate(const engine::ProcessorConstructionRecord& record) noexcept {
    const FixedDelayAtom* atom = atomOf<FixedDelayAtom>(record);
    // A record without a fixed-delay atom gets 32 samples before scaling.
    const int32 length = atom != nullptr ? atom->getLengthInSamplesAt44khz() : 32;
    return scaleLength(length, record.mLayouts.mOversamplingShift, static_cast<double>(engine::currentSampleRate()));
}

void FixedDelayAtomProcessor::activate() {
    mLine.setTime(mLength);
}

engine::ProcessCallback FixedDelayAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&FixedDelayAtomProcessor::process>(this);
}

void FixedDelayAtomProcessor::process(engine::ProcessContext& context) {
    // A zero delay bypasses the line and passes the input through unchanged.
    if (mLength == 0) {
        mOutput.buffer()->copyFrom(*mInput.buffer(), context.mFrames);
        return;
    }
    mLine.process(*mInput.buffer(), *mOutput.buffer(), context.mFrames);
}

} // namespace vnl::common_atoms
