#pragma once

// The engine classes of the buffer writer atom, which owns one shared ring per voice, and of the buffer reader
// atom, which hands its processors the rings of the writer it refers to.

#include "engine/slave/model/atoms/SharedAudioBuffer.h"
#include "schema/vantel_common_atoms/BufferReaderAtomBase.h"
#include "schema/vantel_common_atoms/BufferWriterAtomBase.h"

#include <vector>

namespace vnl::common_atoms {

/// "buffer_writer_atom": runs a BufferWriterAtomProcessor per voice and keeps their rings.
class BufferWriterAtom : public BufferWriterAtomBase {
public:
    /// The BufferWriterAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// The ring of `voice` (0 or more), first making the missing rings up to it in voice order; null for a negative
    /// voice. Model thread only. Throws std::bad_alloc.
    SharedAudioBuffer* sharedBuffer(int32 voice);
    /// Floats per ring frame from "oversample" and "channel_count": 2 for stereo (or parent) at the block rate and
    /// for octa oversampled, else 1.
    int32 bufferChannels() const noexcept;

private:
    std::vector<base::core::SmartPtr<SharedAudioBuffer>> mBuffers;
};

/// "buffer_reader_atom": runs a BufferReaderAtomProcessor per voice.
class BufferReaderAtom : public BufferReaderAtomBase {
public:
    /// The BufferReaderAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the writer, then sends its rings for every processor (made here, on the model thread) under key 0.
    void setBuffer(BufferWriterAtom* value) override;
    /// The ordinal of "interpolation_mode" (2, fir, while unset).
    int32 interpolationModeOrdinal() const noexcept;

private:
    void sendBuffers();
};

} // namespace vnl::common_atoms
