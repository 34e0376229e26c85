/*
 * Names the processors of five conversion atoms and forwards the settings of the int-to-audio atom
 * while it runs. Its setters use two keys: a member key, sent on a real change, and a small
 * processor key, sent on every call. IntToAudioAtomProcessor acts on the small key and lets the
 * member key fall through its switch.
 */
#include "engine/slave/model/atoms/ConversionAtoms.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/atoms/ConversionProcessors.h"
#include "solvane/lib/core/SameValue.h"

namespace vnl::common_atoms {

namespace {

/// The key of a generated forwarding setter: 0x40000000 + the member id.
constexpr base::core::int32 memberKey(base::core::int32 memberId) noexcept {
    // For ids below 0x40000000 the OR equals a sum: 844 is 0x34C and gives 0x4000034C. The high
    // bit keeps these keys apart from the processor keys 0, 1 and 2.
    return 0x40000000 | memberId;
}

} // namespace

const engine::ProcessorCreatorSingletonBase* BeattimeToTimeAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<BeattimeToTimeAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* IntToAudioAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<IntToAudioAtomProcessor>::instance();
}

void IntToAudioAtom::setMultiplier(double value) {
    // The comparison must precede the base setter, which replaces the value it is compared with.
    if (!solvane::core::isSameValue(getMultiplier(), value)) {
        IntToAudioAtomBase::setMultiplier(value);
        sendArgumentsToNode(memberKey(844), engine::Arguments::ofDouble(value));
    }
    // Stands outside the condition, so the processor receives the multiplier even when the atom
    // already held it.
    sendArgumentsToNode(IntToAudioAtomProcessor::kMultiplierKey, engine::Arguments::ofDouble(value));
}

void IntToAudioAtom::setOffset(double value) {
    if (!solvane::core::isSameValue(getOffset(), value)) {
        IntToAudioAtomBase::setOffset(value);
        sendArgumentsToNode(memberKey(845), engine::Arguments::ofDouble(value));
    }
    sendArgumentsToNode(IntToAudioAtomProcessor::kOffsetKey, engine::Arguments::ofDouble(value));
}

void IntToAudioAtom::setSmoothing(bool value) {
    if (getSmoothing() != value) {
        IntToAudioAtomBase::setSmoothing(value);
        sendArgumentsToNode(memberKey(846), engine::Arguments::ofBool(value));
    }
    // Sent as a bool because the processor reads this key with boolAt(0), unlike the two doubles.
    sendArgumentsToNode(IntToAudioAtomProcessor::kSmoothingKey, engine::Arguments::ofBool(value));
}

const engine::ProcessorCreatorSingletonBase* IntToBoolAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<IntToBoolAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* KeyToFrequencyAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<KeyToFrequencyProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* LinearToRangedLogAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<LinearToRangedLogAtomProcessor>::instance();
}

} // namespace vnl::common_atoms
