// The classic oscillator at unison 1, 4 and 16 (ns per sample), one sampler layer of direct, granular and
// pitch-synchronous playback (ns per frame), and a realistic voice (classic oscillator → one-pole low-pass →
// exponential envelope → amplifier) × 64 per 128-frame block beside the block's 2,667 µs at 48 kHz.
// The filter stage is a one-pole of the benchmark's own: the filter atoms are measured in their own benchmarks.

#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/oscillator/SurgeClassicOscillatorAtomProcessor.h"
#include "engine/slave/model/sampling/SamplerRenderKernels.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using namespace vnl::common_atoms;

constexpr int32 kBlock = 128;

// The positions in this layout are the input numbers ClassicVoice passes to connectInput(): 0 to 6
// carry code 0, 7 is the integer parameter and 8 the integer event input. Inputs 1, 4, 5 and 8 are
// left unconnected there.
engine::ProcessorConstructionRecord classicRecord() {
    return engine::ProcessorConstructionRecord(
        0, nullptr, engine::PortLayout({0, 0, 0, 0, 0, 0, 0, engine::kIntParameterCode, engine::kIntEventCode}),
        engine::PortLayout({engine::kStereoAudioCode}));
}

/// One classic oscillator with its inputs.
struct ClassicVoice {
    // Wires the oscillator to ports that are members of the same object, so a ClassicVoice has to
    // stay at its address once built. One duty signal feeds both input 2 and input 3.
    explicit ClassicVoice(int32 unison, float pitch) : osc(classicRecord()) {
        osc.connectInput(0, pitchSignal.port());
        osc.connectInput(2, duty.port());
        osc.connectInput(3, duty.port());
        osc.connectInput(6, detune.port());
        osc.connectInput(7, &voices);
        pitchSignal.setConstant(pitch);
        duty.setConstant(0.5f);
        detune.setConstant(0.1f);
        // The unison count is pushed once, and nothing here clears the port between blocks.
        voices.pushEvent(engine::IntEvent{engine::kCarriedOverTime, unison});
        // Runs after the inputs are connected and before the first processCallback() call.
        osc.updateProcessCallback();
    }
    engine::test::Signal pitchSignal{1};
    engine::test::Signal duty{1};
    engine::test::Signal detune{1};
    engine::DiscreteParameterOutport voices{engine::kIntParameterCode, 4};
    // Declared last so that the ports above are constructed before the oscillator and destroyed
    // after it.
    SurgeClassicOscillatorAtomProcessor osc;
};

engine::ProcessContext blockContext() {
    engine::ProcessContext context;
    context.setFrames(kBlock);
    context.setSampleRate(48000.0);
    return context;
}

void BM_ClassicOscillator(benchmark::State& state) {
    ClassicVoice voice(static_cast<int32>(state.range(0)), 60.0f);
    auto context = blockContext();
    for (auto _ : state) {
        voice.osc.processCallback().invoke(context);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    // Seconds per sample, printed with its SI prefix (n).
    state.counters["per_sample"] = benchmark::Counter(kBlock, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClassicOscillator)->Arg(1)->Arg(4)->Arg(16);

/// A mono in-memory sine source.
class SineSource {
public:
    explicit SineSource(int64 length) : mSamples(static_cast<size_t>(length)) {
        for (size_t n = 0; n < mSamples.size(); ++n) {
            mSamples[n] = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(n)));
        }
    }
    std::atomic<int32>& readerCount() { return mReaders; }
    // Fills the whole window whatever `first` is, with silence for frames outside the source:
    // first = -2 gives two zeros, then mSamples[0]. The middle argument is ignored because the
    // source is mono.
    void readRing(float* window, int32, int64 first) {
        for (int32 i = 0; i < engine::BandLimitedReadCache::kWindowLength; ++i) {
            const int64 frame = first + i;
            window[i] = frame >= 0 && frame < static_cast<int64>(mSamples.size()) ? mSamples[static_cast<size_t>(frame)]
                                                                                     : 0.0f;
        }
    }

private:
    std::vector<float> mSamples;
    std::atomic<int32> mReaders{0};
};

