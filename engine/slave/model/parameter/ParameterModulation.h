#pragma once

// Modulation of parameters: what a parameter node needs of the modulation mappings that target it, and the sum of
// their signals for one block.
//
// Aims
// - The parameter node holds its mappings in a shared list (their source atom's node owns them) and asks each,
//   once per block, for its amount, its polyphony flag and its signal (monophonic, or one voice's).
// - The sum lives on the stack: a one-channel buffer of the largest internal block, constant zero when made, that
//   stays constant while every signal added is constant, so a constant sum is read at its single value.
//
// Notes
// - A signal that is not one channel, or shorter than the block while not constant, is left out of the sum.

#include "base/core/Types.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/MusicalTime.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/port/AudioBuffer.h"

#include <algorithm>
#include "engine/slave/model/EngineObjectNode.h"

namespace engine {
class ProcessContext;
}

namespace vnl::core {

/// The node of a modulation mapping as the parameter it modulates sees it.
class ParameterModulationNode : public EngineObjectNode {
public:
    /// The factor the source signal is scaled by.
    virtual float modulationAmount() const noexcept = 0;
    /// True when the mapping modulates each voice with that voice's signal.
    virtual bool isPolyphonicModulation() const noexcept = 0;
    /// The source signal of this block (the voices' mean for a polyphonic source), or null.
    virtual const engine::AudioBuffer* modulationSignal(engine::ProcessContext& context) noexcept = 0;
    /// The source signal of voice `voice` in this block, or null.
    virtual const engine::AudioBuffer* voiceModulationSignal(int32 voice) noexcept = 0;

protected:
    using EngineObjectNode::EngineObjectNode;
};

/// True when `signal` can take part in a sum of `frames` frames.
bool isUsableModulationSignal(const engine::AudioBuffer* signal, int32 frames) noexcept;
/// Adds `signal` × `amount` to `frames` frames of the one-channel `target`; an unusable signal, or more frames than
/// `target` holds, adds nothing.
void addModulation(engine::AudioBuffer& target, const engine::AudioBuffer* signal, float amount,
                   int32 frames) noexcept;

/// The sum of modulation signals of one block, on the stack (see the top of this header).
class ModulationSum {
public:
    /// Frames the sum holds.
    static constexpr int32 kMaxFrames = engine::kMaxInternalBlockSize;

    /// A constant-zero sum.
    ModulationSum() noexcept;
    ModulationSum(const ModulationSum&) = delete;
    ModulationSum& operator=(const ModulationSum&) = delete;

    /// Adds `signal` × `amount` over `frames` frames (at most kMaxFrames); an unusable signal adds nothing.
    void add(const engine::AudioBuffer* signal, float amount, int32 frames) noexcept {
        addModulation(buffer(), signal, amount, frames);
    }
    /// The sum's buffer.
    engine::AudioBuffer& buffer() noexcept { return *reinterpret_cast<engine::AudioBuffer*>(mStorage); }
    /// True while every frame holds the same value.
    bool isConstant() const noexcept { return buffer().isConstant(); }
    /// True when nothing but zero was added.
    bool isConstantZero() const noexcept { return buffer().isConstantZero(); }
    /// The value at `frame`.
    float at(int32 frame) const noexcept { return buffer().sample(frame, 0); }

private:
    const engine::AudioBuffer& buffer() const noexcept {
        return *reinterpret_cast<const engine::AudioBuffer*>(mStorage);
    }

    alignas(32) unsigned char mStorage[engine::AudioBuffer::kHeaderBytes + kMaxFrames * sizeof(float)];
};

/// The switching rule of modulated boolean parameters: from `on`, a sum `s` keeps the state on while s > -t and
/// switches it on when s ≥ t.
constexpr bool switchedState(bool on, float s, float t) noexcept {
    return on ? s > -t : s >= t;
}

/// The frame of event time `time` within a block of `frames` (> 0) frames; carried-over events count as frame 0.
constexpr int32 eventFrame(engine::EventTime time, int32 frames) noexcept {
    return time < 0 ? 0 : std::min(time / engine::kOneFrame, frames - 1);
}

/// Walks a block of `frames` frames for a modulated event output: every frame while `sum` varies, else frame 0 and
/// the frames of the events. At each frame visited, `apply` first takes every event of `events` (may be null)
/// stamped up to that frame, then `emit` (frame) runs.
template <typename Apply, typename Emit>
void walkModulatedFrames(const engine::EventBufferBase* events, const ModulationSum& sum, int32 frames, Apply apply,
                         Emit emit) {
    const base::core::uint32 count = events == nullptr ? 0u : events->count();
    base::core::uint32 next = 0;
    int32 frame = 0;
    while (frame < frames) {
        for (; next < count && eventFrame(events->timeAt(next), frames) <= frame; ++next) {
            apply(events->slot(next));
        }
        emit(frame);
        if (!sum.isConstant()) {
            ++frame;
        } else {
            frame = next < count ? std::max(eventFrame(events->timeAt(next), frames), frame + 1) : frames;
        }
    }
}

} // namespace vnl::core
