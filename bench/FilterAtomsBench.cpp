// The state-variable filter per frame: one iteration is one 128-frame block at 48 kHz of a full input, with a
// constant cutoff (one tangent per block) or a per-frame cutoff sweep, at 1, 4 and 8 channels (one lane, one
// four-lane vector, two vectors), for the two-pole lowpass (1 and 4 sub-steps) and the 24 dB cascade. The
// "ns/frame" counter is the figure to compare (its value is in nanoseconds; the library prints a rate unit after it).

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/filter/SvfFilterAtomProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

using namespace vnl::common_atoms;

constexpr int kFrames = 128;

int audioCode(int channels) {
    return channels == 1 ? 0 : channels == 4 ? 2 : 3;
}

/// A full block of `channels` channels holding a low-level tone.
std::unique_ptr<engine::AudioOutport> tone(int channels) {
    auto port = std::make_unique<engine::AudioOutport>(channels, kFrames);
    float* samples = port->buffer()->samples();
    for (int f = 0; f < kFrames; ++f) {
        for (int c = 0; c < channels; ++c) {
            samples[f * channels + c] = 0.25f * std::sin(0.05f * static_cast<float>(f + 7 * c));
        }
    }
    port->buffer()->setConstant(false);
    return port;
}

/// A mono constant, or a per-frame ramp from `value` when `sweep` is set.
std::unique_ptr<engine::AudioOutport> control(float value, bool sweep) {
    auto port = std::make_unique<engine::AudioOutport>(1, kFrames);
    float* samples = port->buffer()->samples();
    for (int f = 0; f < (sweep ? kFrames : 8); ++f) {
        samples[f] = value * (sweep ? 1.0f + 0.002f * static_cast<float>(f) : 1.0f);
    }
    port->buffer()->setConstant(!sweep);
    return port;
}

/// state.range(0): channels; range(1): mode; range(2): sub-steps; range(3): 1 for a per-frame cutoff.
void BM_SvfFilter(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const int code = audioCode(channels);
    SvfFilterAtomProcessor processor(engine::ProcessorConstructionRecord(
        0, nullptr, engine::PortLayout({code, engine::kIntParameterCode, 0, 0, 0, engine::kBoolParameterCode}),
        engine::PortLayout({code})));
    auto input = tone(channels);
    engine::EventOutport mode(engine::kIntEventCode, 4);
    mode.pushEvent(engine::IntEvent{engine::kCarriedOverTime, static_cast<int>(state.range(1))});
    auto cutoff = control(1200.0f, state.range(3) != 0);
    auto gain = control(1.0f, false);
    auto resonance = control(0.7071f, false);
    processor.connectInput(0, input.get());
    processor.connectInput(1, &mode);
    processor.connectInput(2, cutoff.get());
    processor.connectInput(3, gain.get());
    processor.connectInput(4, resonance.get());
    std::unique_ptr<engine::Arguments> steps(engine::Arguments::ofInt(static_cast<int>(state.range(2))));
    processor.setArguments(SvfFilterAtomProcessor::kInternalOversamplingKey, steps.get());
    std::unique_ptr<engine::Arguments> plain(engine::Arguments::ofInt(0));
    processor.setArguments(SvfFilterAtomProcessor::kNonlinearityKey, plain.get());
    processor.updateProcessCallback();

    engine::ProcessContext context;
    context.setFrames(kFrames);
    context.setSampleRate(48000.0);
    for (auto _ : state) {
        processor.processCallback().invoke(context);
        benchmark::ClobberMemory();
    }
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames * 1e-9,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SvfFilter)
    ->ArgNames({"channels", "mode", "steps", "sweep"})
    ->ArgsProduct({{1, 4, 8}, {SvfFilterAtomProcessor::kLowpass12}, {1, 4}, {0, 1}})
    ->ArgsProduct({{1, 4, 8}, {SvfFilterAtomProcessor::kLowpass24}, {1}, {0}});

} // namespace
