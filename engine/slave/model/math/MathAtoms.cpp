/*
 * Binds the math atoms to their processors and forwards enumeration attributes to the running
 * node. A setter stores the value in the model first and then sends its ordinal. The processors of
 * the compare and converter atoms also read the stored value when built, so the setting reaches
 * them by either path.
 */
#include "engine/slave/model/math/MathAtoms.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/math/MathProcessors.h"

namespace vnl::common_atoms {

VNL_PROCESSOR_ATOM_CREATOR(AbsAtom, AbsProcessor)
VNL_PROCESSOR_ATOM_CREATOR(AddAtom, AddProcessor)
VNL_PROCESSOR_ATOM_CREATOR(DivideAtom, DivideAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(ExponentialAtom, ExponentialProcessor)
VNL_PROCESSOR_ATOM_CREATOR(LimitRangeAtom, LimitRangeProcessor)
VNL_PROCESSOR_ATOM_CREATOR(LogarithmAtom, LogarithmProcessor)
VNL_PROCESSOR_ATOM_CREATOR(MaxAtom, MaxProcessor)
VNL_PROCESSOR_ATOM_CREATOR(MinAtom, MinProcessor)
VNL_PROCESSOR_ATOM_CREATOR(MultiplyAddAtom, MultiplyAddProcessor)
VNL_PROCESSOR_ATOM_CREATOR(MultiplyAtom, MultiplyProcessor)
VNL_PROCESSOR_ATOM_CREATOR(ReciprocalAtom, ReciprocalProcessor)
VNL_PROCESSOR_ATOM_CREATOR(SineAtom, SineProcessor)
VNL_PROCESSOR_ATOM_CREATOR(SubtractAtom, SubtractProcessor)
VNL_PROCESSOR_ATOM_CREATOR(TanhAtom, TanhProcessor)
VNL_PROCESSOR_ATOM_CREATOR(CompareAtom, CompareProcessor)
VNL_PROCESSOR_ATOM_CREATOR(DomainConverterAtom, DomainConverterAtomProcessor)

void sendOrdinalToNode(vnl::core::Component& atom, base::core::int32 key, const solvane::core::EnumValue* value) {
    // A null value has no ordinal, so no message goes out and the node keeps what it had.
    if (value != nullptr) {
        atom.sendArgumentsToNode(key, engine::Arguments::ofInt(value->getOrdinal()));
    }
}

// Only the store depends on a change; the send happens for an equal value too.
void CompareAtom::setComparison(Comparison* value) {
    if (getComparison() != value) {
        CompareAtomBase::setComparison(value);
    }
    sendOrdinalToNode(*this, CompareProcessor::kComparisonKey, value);
}

void DomainConverterAtom::setSourceDomain(vnl::core::NumericDomain* value) {
    if (getSourceDomain() != value) {
        DomainConverterAtomBase::setSourceDomain(value);
    }
    // Source and destination travel under separate keys, so setting one leaves the other alone in
    // the processor.
    sendOrdinalToNode(*this, DomainConverterAtomProcessor::kSourceDomainKey, value);
}

void DomainConverterAtom::setDestinationDomain(vnl::core::NumericDomain* value) {
    if (getDestinationDomain() != value) {
        DomainConverterAtomBase::setDestinationDomain(value);
    }
    sendOrdinalToNode(*this, DomainConverterAtomProcessor::kDestinationDomainKey, value);
}

} // namespace vnl::common_atoms
