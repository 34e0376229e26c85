#pragma once

// Fixed-point time formats of the graph and the packed grid code with its counter.
//
// Beat positions and durations are signed 32.32 fixed point (one beat, a quarter note, is 2^32). Positions inside
// an internal block are signed 24.8 frames, as event times are. Two event times are markers, not positions:
// kCarriedOverTime (0x80000000) stamps a value carried over from before the block, kEndOfTime (0x7fffffff) stands
// past any frame. Every shift of event times keeps both.

#include "base/core/Types.h"

#include <cstdint>

namespace engine {

using base::core::int16;
using base::core::int32;
using base::core::int64;
using base::core::uint16;
using base::core::uint32;
using base::core::uint8;

/// A beat position or duration: signed 32.32 fixed point.
using BeatTime = int64;
/// A position inside the internal block: signed 24.8 frames.
using EventTime = int32;

/// One beat (a quarter note) in 32.32 beats.
inline constexpr BeatTime kOneBeat = BeatTime{1} << 32;
/// One frame in 24.8 event time.
inline constexpr EventTime kOneFrame = 256;
/// The event time of a value carried over from before the block.
inline constexpr EventTime kCarriedOverTime = INT32_MIN;
/// The event time past every frame.
inline constexpr EventTime kEndOfTime = INT32_MAX;

/// True for the two marker times that shifts and conversions leave alone.
constexpr bool isMarkerTime(EventTime time) noexcept {
    return time == kCarriedOverTime || time == kEndOfTime;
}

/// Scales an event time for an oversampling change: left by `shift` when positive, right (towards minus infinity)
/// when negative. Marker times stay as they are; other times saturate short of the markers.
EventTime shiftEventTime(EventTime time, int32 shift) noexcept;

/// The event time of the start of a frame.
constexpr EventTime frameToEventTime(int32 frame) noexcept {
    return frame * kOneFrame;
}
/// The frame an event time lies in (rounded towards minus infinity).
constexpr int32 eventTimeToFrame(EventTime time) noexcept {
    return time >> 8;
}

/// The largest beat time a conversion gives, 2^30 beats: far past any song, with room for the increments that are
/// added to a position.
inline constexpr BeatTime kLargestBeatTime = BeatTime{1} << 62;

/// Beats as a double converted to 32.32, truncated towards zero. Total: values beyond ±2^30 beats (infinities
/// among them) saturate at ±kLargestBeatTime and NaN gives 0, so that a value from outside never reaches an
/// undefined cast. Where NaN means nothing, the caller refuses it first.
constexpr BeatTime beatsFromDouble(double beats) noexcept {
    constexpr double kLargest = static_cast<double>(kLargestBeatTime);
    const double fixed = beats * 4294967296.0;
    if (fixed >= kLargest) {
        return kLargestBeatTime;
    }
    if (fixed <= -kLargest) {
        return -kLargestBeatTime;
    }
    return fixed == fixed ? static_cast<BeatTime>(fixed) : 0;
}
/// 32.32 beats as a double.
constexpr double beatsToDouble(BeatTime beats) noexcept {
    return static_cast<double>(beats) / 4294967296.0;
}

/// Beats per frame in 32.32 at `tempo` beats per minute: inverseSampleRate * tempo * 2^32 / 60, truncated.
constexpr int64 beatsPerFrameFor(double tempo, double inverseSampleRate) noexcept {
    return static_cast<int64>(inverseSampleRate * tempo * 4294967296.0 / 60.0);
}
/// The tempo in beats per minute whose increment per frame is `beatsPerFrame`.
constexpr double tempoForBeatsPerFrame(int64 beatsPerFrame, double sampleRate) noexcept {
    return static_cast<double>(beatsPerFrame) * 60.0 * sampleRate / 4294967296.0;
}

/// A packed time signature and grid step.
///
/// Bits 0-2: e, the step is a 1/2^e note; bit 3: triplet; bits 4-7: d, the beat unit is 1/2^d; bits 26-31, 20-25,
/// 14-19 and 8-13: the four beat groups (first to fourth) whose sum is the numerator.
struct GridCode {
    /// 4/4 (one group of 4) in sixteenth steps.
    static constexpr uint32 kDefault = 0x10000024u;
    /// The code that marks no grid.
    static constexpr uint32 kInvalid = 0xFFFFFFFFu;

    /// The packed code.
    uint32 mCode = kDefault;

    /// The default code.
    constexpr GridCode() noexcept = default;
    /// Wraps a packed code.
    constexpr explicit GridCode(uint32 code) noexcept : mCode(code) {}

    /// Packs a code from the step exponent (0-7), the triplet flag, the denominator exponent (0-15) and four groups
    /// (0-63 each, first group first).
    static constexpr GridCode make(uint32 stepExponent, bool triplet, uint32 denominatorExponent, uint32 group0,
                                   uint32 group1 = 0, uint32 group2 = 0, uint32 group3 = 0) noexcept {
        return GridCode((stepExponent & 7u) | (triplet ? 8u : 0u) | ((denominatorExponent & 15u) << 4) |
                        ((group3 & 63u) << 8) | ((group2 & 63u) << 14) | ((group1 & 63u) << 20) |
                        ((group0 & 63u) << 26));
    }

