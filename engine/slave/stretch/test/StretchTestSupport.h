#pragma once

// Support of the stretcher tests: test signals in memory, a worker driven block by block as the background engine
// drives it, and the three measurements of a stretcher's quality: output length, pitch of a sine (in cents) and
// the onset times of a click track.

#include "engine/slave/stretch/StretchEngineReader.h"
#include "engine/slave/stretch/StretchSampleSource.h"
#include "engine/slave/stretch/TimeStretchWorker.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace engine::test {

/// A 32.32 ratio from a double.
inline int64 fixed(double value) { return static_cast<int64>(value * 0x1p32); }

/// A source of `channels` identical channels holding `frames` frames of value(f).
template <typename F>
std::unique_ptr<InMemorySampleSource> makeSource(int64 frames, int32 channels, float rate, F value) {
    std::vector<float> data(static_cast<size_t>(frames));
    for (int64 f = 0; f < frames; ++f) {
        data[static_cast<size_t>(f)] = static_cast<float>(value(f));
    }
    return std::make_unique<InMemorySampleSource>(std::vector<std::vector<float>>(static_cast<size_t>(channels), data),
                                                  rate);
}

/// A sine of `frequency` Hz and amplitude 0.5.
inline std::unique_ptr<InMemorySampleSource> makeSine(int64 frames, int32 channels, float rate, double frequency) {
    return makeSource(frames, channels, rate,
                      [&](int64 f) { return 0.5 * std::sin(2.0 * std::numbers::pi * frequency * f / rate); });
}

/// Clicks (5 ms bursts of a 2 kHz tone, amplitude 0.8) every `spacing` frames from `first` on; silence between.
inline std::unique_ptr<InMemorySampleSource> makeClicks(int64 frames, int32 channels, float rate, int64 first,
                                                        int64 spacing) {
    const int64 burst = static_cast<int64>(rate * 0.005);
    return makeSource(frames, channels, rate, [&](int64 f) {
        const int64 t = f - first;
        if (t < 0 || t % spacing >= burst) {
            return 0.0;
        }
        return 0.8 * std::sin(2.0 * std::numbers::pi * 2000.0 * static_cast<double>(t % spacing) / rate);
    });
}

/// The stereo output of a worker run.
struct StretchRun {
    std::vector<float> left;
    std::vector<float> right;
};

/// Resets `worker`, installs `source` in `reader` (no onsets unless given, boundary mode 0) and runs `frames`
/// output frames in blocks of `block` at the given ratio, pitch and formant.
inline StretchRun runWorker(TimeStretchWorker& worker, StretchEngineReader& reader, StretchSampleSource* source,
                            int64 frames, int64 ratio, float pitch, float formant = 0.0f, uint32 block = 512,
                            std::vector<int64> onsets = {}) {
    worker.reset();
    reader.install(onsets, source, false, 0, 0);
    StretchRun run;
    std::vector<float> ring(2 * kMaxStretchFrames);
    for (int64 done = 0; done < frames; done += block) {
        const uint32 count = static_cast<uint32>(std::min<int64>(block, frames - done));
        StretchOutput output{static_cast<uint32>(ring.size()), 0, ring.data()};
        reader.setGrid(0, 0, ratio);
        worker.stretch(reader, output, count, ratio, pitch, formant, 0);
        for (uint32 i = 0; i < count; ++i) {
            run.left.push_back(ring[2 * i]);
            run.right.push_back(ring[2 * i + 1]);
        }
    }
    return run;
}

/// The frequency in Hz of the sine in `signal[from … to)`, from its upward zero crossings.
inline double measureFrequency(const std::vector<float>& signal, size_t from, size_t to, double rate) {
    double first = -1.0;
    double last = -1.0;
    int count = 0;
    for (size_t i = from + 1; i < std::min(to, signal.size()); ++i) {
        if (signal[i - 1] < 0.0f && signal[i] >= 0.0f) {
            const double at = static_cast<double>(i - 1) + signal[i - 1] / (signal[i - 1] - signal[i]);
            if (first < 0.0) {
                first = at;
            }
            last = at;
            ++count;
        }
    }
    return count > 1 ? (count - 1) / (last - first) * rate : 0.0;
}

/// The deviation in cents of `measured` from `expected`.
inline double cents(double measured, double expected) { return 1200.0 * std::log2(measured / expected); }

/// Onset frames of a click track: the first frame of every burst whose 1 ms envelope exceeds half the peak after at
/// least `gap` quiet frames.
inline std::vector<int64> findOnsets(const std::vector<float>& signal, double rate, int64 gap) {
    float peak = 0.0f;
    for (float v : signal) {
        peak = std::max(peak, std::fabs(v));
    }
    std::vector<int64> onsets;
    const float threshold = 0.5f * peak;
    int64 quiet = gap;
    (void)rate;
    for (size_t i = 0; i < signal.size(); ++i) {
        if (std::fabs(signal[i]) >= threshold) {
            if (quiet >= gap) {
                onsets.push_back(static_cast<int64>(i));
            }
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

/// The index after the last sample above `threshold` in magnitude.
inline int64 soundingLength(const std::vector<float>& signal, float threshold) {
    for (size_t i = signal.size(); i > 0; --i) {
        if (std::fabs(signal[i - 1]) > threshold) {
            return static_cast<int64>(i);
        }
    }
    return 0;
}

} // namespace engine::test
