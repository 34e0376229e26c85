#include "solvane/lib/core/ChangeRecorder.h"

#include "solvane/lib/core/ModelObject.h"

#include <map>
#include <mutex>

namespace solvane::core {

namespace {

/// Document root to its recorder, and its lock: clients on different threads register, look up and erase at once.
/// Never destroyed, so objects that die during process exit may still erase.
struct Recorders {
    std::mutex mMutex;
    std::map<const ModelObject*, ChangeRecorder*> mTable;
};

Recorders& recorders() {
    static auto* recorders = new Recorders();
    return *recorders;
}

} // namespace

ChangeRecorder::~ChangeRecorder() = default;

ChangeRecorder* ChangeRecorder::forObject(ModelObject* object) {
    if (object == nullptr)
        return nullptr;
    // The root is found on the caller's thread, which owns the object; only the table is shared.
    const ModelObject* root = object->getRoot();
    Recorders& all = recorders();
    const std::lock_guard<std::mutex> lock(all.mMutex);
    if (all.mTable.empty())
        return nullptr;
    auto found = all.mTable.find(root);
    return found != all.mTable.end() ? found->second : nullptr;
}

void ChangeRecorder::registerRoot(ModelObject* root, ChangeRecorder* recorder) {
    Recorders& all = recorders();
    const std::lock_guard<std::mutex> lock(all.mMutex);
    all.mTable[root] = recorder;
}

void ChangeRecorder::unregisterRoot(const ModelObject* root) {
    Recorders& all = recorders();
    const std::lock_guard<std::mutex> lock(all.mMutex);
    if (!all.mTable.empty())
        all.mTable.erase(root);
}

} // namespace solvane::core
