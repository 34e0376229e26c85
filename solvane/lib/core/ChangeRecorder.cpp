#include "solvane/lib/core/ChangeRecorder.h"

#include "solvane/lib/core/ModelObject.h"

#include <map>

namespace solvane::core {

namespace {

/// Document root to its recorder. Never destroyed, so objects that die during process exit may still erase.
std::map<const ModelObject*, ChangeRecorder*>& recorders() {
    static auto* table = new std::map<const ModelObject*, ChangeRecorder*>();
    return *table;
}

} // namespace

ChangeRecorder::~ChangeRecorder() = default;

ChangeRecorder* ChangeRecorder::forObject(ModelObject* object) {
    std::map<const ModelObject*, ChangeRecorder*>& table = recorders();
    if (object == nullptr || table.empty())
        return nullptr;
    auto found = table.find(object->getRoot());
    return found != table.end() ? found->second : nullptr;
}

void ChangeRecorder::registerRoot(ModelObject* root, ChangeRecorder* recorder) {
    recorders()[root] = recorder;
}

void ChangeRecorder::unregisterRoot(const ModelObject* root) {
    std::map<const ModelObject*, ChangeRecorder*>& table = recorders();
    if (!table.empty())
        table.erase(root);
}

} // namespace solvane::core
