#pragma once

// The engine classes of the math atoms: each names its processor; the compare and domain-converter atoms also
// forward their enumeration attributes to it.
//
// Notes
// - "second_input_is_scalar" and "multiplier_pairs" are read when the processors are built, so a change takes
//   effect with the atom's next configuration send.

#include "engine/slave/model/math/ProcessorAtom.h"
#include "schema/vantel_common_atoms/AbsAtomBase.h"
#include "schema/vantel_common_atoms/AddAtomBase.h"
#include "schema/vantel_common_atoms/CompareAtomBase.h"
#include "schema/vantel_common_atoms/DivideAtomBase.h"
#include "schema/vantel_common_atoms/DomainConverterAtomBase.h"
#include "schema/vantel_common_atoms/ExponentialAtomBase.h"
#include "schema/vantel_common_atoms/LimitRangeAtomBase.h"
#include "schema/vantel_common_atoms/LogarithmAtomBase.h"
#include "schema/vantel_common_atoms/MaxAtomBase.h"
#include "schema/vantel_common_atoms/MinAtomBase.h"
#include "schema/vantel_common_atoms/MultiplyAddAtomBase.h"
#include "schema/vantel_common_atoms/MultiplyAtomBase.h"
#include "schema/vantel_common_atoms/ReciprocalAtomBase.h"
#include "schema/vantel_common_atoms/SineAtomBase.h"
#include "schema/vantel_common_atoms/SubtractAtomBase.h"
#include "schema/vantel_common_atoms/TanhAtomBase.h"

namespace vnl::common_atoms {

/// Atoms that only name their processor: abs, add, divide, exponential, limit range, logarithm, max, min,
/// multiply-add, multiply, reciprocal, sine, subtract, tanh.
VNL_PROCESSOR_ATOM(AbsAtom);
VNL_PROCESSOR_ATOM(AddAtom);
VNL_PROCESSOR_ATOM(DivideAtom);
VNL_PROCESSOR_ATOM(ExponentialAtom);
VNL_PROCESSOR_ATOM(LimitRangeAtom);
VNL_PROCESSOR_ATOM(LogarithmAtom);
VNL_PROCESSOR_ATOM(MaxAtom);
VNL_PROCESSOR_ATOM(MinAtom);
VNL_PROCESSOR_ATOM(MultiplyAddAtom);
VNL_PROCESSOR_ATOM(MultiplyAtom);
VNL_PROCESSOR_ATOM(ReciprocalAtom);
VNL_PROCESSOR_ATOM(SineAtom);
VNL_PROCESSOR_ATOM(SubtractAtom);
VNL_PROCESSOR_ATOM(TanhAtom);

/// "compare_atom": runs a CompareProcessor and forwards "comparison".
class CompareAtom : public CompareAtomBase {
public:
    /// The CompareProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores a changed value, then always sends its ordinal under key 0.
    void setComparison(Comparison* value) override;
};

/// "domain_converter_atom": runs a DomainConverterAtomProcessor and forwards both domains.
class DomainConverterAtom : public DomainConverterAtomBase {
public:
    /// The DomainConverterAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores a changed value, then always sends its ordinal under key 0.
    void setSourceDomain(vnl::core::NumericDomain* value) override;
    /// Stores a changed value, then always sends its ordinal under key 1.
    void setDestinationDomain(vnl::core::NumericDomain* value) override;
};

/// Sends `value`'s ordinal (int32) to `atom`'s node under `key`; nothing for a null value.
void sendOrdinalToNode(vnl::core::Component& atom, base::core::int32 key, const solvane::core::EnumValue* value);

} // namespace vnl::common_atoms
