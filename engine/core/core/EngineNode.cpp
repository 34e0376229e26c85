/*
 * Gives root nodes without per-block work a do-nothing hook to inherit.
 */
#include "engine/core/core/EngineNode.h"

namespace engine {

void EngineNode::beginBlock() {}

} // namespace engine
