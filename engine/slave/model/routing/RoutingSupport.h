#pragma once

// Small helpers the routing classes share on the model thread.

#include "base/core/Types.h"

namespace engine {
class Arguments;
}

namespace vnl::core {

class EngineObject;

/// Queues `arguments` (owned) under `key` for `object`'s node in the open batch; freed at once when the object has
/// no node or no batch is open. Whether it was queued.
bool postToNode(EngineObject* object, base::core::int32 key, engine::Arguments* arguments);

/// One line on the engine's log (standard error): `what`, as the routing code refuses input from the peer.
void logRouting(const char* what);

} // namespace vnl::core
