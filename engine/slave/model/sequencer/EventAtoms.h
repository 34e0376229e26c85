#pragma once

// The engine classes of the event atoms whose processors the engine has (event switch, impulse, timer), the pulse
// oscillator (which has none), and the arpeggiator's step rules: which pattern entry a step plays and the humanize
// draw.
//
// Notes
// - Random choices (the "random" entry order, the humanize draw) come from a generator each arpeggiator owns, seeded
//   when it is built: arpeggiators running in parallel on several tracks never share or race on one generator.

#include "engine/slave/model/math/ProcessorAtom.h"
#include "schema/vantel_common_atoms/EventSwitchAtomBase.h"
#include "schema/vantel_common_atoms/ImpulseAtomBase.h"
#include "schema/vantel_common_atoms/PulseOscillatorAtomBase.h"
#include "schema/vantel_common_atoms/TimerAtomBase.h"

#include <random>

namespace vnl::common_atoms {

/// "event_switch_atom": runs an EventSwitchProcessor.
VNL_PROCESSOR_ATOM(EventSwitchAtom);
/// "impulse_atom": runs a BandlimitedImpulseProcessor.
VNL_PROCESSOR_ATOM(ImpulseAtom);
/// "timer_atom": runs a TimerProcessor.
VNL_PROCESSOR_ATOM(TimerAtom);

/// "pulse_oscillator_atom": has no processor; asking for one is a reported programming error.
class PulseOscillatorAtom : public PulseOscillatorAtomBase {
public:
    /// Reports the failed assertion "Not implemented" while assertions are on; no creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

} // namespace vnl::common_atoms

namespace vnl::core {

/// The arpeggiator's random source: one per arpeggiator, seeded once when it is built.
class ArpeggiatorRandom {
public:
    /// Seeded from the system's random device (model thread).
    ArpeggiatorRandom();
    explicit ArpeggiatorRandom(base::core::uint32 seed) noexcept : mGenerator(seed) {}

    /// A value in [0, n) for the "random" entry order; 0 for n <= 0.
    base::core::int32 below(base::core::int32 n) noexcept;
    /// One humanize draw: normal (mean 0, deviation 0.14) from a fresh distribution, clamped to -1..1, times
    /// `amount` clamped to 0..1.
    double humanize(double amount) noexcept;

private:
    std::mt19937 mGenerator;
};

/// The pattern entry (of `n`) that arpeggiator mode `mode` plays at position counter `c`; -1 for no entry (n < 1,
/// c < 0 or an unknown mode).
base::core::int32 arpeggiatorEntryIndex(base::core::int32 mode, base::core::int32 c, base::core::int32 n,
                                        ArpeggiatorRandom& random) noexcept;

} // namespace vnl::core
