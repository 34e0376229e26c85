#include "engine/slave/model/routing/IoBusNodes.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/routing/DestinationIoBus.h"
#include "engine/slave/model/routing/IoBus.h"
#include "engine/slave/model/routing/SourceIoBus.h"

#include <algorithm>

namespace vnl::core {

IoBusNode::IoBusNode(IoBus* bus) noexcept : EngineObjectNode(bus) {}

SourceIoBusNode::SourceIoBusNode(SourceIoBus* source) noexcept : IoBusNode(source) {}

DestinationIoBusNode::DestinationIoBusNode(DestinationIoBus* bus) : IoBusNode(bus) {
    const int32 count = std::min(bus->getSourcesCount(), kMaxSources);
    for (int32 i = 0; i < count; ++i) {
        // A source whose owner has not built its node yet gets it now; the owner takes the same node later.
        insertSourceEntry(mSourceCount, sourceNodeOf(bus->getSource(i)));
    }
}

void DestinationIoBusNode::initialize() {
    IoBusNode::initialize();
    for (int32 i = 0; i < mSourceCount; ++i)
        sourceAdded(i);
}

void DestinationIoBusNode::setArguments(int32 key, engine::Arguments* arguments) {
    switch (key) {
    case DestinationIoBus::kSourceInsertedKey:
        if (arguments != nullptr && arguments->count() >= 2) {
            const int32 index = std::clamp(arguments->intAt(0), 0, mSourceCount);
            if (insertSourceEntry(index, static_cast<SourceIoBusNode*>(arguments->pointerAt(1))))
                sourceAdded(index);
        }
        return;
    case DestinationIoBus::kSourceRemovedKey:
        if (arguments != nullptr && arguments->count() >= 1) {
            const int32 index = arguments->intAt(0);
            if (index >= 0 && index < mSourceCount) {
                sourceRemoved(index);
                eraseSourceEntry(index);
            }
        }
        return;
    case DestinationIoBus::kSourcesClearedKey:
        for (int32 i = 0; i < mSourceCount; ++i)
            sourceRemoved(i);
        mSources.fill(nullptr);
        mSourceCount = 0;
        return;
    default:
        return;
    }
}

void DestinationIoBusNode::sourceAdded(int32) {}

void DestinationIoBusNode::sourceRemoved(int32) {}

SourceIoBusNode* DestinationIoBusNode::sourceAt(int32 index) const noexcept {
    if (index < 0 || index >= mSourceCount)
        return nullptr;
    return mSources[static_cast<size_t>(index)];
}

bool DestinationIoBusNode::insertSourceEntry(int32 index, SourceIoBusNode* node) noexcept {
    if (mSourceCount >= kMaxSources)
        return false;
    index = std::clamp(index, 0, mSourceCount);
    std::copy_backward(mSources.begin() + index, mSources.begin() + mSourceCount,
                       mSources.begin() + mSourceCount + 1);
    mSources[static_cast<size_t>(index)] = node;
    ++mSourceCount;
    return true;
}

void DestinationIoBusNode::eraseSourceEntry(int32 index) noexcept {
    if (index < 0 || index >= mSourceCount)
        return;
    std::copy(mSources.begin() + index + 1, mSources.begin() + mSourceCount, mSources.begin() + index);
    --mSourceCount;
    mSources[static_cast<size_t>(mSourceCount)] = nullptr;
}

SourceIoBusNode* sourceNodeOf(SourceIoBus* object) {
    if (object == nullptr)
        return nullptr;
    return dynamic_cast<SourceIoBusNode*>(object->getOrCreateNode());
}

} // namespace vnl::core
