/*
 * Converts sample buffers between numeric domains by way of linear values, so each domain needs
 * only one routine in each direction instead of one for every pair. convertSignalDomain() checks
 * the ordinals and buffer shapes, then runs toLinear() and fromLinear(), skipping the one whose
 * domain is already linear. Those two build each formula from passes of map(), reciprocal(), exp()
 * and ln(), with the destination holding the intermediate results, so no scratch buffer is needed.
 */
#include "engine/slave/model/atoms/SignalDomainConversion.h"

#include "platform/signal-kit/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <xmmintrin.h>

namespace vnl::common_atoms {

namespace {

constexpr float kDecibelToLn = 0.115129255f;   // ln 10 / 20
constexpr float kSemitoneToLn = 0.057762265f;  // ln 2 / 12
constexpr float kLnOfNoteZero = 2.1011784f;    // ln 8.1757989 (Hz of note 0)
constexpr float kLn10 = 2.3025851f;
constexpr float kLnToSemitones = 17.31234f;    // 12 / ln 2
constexpr float kSemitonesOfNoteZero = -36.37632f;
constexpr float kLnOf60Decibels = -6.9077554f; // ln 0.001
constexpr float kDecibelFloor = 1e-15f;

constexpr signalkit::Accuracy kAccuracy = signalkit::Accuracy::Bits24;

// The range is tested before the cast, so the switches below meet listed enumerators only.
NumericDomain domainOf(int32 ordinal) noexcept {
    return ordinal >= 0 && ordinal <= static_cast<int32>(NumericDomain::kDampCoefficient60)
               ? static_cast<NumericDomain>(ordinal)
               : NumericDomain::kLinear;
}

/// One pass over `count` floats from `in` to `out` (which may be the same).
template <typename F> void map(const float* in, float* out, int32 count, F f) noexcept {
    // Working in place is fine because each value is read before its own slot is written and no
    // other slot is touched.
    for (int32 i = 0; i < count; ++i) {
        out[i] = f(in[i]);
    }
}

/// The processor's reciprocal estimate, four values at a time.
void reciprocal(const float* in, float* out, int32 count) noexcept {
    int32 i = 0;
    for (; i + 4 <= count; i += 4) {
        _mm_storeu_ps(out + i, _mm_rcp_ps(_mm_loadu_ps(in + i)));
    }
    // The last one to three values go through the single-value form of the same estimate, so
    // nothing past count is read or written.
    for (; i < count; ++i) {
        out[i] = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(in[i])));
    }
}

void exp(const float* in, float* out, int32 count) noexcept {
    signalkit::vectorExp(in, out, count, kAccuracy);
}

void ln(const float* in, float* out, int32 count) noexcept {
    signalkit::vectorLog(in, out, count, kAccuracy);
}

/// `in` in domain `from` made linear into `out`.
void toLinear(NumericDomain from, const float* in, float* out, int32 count, float sampleRate) noexcept {
    switch (from) {
    case NumericDomain::kDecibel:
        // 10^(u / 20) is computed as e^(u × ln 10 / 20): 20 dB becomes 2.3025851 here and 10 after
        // exp().
        map(in, out, count, [](float u) { return u * kDecibelToLn; });
        exp(out, out, count);
        break;
    case NumericDomain::kLog10:
        map(in, out, count, [](float u) { return u * kLn10; });
        exp(out, out, count);
        break;
    case NumericDomain::kPitchRelative:
        map(in, out, count, [](float u) { return u * kSemitoneToLn; });
        exp(out, out, count);
        break;
    case NumericDomain::kPitch:
        // The offset is added in the logarithm, which saves a multiplication by 8.1757989 after
        // exp(). Note 69 gives 69 × 0.057762265 + 2.1011784 = 6.08677, whose exponential is 440
        // Hz.
        map(in, out, count, [](float u) { return u * kSemitoneToLn + kLnOfNoteZero; });
        exp(out, out, count);
        break;
    case NumericDomain::kReciprocal:
        reciprocal(in, out, count);
        break;
    case NumericDomain::kCubeRoot:
        map(in, out, count, [](float u) { return u * u * u; });
        break;
    case NumericDomain::kLog:
        exp(in, out, count);
        break;
    case NumericDomain::kDampCoefficient60:
        // Solves c = e^(ln 0.001 / (seconds × sampleRate)) for the seconds: ln 0.001 / (ln c ×
        // sampleRate). The division is done as an estimated reciprocal followed by a product.
        ln(in, out, count);
        map(out, out, count, [sampleRate](float x) { return x * sampleRate; });
        reciprocal(out, out, count);
        map(out, out, count, [](float x) { return x * kLnOf60Decibels; });
        break;
    case NumericDomain::kLinear:
        break;
    }
}

