/*
 * Computes the DSP lookup tables in static storage and returns pointers into them, next to a few
 * small formulas. Function-local statics build the Kaiser windows, sinc kernels and 16-tap table
 * once, on whichever call comes first, and a namespace-scope object makes that call during static
 * initialisation. The curve and fade tables have no such guard in their accessors, so initialize()
 * must run before they are read; it raises an atomic flag when both are filled.
 */
#include "engine/core/dsp/SharedConstants.h"

#include "base/core/Assert.h"
#include "engine/core/core/CpuDetection.h"
#include "engine/core/dsp/WindowFunctions.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <mutex>
#include <numbers>
#include <utility>

namespace engine {

namespace {

constexpr int32 kKaiserPoints16 = 16 * SharedConstants::kPhases;
constexpr int32 kKaiserPoints32 = 32 * SharedConstants::kPhases;
constexpr int32 kKaiserPoints64 = 64 * SharedConstants::kPhases;
constexpr int32 kInterpolationRows = SharedConstants::kInterpolationPhases + 1;

// Static storage: zero before the builds, never released, so readers on threads that outlive main stay safe.
double gKaiser16[kKaiserPoints16];
double gKaiser32[kKaiserPoints32];
double gKaiser64[kKaiserPoints64];
// 65 × 1024 × 64 floats; buildSincTable writes only a row's taps and relies on the zeros behind
// them.
float gSincTables[SharedConstants::kKernelCount * SharedConstants::kKernelLength];
alignas(32) float gInterpolationTable[kInterpolationRows * SharedConstants::kInterpolationRowLength];
alignas(32) float gCurveTable[SharedConstants::kCurveShapes * SharedConstants::kCurvePoints];
alignas(32) float gFadeTable[SharedConstants::kFadeRows * SharedConstants::kFadeRowLength];

std::once_flag gInitializeOnce;
std::atomic<bool> gInitialized{false};

/// The modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x) noexcept {
    const double half = x / 2.0;
    double term = 1.0;
    double sum = 1.0;
    // term is ((x / 2)^k / k!)², derived from the one before; the loop ends once it is negligible
    // beside the sum. For x = 0 the result is 1.
    for (int k = 1; k < 200 && term > sum * 1e-17; ++k) {
        const double factor = half / k;
        term *= factor * factor;
        sum += term;
    }
    return sum;
}

/// Fills a Kaiser window (β = 6) of `length` points.
void buildKaiserWindow(double* window, int32 length) noexcept {
    constexpr double kBeta = 6.0;
    const double norm = besselI0(kBeta);
    for (int32 n = 0; n < length; ++n) {
        // t runs from −1 to 1, so length must exceed 1. Both ends get 1 / I0(6), about 0.015.
        const double t = 2.0 * n / (length - 1) - 1.0;
        window[n] = besselI0(kBeta * std::sqrt(std::max(0.0, 1.0 - t * t))) / norm;
    }
}

bool buildKaiserWindows() noexcept {
    buildKaiserWindow(gKaiser16, kKaiserPoints16);
    buildKaiserWindow(gKaiser32, kKaiserPoints32);
    buildKaiserWindow(gKaiser64, kKaiserPoints64);
    return true;
}

/// The curve exponent of a shape: 1 at the straight shape, growing towards either end.
double curveExponent(double base) noexcept {
    // 1.4427 is about 1 / ln 2, so this is −log2(base), which makes base the height of x^e at x =
    // 0.5. A base of 0.05 gives about 4.32.
    return -1.4427 * std::log(base);
}

void buildCurveTable() noexcept {
    for (int32 l = 0; l < SharedConstants::kCurveShapes; ++l) {
        // c − 0.9 is the row's shape s and d is c / 2, so the exponents below agree with those of
        // curveValue.
        const double d = l * 0.9 / 1023.0;
        const double c = l * 1.8 / 1023.0;
        float* row = gCurveTable + l * SharedConstants::kCurvePoints;
        for (int32 k = 0; k < SharedConstants::kCurvePoints; ++k) {
            const double x = k / 63.0;
            double value;
            if (c < 0.9) {
                value = std::pow(x, curveExponent(d + 0.04999999999999999));
            } else if (c > 0.9) {
                value = 1.0 - std::pow(1.0 - x, curveExponent(0.5 - (d - 0.45)));
            } else {
                value = std::clamp(x, 0.0, 1.0);
            }
            row[k] = static_cast<float>(value);
        }
    }
}

void buildFadeTable() noexcept {
    for (int32 r = 0; r < SharedConstants::kFadeRows; ++r) {
        const int32 length = 4 * (r + 1);
        float* row = gFadeTable + r * SharedConstants::kFadeRowLength;
        for (int32 j = 0; j < SharedConstants::kFadeRowLength; ++j) {
            // j + 1 and length + 1 leave out the end values 0 and 1: length 4 gives about 0.095,
            // 0.345, 0.655 and 0.905. The rest of the row is 1.
            row[j] =
                j < length ? static_cast<float>(0.5 - 0.5 * std::cos((j + 1) * std::numbers::pi / (length + 1))) : 1.0f;
        }
    }
}

/// Builds the tables that must exist before main, in dependency order.
struct StaticTables {
    StaticTables() {
        SharedConstants::sincTables();
        SharedConstants::initInterpolationTable();
    }
};
const StaticTables gStaticTables;

} // namespace

