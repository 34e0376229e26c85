#pragma once

// Aims: let the object model hand the engine's changes to the synchronisation client without depending on it. The
// client implements this interface and registers it for the root of each document it serves; the publishing path
// of an attribute finds it with forObject and records the change BEFORE the value is stored, because the client's
// reduction compares the new value with the one the object still holds.
//
// Notes:
// - Names follow the client's: the reduction buffer's set<Kind>Value for the reducible kinds (bool, int32, int64,
//   float, double, String) and the client's record<Kind>ValueChange for UUID, enumeration and array values, which
//   are appended in order and never folded.
// - A one-to-one target change is recorded with the relationship handle (`recordPointerChange`, the client's name);
//   the owner keeps its old target until the peer's answer comes back. An operation that the application
//   implements is queued with `invokeOperation` (the client's name; its buffer's `addInvokeOperation`), the
//   arguments boxed in parameter order.
// - The registry is shared by every client of the process, each on its own threads, so it takes a lock for each
//   lookup and change. A root that dies drops its entry.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "base/core/UUID.h"

#include <vector>

namespace solvane::core {

class BoolAttributeDefinition;
class ByteArrayAttributeDefinition;
class DoubleAttributeDefinition;
class EnumAttributeDefinition;
class EnumValue;
class FloatArrayAttributeDefinition;
class FloatAttributeDefinition;
class Int32ArrayAttributeDefinition;
class Int32AttributeDefinition;
class Int64AttributeDefinition;
class ModelObject;
class OneToOneRelationship;
class OperationDefinition;
class StringAttributeDefinition;
class UUIDAttributeDefinition;

/// The synchronisation services the object model calls: recording the engine's own changes and calls for the peer.
class ChangeRecorder {
public:
    ChangeRecorder() = default;
    ChangeRecorder(const ChangeRecorder&) = delete;
    ChangeRecorder& operator=(const ChangeRecorder&) = delete;
    /// Does not unregister: the owner unregisters its roots before it goes.
    virtual ~ChangeRecorder();

    /// A bool change, before the object stores it.
    virtual void setBoolValue(ModelObject* object, const BoolAttributeDefinition* definition, bool value) = 0;
    /// An int32 change, before the object stores it.
    virtual void setInt32Value(ModelObject* object, const Int32AttributeDefinition* definition,
                               base::core::int32 value) = 0;
    /// An int64 change, before the object stores it.
    virtual void setInt64Value(ModelObject* object, const Int64AttributeDefinition* definition,
                               base::core::int64 value) = 0;
    /// A float change, before the object stores it.
    virtual void setFloatValue(ModelObject* object, const FloatAttributeDefinition* definition, float value) = 0;
    /// A double change, before the object stores it.
    virtual void setDoubleValue(ModelObject* object, const DoubleAttributeDefinition* definition, double value) = 0;
    /// A String change, before the object stores it.
    virtual void setStringValue(ModelObject* object, const StringAttributeDefinition* definition,
                                const base::core::String& value) = 0;
    /// Appends a UUID change request.
    virtual void recordUUIDValueChange(ModelObject* object, const UUIDAttributeDefinition* definition,
                                       const base::core::UUID& value) = 0;
    /// Appends a byte-array change request.
    virtual void recordByteArrayValueChange(ModelObject* object, const ByteArrayAttributeDefinition* definition,
                                            const std::vector<base::core::uint8>& value) = 0;
    /// Appends an int32-array change request.
    virtual void recordInt32ArrayValueChange(ModelObject* object, const Int32ArrayAttributeDefinition* definition,
                                             const std::vector<base::core::int32>& value) = 0;
    /// Appends a float-array change request.
    virtual void recordFloatArrayValueChange(ModelObject* object, const FloatArrayAttributeDefinition* definition,
                                             const std::vector<float>& value) = 0;
    /// Appends an enumeration change request.
    virtual void recordEnumValueChange(ModelObject* object, const EnumAttributeDefinition* definition,
                                       EnumValue* value) = 0;
    /// Appends a one-to-one target change request (null: no target) for the relationship's owner.
    virtual void recordPointerChange(OneToOneRelationship* relationship, ModelObject* target) = 0;
    /// Queues a call of an operation that the application implements, with one boxed argument per parameter in
    /// parameter order; returns at once, without a result.
    virtual void invokeOperation(ModelObject* object, const OperationDefinition* operation,
                                 const std::vector<base::core::SmartPtr<base::core::Object>>& arguments) = 0;

    /// The recorder registered for the root of the object's containment tree, or null.
    static ChangeRecorder* forObject(ModelObject* object);
    /// Serves the document below `root` (replacing an earlier registration of the same root).
    static void registerRoot(ModelObject* root, ChangeRecorder* recorder);
    /// Stops serving the document below `root`; nothing happens when it is not registered.
    static void unregisterRoot(const ModelObject* root);
};

} // namespace solvane::core
