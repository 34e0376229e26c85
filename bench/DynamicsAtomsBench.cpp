// A compressor chain and an AHDSR envelope per frame: one iteration is one 128-frame block at 48 kHz. The
// compressor is the stereo feedback compressor and the detector-plus-gain-computer pair on a stereo signal; the
// envelope runs through attack, decay and sustain with a gate opened every few blocks. "ns/frame" is the figure.

#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/dynamics/DynamicsProcessors.h"
#include "engine/slave/model/dynamics/EnvelopeProcessors.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

using namespace vnl::common_atoms;

// Port buffers, process context and the per-frame figure all take the block length from here, so
// they stay in step when it changes.
constexpr int kFrames = 128;

// Each list has one entry per port, and its position is the port's index: the detector's fourth
// input entry is the event code, so its mode port connects at index 3.
engine::ProcessorConstructionRecord record(std::initializer_list<int> inputs, std::initializer_list<int> outputs) {
    return engine::ProcessorConstructionRecord(0, nullptr, engine::PortLayout(inputs), engine::PortLayout(outputs));
}

std::unique_ptr<engine::AudioOutport> tone(int channels) {
    auto port = std::make_unique<engine::AudioOutport>(channels, kFrames);
    float* samples = port->buffer()->samples();
    for (int f = 0; f < kFrames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // Samples are interleaved, and channel 1 runs seven frames ahead of channel 0. The
            // same 128 frames are fed to every block; 0.05 * 128 = 6.4 radians is close to a full
            // turn of 6.28, so the jump between blocks is small.
            samples[f * channels + c] = 0.8f * std::sin(0.05f * static_cast<float>(f + 7 * c));
        }
    }
    port->buffer()->setConstant(false);
    return port;
}

std::unique_ptr<engine::AudioOutport> constant(float value) {
    auto port = std::make_unique<engine::AudioOutport>(1, kFrames);
    // Filling eight samples and not all 128 relies on the constant flag set below, which lets one
    // value stand for the whole block.
    for (int i = 0; i < 8; ++i) {
        port->buffer()->samples()[i] = value;
    }
    port->buffer()->setConstant(true);
    return port;
}

engine::ProcessContext block() {
    engine::ProcessContext context;
    context.setFrames(kFrames);
    context.setSampleRate(48000.0);
    return context;
}

void perFrame(benchmark::State& state) {
    // kIsRate divides the frames by the elapsed seconds and kInvert turns that into seconds per
    // frame: 1,000 blocks in 640 us are 128,000 frames, or 5 ns each. It needs the final iteration
    // count, so call it after the loop.
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FeedbackCompressorStereo(benchmark::State& state) {
    FeedbackCompressorAtomProcessor compressor(record({1, 0, 0, 0, 0, 0, 0}, {1, 0}));
    auto signal = tone(2);
    auto threshold = constant(0.25f);
    auto amount = constant(0.8f);
    auto attack = constant(0.005f);
    auto release = constant(0.1f);
    compressor.connectInput(0, signal.get());
    compressor.connectInput(1, threshold.get());
    compressor.connectInput(2, amount.get());
    compressor.connectInput(5, attack.get());
    compressor.connectInput(6, release.get());
    compressor.updateProcessCallback();
    auto context = block();
    for (auto _ : state) {
        compressor.processCallback().invoke(context);
        // The compiler must assume memory is read here, so it can't drop the processor's writes as
        // unused.
        benchmark::ClobberMemory();
    }
    perFrame(state);
}
BENCHMARK(BM_FeedbackCompressorStereo);

void BM_DetectorAndGainComputerStereo(benchmark::State& state) {
    GainDetectorAtomProcessor detector(record({1, 0, 0, engine::kIntEventCode}, {0}));
    DynamicsGainComputerAtomProcessor computer(record({0, 0, 0, 0, 0, 0, 0}, {0}));
    auto signal = tone(2);
    auto attack = constant(0.005f);
    auto release = constant(0.1f);
    engine::EventOutport mode(engine::kIntEventCode, 4);
    // Pushed once and not cleared in the loop, unlike the gate in BM_Ahdsr.
    mode.pushEvent(engine::IntEvent{0, GainDetectorAtomProcessor::kRms});
    detector.connectInput(0, signal.get());
    detector.connectInput(1, attack.get());
    detector.connectInput(2, release.get());
    detector.connectInput(3, &mode);
    std::vector<std::unique_ptr<engine::AudioOutport>> settings;
    for (float value : {-60.0f, 0.0f, 0.0f, -20.0f, 0.75f, 6.0f}) {
        settings.push_back(constant(value));
    }
    // The detector's output takes input 0, so the settings shift by one: -60 goes to input 1 and 6
    // to input 6.
    computer.connectInput(0, detector.getOutport(0));
    for (unsigned i = 0; i < settings.size(); ++i) {
        computer.connectInput(i + 1, settings[i].get());
    }
    detector.updateProcessCallback();
    computer.updateProcessCallback();
    auto context = block();
    for (auto _ : state) {
        // The detector runs first so that the gain computer reads this block's level, not the
        // previous one's.
        detector.processCallback().invoke(context);
        computer.processCallback().invoke(context);
        benchmark::ClobberMemory();
    }
    perFrame(state);
}
BENCHMARK(BM_DetectorAndGainComputerStereo);

void BM_Ahdsr(benchmark::State& state) {
    AhdsrAtomProcessor envelope(record({engine::kBoolParameterCode, 0, 0, 0, 0, 0, 0, 0, 0},
                                       {0, engine::kBoolParameterCode}));
    engine::EventOutport gate(engine::kBoolParameterCode, 4);
    std::vector<std::unique_ptr<engine::AudioOutport>> settings;
    for (float value : {0.01f, 0.5f, 0.0f, 0.2f, -0.5f, 0.6f, 0.3f, 0.0f}) {
        settings.push_back(constant(value));
    }
    envelope.connectInput(0, &gate);
    for (unsigned i = 0; i < settings.size(); ++i) {
        envelope.connectInput(i + 1, settings[i].get());
    }
    envelope.updateProcessCallback();
    auto context = block();
    int count = 0;
    for (auto _ : state) {
        // Without this an old gate event would stay in the port for the following blocks.
        gate.clear();
        // Block 0 pushes true, block 64 false, block 128 true again, so each gate state lasts 64 *
        // 128 = 8,192 frames, about 171 ms.
        if (count % 64 == 0) {
            gate.pushEvent(engine::BoolEvent{0, (count / 64) % 2 == 0});
        }
        ++count;
        envelope.processCallback().invoke(context);
        benchmark::ClobberMemory();
    }
    perFrame(state);
}
BENCHMARK(BM_Ahdsr);

} // namespace
