#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "schema/solvane_protocol/InvokeOperationRequestBase.h"
#include "schema/solvane_protocol/RequestBase.h"

#include <vector>

namespace solvane::core {
class AttributeDefinition;
class BoolAttributeDefinition;
class DoubleAttributeDefinition;
class FloatAttributeDefinition;
class Int32AttributeDefinition;
class Int64AttributeDefinition;
class ModelObject;
class OperationDefinition;
class StringAttributeDefinition;
} // namespace solvane::core

namespace solvane::protocol {

class ClientOrServer;

/// The engine's pending changes of one client until the next flush turns them into one request or one composite
/// request. Reducible values keep one pending value per object and member (keyed by object id high, member id
/// low) in the order their keys were first recorded; a reducible operation keeps one pending call per object.
/// Everything else stays in call order. Used on the object manager's thread; the flush runs under the client's
/// mutex.
class ProtocolReductionBuffer : public base::core::Object {
public:
    /// Empty buckets with room for 1,024 keys each.
    ProtocolReductionBuffer();

    /// Appends a ready request (counted) to the ordered requests.
    void append(Request* request);
    /// A bool change, before the object stores it: coalesced when the definition is reducible.
    void setBoolValue(core::ModelObject* object, const core::BoolAttributeDefinition* definition, bool value);
    /// An int32 change, likewise.
    void setInt32Value(core::ModelObject* object, const core::Int32AttributeDefinition* definition,
                       base::core::int32 value);
    /// An int64 change, likewise.
    void setInt64Value(core::ModelObject* object, const core::Int64AttributeDefinition* definition,
                       base::core::int64 value);
    /// A float change, likewise (NaN never equals, so a change to or from NaN is kept).
    void setFloatValue(core::ModelObject* object, const core::FloatAttributeDefinition* definition, float value);
    /// A double change, likewise.
    void setDoubleValue(core::ModelObject* object, const core::DoubleAttributeDefinition* definition, double value);
    /// A String change, likewise.
    void setStringValue(core::ModelObject* object, const core::StringAttributeDefinition* definition,
                        const base::core::String& value);
    /// A call of an operation the application implements, its arguments converted for `endpoint`: a reducible
    /// operation's pending call on the same object takes the new arguments in its place, any other call is appended.
    void addInvokeOperation(core::ModelObject* object, const core::OperationDefinition* operation,
                            const std::vector<base::core::SmartPtr<base::core::Object>>& arguments,
                            ClientOrServer& endpoint);
    /// Moves everything pending, then `extra` (may be null), into the result: the ordered requests, the coalesced
    /// values bucket by bucket (bool, int32, int64, float, double, String), the pending calls, then `extra`. Null
    /// when there is nothing, the item itself when there is one, else a CompositeRequest. Leaves the buffer empty.
    base::core::SmartPtr<Request> flush(Request* extra);
    /// Whether nothing is pending.
    bool isEmpty() const;

    /// The key of a member of an object: the object id in the high half, the member id in the low half.
    static base::core::uint64 makeKey(base::core::int32 objectId, base::core::int32 memberId);

    /// Pending values of one type, one per key, in the order the keys were first recorded.
    template <class V> struct Bucket {
        std::vector<base::core::uint64> mKeys;
        std::vector<V> mValues;
    };

private:
    std::vector<base::core::SmartPtr<Request>> mRequests;
    Bucket<bool> mBool;
    Bucket<base::core::int32> mInt32;
    Bucket<base::core::int64> mInt64;
    Bucket<float> mFloat;
    Bucket<double> mDouble;
    Bucket<base::core::String> mString;
    Bucket<base::core::SmartPtr<InvokeOperationRequest>> mOperations;
};

/// A new call request of class R (an InvokeOperationRequest or its synchronous subclass) of `operation` on
/// `object`, the arguments converted for `endpoint` in order.
template <class R>
base::core::SmartPtr<R>
makeInvokeOperationRequest(core::ModelObject* object, const core::OperationDefinition* operation,
                           const std::vector<base::core::SmartPtr<base::core::Object>>& arguments,
                           ClientOrServer& endpoint);

} // namespace solvane::protocol
