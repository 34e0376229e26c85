/*
 * Gathers value changes and operation calls between flushes and turns them into at most one
 * outgoing request. The typed setters share one rule: a non-reducible change becomes a request at
 * once, while a reducible one goes into a bucket where a later value replaces the earlier. A flush
 * puts the ordered requests before the bucket contents, so a reducible change can be sent after a
 * non-reducible one that was made later. Setters compare with the object's current value, so they
 * have to run before the object stores the new one.
 */
#include "solvane/lib/client-server/ProtocolReductionBuffer.h"

#include "schema/solvane_protocol/CompositeRequestBase.h"
#include "schema/solvane_protocol/SyncInvokeOperationRequestBase.h"
#include "solvane/lib/client-server/ProtocolValues.h"
#include "solvane/lib/client-server/ValueChangeRequests.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/OperationDefinition.h"
#include "solvane/lib/core/TypedAttributeDefinitions.h"

#include <cstring>
#include <type_traits>

namespace solvane::protocol {

using base::core::int32;
using base::core::SmartPtr;
using base::core::uint64;

namespace {

/// How many keys each bucket has room for before it grows.
constexpr size_t RESERVED_KEYS = 1024;

// Linear scan, so its cost grows with the number of keys pending in this bucket. Returns -1 when
// the key is absent, which is why callers test for an index of at least 0.
template <class V> int32 find(const ProtocolReductionBuffer::Bucket<V>& bucket, uint64 key) {
    for (size_t i = 0; i < bucket.mKeys.size(); ++i) {
        if (bucket.mKeys[i] == key)
            return static_cast<int32>(i);
    }
    return -1;
}

// Keys and values get the same room because they grow in step: the value at index i belongs to the
// key at index i.
template <class V> void reserve(ProtocolReductionBuffer::Bucket<V>& bucket) {
    bucket.mKeys.reserve(RESERVED_KEYS);
    bucket.mValues.reserve(RESERVED_KEYS);
}

/// Whether a new value leaves the stored one unchanged. Floating-point values are the same only with the same bits:
/// -0.0 differs from 0.0 and must reach the peer, and a NaN set over the same NaN is no change.
template <class V> bool isSameValue(const V& a, const V& b) {
    if constexpr (std::is_floating_point_v<V>)
        return std::memcmp(&a, &b, sizeof(V)) == 0;
    else
        return a == b;
}

/// The coalescing rule of one typed change; R is the request a non-reducible change becomes at once.
template <class R, class V, class D>
void setValue(std::vector<SmartPtr<Request>>& requests, ProtocolReductionBuffer::Bucket<V>& bucket,
              core::ModelObject* object, const D* definition, const V& value) {
    // Non-reducible changes are not compared with the stored value, so setting the same value
    // again still produces a request, and each intermediate value is kept in call order.
    if (!definition->isReducible()) {
        requests.emplace_back(makeValueChangeRequest<R>(object->getObjectId(), definition->getId(), value).get());
        return;
    }
    const uint64 key = ProtocolReductionBuffer::makeKey(object->getObjectId(), definition->getId());
    const int32 index = find(bucket, key);
    if (index >= 0) {
        // Even a value set back to the stored one stays pending: the peer may have seen the one in between.
        bucket.mValues[static_cast<size_t>(index)] = value;
        return;
    }
    // Reached only by the first change of this member since the last flush, while the object still
    // holds its old value. With 5 stored, setting 5 records nothing. Setting 7 and then 5 records
    // 7, then finds the entry above and replaces it by 5, which is sent.
    if (isSameValue(value, static_cast<V>(definition->get(object))))
        return;
    // Both pushes belong together; one without the other would shift every later value to the
    // wrong key.
    bucket.mKeys.push_back(key);
    bucket.mValues.push_back(value);
}

/// Appends one value change request of class R per pending key, then empties the bucket (keeping its room).
template <class R, class V>
void drain(ProtocolReductionBuffer::Bucket<V>& bucket, std::vector<SmartPtr<Request>>& items) {
    for (size_t i = 0; i < bucket.mKeys.size(); ++i) {
        const uint64 key = bucket.mKeys[i];
        // Copying into a V matters for bool, where a vector element is a proxy object and not a
        // plain bool.
        const V value = bucket.mValues[i];
        // Undoes makeKey. The key 0x0000000700000003 gives object id 7 from the shift and member
        // id 3 from the low half; the cast to uint32 drops the upper bits before the sign is
        // restored.
        items.emplace_back(makeValueChangeRequest<R>(static_cast<int32>(static_cast<base::core::uint32>(key >> 32)),
                                                     static_cast<int32>(static_cast<base::core::uint32>(key)), value)
                               .get());
    }
    bucket.mKeys.clear();
    bucket.mValues.clear();
}

/// Replaces the call's arguments by `arguments`, converted for `endpoint`.
void fillArguments(InvokeOperationRequest& request, const std::vector<SmartPtr<base::core::Object>>& arguments,
                   ClientOrServer& endpoint) {
    // A pending call is refilled through this function too, so the old arguments have to go first
    // or the new ones would be added behind them.
    request.clearArguments();
    for (const SmartPtr<base::core::Object>& argument : arguments)
        request.insertArgument(createProtocolValue(argument.get(), endpoint).get(), request.getArgumentsCount());
}

} // namespace

template <class R>
SmartPtr<R> makeInvokeOperationRequest(core::ModelObject* object, const core::OperationDefinition* operation,
                                       const std::vector<SmartPtr<base::core::Object>>& arguments,
                                       ClientOrServer& endpoint) {
    SmartPtr<R> request(new R());
    request->bindRelationships();
    request->setObjectId(object->getObjectId());
    request->setOperationId(operation->getId());
    fillArguments(*request, arguments, endpoint);
    return request;
}

// The template body is defined in this source file, so other translation units can link only
// against the classes instantiated here. Another request class needs its own instantiation.
template SmartPtr<InvokeOperationRequest>
makeInvokeOperationRequest<InvokeOperationRequest>(core::ModelObject*, const core::OperationDefinition*,
                                                   const std::vector<SmartPtr<base::core::Object>>&, ClientOrServer&);
template SmartPtr<SyncInvokeOperationRequest>
makeInvokeOperationRequest<SyncInvokeOperationRequest>(core::ModelObject*, const core::OperationDefinition*,
                                                       const std::vector<SmartPtr<base::core::Object>>&,
                                                       ClientOrServer&);

// The ordered requests get no reserved room, since flush swaps that vector with a new one and the
// capacity would be gone afterwards.
ProtocolReductionBuffer::ProtocolReductionBuffer() {
    reserve(mBool);
    reserve(mInt32);
    reserve(mInt64);
    reserve(mFloat);
    reserve(mDouble);
    reserve(mString);
    reserve(mOperations);
}

// Object id 2 and member id -1 give 0x00000002FFFFFFFF. If the member id were sign-extended to 64
// bits, the combination would be all ones and the object id would be lost.
uint64 ProtocolReductionBuffer::makeKey(int32 objectId, int32 memberId) {
    // Each half is taken as its 32 bits; the member id's sign must not spill into the object id.
    return static_cast<uint64>(static_cast<base::core::uint32>(objectId)) << 32 |
           static_cast<base::core::uint32>(memberId);
}

// Null is ignored. A request added here shares one sequence with the non-reducible value changes
// and calls, so their relative order is kept.
void ProtocolReductionBuffer::append(Request* request) {
    if (request != nullptr)
        mRequests.emplace_back(request);
}

void ProtocolReductionBuffer::setBoolValue(core::ModelObject* object, const core::BoolAttributeDefinition* definition,
                                           bool value) {
    setValue<BoolValueChangeRequest>(mRequests, mBool, object, definition, value);
}

void ProtocolReductionBuffer::setInt32Value(core::ModelObject* object, const core::Int32AttributeDefinition* definition,
                                            int32 value) {
    setValue<Int32ValueChangeRequest>(mRequests, mInt32, object, definition, value);
}

void ProtocolReductionBuffer::setInt64Value(core::ModelObject* object, const core::Int64AttributeDefinition* definition,
                                            base::core::int64 value) {
    setValue<Int64ValueChangeRequest>(mRequests, mInt64, object, definition, value);
}

void ProtocolReductionBuffer::setFloatValue(core::ModelObject* object, const core::FloatAttributeDefinition* definition,
                                            float value) {
    setValue<FloatValueChangeRequest>(mRequests, mFloat, object, definition, value);
}

void ProtocolReductionBuffer::setDoubleValue(core::ModelObject* object,
                                             const core::DoubleAttributeDefinition* definition, double value) {
    setValue<DoubleValueChangeRequest>(mRequests, mDouble, object, definition, value);
}

void ProtocolReductionBuffer::setStringValue(core::ModelObject* object,
                                             const core::StringAttributeDefinition* definition,
                                             const base::core::String& value) {
    setValue<StringValueChangeRequest>(mRequests, mString, object, definition, value);
}

void ProtocolReductionBuffer::addInvokeOperation(core::ModelObject* object, const core::OperationDefinition* operation,
                                                 const std::vector<SmartPtr<base::core::Object>>& arguments,
                                                 ClientOrServer& endpoint) {
    if (operation->isReducible()) {
        // Calls have a bucket of their own, so an operation id that equals an attribute id of the
        // same object cannot collide with a pending value.
        const uint64 key = makeKey(object->getObjectId(), operation->getId());
        const int32 index = find(mOperations, key);
        if (index >= 0) {
            // The pending request is changed in place and keeps its position. Calls on objects A,
            // B and again A leave two requests: A with the newest arguments, then B.
            fillArguments(*mOperations.mValues[static_cast<size_t>(index)], arguments, endpoint);
            return;
        }
        mOperations.mKeys.push_back(key);
        mOperations.mValues.push_back(
            makeInvokeOperationRequest<InvokeOperationRequest>(object, operation, arguments, endpoint));
        return;
    }
    // The arguments are converted during the call and not at the flush, so the request holds the
    // protocol values made at this moment.
    mRequests.emplace_back(
        makeInvokeOperationRequest<InvokeOperationRequest>(object, operation, arguments, endpoint).get());
}

SmartPtr<Request> ProtocolReductionBuffer::flush(Request* extra) {
    // Every action's end flushes, and most find nothing pending.
    if (isEmpty())
        return extra;
    std::vector<SmartPtr<Request>> items;
    // The swap hands over the ordered requests without copying and leaves the member empty for the
    // next round.
    items.swap(mRequests);
    drain<BoolValueChangeRequest>(mBool, items);
    drain<Int32ValueChangeRequest>(mInt32, items);
    drain<Int64ValueChangeRequest>(mInt64, items);
    drain<FloatValueChangeRequest>(mFloat, items);
    drain<DoubleValueChangeRequest>(mDouble, items);
    drain<StringValueChangeRequest>(mString, items);
    // The list takes its own reference to each call before the bucket is cleared, so the requests
    // outlive the clearing below.
    for (const SmartPtr<InvokeOperationRequest>& call : mOperations.mValues)
        items.emplace_back(call.get());
    mOperations.mKeys.clear();
    mOperations.mValues.clear();
    if (extra != nullptr)
        items.emplace_back(extra);
    if (items.empty())
        return nullptr;
    // A single item travels without a wrapper: one pending bool change and no extra request gives
    // a plain BoolValueChangeRequest, while the same change with an extra request gives a
    // composite of two.
    if (items.size() == 1)
        return items.front();
    SmartPtr<CompositeRequest> composite(new CompositeRequest());
    composite->bindRelationships();
    for (const SmartPtr<Request>& item : items)
        composite->insertRequest(item.get(), composite->getRequestsCount());
    return composite;
}

// Checking the keys is enough, because keys and values are added and cleared together. A new
// bucket has to be added here as well, or a flush with changes only in that bucket would return
// early and leave them pending.
bool ProtocolReductionBuffer::isEmpty() const {
    return mRequests.empty() && mBool.mKeys.empty() && mInt32.mKeys.empty() && mInt64.mKeys.empty() &&
           mFloat.mKeys.empty() && mDouble.mKeys.empty() && mString.mKeys.empty() && mOperations.mKeys.empty();
}

} // namespace solvane::protocol
