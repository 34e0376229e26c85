/*
 * Turns external references in object data into live objects by parsing the reference as an
 * integer id and asking the client for the object with that id.
 */
#include "solvane/lib/client-server/ClientReadOptions.h"

#include "base/core/Exception.h"
#include "solvane/lib/client-server/Client.h"
#include "solvane/lib/core/PropertyDefinition.h"
#include "solvane/lib/core/PropertyException.h"

namespace solvane::client {

namespace {

bool readEveryMember(const core::PropertyDefinition*) {
    return true;
}

} // namespace

ClientReadOptions::ClientReadOptions(Client* client) : ReadOptions(readEveryMember), mClient(client) {}

core::ModelObject* ClientReadOptions::resolveExternalReference(core::PropertyDefinition* relationship,
                                                               base::core::String reference) const {
    base::core::int32 id = 0;
    // Text that does not parse and an id that finds nothing end in the same exception type, so
    // callers have one failure to handle, and the result is not null.
    try {
        id = reference.toInt32();
    } catch (const base::core::Exception&) {
        throw core::InvalidExternalReferenceException(relationship, reference);
    }
    core::ModelObject* object = mClient->getObjectById(id);
    if (object == nullptr)
        throw core::InvalidExternalReferenceException(relationship, reference);
    return object;
}

} // namespace solvane::client
