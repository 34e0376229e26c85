/*
 * Records each copy beside its source in two maps, so that a lookup from either side is one search
 * by key.
 */
#include "solvane/lib/core/CloneInformation.h"

namespace solvane::core {

namespace {

ModelObject* findIn(const std::map<const ModelObject*, ModelObject*>& map, const ModelObject* key) {
    auto found = map.find(key);
    return found != map.end() ? found->second : nullptr;
}

} // namespace

// Registering a source again leaves its earlier copy's way back in place.
void CloneInformation::registerCopy(ModelObject* copy, ModelObject* source) {
    mCopyToSource[copy] = source;
    mSourceToCopy[source] = copy;
}

ModelObject* CloneInformation::copyOf(const ModelObject* source) const {
    return findIn(mSourceToCopy, source);
}

ModelObject* CloneInformation::originalOf(const ModelObject* copy) const {
    return findIn(mCopyToSource, copy);
}

} // namespace solvane::core
