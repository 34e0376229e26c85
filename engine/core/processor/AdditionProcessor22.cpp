/*
 * Adds two stereo inputs into one stereo output. The constructor checks the output layout and
 * sizes the buffer, and the callback then sums context.mFrames frames per call.
 */
#include "engine/core/processor/AdditionProcessor22.h"

#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/processor/ProcessorPortSupport.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"

namespace engine {

// Both inports are two channels wide whatever the input codes say. An oversampling shift of 1
// doubles the output's frames.
AdditionProcessor22::AdditionProcessor22(const ProcessorPortLayouts& layouts)
    : mFirst(2), mSecond(2), mOutput(stereoChannelCount(layouts.mOutputs, 0, "AdditionProcessor22"),
                                     runningInternalBlockSize() << layouts.mOversamplingShift) {}

ProcessCallback AdditionProcessor22::getProcessCallback() {
    return ProcessCallback::bind<&AdditionProcessor22::process>(this);
}

void AdditionProcessor22::process(ProcessContext& context) {
    AudiobufferOperations::addStereo(*mOutput.buffer(), *mFirst.buffer(), *mSecond.buffer(),
                                     static_cast<uint32>(context.mFrames));
}

} // namespace engine
