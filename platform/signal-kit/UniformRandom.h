#pragma once

// Uniform random floats for noise and dither, from a generator whose whole state is one 32-bit word that the
// caller keeps (a processor's field, a renderer's member), so parallel audio workers never share hidden state.
//
// The generator is a 32-bit linear congruential step (multiplier 747796405, increment 2891336453) followed by
// the PCG "RXS M XS" output permutation, which hides the weak low bits of the raw step. Its period is 2^32
// values; the same seed always gives the same sequence. Not for anything that needs unpredictability.

#include <cstdint>

namespace signalkit {

/// Fills `length` floats with values uniform in [low, high] (high itself is reached only through rounding) and
/// advances `state` by `length` steps. A length of 0 or less does nothing. No allocation, no lock.
void fillUniform(float* destination, int length, float low, float high, std::uint32_t& state) noexcept;

/// The next 32 random bits, advancing `state` by one step (the source of fillUniform's values).
std::uint32_t nextRandomBits(std::uint32_t& state) noexcept;

} // namespace signalkit
