/*
 * Converts a buffer between numeric domains by way of linear values, so each domain needs only a
 * step to linear and a step back, not a formula for every pair. The destination holds the linear
 * intermediate, which avoids a scratch buffer but means the second step must work in place. The
 * sample rate matters only to the damping coefficient domain.
 */
#include "engine/slave/model/math/SignalDomainConversion.h"

#include "engine/core/target/dsppp/AudiobufferOperations.h"

#include <cmath>

namespace vnl::common_atoms {

namespace ops = engine::AudiobufferOperations;

using base::core::int32;
using base::core::uint32;

namespace {

constexpr float kLn10Over20 = 0.115129255f;
constexpr float kLn2Over12 = 0.057762265f;
constexpr float kLnNoteZero = 2.1011784f;
constexpr float kLn10 = 2.3025851f;
constexpr float kTwelveOverLn2 = 17.31234f;
// Equals -kLnNoteZero × kTwelveOverLn2, so the two pitch directions stay inverse only while these
// constants change together.
constexpr float kNoteZeroOffset = -36.37632f;
constexpr float kLnThousandth = -6.9077554f;
constexpr float kDecibelFloor = 1e-15f;

/// In place: the cube root of every scanned sample (the channels of a constant frame, else every frame), at
/// least eight.
void cubeRootInPlace(engine::AudioBuffer& buffer, int32 frames) noexcept {
    // A constant buffer carries its values in the first frame alone, so only its channels are
    // scanned.
    const int32 scanned = buffer.isConstant() ? buffer.channels() : buffer.channels() * frames;
    float* samples = buffer.samples();
    // The minimum of eight applies even with zero frames, so the buffer must hold at least eight
    // floats. Unlike a power of 1/3, std::cbrt keeps the sign of negative samples, matching the
    // cube in toLinear.
    for (int32 i = 0; i < (scanned < 8 ? 8 : scanned); ++i) {
        samples[i] = std::cbrt(samples[i]);
    }
}

/// destination = the linear value of `source` in domain `from` (not linear).
void toLinear(int32 from, engine::AudioBuffer& destination, const engine::AudioBuffer& source, uint32 frames,
              float sampleRate) noexcept {
    switch (from) {
    case kDecibelDomain:
        // Powers of ten are taken as e^(x × k): 20 dB × 0.115129255 is 2.302585, whose exponential
        // is 10.
        ops::multiplyScalar(destination, source, kLn10Over20, frames);
        ops::exp(destination, destination, frames);
        break;
    case kLog10Domain:
        ops::multiplyScalar(destination, source, kLn10, frames);
        ops::exp(destination, destination, frames);
        break;
    case kPitchRelativeDomain:
        ops::multiplyScalar(destination, source, kLn2Over12, frames);
        ops::exp(destination, destination, frames);
        break;
    case kPitchDomain:
        ops::semitonesToLogRatio(destination, source, kLnNoteZero, frames);
        ops::exp(destination, destination, frames);
        break;
    case kReciprocalDomain:
        ops::reciprocal(destination, source, frames);
        break;
    case kCubeRootDomain:
        ops::pow(destination, source, 3, frames);
        break;
    case kLogDomain:
        ops::exp(destination, source, frames);
        break;
    case kDampCoefficient60Domain:
        // Solves the coefficient formula in fromLinear for the time: ln(0.001) / (ln(coefficient)
        // × sampleRate). The logarithm must come first, because the later steps scale and invert
        // that logarithm.
        ops::log(destination, source, frames);
        ops::multiplyScalarInPlace(destination, sampleRate, frames);
        ops::reciprocalInPlace(destination, frames);
        ops::multiplyScalarInPlace(destination, kLnThousandth, frames);
        break;
    default:
        ops::copy(destination, source, frames);
        break;
    }
}

/// destination = the linear `input` in domain `to` (not linear); `input` may be `destination`.
void fromLinear(int32 to, engine::AudioBuffer& destination, const engine::AudioBuffer& input, uint32 frames,
                float sampleRate) noexcept {
    switch (to) {
    case kDecibelDomain:
        ops::copy(destination, input, frames);
        // Raises zero and negative input to 1e-15 before the logarithm, so silence reads as 20 ×
        // -15 = -300 dB instead of minus infinity.
        ops::maxScalarInPlace(destination, kDecibelFloor, frames);
        ops::log10InPlace(destination, frames);
        ops::multiplyScalarInPlace(destination, 20.0f, frames);
        break;
    case kPitchDomain:
        ops::log(destination, input, frames);
        // An input of 440 has the logarithm 6.0868, and 6.0868 × 17.31234 - 36.37632 gives about
        // 69.
        ops::scaleOffsetInPlace(destination, kTwelveOverLn2, kNoteZeroOffset, frames);
        break;
    case kLog10Domain:
        ops::log10(destination, input, frames);
        break;
    case kLogDomain:
        ops::log(destination, input, frames);
        break;
    case kReciprocalDomain:
        ops::reciprocal(destination, input, frames);
        break;
    case kCubeRootDomain:
        ops::copy(destination, input, frames);
        cubeRootInPlace(destination, static_cast<int32>(frames));
        break;
    case kPitchRelativeDomain:
        ops::log(destination, input, frames);
        ops::multiplyScalarInPlace(destination, kTwelveOverLn2, frames);
        break;
    case kDampCoefficient60Domain:
        // Builds e^(ln(0.001) / (time × sampleRate)), the per-sample factor that decays to a
        // thousandth over that time: 1 second at 48000 gives about 0.999856.
        ops::multiplyScalar(destination, input, sampleRate, frames);
        ops::reciprocalInPlace(destination, frames);
        ops::multiplyScalarInPlace(destination, kLnThousandth, frames);
        ops::exp(destination, destination, frames);
        break;
    default:
        ops::copy(destination, input, frames);
        break;
    }
}

} // namespace

void convertSignalDomain(int32 from, int32 to, engine::AudioBuffer& destination, const engine::AudioBuffer& source,
                         int32 frames, float sampleRate) noexcept {
    // Clamped before the cast, since -1 would otherwise become 4294967295 frames.
    const auto count = static_cast<uint32>(frames < 0 ? 0 : frames);
    from = isNumericDomain(from) ? from : kLinearDomain;
    to = isNumericDomain(to) ? to : kLinearDomain;
    // Tested after unknown ordinals have become linear, so two different unknown ordinals also end
    // in a plain copy. Equal domains skip the trip through linear and its rounding.
    if (from == to) {
        if (&destination != &source) {
            destination.copyFrom(source, frames);
        }
        return;
    }
    const engine::AudioBuffer* linear = &source;
    if (from != kLinearDomain) {
        toLinear(from, destination, source, count, sampleRate);
        // From here the second step reads and writes the same buffer. Going from decibels to the
        // natural logarithm, -20 first becomes 0.1 in the destination, then about -2.3026.
        linear = &destination;
    }
    if (to != kLinearDomain) {
        fromLinear(to, destination, *linear, count, sampleRate);
    }
}

} // namespace vnl::common_atoms
