#pragma once

// Test signals with attacks at known frames, shared by the onset marker's tests.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace onsetmarker::test {

/// A mono signal and the frames at which its attacks start.
struct AttackSignal {
    std::vector<float> mSamples;        ///< The signal.
    std::vector<std::int64_t> mAttacks; ///< Start frame of each attack, ascending.
};

/// Adds a click at `start`: 96 samples of noise under a fast exponential decay, peak `gain`; the noise depends on
/// `start` only.
inline void addClick(std::vector<float>& samples, std::int64_t start, float gain) {
    std::mt19937 random(static_cast<std::uint32_t>(start));
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (std::int64_t i = 0; i < 96 && start + i < static_cast<std::int64_t>(samples.size()); ++i) {
        samples[static_cast<std::size_t>(start + i)] += gain * noise(random) * std::exp(-static_cast<float>(i) / 24.0f);
    }
}

/// Adds a sine burst at `start` of `length` frames at `frequency` Hz: a 1 ms rise, a hold, a 10 ms fall.
inline void addToneBurst(std::vector<float>& samples, std::int64_t start, std::int64_t length, double frequency,
                         float gain, double rate) {
    const auto rise = static_cast<std::int64_t>(rate * 0.001);
    const auto fall = static_cast<std::int64_t>(rate * 0.010);
    for (std::int64_t i = 0; i < length && start + i < static_cast<std::int64_t>(samples.size()); ++i) {
        double envelope = 1.0;
        if (i < rise) {
            envelope = static_cast<double>(i) / static_cast<double>(rise);
        } else if (i > length - fall) {
            envelope = static_cast<double>(length - i) / static_cast<double>(fall);
        }
        samples[static_cast<std::size_t>(start + i)] += static_cast<float>(
            gain * envelope * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    }
}

/// `seconds` of quiet noise (about −80 dB) at `rate` with alternating clicks and tone bursts every 0.5 s from 0.3 s.
inline AttackSignal makeAttackSignal(double rate, double seconds) {
    AttackSignal signal;
    signal.mSamples.assign(static_cast<std::size_t>(rate * seconds), 0.0f);
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> noise(-1.0e-4f, 1.0e-4f);
    for (float& sample : signal.mSamples) {
        sample = noise(random);
    }
    const double frequencies[] = {220.0, 660.0, 1500.0, 3000.0};
    int index = 0;
    for (double time = 0.3; time + 0.4 < seconds; time += 0.5, ++index) {
        const auto start = static_cast<std::int64_t>(std::llround(time * rate));
        if (index % 2 == 0) {
            addClick(signal.mSamples, start, 0.8f);
        } else {
            addToneBurst(signal.mSamples, start, static_cast<std::int64_t>(rate * 0.2), frequencies[(index / 2) % 4],
                         0.5f, rate);
        }
        signal.mAttacks.push_back(start);
    }
    return signal;
}

/// Adds `length` frames of `gain` times a sine gliding from `frequency` to `endFrequency`, mixed with noise by
/// `noiseShare`, whose level falls by e every `decay` frames; exact zeros follow. The noise depends on `start` only.
inline void addHit(std::vector<float>& samples, std::int64_t start, std::int64_t length, double frequency,
                   double endFrequency, double decay, float noiseShare, float gain, double rate) {
    std::mt19937 random(static_cast<std::uint32_t>(start) ^ 0x5bd1e995u);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    double phase = 0.0;
    for (std::int64_t i = 0; i < length && start + i < static_cast<std::int64_t>(samples.size()); ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(length);
        phase += 2.0 * std::numbers::pi * (frequency + (endFrequency - frequency) * t) / rate;
        const double envelope = std::exp(-static_cast<double>(i) / decay);
        const double tone = (1.0 - noiseShare) * std::sin(phase) + noiseShare * noise(random);
        samples[static_cast<std::size_t>(start + i)] += static_cast<float>(gain * envelope * tone);
    }
}

/// Adds a 10 ms burst of white noise at `start`, peak 0.5.
inline void addNoiseBurst(std::vector<float>& samples, std::int64_t start, double rate) {
    addHit(samples, start, static_cast<std::int64_t>(rate * 0.01), 0.0, 0.0, rate, 1.0f, 0.5f, rate);
}

/// Adds a kick-drum-like hit at `start`: 150 ms of a sine falling from 150 to 50 Hz under a 40 ms decay.
inline void addKick(std::vector<float>& samples, std::int64_t start, double rate) {
    addHit(samples, start, static_cast<std::int64_t>(rate * 0.15), 150.0, 50.0, rate * 0.04, 0.05f, 0.9f, rate);
}

/// Adds a snare-like hit at `start`: 120 ms of noise over a 220 Hz tone under a 25 ms decay.
inline void addSnare(std::vector<float>& samples, std::int64_t start, double rate) {
    addHit(samples, start, static_cast<std::int64_t>(rate * 0.12), 220.0, 180.0, rate * 0.025, 0.6f, 0.7f, rate);
}

/// One kind of attack, added at a start frame.
struct ClickKind {
    const char* mName;                                                          ///< For test names.
    void (*mAdd)(std::vector<float>& samples, std::int64_t start, double rate); ///< Adds the attack at `start`.
};

/// Attacks of different shape, level and band: impulses, clicks, bursts of noise and tone, drum-like hits.
inline const std::vector<ClickKind>& clickKinds() {
    using Samples = std::vector<float>;
    static const std::vector<ClickKind> kinds = {
        {"Impulse", [](Samples& s, std::int64_t at, double) { s[static_cast<std::size_t>(at)] += 0.9f; }},
        {"NegativeImpulse", [](Samples& s, std::int64_t at, double) { s[static_cast<std::size_t>(at)] -= 0.9f; }},
        {"NoiseClick", [](Samples& s, std::int64_t at, double) { addClick(s, at, 0.8f); }},
        {"SoftNoiseClick", [](Samples& s, std::int64_t at, double) { addClick(s, at, 0.3f); }},
        {"SquarePulse",
         [](Samples& s, std::int64_t at, double rate) {
             for (std::int64_t i = 0; i < static_cast<std::int64_t>(rate * 0.002); ++i)
                 s[static_cast<std::size_t>(at + i)] += 0.5f;
         }},
        {"NoiseBurst", addNoiseBurst},
        {"LowToneBurst",
         [](Samples& s, std::int64_t at, double rate) {
             addToneBurst(s, at, static_cast<std::int64_t>(rate * 0.05), 120.0, 0.5f, rate);
         }},
        {"MidToneBurst",
         [](Samples& s, std::int64_t at, double rate) {
             addToneBurst(s, at, static_cast<std::int64_t>(rate * 0.02), 900.0, 0.5f, rate);
         }},
        {"HighToneBurst",
         [](Samples& s, std::int64_t at, double rate) {
             addToneBurst(s, at, static_cast<std::int64_t>(rate * 0.02), 2000.0, 0.5f, rate);
         }},
        {"Kick", addKick},
        {"Snare", addSnare},
    };
    return kinds;
}

} // namespace onsetmarker::test