const double* SharedConstants::kaiserWindow(int32 taps) {
    static const bool built = buildKaiserWindows();
    (void)built;
    switch (taps) {
    case 16:
        return gKaiser16;
    case 32:
        return gKaiser32;
    case 64:
        return gKaiser64;
    default:
        BASE_ABORT("Illegal state: invalid size");
    }
}

void SharedConstants::buildSincTable(int32 k, double fc) {
    BASE_ASSERT(k >= 0 && k < kKernelCount, "kernel index out of range");
    if (k < 0 || k >= kKernelCount) {
        return;
    }
    const int32 taps = tapsForIndex(k);
    const double* window = kaiserWindow(taps);
    float* kernel = gSincTables + static_cast<std::size_t>(sincTableOffset(k, 0));
    for (int32 p = 0; p < kPhases; ++p) {
        float* row = kernel + p * kKernelRowLength;
        for (int32 j = 0; j < taps; ++j) {
            // The window is read backwards so that its index moves with x. With 16 taps at phase
            // 0, tap 0 has x = 7 × fc and window point 15360; tap 7 has x = 0 and point 8192,
            // beside the window's middle.
            const double x = ((taps / 2 - 1) - j + p / 1024.0) * fc;
            row[j] = static_cast<float>(fc * window[(taps - 1 - j) * kPhases + p] * sinc(x));
        }
    }
}

void SharedConstants::buildSincTables() {
    for (int32 octave = 0; octave < 4; ++octave) {
        for (int32 step = 0; step < tablesPerOctave(); ++step) {
            // From kernel 1 on, the cut-off is the inverse of the lowest rate indexForRate maps
            // there: kernel 20 (octave 1, step 4) gets 16 / 40 = 0.4, for rates from 2.5.
            buildSincTable(tablesPerOctave() * octave + step, 16.0 / ((step + 16) * static_cast<double>(1 << octave)));
        }
    }
    buildSincTable(kKernelCount - 1, 0.0625);
}

const float* SharedConstants::sincTables() {
    static const bool built = (buildSincTables(), true);
    (void)built;
    return gSincTables;
}

int32 SharedConstants::indexForRate(uint64 rate) noexcept {
    const auto integer = static_cast<base::core::uint32>(rate >> 32);
    if (integer == 0) {
        return 0;
    }
    const int32 bit = static_cast<int32>(std::bit_width(integer)) - 1;
    if (bit >= 4) {
        return kKernelCount - 1;
    }
    // The shift brings the four bits below the leading one to the bottom and the mask drops the
    // rest. Rate 2.5 has bit 1; 2.5 × 8 = 20, 20 & 15 = 4, so kernel 20.
    return tablesPerOctave() * bit + static_cast<int32>((rate >> (28 + bit)) & 15u);
}

void SharedConstants::initInterpolationTable() {
    static const bool built = (buildInterpolationTable(), true);
    (void)built;
}

