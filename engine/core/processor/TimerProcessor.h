#pragma once

// A clock at the frequency of a pitch: a time-only event every sampleRate / F frames.

#include "engine/core/core/DynamicPortsProcessor.h"
#include "engine/core/core/ProcessorCreator.h"

namespace engine {

/// Input 0 the pitch (mono audio, a MIDI key number with fraction); output 0 plain events (code 8).
class TimerProcessor : public DynamicPortsProcessor {
public:
    /// The highest frequency the timer follows; higher pitches (and infinities) run at it.
    static constexpr float kMaxFrequency = 1.0e9f;

    /// Builds the ports from the layouts; throws std::invalid_argument unless input 0 is mono 32-bit audio and
    /// output 0 an event port, std::bad_alloc.
    explicit TimerProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit TimerProcessor(const ProcessorConstructionRecord& record) : TimerProcessor(record.mLayouts) {}

    /// Always the timer callback.
    ProcessCallback getProcessCallback() override;

    /// The phase in frames × F: an event falls due when it drops below F.
    float phase() const noexcept { return mPhase; }

private:
    void process(ProcessContext& context);
    /// Appends the events due while the phase is below `limit`, at times (offset + phase / frequency) × 256.
    void fire(float limit, float frequency, int32 offset);

    /// Grows by the sample rate per event and falls by F per frame.
    float mPhase = 0.0f;
    /// The effective sample rate.
    float mSampleRate = 0.0f;
};

} // namespace engine
