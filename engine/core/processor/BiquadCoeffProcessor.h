#pragma once

// Turns a filter type, a frequency, a gain and a Q into biquad coefficients and publishes them as BiquadEvents.
//
// Notes
// - Parameters are sampled at most every updateInterval + 1 frames and only when one of them or the type changed;
//   unchanged constant parameters cost one comparison per block. The first event after construction jumps
//   (ramp 0), later ones ramp over updateInterval frames.
// - Parameters are limited before use (frequency at least kMinFrequency, Q and gain within their bounds, NaN to
//   the lower bound), so no formula divides by zero; a set that still comes out non-finite (an infinite
//   frequency for the notch) is published as the pass-through set.
// - The mapping from the model's filter type to FilterType is the atom form's (filterType()).

#include "engine/core/include/engine/event/BiquadEvent.h"
#include "engine/core/core/DynamicPortsProcessor.h"
#include "engine/core/core/ProcessorCreator.h"

namespace engine {

/// Publishes biquad coefficient sets computed from type, frequency, gain and Q inputs.
class BiquadCoeffProcessor : public DynamicPortsProcessor {
public:
    /// The engine's filter types.
    enum FilterType : int32 {
        kLowPass = 0,   ///< low-pass
        kHighPass = 1,  ///< high-pass
        kBandPass = 2,  ///< band-pass, 0 dB peak
        kAllPass = 3,   ///< all-pass
        kPeaking = 4,   ///< peaking
        kPeaking2 = 5,  ///< peaking (same formulas)
        kNotch = 6,     ///< notch
        kLowShelf = 7,  ///< low shelf
        kHighShelf = 8, ///< high shelf
    };

    /// Frames between parameter samples.
    static constexpr int32 kUpdateInterval = 512;
    /// Lowest frequency in Hz used (a biquad at 0 Hz has poles on the unit circle).
    static constexpr double kMinFrequency = 1.0;
    /// Lowest Q used.
    static constexpr double kMinQ = 1.0e-3;
    /// Highest Q used.
    static constexpr double kMaxQ = 1.0e3;
    /// Lowest linear gain used (-120 dB).
    static constexpr double kMinGain = 1.0e-6;
    /// Highest linear gain used (+120 dB).
    static constexpr double kMaxGain = 1.0e6;

    /// Ports from `layouts`: input 0 the type (int discrete parameter), inputs 1-3 frequency, gain and Q (mono
    /// audio), output 0 BiquadEvents; throws std::invalid_argument for another layout, std::bad_alloc.
    explicit BiquadCoeffProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit BiquadCoeffProcessor(const ProcessorConstructionRecord& record) : BiquadCoeffProcessor(record.mLayouts) {}

    /// Rebuilds the ports (checked as at construction).
    void setPortLayouts(const ProcessorPortLayouts& layouts) override;
    /// The coefficient publisher.
    ProcessCallback getProcessCallback() override;

    /// The engine filter type for the type input's value.
    virtual int32 filterType(int32 inputValue) = 0;

    /// The coefficients of `type` at frequency `f`, linear gain `gain` and `q` for sample rate `sampleRate`, as
    /// the formulas give them; a non-finite result is the pass-through set. A type outside 0-8 ends the process
    /// ("Illegal state: Unknown FilterType: ").
    static BiquadCoefficients computeCoefficients(int32 type, double f, double gain, double q,
                                                  double sampleRate) noexcept;

    /// Events dropped because the output was full, since construction.
    base::core::uint64 droppedEvents() const noexcept { return mDroppedEvents; }

private:
    void process(ProcessContext& context);
    /// Checks the layouts and builds the ports.
    void buildCheckedPorts(const ProcessorPortLayouts& layouts);

    DiscreteParameterInport* mTypeInput = nullptr;
    AudioInport* mFrequency = nullptr;
    AudioInport* mGain = nullptr;
    AudioInport* mQ = nullptr;
    DiscreteParameterOutport* mOutput = nullptr;

    int32 mUpdateInterval = kUpdateInterval;
    int32 mCountdown = 0;
    float mLastFrequency = -1.0f;
    float mLastQ = -1.0f;
    float mLastGain = -1.0f;
    int32 mLastType = 0;
    bool mForceJump = true;
    base::core::uint64 mDroppedEvents = 0;
};

} // namespace engine
