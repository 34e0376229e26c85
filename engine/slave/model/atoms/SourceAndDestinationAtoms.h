#pragma once

// The engine classes of the concrete audio and note source and destination atoms; each names its own processor,
// which only carries its ports.

#include "schema/vantel_core/AudioDestinationAtomBase.h"
#include "schema/vantel_core/AudioSourceAtomBase.h"
#include "schema/vantel_core/NoteDestinationAtomBase.h"
#include "schema/vantel_core/NoteSourceAtomBase.h"

namespace vnl::core {

/// "audio_source_atom": names an AudioSourceAtomProcessor.
class AudioSourceAtom : public AudioSourceAtomBase {
public:
    /// The AudioSourceAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "audio_destination_atom": names an AudioDestinationAtomProcessor.
class AudioDestinationAtom : public AudioDestinationAtomBase {
public:
    /// The AudioDestinationAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "note_source_atom": names a NoteSourceAtomProcessor.
class NoteSourceAtom : public NoteSourceAtomBase {
public:
    /// The NoteSourceAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "note_destination_atom": names a NoteDestinationAtomProcessor.
class NoteDestinationAtom : public NoteDestinationAtomBase {
public:
    /// The NoteDestinationAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

} // namespace vnl::core