/// Linear `in` taken to domain `to` into `out`.
void fromLinear(NumericDomain to, const float* in, float* out, int32 count, float sampleRate) noexcept {
    switch (to) {
    case NumericDomain::kDecibel:
        // Zero and negative values have no logarithm, so they are raised to 1e-15 first and come
        // out as -300 dB.
        map(in, out, count, [](float v) { return std::max(v, kDecibelFloor); });
        signalkit::vectorLog10(out, out, count, kAccuracy);
        map(out, out, count, [](float x) { return x * 20.0f; });
        break;
    case NumericDomain::kPitch:
        ln(in, out, count);
        map(out, out, count, [](float x) { return x * kLnToSemitones + kSemitonesOfNoteZero; });
        break;
    case NumericDomain::kLog10:
        signalkit::vectorLog10(in, out, count, kAccuracy);
        break;
    case NumericDomain::kLog:
        ln(in, out, count);
        break;
    case NumericDomain::kReciprocal:
        reciprocal(in, out, count);
        break;
    case NumericDomain::kCubeRoot:
        map(in, out, count, [](float v) { return std::cbrt(v); });
        break;
    case NumericDomain::kPitchRelative:
        ln(in, out, count);
        map(out, out, count, [](float x) { return x * kLnToSemitones; });
        break;
    case NumericDomain::kDampCoefficient60:
        // The inverse of the decay formula in toLinear(): 1 second at 48000 Hz gives an exponent
        // of -6.9077554 / 48000 = -0.000144 and a coefficient of about 0.99986 per sample.
        map(in, out, count, [sampleRate](float v) { return v * sampleRate; });
        reciprocal(out, out, count);
        map(out, out, count, [](float x) { return x * kLnOf60Decibels; });
        exp(out, out, count);
        break;
    case NumericDomain::kLinear:
        break;
    }
}

} // namespace

void convertSignalDomain(int32 fromOrdinal, int32 toOrdinal, engine::AudioBuffer& destination,
                         const engine::AudioBuffer& source, int32 frames, float sampleRate) noexcept {
    const NumericDomain from = domainOf(fromOrdinal);
    const NumericDomain to = domainOf(toOrdinal);
    frames = std::max(frames, 0);
    // The frame limits matter for a full source only; a constant one is converted through its
    // first eight floats whatever frames says.
    if (destination.channels() != source.channels() ||
        (!source.isConstant() && (frames > destination.maxFrames() || frames > source.maxFrames()))) {
        destination.clear();
        return;
    }
    if (from == to) {
        if (&destination != &source) {
            destination.copyFrom(source, frames);
        }
        return;
    }
    // A constant buffer's first eight floats hold its replicated frame; a full one is read frame by frame.
    const int32 count = source.isConstant() ? 8 : std::max(8, frames * source.channels());
    if (&destination != &source) {
        // Sets the stride only: the values are all written below.
        destination.setConstant(source.isConstant());
    }
    const float* in = source.samples();
    float* out = destination.samples();
    // After this step the linear values are in the destination, so the next step must read from
    // there and no longer from the source.
    if (from != NumericDomain::kLinear) {
        toLinear(from, in, out, count, sampleRate);
        in = out;
    }
    // Going from decibels to relative pitch, 6.0206 dB has become 2.0 by now, and fromLinear()
    // turns that into ln 2 × 17.31234 = 12 semitones.
    if (to != NumericDomain::kLinear) {
        fromLinear(to, in, out, count, sampleRate);
    } else if (in != out) {
        std::copy(in, in + count, out);
    }
}

} // namespace vnl::common_atoms
