#pragma once

#include "base/core/Object.h"

#include <map>

namespace solvane::core {

class ModelObject;

/// The state of one deep copy: which copy belongs to which source object, both ways. Plain pointers: the copies
/// are owned by the tree being built, the sources by the tree being copied.
class CloneInformation : public base::core::Object {
public:
    /// Enters the pair into both maps, replacing earlier entries of the same keys.
    void registerCopy(ModelObject* copy, ModelObject* source);
    /// The copy made of `source`, or null.
    ModelObject* copyOf(const ModelObject* source) const;
    /// The source that `copy` was made from, or null.
    ModelObject* originalOf(const ModelObject* copy) const;

private:
    std::map<const ModelObject*, ModelObject*> mCopyToSource;
    std::map<const ModelObject*, ModelObject*> mSourceToCopy;
};

} // namespace solvane::core
