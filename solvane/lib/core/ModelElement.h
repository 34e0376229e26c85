#pragma once

#include "base/core/Object.h"

namespace solvane::core {

/// Common base of model objects and of the per-object member handles.
class ModelElement : public base::core::Object {
public:
    /// Identity here; member handles compare by object and definition.
    virtual bool equals(const ModelElement* other) const { return other == this; }
};

} // namespace solvane::core
