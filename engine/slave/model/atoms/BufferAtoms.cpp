/*
 * Makes the audio rings of the writer atom and passes them to the processors of the reader atom.
 * The writer keeps its rings by voice and makes them on demand, so whether a writer processor or a
 * reader asks first for a voice, both receive the same ring. The reader sends one record of rings,
 * one slot per voice, when its writer is set while it has a node.
 */
#include "engine/slave/model/atoms/BufferAtoms.h"

#include "engine/core/core/Engine.h"
#include "engine/slave/model/atoms/BufferProcessors.h"

#include <algorithm>
#include <cmath>

namespace vnl::common_atoms {

const engine::ProcessorCreatorSingletonBase* BufferWriterAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<BufferWriterAtomProcessor>::instance();
}

int32 BufferWriterAtom::bufferChannels() const noexcept {
    const vnl::core::ChannelCount* count = getChannelCount();
    const int32 ordinal = count != nullptr ? count->getOrdinal() : 0;
    if (getOversample()) {
        return ordinal == 6 ? 2 : 1; // octa: four stereo frames per block frame
    }
    return ordinal == 3 || ordinal == 0 ? 2 : 1; // stereo, or the parent's (stereo by default)
}

SharedAudioBuffer* BufferWriterAtom::sharedBuffer(int32 voice) {
    if (voice < 0) {
        return nullptr;
    }
    // The rate rounded half away from zero, four times that when oversampled.
    const double rate = std::round(static_cast<double>(engine::currentSampleRate())) * (getOversample() ? 4.0 : 1.0);
    while (mBuffers.size() <= static_cast<std::size_t>(voice)) {
        mBuffers.emplace_back(new SharedAudioBuffer(rate, getBufferLength(), bufferChannels()));
    }
    return mBuffers[static_cast<std::size_t>(voice)].get();
}

const engine::ProcessorCreatorSingletonBase* BufferReaderAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<BufferReaderAtomProcessor>::instance();
}

void BufferReaderAtom::setBuffer(BufferWriterAtom* value) {
    BufferReaderAtomBase::setBuffer(value);
    // The base setter must run first, because sendBuffers() reads the writer back through
    // getBuffer().
    sendBuffers();
}

void BufferReaderAtom::sendBuffers() {
    // Without a node there is nothing to send to; a reader processor built later takes its ring
    // from the writer itself.
    if (getNode() == nullptr) {
        return;
    }
    BufferWriterAtom* writer = getBuffer();
    const int32 voices = supportsVoices() ? std::max(computeVoiceCount(), 1) : 1;
    std::vector<base::core::SmartPtr<SharedAudioBuffer>> buffers(static_cast<std::size_t>(voices));
    // With no writer the slots stay null, and a processor that swaps one in goes silent.
    if (writer != nullptr) {
        for (int32 v = 0; v < voices; ++v) {
            buffers[static_cast<std::size_t>(v)] = writer->sharedBuffer(v);
        }
    }
    sendArgumentsToNode(BufferReaderAtomProcessor::kBufferKey, new SharedBufferArguments(writer, std::move(buffers)));
}

int32 BufferReaderAtom::interpolationModeOrdinal() const noexcept {
    return getInterpolationMode() != nullptr ? getInterpolationMode()->getOrdinal() : BufferReaderAtomProcessor::kFir;
}

} // namespace vnl::common_atoms
