/*
 * Binds each pitch atom class to the processor it creates, passes a changed vibrato range on to
 * the running processor, and gives panel-only components their portless node.
 */
#include "engine/slave/model/notes/PitchAtoms.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/notes/PitchProcessors.h"

namespace vnl::common_atoms {

VNL_PROCESSOR_ATOM_CREATOR(DiatonicNoteTransposeAtom, DiatonicNoteTransposeAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(NotePitchAtom, NotePitchAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(PitchClassMappingAtom, PitchClassMappingAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(VibratoDelaytimeModulationAtom, VibratoDelaytimeModulationAtomProcessor)

void VibratoDelaytimeModulationAtom::setTimeRangeInSeconds(double value) {
    if (value == getTimeRangeInSeconds()) {
        return;
    }
    // Storing comes first, so the comparison above sees the new value on the next call and an
    // equal one is not sent twice.
    VibratoDelaytimeModulationAtomBase::setTimeRangeInSeconds(value);
    sendArgumentsToNode(VibratoDelaytimeModulationAtomProcessor::kTimeRangeKey, engine::Arguments::ofDouble(value));
}

vnl::core::EngineObjectNode* PanelOnlyComponent::createNode() {
    return new PanelOnlyComponentDummyNode(this);
}

} // namespace vnl::common_atoms
