/*
 * Each draw is computed from the state before its step, so a fill split over consecutive calls
 * gives the same values as one long fill with the same bounds.
 */
#include "platform/signal-kit/UniformRandom.h"

namespace signalkit {

std::uint32_t nextRandomBits(std::uint32_t& state) noexcept {
    const std::uint32_t old = state;
    state = old * 747796405u + 2891336453u;
    // The top four bits choose a shift of 4 to 19.
    const std::uint32_t word = ((old >> ((old >> 28) + 4u)) ^ old) * 277803737u;
    return (word >> 22) ^ word;
}

void fillUniform(float* destination, int length, float low, float high, std::uint32_t& state) noexcept {
    const float range = high - low;
    std::uint32_t s = state;
    for (int i = 0; i < length; ++i) {
        // The top 24 bits give a float in [0, 1) exactly.
        const float unit = static_cast<float>(nextRandomBits(s) >> 8) * 0x1.0p-24f;
        destination[i] = low + range * unit;
    }
    state = s;
}

} // namespace signalkit
