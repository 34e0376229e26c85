#pragma once

#include "engine/slave/model/AbstractAtomNode.h"

namespace vnl::core {

/// The node of atoms without a node class of their own.
class AtomNode final : public AbstractAtomNode {
public:
    /// A node bound to `atom`.
    explicit AtomNode(Atom* atom) noexcept;
};

} // namespace vnl::core
