#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/Types.h"

#include <vector>

namespace solvane::core {

class ClassDefinition;
class ModelObject;
class PropertyDefinition;
class ReadOptions;

/// The state of one read: the objects begun so far (object reference n names entry n - 1) and, per nesting depth,
/// the properties of the object being read that no member has supplied yet.
///
/// The table holds a reference on every object until the read ends, so a target stored in a weak relationship
/// stays alive while later references may still name it. An object reference may name the target of a strong
/// relationship: a writer puts an object inline where it is first reached, which can be a weak or shared member
/// before the strong one that owns it. Storing the target checks containment (no second parent, no cycle).
class ReadInfo : public base::core::Object {
public:
    /// The objects a read has room for before its table grows (most reads are one small message).
    static constexpr std::size_t RESERVED_OBJECT_COUNT = 64;
    /// The properties a depth's pending list has room for.
    static constexpr std::size_t RESERVED_PROPERTY_COUNT = 64;

    /// Depth -1, empty tables.
    ReadInfo();

    /// The pending list of the current depth, made on first use of the depth.
    std::vector<PropertyDefinition*>& getPendingProperties();
    /// Entry n - 1 of the objects read when 1 <= n <= their number, else null (also for a placeholder).
    ModelObject* objectByReference(base::core::int32 n) const;
    /// Appends a null entry for an object that is skipped without being read, so later references keep their
    /// numbers.
    void addPlaceholder();
    /// Enters the object: one level deeper, appended to the objects read, the pending list filled with the class's
    /// properties in property order.
    void beginObject(ModelObject* object, const ClassDefinition* classDefinition);
    /// The first pending entry equal to the property becomes null.
    void memberRead(const PropertyDefinition* property);
    /// The end-of-object check: each property still pending is refused when required and admitted by the options
    /// (MissingPropertyException), else reset to its default; then one level up.
    void endObject(ModelObject* object, const ReadOptions& options);

    /// The number of entries in the objects read.
    std::size_t getObjectCount() const { return mObjectsRead.size(); }
    /// Throws CorruptEncodingException when an object other than `root` is held by nothing but this table: it was
    /// stored only in weak relationships and would leave them dangling when the read ends.
    void checkAllObjectsHeld(const ModelObject* root) const;
    /// Empties every relationship of the objects from entry `first` on (RelationshipDefinition::releaseTargets),
    /// while the table still holds them: a read that fails, or an object that is skipped, leaves no reference
    /// cycle among its objects and no object outside them with one of them as its parent.
    void releaseLinksFrom(std::size_t first);
    /// Turns the entries from `first` on into placeholders: their objects were dropped, so a later reference to
    /// them is a bad reference rather than a dangling pointer.
    void forgetObjectsFrom(std::size_t first);
    /// The nesting depth of the object being read; -1 outside any object.
    base::core::int32 getDepth() const { return mDepth; }

private:
    /// The pending list of one depth and where the next search in it starts (members arrive in property order).
    struct PendingProperties {
        std::vector<PropertyDefinition*> mProperties;
        std::size_t mSearchStart = 0;
    };

    /// The pending list of the current depth (of depth 0 outside any object), made on first use of the depth.
    PendingProperties& currentLevel() {
        const auto depth = static_cast<std::size_t>(mDepth > 0 ? mDepth : 0);
        return depth < mPendingProperties.size() ? mPendingProperties[depth] : addLevels(depth);
    }
    /// Makes the pending lists up to `depth` and answers that one.
    PendingProperties& addLevels(std::size_t depth);

    std::vector<base::core::SmartPtr<ModelObject>> mObjectsRead;
    std::vector<PendingProperties> mPendingProperties;
    base::core::int32 mDepth = -1;
};

} // namespace solvane::core
