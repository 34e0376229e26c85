/*
 * Defines the node destructor out of line; children go through their owning pointers.
 */
#include "engine/core/processor/BoolExpression.h"

namespace engine {

BoolExpression::~BoolExpression() = default;

} // namespace engine
