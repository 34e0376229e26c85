// The basic atom processors per frame: one iteration is one 128-frame stereo block at 48 kHz (mono where a
// processor has no stereo form), beside a plain copy of the same block. The "ns/frame" counter is the figure to
// compare (its value is in nanoseconds; the library prints a rate unit after it).

#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/port/Outport.h"
#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/slave/model/atoms/AudioChannelProcessors.h"
#include "engine/slave/model/atoms/BufferProcessors.h"
#include "engine/slave/model/atoms/ConstantProcessors.h"
#include "engine/slave/model/atoms/ConversionProcessors.h"
#include "engine/slave/model/atoms/DelayProcessors.h"
#include "engine/slave/model/atoms/SignalDomainConversion.h"
#include "engine/slave/model/atoms/SourceProcessors.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

using namespace vnl::common_atoms;

// Measures single atom processors, each fed with prepared source buffers, in nanoseconds per
// frame. A benchmark builds its sources, constructs a processor from a port record and calls
// benchProcessor, which connects the inputs, selects the process callback, invokes it once per
// iteration and adds the counter. The buffer writer and reader pair does these steps by hand
// because two processors share a ring, and the plain copy and the domain conversion call their
// functions directly. The inputs are not refilled between iterations, while a processor keeps its
// own state from block to block.
constexpr int kFrames = 128;

// Each list has one entry per port. In the calls below, an input entry of 1 goes with a stereo
// source and 0 with a mono one.
engine::ProcessorConstructionRecord record(std::initializer_list<int> inputs, std::initializer_list<int> outputs) {
    return engine::ProcessorConstructionRecord(0, nullptr, engine::PortLayout(inputs), engine::PortLayout(outputs));
}

/// A full-block source of `channels` channels holding a low-level tone.
std::unique_ptr<engine::AudioOutport> source(int channels, float level = 0.25f) {
    auto port = std::make_unique<engine::AudioOutport>(channels, kFrames);
    float* samples = port->buffer()->samples();
    for (int f = 0; f < kFrames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // The phase advances 0.05 radians per frame, so a block covers slightly more than one
            // cycle (about 382 Hz at 48 kHz). The second channel runs 7 frames ahead, which keeps
            // the channels different: at frame 0 they hold 0 and about 0.34 * level. `level` is
            // the peak, so a control made here sweeps between -level and level instead of holding
            // still.
            samples[f * channels + c] = level * std::sin(0.05f * static_cast<float>(f + 7 * c));
        }
    }
    // Every frame has its own value, so the block must be read in full and not as one constant.
    port->buffer()->setConstant(false);
    return port;
}

/// Runs `processor` block after block with `inputs` connected in order.
void runProcessor(benchmark::State& state, engine::Processor& processor,
                  const std::vector<engine::Outport*>& inputs) {
    // The position in the vector is the port number, so callers must list the sources in the order
    // of the record's inputs.
    for (size_t i = 0; i < inputs.size(); ++i) {
        processor.connectInput(static_cast<engine::uint32>(i), inputs[i]);
    }
    // Has to come before the loop, which invokes whatever processCallback() returns, and is done
    // once the inputs are connected.
    processor.updateProcessCallback();
    engine::ProcessContext context;
    context.setFrames(kFrames);
    context.setSampleRate(48000.0);
    // setTempo takes an address, so the value is a local of this function and lives as long as the
    // timed loop.
    const double tempo = 120.0;
    context.setTempo(&tempo);
    for (auto _ : state) {
        // The context is not advanced between iterations: each one processes the same block again.
        processor.processCallback().invoke(context);
        benchmark::ClobberMemory();
    }
}

