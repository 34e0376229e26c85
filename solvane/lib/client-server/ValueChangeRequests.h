#pragma once

// The value change requests the engine sends: each carries the object id, the member id and the new value.

#include "base/core/SmartPtr.h"
#include "base/core/Types.h"
#include "schema/solvane_protocol/BoolValueChangeRequestBase.h"
#include "schema/solvane_protocol/ByteArrayValueChangeRequestBase.h"
#include "schema/solvane_protocol/DoubleValueChangeRequestBase.h"
#include "schema/solvane_protocol/EnumValueChangeRequestBase.h"
#include "schema/solvane_protocol/FloatArrayValueChangeRequestBase.h"
#include "schema/solvane_protocol/FloatValueChangeRequestBase.h"
#include "schema/solvane_protocol/Int32ArrayValueChangeRequestBase.h"
#include "schema/solvane_protocol/Int32ValueChangeRequestBase.h"
#include "schema/solvane_protocol/Int64ValueChangeRequestBase.h"
#include "schema/solvane_protocol/StringValueChangeRequestBase.h"
#include "schema/solvane_protocol/UUIDValueChangeRequestBase.h"

namespace solvane::protocol {

/// A new request of class `R` (a value change request) for `objectId` and `propertyId` holding `value` (arrays
/// are copied, a String is shared).
template <class R, class V>
base::core::SmartPtr<R> makeValueChangeRequest(base::core::int32 objectId, base::core::int32 propertyId,
                                               const V& value) {
    base::core::SmartPtr<R> request(new R());
    request->bindRelationships();
    request->setObjectId(objectId);
    request->setPropertyId(propertyId);
    request->setValue(value);
    return request;
}

/// A new enumeration change request whose "enum_value_id" is the value's ordinal.
base::core::SmartPtr<EnumValueChangeRequest>
makeEnumValueChangeRequest(base::core::int32 objectId, base::core::int32 propertyId, base::core::int32 ordinal);

} // namespace solvane::protocol
