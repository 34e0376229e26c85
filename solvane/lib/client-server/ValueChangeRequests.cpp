/*
 * Builds the enumeration change request outside the header's template, which fills the value
 * through setValue where this class takes an ordinal through setEnumValueId.
 */
#include "solvane/lib/client-server/ValueChangeRequests.h"

namespace solvane::protocol {

base::core::SmartPtr<EnumValueChangeRequest>
makeEnumValueChangeRequest(base::core::int32 objectId, base::core::int32 propertyId, base::core::int32 ordinal) {
    base::core::SmartPtr<EnumValueChangeRequest> request(new EnumValueChangeRequest());
    request->bindRelationships();
    request->setObjectId(objectId);
    request->setPropertyId(propertyId);
    // The ordinal is passed on as given; callers supply one the member's enumeration has.
    request->setEnumValueId(ordinal);
    return request;
}

} // namespace solvane::protocol
