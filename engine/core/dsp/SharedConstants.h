#pragma once

// The process-wide lookup tables of the engine's DSP, and a few formulas beside them.
//
// Aims: everything a real-time path needs is precomputed, so the audio thread only reads tables: band-limited
// interpolation kernels for every 1/16 octave of playback rate, a 16-tap interpolation table whose per-phase
// slopes give a 16-bit sub-phase without a second row, curve shapes interpolated in 64-point rows, and
// raised-cosine fade-ins.
//
// Notes:
// - The Kaiser windows, the band-limited kernels and the 16-tap table are built during static initialisation,
//   before main runs; their accessors build them on first use should another static initialiser get there first.
// - The curve and fade tables are built by the first initialize(), on the thread that creates engines, before any
//   reader exists. Reading them earlier gives zeros.
// - Every table lives in static storage for the life of the process and is read-only once built, so any thread
//   reads it without locks, also while the process exits.

#include "base/core/Types.h"

namespace engine {

using base::core::int32;
using base::core::int64;
using base::core::uint64;

/// The shared DSP tables; a holder of static functions only.
class SharedConstants {
public:
    SharedConstants() = delete;

    /// Points per tap of a Kaiser window and phases per band-limited kernel.
    static constexpr int32 kPhases = 1024;
    /// The number of band-limited kernels.
    static constexpr int32 kKernelCount = 65;
    /// Floats per phase row of a band-limited kernel (a kernel of fewer taps leaves the rest 0).
    static constexpr int32 kKernelRowLength = 64;
    /// Floats per band-limited kernel.
    static constexpr int32 kKernelLength = kPhases * kKernelRowLength;

    /// Phases of the 16-tap table; one more row follows as the next row of the last phase.
    static constexpr int32 kInterpolationPhases = 256;
    /// Taps of the 16-tap table.
    static constexpr int32 kInterpolationTaps = 16;
    /// Floats per row of the 16-tap table: 16 coefficients, then 16 slopes.
    static constexpr int32 kInterpolationRowLength = 2 * kInterpolationTaps;
    /// The cut-off of the 16-tap table, relative to the sample rate's half.
    static constexpr float kInterpolationCutoff = 0.85f;
    /// Frames from the first of the 16 taps to the point the table interpolates (7 + the phase, the phase being the
    /// complement of the fraction): a ring reader starts its taps this much further back than a delay's whole
    /// frames, so that the point read lies exactly the delay behind.
    static constexpr int32 kInterpolationTapLead = 8;

    /// Shape rows of the curve table.
    static constexpr int32 kCurveShapes = 1024;
    /// Points per curve shape.
    static constexpr int32 kCurvePoints = 64;

    /// Rows of the fade table.
    static constexpr int32 kFadeRows = 511;
    /// Values per fade row.
    static constexpr int32 kFadeRowLength = 2048;

    // Band-limited kernels.

    /// The Kaiser window (β = 6) of taps × 1024 points, index tap × 1024 + phase, for 16, 32 or 64 taps; any other
    /// count ends the process with "Illegal state: invalid size".
    static const double* kaiserWindow(int32 taps);
    /// Fills kernel k with the Kaiser-windowed sinc of cut-off fc (relative to the sample rate's half).
    static void buildSincTable(int32 k, double fc);
    /// Fills kernels 0 … 63 (cut-off 16 / ((s + 16) × 2^o) for k = 16 o + s) and kernel 64 (cut-off 1/16).
    static void buildSincTables();
    /// The 65 band-limited kernels, kKernelLength floats each; built once.
    static const float* sincTables();
    /// The kernel for a playback rate in unsigned 32.32 fixed point: 0 for an integer part of 0; else 16 b + the
    /// four bits below the highest set bit b of the integer part while b < 4 (so 0 up to 1.0625), and 64 from 16 on.
    static int32 indexForRate(uint64 rate) noexcept;
    /// The tap count of kernel k: 16 for 0, 32 for 1 and 2, 64 for the others.
    static constexpr int32 tapsForIndex(int32 k) noexcept { return k == 0 ? 16 : (k <= 2 ? 32 : 64); }
    /// The frame of a kernel's first tap relative to the integer position: 1 − taps / 2.
    static constexpr int32 firstTapOffset(int32 taps) noexcept { return 1 - taps / 2; }
    /// The float offset of kernel k's row for a phase (0 … 1023) in sincTables().
    static constexpr int32 sincTableOffset(int32 k, int32 phase) noexcept {
        return k * kKernelLength + phase * kKernelRowLength;
    }
    /// Band-limited kernels per octave of rate.
    static constexpr int32 tablesPerOctave() noexcept { return 16; }

    // 16-tap interpolation table.

    /// Builds the 16-tap table (idempotent).
    static void initInterpolationTable();
    /// Fills the 16-tap table: 257 rows of kInterpolationRowLength floats.
    static void buildInterpolationTable();
    /// The 16-tap table, 32-byte aligned; built once.
    static const float* interpolationTable();

    // Curves.

    /// The curve of shape s (−0.9 … 0.9, 0 straight) at x, computed directly: x clamped to [0, 1] for s = 0 or
    /// NaN, else x^e below 0 and 1 − (1 − x)^e above 0, the exponent growing with |s|.
    static float curveValue(double x, double s) noexcept;
    /// The curve of shape s at x, interpolated from the curve table (after initialize): 0 for x ≤ 0 or NaN, 1 for
    /// x ≥ 1, x for s = 0 (or NaN).
    static double curveLookup(double x, double s) noexcept;
    /// The curve table: kCurveShapes rows of kCurvePoints floats, row l for s = l × 1.8 / 1023 − 0.9.
    static const float* curveTable() noexcept;

    // Fades.

    /// The fade length for n frames: 4 below 4, n rounded down to a multiple of 4 below 2045, else 2044.
    static constexpr int32 fadeLengthFor(int32 n) noexcept { return n < 4 ? 4 : (n < 2045 ? n & ~3 : 2044); }
    /// The fade-in row for length F: F / 4 − 1 of the fade table (after initialize); null for F < 4 or F > 2047.
    static const float* fadeRow(int32 length) noexcept;

    /// On first call: detects the instruction-set level on the calling thread and builds the curve and fade
    /// tables. Later calls do nothing.
    static void initialize();
    /// True once initialize() has built the curve and fade tables.
    static bool isInitialized() noexcept;
};

/// The frequency in Hz of a MIDI key: 440 × 2^((key − 69) / 12), in single precision.
float noteToFrequency(float key) noexcept;

/// x^(1 / n); 0 when n is 0 or NaN.
double nthRoot(double n, double x) noexcept;

/// The gain factor of a level in decibels: 10^(dB / 20).
double decibelsToGain(double decibels) noexcept;

/// destination[i] = source[count − 1 − i]; source and destination are the same array (reversed in place) or do
/// not overlap.
void reverseFloats(const float* source, float* destination, int32 count) noexcept;

} // namespace engine
