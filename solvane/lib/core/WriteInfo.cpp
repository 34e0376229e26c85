/*
 * Numbers the objects of one write in the order registerWritten receives them and finds the
 * numbers again through writeIndexOf. The numbers sit in the objects themselves, so the destructor
 * clears them for a later write, and the written objects must still exist then.
 */
#include "solvane/lib/core/WriteInfo.h"

#include "solvane/lib/core/ModelObject.h"

#include <limits>

namespace solvane::core {

using base::core::int16;
using base::core::int32;

namespace {

/// Stored in an object's 16-bit field when its index does not fit there.
constexpr int16 WIDE_INDEX_MARKER = -2;

/// The largest index the object's own field holds.
constexpr int32 NARROW_INDEX_LIMIT = std::numeric_limits<int16>::max();

} // namespace

WriteInfo::WriteInfo(ModelObject* root) : mRoot(root) {
    mWrittenObjects.reserve(RESERVED_OBJECT_COUNT);
}

WriteInfo::~WriteInfo() {
    resetWriteIndexes();
}

void WriteInfo::registerWritten(ModelObject* object) {
    const int32 index = mNextIndex++;
    if (index <= NARROW_INDEX_LIMIT) {
        object->setWriteIndex(static_cast<int16>(index));
    } else {
        object->setWriteIndex(WIDE_INDEX_MARKER);
        // Object 32,768 gets the marker -2 in its own field and the number 32768 here.
        mWideIndexes[object] = index;
    }
    mWrittenObjects.push_back(object);
}

int32 WriteInfo::writeIndexOf(const ModelObject* object) const {
    const int16 stored = object->getWriteIndex();
    // Neither a narrow number nor the unwritten -1 equals the marker, so only wide objects need
    // the table.
    if (stored != WIDE_INDEX_MARKER)
        return stored;
    const auto found = mWideIndexes.find(object);
    return found != mWideIndexes.end() ? found->second : -1;
}

void WriteInfo::resetWriteIndexes() {
    for (ModelObject* object : mWrittenObjects)
        object->setWriteIndex(-1);
    mWideIndexes.clear();
}

} // namespace solvane::core
