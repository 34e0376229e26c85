/*
 * Runs the logical not and the bitwise select on whole audio blocks. Each constructor takes the
 * channel count from output 0, builds its ports from it and checks the inputs against it, so the
 * process routines can go straight to the buffer operation.
 */
#include "engine/slave/model/logic/LogicProcessors.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/math/PortChecks.h"

namespace vnl::common_atoms {

namespace ops = engine::AudiobufferOperations;

NotAtomProcessor::NotAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : mInput(checkedAudioChannels(record.mLayouts.mOutputs, 0, "NotAtomProcessor")),
      mOutput(mInput.channels(), blockFrames(record)) {
    // The input port already has the output's width; this holds the layout of input 0 to the same
    // count.
    checkMatchingInput(record, 0, mInput.channels(), "NotAtomProcessor");
    // The comparison below reads the shared silence; make it outside the audio thread.
    engine::AudioOutport::silence(mInput.channels());
}

engine::ProcessCallback NotAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&NotAtomProcessor::process>(this);
}

void NotAtomProcessor::process(engine::ProcessContext& context) {
    // Fetches the silence that the constructor requested for the same channel count.
    const engine::AudioBuffer& zero = *engine::AudioOutport::silence(mInput.channels()).buffer();
    ops::compare(*mOutput.buffer(), *mInput.buffer(), zero, ops::kEqual, static_cast<uint32>(context.mFrames));
}

SelectAtomProcessor::SelectAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : mClear(checkedAudioChannels(record.mLayouts.mOutputs, 0, "SelectAtomProcessor")), mSet(mClear.channels()),
      mCondition(mClear.channels()), mOutput(mClear.channels(), blockFrames(record)) {
    // Covers the clear signal, the set signal and the condition, in port order.
    for (int64 i = 0; i < 3; ++i) {
        checkMatchingInput(record, i, mClear.channels(), "SelectAtomProcessor");
    }
}

engine::ProcessCallback SelectAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&SelectAtomProcessor::process>(this);
}

void SelectAtomProcessor::process(engine::ProcessContext& context) {
    ops::select(*mOutput.buffer(), *mClear.buffer(), *mSet.buffer(), *mCondition.buffer(),
                static_cast<uint32>(context.mFrames));
}

} // namespace vnl::common_atoms
