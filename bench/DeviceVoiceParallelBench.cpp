// A 64-voice device built through the model (oscillator -> filter -> saturator per voice, into the device's out
// port), one iteration = one 128-frame block at 48 kHz, every voice playing. Run straight and with voice-parallel
// groups on an "audio" pool of 1, 4 and 8 workers; the time per iteration is the figure to compare (µs per block).
// The speed-up at n workers is the straight time divided by the parallel time of that row. The realtime rows run the
// pool's workers and the calling thread under SCHED_FIFO, as the engine's real-time "audio" pool and device thread
// do (when the system refuses it the rows say so with realtime=0): on a busy machine the ordinary scheduler's
// wake-ups dominate a block that is split eight ways. Blocks follow each other at once, so the pool's workers are
// still polling when the next block's group comes; the spaced rows leave the device idle for a millisecond
// between blocks (not timed), as in an engine where a block takes a small part of its period, so every group
// first wakes sleeping workers.

#include "base/core/ThreadPool.h"
#include "engine/slave/test/DeviceTestSupport.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace vnl::core::test {
namespace {

constexpr int32 kVoices = 64;

enum class Kind { Oscillator, Filter, Saturator };

/// Stereo in, stereo out; the per-sample work of a typical atom of its kind, state kept per voice.
template <Kind K> class TypicalProcessor : public engine::Processor {
public:
    TypicalProcessor(const engine::ProcessorConstructionRecord&, engine::ProcessorVoice voice)
        : mPhaseStep(0.01 + 0.0005 * static_cast<double>(voice.mVoiceIndex)), mInput(2), mOutput(2, kFrames) {}
    engine::Outport* getOutport(uint32 index) override { return index == 0 ? &mOutput : nullptr; }
    engine::Inport* inport(uint32 index) override { return index == 0 ? &mInput : nullptr; }
    bool isInputOptional(uint32) const override { return true; }
    uint32 inportCount() const override { return 1; }
    uint32 outportCount() const override { return 1; }
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&TypicalProcessor::process>(this);
    }

    void process(engine::ProcessContext& context) {
        const engine::AudioBuffer* in = mInput.buffer();
        engine::AudioBuffer* out = mOutput.buffer();
        out->setConstant(false);
        float* samples = out->samples();
        const int32 stride = out->frameStride();
        for (int32 f = 0; f < context.mFrames; ++f) {
            for (int32 c = 0; c < 2; ++c) {
                const float x = in->isConstant() ? in->samples()[c] : in->sample(f, c);
                samples[f * stride + c] = step(x, c);
            }
        }
    }

private:
    float step(float x, int32 c) {
        if constexpr (K == Kind::Oscillator) {
            // A sine plus a band-limited-ish second partial, detuned per channel.
            mPhase[c] += mPhaseStep * (1.0 + 0.003 * c);
            mPhase[c] -= std::floor(mPhase[c]);
            const double w = 6.283185307179586 * mPhase[c];
            return x + static_cast<float>(0.5 * std::sin(w) + 0.25 * std::sin(2.0 * w));
        } else if constexpr (K == Kind::Filter) {
            // A state-variable low-pass with a fixed cut-off and resonance.
            const float f = 0.12F;
            const float q = 0.7F;
            const float high = x - mLow[c] - q * mBand[c];
            mBand[c] += f * high;
            mLow[c] += f * mBand[c];
            return mLow[c];
        } else {
            return std::tanh(1.8F * x) * 0.6F;
        }
    }

    double mPhaseStep;
    double mPhase[2] = {0.0, 0.0};
    float mLow[2] = {0.0F, 0.0F};
    float mBand[2] = {0.0F, 0.0F};
    engine::AudioInport mInput;
    engine::AudioOutport mOutput;
};

template <Kind K> class TypicalAtom : public Atom {
public:
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override {
        return &engine::ProcessorCreatorSingleton<TypicalProcessor<K>>::instance();
    }
};

