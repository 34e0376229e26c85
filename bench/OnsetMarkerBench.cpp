// The onset marker's real-time factor over a minute of audio, beside the Vamp SDK's example percussion onset
// detector in the same run. Both are loaded as a host loads them: through the Vamp host SDK, from VAMP_PATH, with
// the SDK's input-domain adapter doing the transforms that the example detector asks for. The counter
// "realtime_factor" is seconds of audio analysed per second of wall time.

#include <vamp-hostsdk/PluginLoader.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using Vamp::HostExt::PluginLoader;

constexpr float kRate = 44100.0f;
constexpr double kSeconds = 60.0;

/// A minute of quiet noise with a click or a tone burst every 250 ms.
const std::vector<float>& minuteOfAudio() {
    static const std::vector<float> samples = [] {
        std::vector<float> out(static_cast<std::size_t>(kRate * kSeconds));
        std::mt19937 random(99);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (float& sample : out) {
            sample = 1e-3f * noise(random);
        }
        const auto period = static_cast<std::size_t>(kRate / 4);
        for (std::size_t start = period, index = 0; start + period < out.size(); start += period, ++index) {
            for (std::size_t i = 0; i < period / 2; ++i) {
                const float t = static_cast<float>(i);
                out[start + i] += index % 2 == 0
                                      ? 0.8f * noise(random) * std::exp(-t / 24.0f)
                                      : 0.4f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * t / kRate);
            }
        }
        return out;
    }();
    return samples;
}

/// Puts the built onset marker and the system's example plug-ins on the host SDK's search path.
void setPluginPath() {
    static const bool set = [] {
        return setenv("VAMP_PATH", ONSET_MARKER_MODULE_DIR ":/usr/lib/x86_64-linux-gnu/vamp:/usr/lib/vamp", 1) == 0;
    }();
    (void)set;
}

/// Runs the plug-in `key` over the minute, once per iteration, in its preferred blocks.
void analyseMinute(benchmark::State& state, const char* key) {
    setPluginPath();
    std::unique_ptr<Vamp::Plugin> plugin(
        PluginLoader::getInstance()->loadPlugin(key, kRate, PluginLoader::ADAPT_ALL_SAFE));
    if (!plugin) {
        state.SkipWithError((std::string("cannot load ") + key).c_str());
        return;
    }
    std::size_t block = plugin->getPreferredBlockSize();
    if (block == 0) {
        block = 1024;
    }
    std::size_t step = plugin->getPreferredStepSize();
    if (step == 0) {
        step = block;
    }
    if (!plugin->initialise(1, step, block)) {
        state.SkipWithError("initialise refused");
        return;
    }

    const std::vector<float>& samples = minuteOfAudio();
    std::vector<float> buffer(block);
    std::size_t features = 0;
    long sequenceStart = 0;
    for (auto _ : state) {
        // Each pass is a new block sequence later in time: a plug-in may, as the onset marker does, report only
        // onsets later than those it reported before.
        plugin->reset();
        features = 0;
        for (std::size_t first = 0; first < samples.size(); first += step) {
            for (std::size_t i = 0; i < block; ++i) {
                buffer[i] = first + i < samples.size() ? samples[first + i] : 0.0f;
            }
            const float* channels[] = {buffer.data()};
            const auto set =
                plugin->process(channels, Vamp::RealTime::frame2RealTime(sequenceStart + static_cast<long>(first),
                                                                         static_cast<unsigned int>(kRate)));
            for (const auto& [output, list] : set) {
                features += output == 0 ? list.size() : 0;
            }
        }
        for (const auto& [output, list] : plugin->getRemainingFeatures()) {
            features += output == 0 ? list.size() : 0;
        }
        benchmark::DoNotOptimize(features);
        sequenceStart += static_cast<long>(samples.size());
    }
    state.counters["realtime_factor"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["features"] = static_cast<double>(features); // of the last pass
    state.counters["block"] = static_cast<double>(block);
    state.counters["step"] = static_cast<double>(step);
}

BENCHMARK_CAPTURE(analyseMinute, onset_marker, "onset-marker:OnsetMarker")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(analyseMinute, percussion_onsets, "vamp-example-plugins:percussiononsets")
    ->Unit(benchmark::kMillisecond);

} // namespace
