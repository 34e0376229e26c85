/*
 * Multiplies a stereo signal by a mono factor into its own output buffer, one block per call,
 * leaving the arithmetic and the silence check to a shared buffer operation.
 */
#include "engine/core/processor/MultiplicationProcessor21.h"

#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/processor/ProcessorPortSupport.h"

namespace engine {

// The output's room grows with the oversampling shift: blocks of 64 frames at shift 2 need 256.
MultiplicationProcessor21::MultiplicationProcessor21(const ProcessorPortLayouts& layouts)
    : mSignal(2), mFactor(1), mOutput(stereoChannelCount(layouts.mOutputs, 0, "MultiplicationProcessor21"),
                                      runningInternalBlockSize() << layouts.mOversamplingShift) {}

ProcessCallback MultiplicationProcessor21::getProcessCallback() {
    return ProcessCallback::bind<&MultiplicationProcessor21::process>(this);
}

void MultiplicationProcessor21::process(ProcessContext& context) {
    AudiobufferOperations::multiplyWithSilenceCheck(*mOutput.buffer(), *mFactor.buffer(), *mSignal.buffer(),
                                                    context.mFrames);
}

} // namespace engine
