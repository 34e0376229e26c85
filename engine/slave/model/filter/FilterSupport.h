#pragma once

// Small reads every filter and modulator processor needs: the frames a block may touch in its buffers and the
// bool value of a discrete-parameter input.

#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Inport.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace vnl::common_atoms {

/// `frames` limited to the capacity of `output` and of every buffer of `inputs` that is not constant (a constant
/// buffer is read at its first frame only); at least 0.
inline engine::int32 framesWithin(engine::int32 frames, const engine::AudioBuffer& output,
                                  std::initializer_list<const engine::AudioBuffer*> inputs) noexcept {
    engine::int32 limit = output.maxFrames();
    for (const engine::AudioBuffer* buffer : inputs) {
        if (buffer != nullptr && !buffer->isConstant()) {
            limit = std::min(limit, buffer->maxFrames());
        }
    }
    return std::clamp(frames, 0, limit);
}

/// Copies channel 0 of the first `frames` frames of a full buffer to its other channels: a mono result on every
/// channel of a wider output.
inline void spreadChannel0(engine::AudioBuffer& buffer, engine::int32 frames) noexcept {
    const engine::int32 channels = buffer.channels();
    if (channels < 2 || buffer.isConstant()) {
        return;
    }
    float* samples = buffer.samples();
    for (engine::int32 f = 0; f < frames; ++f) {
        for (engine::int32 c = 1; c < channels; ++c) {
            samples[f * channels + c] = samples[f * channels];
        }
    }
}

/// The value of `input`'s last bool event, or `fallback` when it has none.
inline bool lastBoolValue(const engine::EventInport& input, bool fallback) noexcept {
    const void* last = input.lastEvent();
    if (last == nullptr) {
        return fallback;
    }
    // The byte, not a bool: any non-zero value is on.
    unsigned char value = 0;
    std::memcpy(&value, static_cast<const char*>(last) + offsetof(engine::BoolEvent, mValue), 1);
    return value != 0;
}

} // namespace vnl::common_atoms