    /// e: the step is a 1/2^e note.
    constexpr uint32 stepExponent() const noexcept { return mCode & 7u; }
    /// True for triplet steps (one and a half times as many per whole note).
    constexpr bool isTriplet() const noexcept { return (mCode & 8u) != 0; }
    /// d: the beat unit is a 1/2^d note.
    constexpr uint32 denominatorExponent() const noexcept { return (mCode >> 4) & 15u; }
    /// Beat group `index` (0 = the first, bits 26-31; 3 = the last, bits 8-13).
    constexpr int32 group(int32 index) const noexcept {
        return static_cast<int32>((mCode >> (26 - 6 * (index & 3))) & 63u);
    }

    /// Steps per whole note: 2^e, times 1.5 for triplets, truncated.
    constexpr int32 stepValue() const noexcept {
        const int32 steps = int32{1} << stepExponent();
        return isTriplet() ? steps * 3 / 2 : steps;
    }
    /// The time-signature denominator 2^d.
    constexpr int32 denominator() const noexcept { return int32{1} << denominatorExponent(); }
    /// The time-signature numerator: the sum of the four groups.
    constexpr int32 numerator() const noexcept { return group(0) + group(1) + group(2) + group(3); }

    /// Whole steps per beat unit (stepValue / denominator).
    constexpr int32 stepsPerBeat() const noexcept { return stepValue() / denominator(); }
    /// What is left of stepValue / denominator; non-zero when steps do not divide the beat unit.
    constexpr int32 stepsPerBeatRemainder() const noexcept { return stepValue() % denominator(); }
    /// One step in 32.32 beats: 2^32 / (stepValue / 4); 0 for steps longer than a quarter note.
    constexpr BeatTime stepLength() const noexcept {
        const int32 stepsPerQuarter = stepValue() / 4;
        return stepsPerQuarter > 0 ? kOneBeat / stepsPerQuarter : 0;
    }
    /// One bar in 32.32 beats: numerator * 4 / denominator quarter notes.
    constexpr BeatTime barLength() const noexcept { return (BeatTime{numerator()} << 34) / denominator(); }

    /// True for a usable code: not kInvalid, numerator 1-99, denominator 2-16, step value 8, 12, 16, 24, 32 or 48
    /// and divisible by the denominator.
    constexpr bool isValid() const noexcept {
        if (mCode == kInvalid) {
            return false;
        }
        const int32 n = numerator();
        const int32 d = denominator();
        const int32 x = stepValue();
        const bool stepKnown = x == 8 || x == 12 || x == 16 || x == 24 || x == 32 || x == 48;
        return n >= 1 && n <= 99 && (d == 2 || d == 4 || d == 8 || d == 16) && stepKnown && x % d == 0;
    }

    /// Codes compare by their packed value.
    friend constexpr bool operator==(GridCode, GridCode) noexcept = default;
};

/// A lane's grid at a position: where a bar starts and the code in force.
struct GridRecord {
    /// A position (32.32 beats) at which a bar starts.
    BeatTime mPosition = 0;
    /// The grid code in force.
    GridCode mCode;
    /// Unused; keeps the record 16 bytes.
    uint32 mReserved = 0;

    /// True when both records have the same valid code and their positions lie a whole number of bars apart.
    bool isAlignedWith(const GridRecord& other) const noexcept;
};

/// A running bar / beat / step count over a grid, with the beat position it stands for.
struct GridCounter {
    /// The position in 32.32 beats.
    BeatTime mPosition = 0;
    /// The bar, counted from 0.
    int32 mBar = 0;
    /// The beat inside the bar, 0 to numerator - 1 once normalised.
    int16 mBeat = 0;
    /// The step inside the beat, 0 to stepsPerBeat - 1 once normalised.
    int16 mStep = 0;

    /// Carries step overflow into beats and beat overflow into bars (and borrows for negative values); does
    /// nothing for a code without whole steps per beat or without beats, which could not be normalised.
    void normalize(GridCode code = GridCode()) noexcept;
    /// Moves one step on.
    void advance(GridCode code = GridCode()) noexcept;
    /// Moves on by `delta` beats (32.32), counting the whole steps they cover.
    void advanceBy(BeatTime delta, GridCode code = GridCode()) noexcept;

private:
    /// Normalises a step count held in 64 bits, so large moves cannot wrap the 16-bit fields first.
    void normalizeSteps(int64 step, GridCode code) noexcept;
};

/// A marker: a position looked up by id.
struct PositionRecord {
    /// The position in 32.32 beats.
    BeatTime mPosition = 0;
    /// The id the record is looked up by.
    int32 mId = 0;
    /// Unused; keeps the record 16 bytes.
    int32 mReserved = 0;
};

} // namespace engine