void SharedConstants::buildInterpolationTable() {
    const double cutoff = kInterpolationCutoff;
    for (int32 c = 0; c < kInterpolationRows; ++c) {
        float* row = gInterpolationTable + c * kInterpolationRowLength;
        for (int32 i = 0; i < kInterpolationTaps; ++i) {
            const double f = 7 - i + c / 256.0;
            row[i] = static_cast<float>(cutoff * blackmanWindow16(f) * sinc(cutoff * f));
        }
    }
    // Slopes are per 1/65536 of a phase, to be multiplied by a 16-bit sub-phase. They need a
    // second pass because each reads the following row's coefficients.
    constexpr float kSubPhaseStep = 1.0f / 65536.0f;
    for (int32 c = 0; c < kInterpolationRows; ++c) {
        float* row = gInterpolationTable + c * kInterpolationRowLength;
        for (int32 i = 0; i < kInterpolationTaps; ++i) {
            // The last row only serves as the next row of the one before; it has no slopes.
            row[kInterpolationTaps + i] =
                c + 1 < kInterpolationRows ? (row[kInterpolationRowLength + i] - row[i]) * kSubPhaseStep : 0.0f;
        }
    }
}

const float* SharedConstants::interpolationTable() {
    initInterpolationTable();
    return gInterpolationTable;
}

float SharedConstants::curveValue(double x, double s) noexcept {
    // NaN must be caught here: it fails s > 0.0 and would reach the last power.
    if (s == 0.0 || std::isnan(s)) {
        return static_cast<float>(std::clamp(x, 0.0, 1.0));
    }
    if (s > 0.0) {
        return static_cast<float>(1.0 - std::pow(1.0 - x, curveExponent(0.5 - 0.5 * s)));
    }
    return static_cast<float>(std::pow(x, curveExponent((s + 1.0) * 0.5)));
}

double SharedConstants::curveLookup(double x, double s) noexcept {
    constexpr double kScale = 66060288.0; // 63 × 2^20: 20 fraction bits per point step
    if (x == 0.0 || std::isnan(x)) {
        return 0.0;
    }
    if (x == 1.0) {
        return 1.0;
    }
    if (s == 0.0 || std::isnan(s)) {
        return x;
    }
    const double scaled = x * kScale;
    if (!(scaled >= 1.0)) {
        return 0.0;
    }
    if (scaled >= kScale) {
        return 1.0;
    }
    const auto q = static_cast<int64>(scaled);
    // Maps −0.9 … 0.9 to 0 … 1023 and truncates, so only points are interpolated, not shapes: s =
    // 0.45 gives 767.25, row 767.
    const double rowPosition = std::clamp(s * 568.3333333333334 + 511.5, 0.0, 1023.0);
    const auto row = static_cast<int32>(rowPosition);
    // q is below 63 × 2^20, so point is at most 62 and values[1] stays within the row. x = 0.5
    // gives the mean of points 31 and 32.
    const auto point = static_cast<int32>(q >> 20);
    const double fraction = static_cast<double>(q & 0xFFFFF) / 1048576.0;
    const float* values = gCurveTable + row * kCurvePoints + point;
    return values[0] * (1.0 - fraction) + values[1] * fraction;
}

const float* SharedConstants::curveTable() noexcept {
    return gCurveTable;
}

const float* SharedConstants::fadeRow(int32 length) noexcept {
    if (length < 4 || length > 2047) {
        return nullptr;
    }
    // Other lengths share the row of the multiple of 4 below: 7 uses row 0, 2047 row 510.
    return gFadeTable + (length / 4 - 1) * kFadeRowLength;
}

void SharedConstants::initialize() {
    std::call_once(gInitializeOnce, [] {
        detectCpuLevel();
        buildCurveTable();
        buildFadeTable();
        // Stored last with release order, so a thread that reads true through isInitialized() also
        // sees the finished tables.
        gInitialized.store(true, std::memory_order_release);
    });
}

bool SharedConstants::isInitialized() noexcept {
    return gInitialized.load(std::memory_order_acquire);
}

float noteToFrequency(float key) noexcept {
    return 440.0f * std::exp2((key - 69.0f) * 0.083333336f);
}

double nthRoot(double n, double x) noexcept {
    if (n == 0.0 || std::isnan(n)) {
        return 0.0;
    }
    return std::pow(x, 1.0 / n);
}

double decibelsToGain(double decibels) noexcept {
    return std::pow(10.0, decibels * 0.05);
}

void reverseFloats(const float* source, float* destination, int32 count) noexcept {
    if (source == destination) {
        // Swapping from both ends keeps values a forward copy would overwrite before reading; a
        // count of zero or less swaps nothing.
        for (int32 i = 0, j = count - 1; i < j; ++i, --j) {
            std::swap(destination[i], destination[j]);
        }
        return;
    }
    for (int32 i = 0; i < count; ++i) {
        destination[i] = source[count - 1 - i];
    }
}

} // namespace engine
