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

} // namespace onsetmarker::test
