/*
 * Ties the atom to its processor: it supplies the creator for SamplePlayerProcessor and forwards a
 * changed oversampling flag to the node as an argument, after the base class has stored the value.
 */
#include "engine/slave/model/sampling/SamplePlayerAtom.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/sampling/SamplePlayerProcessor.h"

namespace vnl::common_atoms {

const engine::ProcessorCreatorSingletonBase* SamplePlayerAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<SamplePlayerProcessor>::instance();
}

void SamplePlayerAtom::setModuleOversampling(bool value) {
    if (value == getModuleOversampling()) {
        return;
    }
    SamplePlayerAtomBase::setModuleOversampling(value);
    sendArgumentsToNode(SamplePlayerProcessor::kModuleOversamplingKey, engine::Arguments::ofBool(value));
}

} // namespace vnl::common_atoms
