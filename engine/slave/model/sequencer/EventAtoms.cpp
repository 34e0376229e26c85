#include "engine/slave/model/sequencer/EventAtoms.h"

#include "base/core/Assert.h"
#include "engine/core/processor/BandlimitedImpulseProcessor.h"
#include "engine/core/processor/EventSwitchProcessor.h"
#include "engine/core/processor/TimerProcessor.h"

#include <algorithm>
#include <cmath>

namespace vnl::common_atoms {

VNL_PROCESSOR_ATOM_CREATOR(EventSwitchAtom, engine::EventSwitchProcessor)
VNL_PROCESSOR_ATOM_CREATOR(ImpulseAtom, engine::BandlimitedImpulseProcessor)
VNL_PROCESSOR_ATOM_CREATOR(TimerAtom, engine::TimerProcessor)

const engine::ProcessorCreatorSingletonBase* PulseOscillatorAtom::getProcessorCreator() {
    if (base::core::gAssertionsEnabled) {
        bool skip = false;
        base::core::assertionFailed(base::core::String("false"), base::core::String("Not implemented"),
                                    "engine/slave/model/event/PulseOscillatorAtom", 20, skip);
    }
    return nullptr;
}

} // namespace vnl::common_atoms

namespace vnl::core {

using base::core::int32;

ArpeggiatorRandom::ArpeggiatorRandom() : mGenerator(std::random_device{}()) {}

int32 ArpeggiatorRandom::below(int32 n) noexcept {
    if (n <= 0)
        return 0;
    return static_cast<int32>(mGenerator() % static_cast<base::core::uint32>(n));
}

double ArpeggiatorRandom::humanize(double amount) noexcept {
    std::normal_distribution<double> distribution(0.0, 0.14);
    double draw = distribution(mGenerator);
    if (draw >= 1.0)
        draw = 1.0;
    else if (!(draw > -1.0))
        draw = -1.0;
    const double scale = std::isnan(amount) ? 0.0 : std::clamp(amount, 0.0, 1.0);
    return draw * scale;
}

namespace {

/// The "up" orders, by mode; the "down" modes mirror them.
int32 upIndex(int32 mode, int32 c, int32 n) noexcept {
    switch (mode) {
    case 1: // up
    case 8: // flow
        return c;
    case 3: // up_down: top and bottom once
        return c < n ? c : 2 * n - c - 2;
    case 4: // up_then_down: top and bottom twice
        return c < n ? c : 2 * n - c - 1;
    case 9: // converge_up
        return c % 2 == 0 ? c / 2 : n - 1 - c / 2;
    case 11: // diverge_up
        return c % 2 == 0 ? (n - 1) / 2 - c / 2 : (n - 1) / 2 + (c + 1) / 2;
    case 13: // thumb_up
        return c % 2 == 0 ? 0 : c / 2 + 1;
    case 15: // pinky_up
        return c % 2 == 0 ? c / 2 : n - 1;
    default:
        return -1;
    }
}

} // namespace

int32 arpeggiatorEntryIndex(int32 mode, int32 c, int32 n, ArpeggiatorRandom& random) noexcept {
    if (n < 1 || c < 0)
        return -1;
    int32 index = -1;
    switch (mode) {
    case 0:
        index = 0;
        break;
    case 7:
        index = random.below(n);
        break;
    case 2: // down
    case 5: // down_up
    case 6: // down_then_up
    case 10: // converge_down
    case 12: // diverge_down
    case 14: // thumb_down
    case 16: { // pinky_down
        // Each "down" order mirrors its "up" order.
        const int32 upMode = mode == 2 ? 1 : mode == 5 ? 3 : mode == 6 ? 4 : mode - 1;
        const int32 up = upIndex(upMode, c, n);
        index = up < 0 ? -1 : n - 1 - up;
        break;
    }
    default:
        index = upIndex(mode, c, n);
    }
    // A counter past what the order covers (the base wraps it) never reads outside the pattern.
    return index >= 0 && index < n ? index : -1;
}

} // namespace vnl::core
