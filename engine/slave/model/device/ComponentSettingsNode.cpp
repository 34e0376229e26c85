/*
 * Keeps an indexed table of where inports take their signal from, and applies queued edits to it
 * without growing it. The constructor copies the model's current connections; after that
 * setArguments() applies one record per edit. The planning methods run ahead on the model thread
 * with their own size and capacity, so they never read the live vector.
 */
#include "engine/slave/model/device/ComponentSettingsNode.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/device/ComponentSettings.h"
#include "engine/slave/model/device/InportConnectionSupport.h"

#include <algorithm>

namespace vnl::core {

namespace {

ComponentSettingsNode::ConnectionRecord recordFrom(const engine::Arguments& arguments) {
    return {static_cast<const EngineObjectNode*>(arguments.pointerAt(1)), arguments.intAt(2), arguments.boolAt(3),
            arguments.doubleAt(4)};
}

} // namespace

ComponentSettingsNode::ComponentSettingsNode(ComponentSettings* settings) : EngineObjectNode(settings) {
    const size_t initial = settings == nullptr ? 0 : static_cast<size_t>(settings->getInportConnectionsCount());
    mConnections.reserve(std::max<size_t>(kReservedRecords, initial));
    // Read back from the vector because reserve() may grant more than was asked for.
    mPlannedCapacity = mConnections.capacity();
    mPlannedSize = initial;
    if (settings == nullptr) {
        return;
    }
    for (int32 i = 0; i < settings->getInportConnectionsCount(); ++i) {
        // A null connection still yields a record with default values, so record indexes match
        // connection indexes.
        const InportConnectionValues values = inportConnectionValues(settings->getInportConnection(i));
        mConnections.push_back({values.mSource, values.mOutportIndex, values.mHighQuality, values.mUnconnectedValue});
    }
    mEffectivelyPolyphonic = settings->getIsEffectivelyPolyphonic();
}

engine::Arguments* ComponentSettingsNode::makeRecord(int32 index, const EngineObjectNode* source, int32 outport,
                                                     bool highQuality, double unconnectedValue) {
    auto* record = engine::Arguments::ofInt(index);
    // The argument slot takes a non-const pointer; recordFrom() makes it const again on reading.
    record->pushPointer(const_cast<EngineObjectNode*>(source));
    record->pushInt(outport);
    record->pushBool(highQuality);
    record->pushDouble(unconnectedValue);
    return record;
}

void ComponentSettingsNode::setArguments(int32 key, engine::Arguments* arguments) {
    const int32 count = arguments == nullptr ? 0 : arguments->count();
    // An empty record gives index -1, which fails the range tests of the positional keys below.
    const int32 index = count > 0 ? arguments->intAt(0) : -1;
    const auto size = static_cast<int32>(mConnections.size());
    switch (key) {
    case kInsertKey:
        // Room is sent ahead by the model thread; an insertion that would grow the records here is dropped.
        if (count >= 5 && index >= 0 && index <= size && mConnections.size() < mConnections.capacity()) {
            // An index equal to the size appends: with three records, 3 is accepted and 4 is
            // ignored.
            mConnections.insert(mConnections.begin() + index, recordFrom(*arguments));
        }
        break;
    case kRemoveKey:
        if (index >= 0 && index < size) {
            mConnections.erase(mConnections.begin() + index);
        }
        break;
    case kClearKey:
        mConnections.clear();
        break;
    case kOverwriteKey:
        if (count >= 5 && index >= 0 && index < size) {
            mConnections[static_cast<size_t>(index)] = recordFrom(*arguments);
        }
        break;
    case kPolyphonicKey:
        if (count > 0) {
            mEffectivelyPolyphonic = arguments->boolAt(0);
        }
        break;
    case kStorageKey:
        if (auto* storage = dynamic_cast<ConnectionStorageArguments*>(arguments);
            storage != nullptr && storage->mStorage.capacity() >= mConnections.size()) {
            // The capacity was tested above, so this copy allocates nothing; after the swap the
            // old buffer leaves with the record.
            storage->mStorage.assign(mConnections.begin(), mConnections.end());
            mConnections.swap(storage->mStorage);
        }
        break;
    default:
        break;
    }
}

engine::Arguments* ComponentSettingsNode::planInsert() {
    ++mPlannedSize;
    if (mPlannedSize <= mPlannedCapacity) {
        return nullptr;
    }
    // With 32 planned slots all taken, the next insertion makes the size 33 and the capacity 64,
    // so the following 31 insertions need no storage record.
    mPlannedCapacity = std::max(mPlannedCapacity * 2, mPlannedSize);
    return new ConnectionStorageArguments(mPlannedCapacity);
}

void ComponentSettingsNode::planErase() noexcept {
    // The size is unsigned, so going below zero would wrap to a huge count. Capacity is left alone
    // because erasing does not shrink the vector.
    if (mPlannedSize > 0) {
        --mPlannedSize;
    }
}

} // namespace vnl::core