/// The "ns/frame" counter: nanoseconds of wall time per frame processed.
void reportNanoseconds(benchmark::State& state) {
    // Must run after the timed loop, when iterations() has its final count. The factor 1e-9 turns
    // the inverted rate into nanoseconds: 1000 iterations are 128,000 frames, and 64 us for them
    // give 0.5.
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames * 1e-9,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The baseline: moves the 256 floats of a stereo block without a processor or a callback.
void BM_PlainCopy(benchmark::State& state) {
    auto in = source(2);
    engine::AudioOutport out(2, kFrames);
    for (auto _ : state) {
        out.buffer()->copyFrom(*in->buffer(), kFrames);
        benchmark::ClobberMemory();
    }
    reportNanoseconds(state);
}
BENCHMARK(BM_PlainCopy);

// `in` holds plain pointers, so the caller keeps the sources alive. The benchmarks declare the
// processor after its sources, so it is destroyed while they still exist.
template <typename P> void benchProcessor(benchmark::State& state, P& processor, std::vector<engine::Outport*> in) {
    runProcessor(state, processor, in);
    reportNanoseconds(state);
}

void BM_Deinterleave(benchmark::State& state) {
    auto in = source(2);
    DeinterleaveProcessor p(record({1}, {0, 0}));
    benchProcessor(state, p, {in.get()});
}
BENCHMARK(BM_Deinterleave);

void BM_Interleave(benchmark::State& state) {
    auto left = source(1);
    // A different level from the left channel, so the two inputs do not hold equal samples.
    auto right = source(1, 0.5f);
    InterleaveProcessor p(record({0, 0}, {1}));
    benchProcessor(state, p, {left.get(), right.get()});
}
BENCHMARK(BM_Interleave);

void BM_StereoWidth(benchmark::State& state) {
    auto in = source(2);
    // The width is a full block that changes from frame to frame, between -1.5 and 1.5, so no
    // constant-input shortcut applies.
    auto width = source(1, 1.5f);
    StereoWidthAtomProcessor p(record({1, 0}, {1}));
    benchProcessor(state, p, {in.get(), width.get()});
}
BENCHMARK(BM_StereoWidth);

void BM_VelocityAmpMultiplier(benchmark::State& state) {
    auto in = source(2);
    auto velocity = source(1, 0.8f);
    auto range = source(1, 24.0f);
    VelocityAmpMultiplierAtomProcessor p(record({1, 0, 0}, {1}));
    benchProcessor(state, p, {in.get(), velocity.get(), range.get()});
}
BENCHMARK(BM_VelocityAmpMultiplier);

void BM_Noise(benchmark::State& state) {
    // No input ports: the connection loop in runProcessor has nothing to do.
    NoiseProcessor p(record({}, {1}), 1u);
    benchProcessor(state, p, {});
}
BENCHMARK(BM_Noise);

void BM_SineOscillator(benchmark::State& state) {
    auto frequency = source(1, 440.0f);
    // The benchmark argument arrives as a flag, so 0 and 1 measure the two settings of this
    // constructor parameter.
    SineOscillatorProcessor p(record({0}, {0}), state.range(0) != 0);
    benchProcessor(state, p, {frequency.get()});
}
BENCHMARK(BM_SineOscillator)->Arg(0)->Arg(1);

void BM_FrequencyShifter(benchmark::State& state) {
    auto in = source(2);
    engine::AudioOutport shift(1, kFrames);
    // Only the first sample is written because the buffer is marked constant on the next line;
    // clearing that flag would require filling the whole block.
    shift.buffer()->samples()[0] = 100.0f;
    shift.buffer()->setConstant(true);
    FrequencyShifterAtomProcessor p(record({1, 0}, {1}));
    benchProcessor(state, p, {in.get(), &shift});
}
BENCHMARK(BM_FrequencyShifter);

void BM_ConstantAdd(benchmark::State& state) {
    auto in = source(2);
    ConstantAddProcessor p(record({1}, {1}));
    benchProcessor(state, p, {in.get()});
}
BENCHMARK(BM_ConstantAdd);

void BM_ConstantMultiply(benchmark::State& state) {
    auto in = source(2);
    ConstantMultiplyProcessor p(record({1}, {1}));
    benchProcessor(state, p, {in.get()});
}
BENCHMARK(BM_ConstantMultiply);

void BM_BeattimeToTime(benchmark::State& state) {
    auto in = source(2);
    BeattimeToTimeAtomProcessor p(record({1}, {1}));
    benchProcessor(state, p, {in.get()});
}
BENCHMARK(BM_BeattimeToTime);

void BM_KeyToFrequency(benchmark::State& state) {
    // The peak of 60 makes the input sweep between -60 and 60, so the conversion sees a different
    // key on each frame.
    auto in = source(2, 60.0f);
    KeyToFrequencyProcessor p(record({1}, {1}));
    benchProcessor(state, p, {in.get()});
}
BENCHMARK(BM_KeyToFrequency);

void BM_LinearToRangedLog(benchmark::State& state) {
    auto in = source(2);
    LinearToRangedLogAtomProcessor p(record({1}, {1}), 60.0);
    benchProcessor(state, p, {in.get()});
}
BENCHMARK(BM_LinearToRangedLog);

void BM_FixedDelay(benchmark::State& state) {
    auto in = source(2);
    FixedDelayAtomProcessor p(record({1}, {1}), 100);
    benchProcessor(state, p, {in.get()});
}
BENCHMARK(BM_FixedDelay);

void BM_DelayCompensation(benchmark::State& state) {
    auto in = source(2);
    DelayCompensationProcessor p(record({1}, {1}), 1000);
    benchProcessor(state, p, {in.get()});
}
BENCHMARK(BM_DelayCompensation);

/// A writer and a reader of one stereo ring in the same block; arg 0: the reader's interpolation mode.
void BM_BufferWriterAndReader(benchmark::State& state) {
    auto in = source(2);
    engine::AudioOutport time(1, kFrames);
    time.buffer()->samples()[0] = 0.01f;
    time.buffer()->setConstant(true);
    // Writer and reader both get a plain pointer to this ring. It is declared before them, so it
    // outlives both.
    base::core::SmartPtr<SharedAudioBuffer> ring(new SharedAudioBuffer(48000.0, 1.0, 2));
    BufferWriterAtomProcessor writer(record({1}, {}), ring.get());
    BufferReaderAtomProcessor reader(record({0}, {1}), ring.get(), static_cast<int>(state.range(0)), true, false,
                                     48000.0);
    // runProcessor handles one processor only, so connecting and selecting the callbacks are
    // repeated here for the two.
    writer.connectInput(0, in.get());
    reader.connectInput(0, &time);
    writer.updateProcessCallback();
    reader.updateProcessCallback();
    engine::ProcessContext context;
    context.setFrames(kFrames);
    context.setSampleRate(48000.0);
    for (auto _ : state) {
        // The writer goes first, so by the time the reader runs, this block has already passed
        // through the writer.
        writer.processCallback().invoke(context);
        reader.processCallback().invoke(context);
        benchmark::ClobberMemory();
    }
    // One iteration runs both processors, so the figure is the cost of writing and reading a frame
    // together.
    reportNanoseconds(state);
}
BENCHMARK(BM_BufferWriterAndReader)->Arg(BufferReaderAtomProcessor::kNearest)->Arg(BufferReaderAtomProcessor::kFir);

/// Domain conversion of a stereo block in place; args: source and target domain ordinals.
void BM_SignalDomainConversion(benchmark::State& state) {
    auto in = source(2);
    engine::AudioOutport out(2, kFrames);
    for (auto _ : state) {
        // Reads `in` and writes `out`, so each iteration converts the same unchanged samples and
        // no error builds up.
        convertSignalDomain(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), *out.buffer(),
                            *in->buffer(), kFrames, 48000.0f);
        benchmark::ClobberMemory();
    }
    reportNanoseconds(state);
}
// Each pair is source, then target; the first two pairs measure the same two domains in opposite
// directions.
BENCHMARK(BM_SignalDomainConversion)->Args({1, 0})->Args({0, 1})->Args({2, 6})->Args({0, 8});

} // namespace
