#pragma once

// Aims: what a received request does on the client. The message classes are generated from the schema and carry
// data only, so their behaviour lives here, dispatched on the message's class: an object change finds its object
// by "object_id", a property change its member by "property_id", and a value change hands its value to the
// member's attribute definition as a change from the peer (nothing is published back).
//
// Notes:
// - Everything runs on the object manager's thread, inside the action that carries the received message.
// - A request is dispatched once, by a table indexed by class id (a synchronous class takes its plain twin's
//   handler); a value change finds its attribute definition in the object's class and hands the value to the
//   definition's set-from-peer, so no member handle is made on this path.
// - A request the document cannot take changes nothing and is refused with one log line, "Refused a change from
//   the peer: Unsupported operation: ...", in every assertion mode (never through the assertion path, which could
//   end the engine or, with assertions off, drop it unreported): an unknown object id, a member id the object's
//   class lacks, a member of another kind or value type than the request's, an enumeration value that does not
//   exist, and every request class this client does not execute.
// - Structural changes (insert, remove, delete, remove all, set pointer, release for move) are refused the same way
//   when a list index lies outside the list (insert: 0 to the size, remove: 0 to the size minus 1), when an object
//   id to insert or point to names no live object, when the object is not of the relationship's item class, when
//   object data (compact bytes or JSON text) cannot be read, or when the document refuses the change (an object
//   that would contain itself or gain a second parent): peer input never aborts.
// - A composite request runs its items in order, unless it contains itself (directly or through nesting), holds a
//   nested composite twice or nests deeper than 64 levels: then none of it runs (NestingCheck.h).
// - A received operation call runs the engine's operation with its arguments converted; a synchronous one gets no
//   answer. An "error_value" ends the waiting synchronous call with no value.

#include "base/core/String.h"
#include "schema/solvane_protocol/RequestBase.h"

namespace solvane::client {
class Client;
}

namespace solvane::protocol {

/// Whether the request's class is one of the synchronous ones (its wire name begins with "sync_").
bool isSync(const Request& request);
/// Executes a request received by `client`.
void execute(Request& request, client::Client& client);
/// The request's text for a log line: its qualified class name, then its int32 fields (the ids and indexes it
/// names) as "(<name> = <value>, ...)". A value change's value is not part of it.
base::core::String requestText(Request& request);

} // namespace solvane::protocol