/// The device in a test world, every voice taken, never sleeping, on `workers` workers (0: straight).
struct Device {
    Device(int32 workers, bool realtime) {
        ensureModules();
        osc = make<TypicalAtom<Kind::Oscillator>>();
        filter = make<TypicalAtom<Kind::Filter>>();
        saturator = make<TypicalAtom<Kind::Saturator>>();
        out = make<ProxyOutPortComponent>();
        if (workers > 0) {
            pool = std::make_unique<base::core::ThreadPool>("audio", workers, realtime ? 1 : 0, true);
        }
        contents = make<DeviceContents>();
        contents->setAllocatedVoices(kVoices);
        contents->setSleepLevelThreshold(-200.0);
        Component* previous = nullptr;
        int32 index = 0;
        for (Atom* atom : {static_cast<Atom*>(osc.get()), static_cast<Atom*>(filter.get()),
                           static_cast<Atom*>(saturator.get())}) {
            atom->insertInPort(stereoPort().get(), 0);
            atom->insertOutPort(stereoPort().get(), 0);
            atom->setSettings(settingsOf({previous}, true).get());
            contents->insertChildComponent(atom, index);
            contents->insertComponentToExecute(atom, index);
            previous = atom;
            ++index;
        }
        out->setPort(stereoPort().get());
        out->setSettings(settingsOf({nullptr}, false).get());
        contents->insertProxyOutPort(out.get(), 0);
        contents->insertComponentToExecute(out.get(), index);

        world.setRoot(contents.get());
        world.mRootNode->attachSettingsNode();
        world.mRootNode->updateProcessCallback();
        ComponentNodeWithChildren::setExecutorPool(pool.get());
        world.change([&] {
            contents->setProcessingStrategy(workers > 0 ? &RootGenericModuleProcessingStrategy::PARALLEL_VOICES
                                                        : &RootGenericModuleProcessingStrategy::STRAIGHT);
        });
        world.runBlocks(1);
        auto* node = static_cast<DeviceContentsNode*>(contents->getNode());
        for (int32 v = 0; v < kVoices; ++v) {
            node->voiceState().take(v);
        }
        world.runBlocks(2);
    }
    ~Device() { ComponentNodeWithChildren::setExecutorPool(nullptr); }

    std::unique_ptr<base::core::ThreadPool> pool;
    TestWorld world;
    SmartPtr<DeviceContents> contents;
    SmartPtr<TypicalAtom<Kind::Oscillator>> osc;
    SmartPtr<TypicalAtom<Kind::Filter>> filter;
    SmartPtr<TypicalAtom<Kind::Saturator>> saturator;
    SmartPtr<ProxyOutPortComponent> out;
};

/// The calling thread under SCHED_FIFO for the scope, when the system allows it.
struct RealtimeScope {
    explicit RealtimeScope(bool wanted) {
        if (wanted && pthread_getschedparam(pthread_self(), &mPolicy, &mSaved) == 0) {
            sched_param parameters{};
            parameters.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
            mApplied = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
        }
    }
    ~RealtimeScope() {
        if (mApplied) {
            pthread_setschedparam(pthread_self(), mPolicy, &mSaved);
        }
    }
    int mPolicy = SCHED_OTHER;
    sched_param mSaved{};
    bool mApplied = false;
};

/// Arguments: the workers of the "audio" pool (0 for the straight, serial run), whether the threads run
/// real-time, and whether the blocks are spaced.
void deviceBlock(benchmark::State& state) {
    const auto workers = static_cast<int32>(state.range(0));
    RealtimeScope realtime(state.range(1) != 0);
    const bool spaced = state.range(2) != 0;
    Device device(workers, realtime.mApplied);
    auto* node = static_cast<DeviceContentsNode*>(device.contents->getNode());
    engine::ProcessContext& context = device.world.mContext;
    for (auto _ : state) {
        if (spaced) {
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            state.ResumeTiming();
        }
        device.world.mRootNode->processCallback().invoke(context);
    }
    state.counters["groups"] = node->lastParallelGroups();
    state.counters["voices"] = node->voiceState().activeCount();
    state.counters["realtime"] = realtime.mApplied ? 1 : 0;
}

BENCHMARK(deviceBlock)
    ->ArgNames({"workers", "realtime", "spaced"})
    ->ArgsProduct({{0, 1, 4, 8}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
} // namespace vnl::core::test

BENCHMARK_MAIN();
