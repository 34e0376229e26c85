/*
 * Defines the destructor of ProcessorCreatorSingletonBase out of line, with default behaviour.
 */
#include "engine/core/ProcessorCreator.h"

namespace engine {

ProcessorCreatorSingletonBase::~ProcessorCreatorSingletonBase() = default;

} // namespace engine
