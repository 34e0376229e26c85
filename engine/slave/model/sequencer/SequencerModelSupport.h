#pragma once

// What the engine classes of events and timelines share: posting a keyed record to an object's node.

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/EngineObject.h"

namespace vnl::core {

/// Posts `arguments` (owned) under `key` to `object`'s node in the open batch; without a node or a current node
/// manager the record is freed at once.
void postToNode(EngineObject& object, int32 key, engine::Arguments* arguments);

/// The node of `object`, created (and initialised) first when it has none; null for null.
EngineObjectNode* nodeOf(EngineObject* object);

} // namespace vnl::core
