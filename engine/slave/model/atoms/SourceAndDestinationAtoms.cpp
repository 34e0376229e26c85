/*
 * Links each source and destination atom class to the processor class that serves it. Every
 * override returns the address of the singleton creator for its processor type, so repeated calls
 * give the same pointer and the caller must not delete it.
 */
#include "engine/slave/model/atoms/SourceAndDestinationAtoms.h"

#include "engine/slave/model/atoms/PortHolderProcessors.h"

namespace vnl::core {

const engine::ProcessorCreatorSingletonBase* AudioSourceAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<AudioSourceAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* AudioDestinationAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<AudioDestinationAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* NoteSourceAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<NoteSourceAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* NoteDestinationAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<NoteDestinationAtomProcessor>::instance();
}

} // namespace vnl::core
