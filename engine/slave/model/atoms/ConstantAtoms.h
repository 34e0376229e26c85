#pragma once

// The engine classes of the constant atoms: add, multiply, audio value, bool value, int value.

#include "engine/slave/model/atoms/ConstantAtom.h"
#include "schema/vantel_common_atoms/ConstantAddAtomBase.h"
#include "schema/vantel_common_atoms/ConstantBooleanValueAtomBase.h"
#include "schema/vantel_common_atoms/ConstantIntegerValueAtomBase.h"
#include "schema/vantel_common_atoms/ConstantMultiplyAtomBase.h"
#include "schema/vantel_common_atoms/ConstantValueAtomBase.h"

namespace vnl::common_atoms {

/// "constant_add_atom": runs a ConstantAddProcessor.
class ConstantAddAtom : public ConstantAddAtomBase {
public:
    /// The ConstantAddProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "constant_multiply_atom": runs a ConstantMultiplyProcessor.
class ConstantMultiplyAtom : public ConstantMultiplyAtomBase {
public:
    /// The ConstantMultiplyProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "constant_value_atom": runs a ConstantValueProcessor.
class ConstantValueAtom : public ConstantValueAtomBase {
public:
    /// The ConstantValueProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "constant_boolean_value_atom": runs a ConstantBooleanValueAtomProcessor.
class ConstantBooleanValueAtom : public ConstantBooleanValueAtomBase {
public:
    /// The ConstantBooleanValueAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the value, then sends it to the node as a bool under key 0 (on every call).
    void setConstantValue(bool value) override;
};

/// "constant_integer_value_atom": runs a ConstantIntegerValueAtomProcessor.
class ConstantIntegerValueAtom : public ConstantIntegerValueAtomBase {
public:
    /// The ConstantIntegerValueAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the value, then sends it to the node as an int under key 0 (on every call).
    void setConstantValue(base::core::int32 value) override;
};

} // namespace vnl::common_atoms
