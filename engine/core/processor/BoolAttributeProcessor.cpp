/*
 * Holds one value set by setValue() until the next process() call publishes it at time 0. Of
 * several values set between two blocks only the last is published.
 */
#include "engine/core/processor/BoolAttributeProcessor.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/include/engine/event/Event.h"

namespace engine {

namespace {

/// Room for a block's worth of changes; a value is published at most once a block.
constexpr uint32 kCapacity = 8;

} // namespace

BoolAttributeProcessor::BoolAttributeProcessor() : mOutput(kBoolParameterCode, kCapacity) {
    // Gives readers a value, false, before the first block.
    mOutput.pushEvent(BoolEvent{0, false});
}

void BoolAttributeProcessor::setArguments(int32 key, Arguments* arguments) {
    if (key != kValueKey || arguments == nullptr || arguments->count() < 1) {
        return;
    }
    setValue(arguments->boolAt(0));
}

void BoolAttributeProcessor::setValue(bool value) noexcept {
    mPendingValue = value ? 1 : 0;
    mHasPending = 1;
    if (mBypassed) {
        setBypassed(false);
    }
}

ProcessCallback BoolAttributeProcessor::getProcessCallback() {
    return ProcessCallback::bind<&BoolAttributeProcessor::process>(this);
}

void BoolAttributeProcessor::process(ProcessContext&) {
    mOutput.keepLastEvent();
    if (mHasPending != 0) {
        mHasPending = 0;
        mOutput.pushEvent(BoolEvent{0, mPendingValue != 0});
    } else if (!mBypassed) {
        // Bypassing waits for the first block with nothing pending, whose keepLastEvent() has
        // restamped the value as carried over.
        setBypassed(true);
    }
}

} // namespace engine
