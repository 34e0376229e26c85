#pragma once

// An audio switcher that crossfades linearly over 10 ms between its two inputs.
//
// The first selector change after construction or deactivation is applied at once, without a fade, so that a
// switcher that comes back starts at the position its control says.

#include "engine/core/processor/AudioSwitcherProcessor.h"

namespace engine {

/// Crossfades between input 0 (selector false) and input 1 (selector true).
class FadingAudioSwitcherProcessor : public AudioSwitcherProcessor {
public:
    /// A crossfade from 0 to 1 takes a sample rate divided by this many frames: 10 ms.
    static constexpr float kFadesPerSecond = 99.99999f;

    /// As AudioSwitcherProcessor.
    explicit FadingAudioSwitcherProcessor(const ProcessorPortLayouts& layouts) : AudioSwitcherProcessor(layouts) {}
    /// As above, from the record's layouts.
    explicit FadingAudioSwitcherProcessor(const ProcessorConstructionRecord& record)
        : FadingAudioSwitcherProcessor(record.mLayouts) {}

    /// Arms the jump: the next selector event sets the position without a fade.
    void deactivate() override;
    /// The crossfading callback.
    ProcessCallback getProcessCallback() override;

    /// The crossfade position: 0 is input 0, 1 input 1.
    float position() const noexcept { return mPosition; }
    /// The position's change per frame; 0 when settled.
    float step() const noexcept { return mStep; }
    /// True while the next selector event jumps.
    bool jumpPending() const noexcept { return mJumpPending != 0; }

private:
    void process(ProcessContext& context);
    /// Applies one selector value: a jump while one is pending, else a fade towards it.
    void applySelector(uint8 value) noexcept;

    // The position, the step and the pending jump are the base's, on its steady line; the rate is read only where
    // a fade starts or runs.
    float mFadeRate = 0.0f;
    /// The sample rate mFadeRate was set for; the context's effective rate takes over when it differs.
    double mSampleRate = 0.0;
};

} // namespace engine
