/*
 * Defines the destructor of BoolExpression out of line, with default behaviour.
 */
#include "engine/core/BoolExpression.h"

namespace engine {

BoolExpression::~BoolExpression() = default;

} // namespace engine
