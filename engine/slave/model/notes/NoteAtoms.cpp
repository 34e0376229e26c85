/*
 * Pairs each of the four note atom classes with the processor it runs by expanding one creator
 * macro for each pair; no notes are processed here.
 */
#include "engine/slave/model/notes/NoteAtoms.h"

#include "engine/slave/model/notes/MonophonicNoteVoiceProcessor.h"
#include "engine/slave/model/notes/NoteProcessors.h"

namespace vnl::common_atoms {

VNL_PROCESSOR_ATOM_CREATOR(NoteGeneratorAtom, NoteGeneratorAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(NoteRangeFilterAtom, NoteRangeFilterAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(NoteTriggerAtom, NoteTriggerAtomProcessor)
VNL_PROCESSOR_ATOM_CREATOR(MonophonicNoteVoiceAtom, MonophonicNoteVoiceAtomProcessor)

} // namespace vnl::common_atoms
