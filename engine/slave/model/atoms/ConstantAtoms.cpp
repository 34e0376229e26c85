/*
 * Ties five constant atoms to the creators of their processors and, for the bool and int atoms,
 * passes value changes on. A processor reads the atom's value once, while it is built; later
 * changes reach it through sendArgumentsToNode, so a setter has to both store and send.
 */
#include "engine/slave/model/atoms/ConstantAtoms.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/atoms/ConstantProcessors.h"

namespace vnl::common_atoms {

const engine::ProcessorCreatorSingletonBase* ConstantAddAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<ConstantAddProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* ConstantMultiplyAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<ConstantMultiplyProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* ConstantValueAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<ConstantValueProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* ConstantBooleanValueAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<ConstantBooleanValueAtomProcessor>::instance();
}

void ConstantBooleanValueAtom::setConstantValue(bool value) {
    ConstantBooleanValueAtomBase::setConstantValue(value);
    // Packed as a bool because the processor reads it with boolAt(0).
    sendArgumentsToNode(kConstantValueKey, engine::Arguments::ofBool(value));
}

const engine::ProcessorCreatorSingletonBase* ConstantIntegerValueAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<ConstantIntegerValueAtomProcessor>::instance();
}

void ConstantIntegerValueAtom::setConstantValue(base::core::int32 value) {
    ConstantIntegerValueAtomBase::setConstantValue(value);
    // No comparison comes first, so setting an equal value again makes the processor publish it
    // again.
    sendArgumentsToNode(kConstantValueKey, engine::Arguments::ofInt(value));
}

} // namespace vnl::common_atoms
