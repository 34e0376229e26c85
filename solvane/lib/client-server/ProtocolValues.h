#pragma once

// Aims: the typed values that travel as operation arguments and as the answer to a synchronous call. The value
// classes are generated and carry data only, so turning a value object into a protocol value and back lives
// here, chosen by the value's class.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "schema/solvane_protocol/ProtocolValueBase.h"

namespace solvane::client {
class Client;
}

namespace solvane::protocol {

class ClientOrServer;

/// A new protocol value standing for `value` (may be null) as `endpoint` sends it: boxes, texts, UUIDs and vectors
/// by their exact class, a model object as its id (a client) or its data (otherwise), an enumeration value by
/// name and ordinal. Any other object ends the process through the abort path.
base::core::SmartPtr<ProtocolValue> createProtocolValue(base::core::Object* value, ClientOrServer& endpoint);
/// The value object a received protocol value stands for, resolved against `client`; null for null and void
/// values, an unknown object id, or an enumeration value the model does not know.
base::core::SmartPtr<base::core::Object> toValue(ProtocolValue& value, client::Client& client);

} // namespace solvane::protocol
