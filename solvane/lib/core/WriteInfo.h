#pragma once

#include "base/core/Object.h"
#include "base/core/Types.h"

#include <unordered_map>
#include <vector>

namespace solvane::core {

class ModelObject;

/// The state of one write: the root, the numbering of the objects written so far and their list.
///
/// Write indexes are 32-bit here. An object's own 16-bit write index holds the number directly up to 32,767; from
/// the 32,768th object on it holds a marker and the number lives in a side table, so a tree of any size is encoded
/// faithfully while ordinary writes need no table lookups. The bytes on the wire are the same either way.
class WriteInfo : public base::core::Object {
public:
    /// The objects a write has room for before its list grows.
    static constexpr std::size_t RESERVED_OBJECT_COUNT = 4096;

    /// A write of the tree under `root`, numbering from 1.
    explicit WriteInfo(ModelObject* root);
    /// Resets the write indexes of every object written (also when the write failed part-way).
    ~WriteInfo() override;

    /// The root of the write.
    ModelObject* getRoot() const { return mRoot; }
    /// Gives the object the next write index and appends it to the written objects.
    void registerWritten(ModelObject* object);
    /// The object's write index in this write; -1 when it was not written yet.
    base::core::int32 writeIndexOf(const ModelObject* object) const;
    /// Sets the write index of every object written back to -1; the numbering is left as it is.
    void resetWriteIndexes();
    /// The objects written so far, in write order.
    const std::vector<ModelObject*>& getWrittenObjects() const { return mWrittenObjects; }

private:
    ModelObject* mRoot;
    base::core::int32 mNextIndex = 1;
    std::vector<ModelObject*> mWrittenObjects;
    std::unordered_map<const ModelObject*, base::core::int32> mWideIndexes;
};

} // namespace solvane::core
