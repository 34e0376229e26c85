/*
 * Binds four oscillator atoms to the processors that render them and passes property changes on to
 * the running node. An atom's creator getter returns a shared singleton's address, so the caller
 * owns nothing. The two setters store the value through the base class first and then send it as
 * arguments under the key that the processor's setArguments tests. A processor built later reads
 * the stored value from the atom in its constructor, so both routes lead to the same setting.
 */
#include "engine/slave/model/oscillator/OscillatorAtoms.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "engine/core/core/Arguments.h"
#include "engine/slave/model/oscillator/PhasemodOscillatorProcessors.h"
#include "engine/slave/model/oscillator/SineResonatorAtomProcessor.h"
#include "engine/slave/model/oscillator/SurgeClassicOscillatorAtomProcessor.h"

namespace vnl::common_atoms {

const engine::ProcessorCreatorSingletonBase* PhasemodOscillatorAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<PhasemodOscillatorAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* PhasemodOscillatorBankAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<PhasemodOscillatorBankAtomProcessor>::instance();
}

void PhasemodOscillatorBankAtom::setOperatorMatrix(const std::vector<float>& value) {
    using Bank = PhasemodOscillatorBankAtomProcessor;
    // The test comes before the store, so a refused matrix leaves both the stored property and the
    // node as they were. Values past the twentieth are stored but not sent.
    if (value.size() < static_cast<size_t>(Bank::kMatrixSize)) {
        base::core::standardErrorStream().writeLine("phasemod_oscillator_bank_atom: operator matrix refused (fewer "
                                                    "than 20 values)");
        return;
    }
    PhasemodOscillatorBankAtomBase::setOperatorMatrix(value);
    for (int32 row = 0; row < Bank::kRows; ++row) {
        // A record is the row index followed by four floats, five arguments in all, which is the
        // least the bank accepts. Row 2, for instance, carries 2 and then value[8] to value[11].
        engine::Arguments* arguments = engine::Arguments::ofInt(row);
        for (int32 column = 0; column < Bank::kOperators; ++column) {
            arguments->pushFloat(value[static_cast<size_t>(row * Bank::kOperators + column)]);
        }
        sendArgumentsToNode(Bank::kMatrixRowKey, arguments);
    }
}

const engine::ProcessorCreatorSingletonBase* SurgeClassicOscillatorAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<SurgeClassicOscillatorAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* SineResonatorAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<SineResonatorAtomProcessor>::instance();
}

void SineResonatorAtom::setIsFreqExponentialPitch(bool value) {
    SineResonatorAtomBase::setIsFreqExponentialPitch(value);
    sendArgumentsToNode(SineResonatorAtomProcessor::kExponentialPitchKey, engine::Arguments::ofBool(value));
}

} // namespace vnl::common_atoms
