#pragma once

// The node of an integer parameter: the output carries the value itself.

#include "engine/slave/model/parameter/AbstractIntegerValueAtomNode.h"

namespace vnl::core {

class IntegerValueAtom;

/// The node of an IntegerValueAtom.
class IntegerValueAtomNode final : public AbstractIntegerValueAtomNode {
public:
    /// The cached automation value resets to this.
    static constexpr int32 kResetValue = -42;

    explicit IntegerValueAtomNode(IntegerValueAtom* atom);
    /// The range from the value type, then the atom's value.
    void initialize() override;
    int32 outputValueForIndex(int32 index) const noexcept override { return index; }
    int32 indexForOutputValue(int32 value) const noexcept override { return clampToRange(value); }
};

} // namespace vnl::core
