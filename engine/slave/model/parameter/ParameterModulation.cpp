/*
 * Adds modulation signals, each scaled by an amount, into a one-channel buffer, leaving out
 * signals that do not fit the block.
 */
#include "engine/slave/model/parameter/ParameterModulation.h"

#include "engine/core/target/dsppp/AudiobufferOperations.h"

namespace vnl::core {

bool isUsableModulationSignal(const engine::AudioBuffer* signal, int32 frames) noexcept {
    return signal != nullptr && signal->channels() == 1 && signal->bytesPerSample() == 4 &&
           (signal->isConstant() || signal->maxFrames() >= frames);
}

// The buffer lies in raw bytes, so it must be initialized before any add or read.
ModulationSum::ModulationSum() noexcept {
    buffer().initialize(kMaxFrames, 1, 4);
}

void addModulation(engine::AudioBuffer& target, const engine::AudioBuffer* signal, float amount,
                   int32 frames) noexcept {
    // A negative count must stop here, before the cast to unsigned.
    if (frames < 1 || frames > target.maxFrames() || !isUsableModulationSignal(signal, frames)) {
        return;
    }
    engine::AudiobufferOperations::multiplyAdd(target, *signal, amount, static_cast<uint32>(frames));
}

} // namespace vnl::core
