#pragma once

#include "base/core/String.h"
#include "solvane/lib/core/ReadOptions.h"

namespace solvane::client {

class Client;

/// The read options of a client: every member (object ids included); a reference outside the tree is the
/// decimal object id of a live object of the client's document.
class ClientReadOptions : public core::ReadOptions {
public:
    /// Options of `client` (borrowed).
    explicit ClientReadOptions(Client* client);

    /// The live object the decimal id names; InvalidExternalReferenceException for a text that is no number or
    /// an id without a live object.
    core::ModelObject* resolveExternalReference(core::PropertyDefinition* relationship,
                                                base::core::String reference) const override;

private:
    Client* mClient;
};

} // namespace solvane::client
