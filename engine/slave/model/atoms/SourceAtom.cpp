/*
 * Links SourceAtom to SourceAtomProcessor by returning the address of that processor type's shared
 * creator.
 */
#include "engine/slave/model/atoms/SourceAtom.h"

#include "engine/slave/model/atoms/PortHolderProcessors.h"

namespace vnl::core {

const engine::ProcessorCreatorSingletonBase* SourceAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<SourceAtomProcessor>::instance();
}

} // namespace vnl::core
