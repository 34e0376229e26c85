#pragma once

// The engine classes of the note atoms: generator, range filter, trigger and the monophonic note voice, each
// naming its processor.

#include "base/core/Types.h"
#include "engine/slave/model/math/ProcessorAtom.h"
#include "schema/vantel_common_atoms/MonophonicNoteVoiceAtomBase.h"
#include "schema/vantel_common_atoms/NoteGeneratorAtomBase.h"
#include "schema/vantel_common_atoms/NoteRangeFilterAtomBase.h"
#include "schema/vantel_common_atoms/NoteTriggerAtomBase.h"

namespace vnl::common_atoms {

using base::core::int32;
using base::core::uint32;

/// "note_generator_atom": runs a NoteGeneratorAtomProcessor.
VNL_PROCESSOR_ATOM(NoteGeneratorAtom);
/// "note_range_filter_atom": runs a NoteRangeFilterAtomProcessor.
VNL_PROCESSOR_ATOM(NoteRangeFilterAtom);
/// "note_trigger_atom": runs a NoteTriggerAtomProcessor.
VNL_PROCESSOR_ATOM(NoteTriggerAtom);
/// "monophonic_note_voice_atom": runs a MonophonicNoteVoiceAtomProcessor, which reads "keytrack" when built.
VNL_PROCESSOR_ATOM(MonophonicNoteVoiceAtom);

} // namespace vnl::common_atoms
