/*
 * Runs the constants of the graph on the processing side. Add and multiply work on their input in
 * every call, while the value sources write their output after a change and then bypass
 * themselves. The starting value comes from the atom during construction, and later ones arrive
 * through setArguments, which also wakes a sleeping source. The output therefore has to hold its
 * content between two changes.
 */
#include "engine/slave/model/atoms/ConstantProcessors.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/atoms/ConstantAtoms.h"

namespace vnl::common_atoms {

namespace ops = engine::AudiobufferOperations;

namespace {

/// The "constant_value" of the record's constant atom, or 0.
float constantOf(const engine::ProcessorConstructionRecord& record) noexcept {
    // A record without such an atom yields 0, which makes an add pass its input through and a
    // multiply give silence.
    const ConstantAtom* atom = atomOf<ConstantAtom>(record);
    return atom != nullptr ? static_cast<float>(atom->getConstantValue()) : 0.0f;
}

int32 outputFrames(const engine::ProcessorConstructionRecord& record) noexcept {
    // Each oversampling step doubles the frames: a block of 64 with a shift of 2 needs 64 << 2 =
    // 256.
    return engine::runningInternalBlockSize() << record.mLayouts.mOversamplingShift;
}

} // namespace

// The input takes its channel count from the output layout, and the output then copies it from
// mInput. This relies on mInput being declared before mOutput, since members are initialised in
// declaration order.
template <typename Derived>
ConstantOperationProcessor<Derived>::ConstantOperationProcessor(const engine::ProcessorConstructionRecord& record,
                                                                const char* name)
    : mInput(checkedAudioChannels(record.mLayouts.mOutputs, 0, name)),
      mOutput(mInput.channels(), outputFrames(record)), mConstant(constantOf(record)) {}

template <typename Derived>
void ConstantOperationProcessor<Derived>::setArguments(int32 key, engine::Arguments* arguments) {
    // Without the count check an empty argument list would be read at index 0.
    if (key == kConstantValueKey && arguments != nullptr && arguments->count() > 0) {
        mConstant = static_cast<float>(arguments->doubleAt(0));
    }
}

ConstantAddProcessor::ConstantAddProcessor(const engine::ProcessorConstructionRecord& record)
    : ConstantOperationProcessor(record, "ConstantAddProcessor") {}

engine::ProcessCallback ConstantAddProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&ConstantAddProcessor::process>(this);
}

void ConstantAddProcessor::process(engine::ProcessContext& context) {
    // The output was sized by outputFrames, so mFrames must not exceed that length.
    ops::addScalar(*mOutput.buffer(), *mInput.buffer(), mConstant, static_cast<uint32>(context.mFrames));
}

ConstantMultiplyProcessor::ConstantMultiplyProcessor(const engine::ProcessorConstructionRecord& record)
    : ConstantOperationProcessor(record, "ConstantMultiplyProcessor") {}

engine::ProcessCallback ConstantMultiplyProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&ConstantMultiplyProcessor::process>(this);
}

void ConstantMultiplyProcessor::process(engine::ProcessContext& context) {
    ops::multiplyScalar(*mOutput.buffer(), *mInput.buffer(), mConstant, static_cast<uint32>(context.mFrames));
}

// ---- Value sources

ConstantValueProcessor::ConstantValueProcessor(const engine::ProcessorConstructionRecord& record)
    : mOutput(checkedAudioChannels(record.mLayouts.mOutputs, 0, "ConstantValueProcessor"), outputFrames(record)),
      mValue(constantOf(record)) {}

void ConstantValueProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != kConstantValueKey || arguments == nullptr || arguments->count() == 0) {
        return;
    }
    // The value is set before the wake-up, so the next process call writes the new one. Two
    // changes before that call leave just the second to be written.
    mValue = static_cast<float>(arguments->doubleAt(0));
    if (isBypassed()) {
        setBypassed(false);
    }
}

engine::ProcessCallback ConstantValueProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&ConstantValueProcessor::process>(this);
}

void ConstantValueProcessor::process(engine::ProcessContext&) {
    // The buffer keeps the value while the processor sleeps.
    writeConstant(*mOutput.buffer(), mValue);
    // One write is enough until setArguments clears the bypass; without this line the same value
    // would be written again in every block.
    setBypassed(true);
}

template <typename Value>
ConstantParameterProcessor<Value>::ConstantParameterProcessor(Value value)
    : mOutput(std::is_same_v<Value, bool> ? engine::kBoolParameterCode : engine::kIntParameterCode,
              kOutputCapacity),
      mValue(value) {}

template <typename Value>
void ConstantParameterProcessor<Value>::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != kConstantValueKey || arguments == nullptr || arguments->count() == 0) {
        return;
    }
    if constexpr (std::is_same_v<Value, bool>) {
        mValue = arguments->boolAt(0);
    } else {
        mValue = arguments->intAt(0);
    }
    // Marks the value as unpublished even if it equals the old one. Waking alone would not do:
    // process would find nothing pending and go back to sleep.
    mPending = true;
    if (this->isBypassed()) {
        this->setBypassed(false);
    }
}

template <typename Value> engine::ProcessCallback ConstantParameterProcessor<Value>::getProcessCallback() {
    return engine::ProcessCallback::bind<&ConstantParameterProcessor::process>(this);
}

template <typename Value> void ConstantParameterProcessor<Value>::process(engine::ProcessContext&) {
    // Has to run before the push, so that it acts on the events of the previous block and not on
    // the new one.
    mOutput.keepLastEvent();
    // Sleep comes one call after publishing. Block 1 pushes the event, block 2 lets keepLastEvent
    // deal with it and then bypasses; sleeping in block 1 would leave the event in the buffer as
    // if it were new.
    if (!mPending) {
        this->setBypassed(true);
        return;
    }
    mPending = false;
    if constexpr (std::is_same_v<Value, bool>) {
        mOutput.buffer()->pushBoolEvent(0, mValue);
    } else {
        mOutput.pushEvent(engine::IntEvent{0, mValue});
    }
}

// The member bodies live in this source, and the header declares both instantiations extern, so a
// further Value type needs its own line here.
template class ConstantParameterProcessor<bool>;
template class ConstantParameterProcessor<int32>;

ConstantBooleanValueAtomProcessor::ConstantBooleanValueAtomProcessor(
    const engine::ProcessorConstructionRecord& record)
    : ConstantParameterProcessor<bool>([&record] {
          // The lambda runs before the base is built, as the base constructor wants a finished
          // value; a null atom short-circuits to false.
          const ConstantBooleanValueAtom* atom = atomOf<ConstantBooleanValueAtom>(record);
          return atom != nullptr && atom->getConstantValue();
      }()) {}

ConstantIntegerValueAtomProcessor::ConstantIntegerValueAtomProcessor(
    const engine::ProcessorConstructionRecord& record)
    : ConstantParameterProcessor<int32>([&record] {
          const ConstantIntegerValueAtom* atom = atomOf<ConstantIntegerValueAtom>(record);
          return atom != nullptr ? atom->getConstantValue() : 0;
      }()) {}

} // namespace vnl::common_atoms
