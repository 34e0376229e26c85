#include "solvane/lib/core/ReadInfo.h"

#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/PropertyDefinition.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/RelationshipDefinition.h"
#include "solvane/lib/core/SerializationFormat.h"

#include <algorithm>

namespace solvane::core {

using base::core::int32;
using base::core::SmartPtr;

ReadInfo::ReadInfo() {
    mObjectsRead.reserve(RESERVED_OBJECT_COUNT);
}

ReadInfo::PendingProperties& ReadInfo::addLevels(std::size_t depth) {
    while (mPendingProperties.size() <= depth) {
        mPendingProperties.emplace_back();
        mPendingProperties.back().mProperties.reserve(RESERVED_PROPERTY_COUNT);
    }
    return mPendingProperties[depth];
}

std::vector<PropertyDefinition*>& ReadInfo::getPendingProperties() {
    return currentLevel().mProperties;
}

ModelObject* ReadInfo::objectByReference(int32 n) const {
    if (n < 1 || static_cast<std::size_t>(n) > mObjectsRead.size())
        return nullptr;
    return mObjectsRead[static_cast<std::size_t>(n) - 1].get();
}

void ReadInfo::addPlaceholder() {
    mObjectsRead.push_back(nullptr);
}

void ReadInfo::beginObject(ModelObject* object, const ClassDefinition* classDefinition) {
    ++mDepth;
    mObjectsRead.emplace_back(object);
    PendingProperties& level = currentLevel();
    const std::vector<PropertyDefinition*>& properties = classDefinition->getProperties();
    level.mProperties.assign(properties.begin(), properties.end());
    level.mSearchStart = 0;
}

void ReadInfo::memberRead(const PropertyDefinition* property) {
    PendingProperties& level = currentLevel();
    std::vector<PropertyDefinition*>& pending = level.mProperties;
    // Members usually arrive in property order: search from just after the last one found, then wrap around.
    const std::size_t count = pending.size();
    for (std::size_t step = 0; step < count; ++step) {
        std::size_t index = level.mSearchStart + step;
        if (index >= count)
            index -= count;
        if (pending[index] == property) {
            pending[index] = nullptr;
            level.mSearchStart = index + 1 < count ? index + 1 : 0;
            return;
        }
    }
}

void ReadInfo::endObject(ModelObject* object, const ReadOptions& options) {
    PendingProperties& level = currentLevel();
    for (PropertyDefinition* property : level.mProperties) {
        if (property == nullptr)
            continue;
        if (property->isRequired() && options.shouldRead(property))
            throw MissingPropertyException(property);
        property->resetToDefault(object);
    }
    level.mProperties.clear();
    --mDepth;
}

void ReadInfo::releaseLinksFrom(std::size_t first) {
    for (std::size_t index = first; index < mObjectsRead.size(); ++index) {
        ModelObject* object = mObjectsRead[index].get();
        if (object == nullptr)
            continue;
        for (PropertyDefinition* property : object->getClassDefinition()->getProperties()) {
            if (RelationshipDefinition* relationship = property->asRelationship())
                relationship->releaseTargets(object);
        }
    }
}

void ReadInfo::forgetObjectsFrom(std::size_t first) {
    for (std::size_t index = first; index < mObjectsRead.size(); ++index)
        mObjectsRead[index] = nullptr;
}

void ReadInfo::checkAllObjectsHeld(const ModelObject* root) const {
    for (const SmartPtr<ModelObject>& object : mObjectsRead) {
        if (object != nullptr && object.get() != root && object->getRefCount() == 1)
            throw io::CorruptEncodingException("An object of the input is reachable only through weak relationships");
    }
}

} // namespace solvane::core
