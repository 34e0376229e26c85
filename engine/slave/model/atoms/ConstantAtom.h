#pragma once

// The engine base of the constant atoms that hold a double "constant_value" (add, multiply, value).

#include "schema/vantel_common_atoms/ConstantAtomBase.h"

namespace vnl::common_atoms {

/// "constant_atom" (abstract): forwards "constant_value" to its processors.
class ConstantAtom : public ConstantAtomBase {
public:
    /// Stores the value, then sends it to the node as a double under key 0 (on every call).
    void setConstantValue(double value) override;
};

} // namespace vnl::common_atoms