void BM_SamplerLayer(benchmark::State& state) {
    const auto mode = static_cast<int32>(state.range(0));
    // 4,194,304 samples, which leaves material beyond the end position of 4,000,000 set in
    // reset().
    SineSource source(1 << 22);
    engine::test::Signal speed(1), grainLength(1), rate(1);
    speed.setConstant(1.0f);
    grainLength.setConstant(0.02f);
    rate.setConstant(1.0f);
    SamplerKernelInputs inputs;
    // The inputs hold pointers to the signals' buffers, so the signals have to outlive the render
    // loop.
    inputs.mSpeedOrPosition = &speed.buffer();
    inputs.mGrainLength = &grainLength.buffer();
    inputs.mGrainRate = &rate.buffer();
    SamplePlayerVoice voice(1);
    std::vector<float> out(2 * kBlock);
    float position = 0.0f;
    // Starts from a fresh voice so that no playback state survives a restart; every field the
    // benchmark relies on has to be set again here.
    const auto reset = [&] {
        voice = SamplePlayerVoice(1);
        voice.mRateRatio = 1.0 / 1.3;
        voice.mSemitoneOffset = 0.0f;
        voice.mSourceRate = 48000.0f;
        voice.mOutputRate = 48000.0f;
        voice.mGain = 1.0f;
        voice.mKey = 60;
        // 4,000,000 frames scaled by 2^32, about 1.7e16, which fits an int64 with ample room.
        voice.mEndPosition = static_cast<int64>(4e6 * 4294967296.0);
        voice.mFadePoint = voice.mEndPosition;
        voice.mPlayPosition = 0;
        voice.mHeads[0].mSignFactor = 1.0f;
        voice.mCrossfadePhase = mode == 0 ? 0.0f : 1.0f;
    };
    reset();
    int64 frames = 0;
    for (auto _ : state) {
        if (mode == 0) {
            renderDirect<false, false, false, false>(voice, source, 0, kBlock, out.data(), position, inputs);
        } else if (mode == 1) {
            renderGranular<false, false, false, false>(voice, source, 0, kBlock, out.data(), position, inputs);
        } else {
            renderPitchSynchronous<false, false, false, false>(voice, source, 0, kBlock, out.data(), position, inputs);
        }
        benchmark::DoNotOptimize(out.data());
        frames += kBlock;
        // Restarts after 23,438 blocks (3,000,064 frames). Even at 1.3 source frames per output
        // frame that is about 3.9 million, still short of the end position, so the loop keeps
        // measuring a sounding voice.
        if (frames > 3000000) {
            reset();
            frames = 0;
        }
    }
    // The value is multiplied by the iterations, divided by the time and then inverted: a block
    // taking 1.28 µs shows as 10 ns per frame.
    state.counters["per_frame"] = benchmark::Counter(kBlock, benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
    state.SetLabel(mode == 0 ? "direct" : mode == 1 ? "granular" : "pitch-synchronous");
}
BENCHMARK(BM_SamplerLayer)->Arg(0)->Arg(1)->Arg(2);

void BM_RealisticVoices(benchmark::State& state) {
    constexpr int kVoices = 64;
    std::vector<std::unique_ptr<ClassicVoice>> voices;
    for (int i = 0; i < kVoices; ++i) {
        // Pitches run from 40 to 75 and then repeat from 40. Each voice is on the heap because
        // growing the vector must not move it: its oscillator is connected to its own members.
        voices.push_back(std::make_unique<ClassicVoice>(1, 40.0f + static_cast<float>(i % 36)));
    }
    std::vector<float> filterState(kVoices, 0.0f);
    std::vector<float> envelope(kVoices, 1.0f);
    std::vector<float> mix(2 * kBlock);
    // About 0.23 for a 2 kHz cutoff at 48 kHz; the filter moves that share of the remaining
    // distance to its input per sample.
    const float coefficient = 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * 2000.0f / 48000.0f);
    // The envelope's time constant is half a second, or 24,000 samples.
    const float decay = std::exp(-1.0f / (0.5f * 48000.0f));
    auto context = blockContext();
    for (auto _ : state) {
        std::fill(mix.begin(), mix.end(), 0.0f);
        for (int i = 0; i < kVoices; ++i) {
            ClassicVoice& voice = *voices[static_cast<size_t>(i)];
            voice.osc.processCallback().invoke(context);
            // The unchecked cast relies on classicRecord() declaring output 0 as stereo audio.
            // Only channel 0 is read below.
            const engine::AudioBuffer& out =
                *static_cast<engine::AudioOutport*>(voice.osc.getOutport(0))->buffer();
            // Filter and envelope state is worked on in locals and stored back after the block, so
            // each voice continues where its previous block ended.
            float y = filterState[static_cast<size_t>(i)];
            float gain = envelope[static_cast<size_t>(i)];
            for (int32 f = 0; f < kBlock; ++f) {
                y += coefficient * (out.sample(f, 0) - y);
                // The added constant makes the gain settle near 1e-6 / (1 - decay), about 0.024,
                // instead of decaying towards zero and into denormals.
                gain = gain * decay + 1e-6f;
                mix[static_cast<size_t>(2 * f)] += y * gain * 0.1f;
                mix[static_cast<size_t>(2 * f + 1)] += y * gain * 0.1f;
            }
            filterState[static_cast<size_t>(i)] = y;
            envelope[static_cast<size_t>(i)] = gain;
        }
        benchmark::DoNotOptimize(mix.data());
    }
    // 128 / 48000 s, rounded. It is a literal, so it has to change along with kBlock or the sample
    // rate; it compares directly with the time of one iteration, which renders all 64 voices.
    state.counters["budget_us"] = 2667.0;
    state.counters["voices"] = kVoices;
}
BENCHMARK(BM_RealisticVoices)->Unit(benchmark::kMicrosecond);

} // namespace
