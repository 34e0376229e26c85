/*
 * Defines the creator interface's virtual destructor in one translation unit.
 */
#include "engine/core/core/ProcessorCreator.h"

namespace engine {

ProcessorCreatorSingletonBase::~ProcessorCreatorSingletonBase() = default;

} // namespace engine
