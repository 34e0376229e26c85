// What a track costs beside what its DSP costs. Each row runs N tracks of the demo's kind (a device chain with one
// built-in device whose contents run one phase-modulation oscillator atom, the track's mixer strip) in a track
// group, serially and on a pool of up to 8 workers, at 128- and 1,024-frame blocks, and, in the same run, the same
// DSP as hand-written loops: per track its own stereo block buffer, a phase-modulation oscillator (a parabolic sine
// on a wrapping 32-bit phase) written into it, gain and pan applied, summed into a stereo bus. The plain rows run the
// group alone, its tracks attached to no document and summed nowhere; the document rows run the same tracks as a
// project's main tracks, through the document's root node with its transport playing, their post-fader outputs
// summed by the master track (unity strip), as the engine runs the demo's project. Counters:
// processor time per track per block of the engine (every thread of the process, so idle workers count) and of the
// loops, their ratio, the median block time, heap allocations on the calling thread during the timed blocks (counted
// where the trap is built in), and a hash of every track's output over the first blocks (equal serially and on the
// pool, plain and in the document); the document rows add whether the transport played and the master's peak (it
// sums every track).

#include "base/core/RealtimeAllocationTrap.h"
#include "bench/ExecutorRuleSwitch.h"
#include "base/core/ThreadPool.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/oscillator/OscillatorAtoms.h"
#include "engine/slave/model/routing/TrackAudioDestination.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackGroupNode.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "engine/slave/test/MixerTestSupport.h"
#include "engine/slave/test/OscillatorDeviceSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "schema/vantel_core/TrackPostFaderAudioSourceBase.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

using namespace vnl::core;
using namespace vnl::core::test;
using base::core::int32;
using base::core::uint32;
using base::core::uint64;

constexpr double kRate = 48000.0;
/// Blocks hashed before the timed ones.
constexpr int32 kHashedBlocks = 100;

/// The oscillator's pitch on track `index`, Hz.
double pitchOf(int32 index) {
    return 110.0 + 3.0 * (index % 200);
}

/// The strip's volume on track `index` (0..1) and pan (-1..1).
double volumeOf(int32 index) {
    return 0.5 + 0.001 * (index % 400);
}
double panOf(int32 index) {
    return -0.5 + 0.01 * (index % 100);
}

/// Nanoseconds of processor time of `clock`.
uint64 cpuNanos(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<uint64>(now.tv_sec) * 1'000'000'000ULL + static_cast<uint64>(now.tv_nsec);
}

/// The hand-written tracks at `kBlock` frames a block: a constant trip count, which lets the compiler vectorise the
/// loops as it would a hand-written engine's fixed block.
template <int32 kBlock> class LoopTracks {
public:
    explicit LoopTracks(int32 tracks)
        : mPhases(static_cast<size_t>(tracks), 0), mSteps(static_cast<size_t>(tracks)),
          mLeft(static_cast<size_t>(tracks)), mRight(static_cast<size_t>(tracks)),
          mBuffers(new(kLine) float[static_cast<size_t>(tracks) * 2 * kBlock]()), mBus(new(kLine) float[2 * kBlock]) {
        for (int32 t = 0; t < tracks; ++t) {
            const auto i = static_cast<size_t>(t);
            mSteps[i] = static_cast<uint32>(pitchOf(t) / kRate * 4294967296.0);
            const double angle = (panOf(t) + 1.0) * 0.25 * 3.14159265358979;
            mLeft[i] = static_cast<float>(volumeOf(t) * std::cos(angle));
            mRight[i] = static_cast<float>(volumeOf(t) * std::sin(angle));
        }
    }

    /// Writes the oscillator's block into `buffer` (both channels), returns the phase after it.
    static uint32 oscillate(float* __restrict buffer, uint32 phase, uint32 step) {
        for (int32 f = 0; f < kBlock; ++f) {
            phase += step;
            const float x = static_cast<float>(static_cast<int32>(phase)) * (1.0F / 2147483648.0F);
            const float y = 4.0F * x * (1.0F - std::fabs(x));
            buffer[2 * f] = y;
            buffer[2 * f + 1] = y;
        }
        return phase;
    }

    static void applyGainAndPan(float* __restrict buffer, float left, float right) {
        for (int32 f = 0; f < kBlock; ++f) {
            buffer[2 * f] *= left;
            buffer[2 * f + 1] *= right;
        }
    }

    static void accumulate(float* __restrict bus, const float* __restrict buffer) {
        for (int32 s = 0; s < 2 * kBlock; ++s)
            bus[s] += buffer[s];
    }

    // Out of line, on a line of its own, over line-aligned buffers: where the engine's code and heap happen to put
    // the loops otherwise moved them by a fifth between builds of the same source.
    [[gnu::noinline, gnu::aligned(64)]] void block() {
        std::fill(mBus.get(), mBus.get() + 2 * kBlock, 0.0F);
        for (size_t t = 0; t < mPhases.size(); ++t) {
            float* buffer = &mBuffers[t * 2 * kBlock];
            mPhases[t] = oscillate(buffer, mPhases[t], mSteps[t]);
            applyGainAndPan(buffer, mLeft[t], mRight[t]);
            accumulate(mBus.get(), buffer);
        }
        benchmark::DoNotOptimize(mBus.get());
        benchmark::ClobberMemory();
    }

private:
    std::vector<uint32> mPhases;
    std::vector<uint32> mSteps;
    std::vector<float> mLeft;
    std::vector<float> mRight;
    struct AlignedDelete {
        void operator()(float* p) const { ::operator delete[](p, kLine); }
    };
    static constexpr std::align_val_t kLine{64};
    std::unique_ptr<float[], AlignedDelete> mBuffers;
    std::unique_ptr<float[], AlignedDelete> mBus;
};

/// Processor nanoseconds per track per block of `blocks` blocks of the hand-written `tracks` at `kBlock` frames.
template <int32 kBlock> double loopNanosPerTrack(int32 tracks, uint64 blocks) {
    LoopTracks<kBlock> loops(tracks);
    loops.block();
    const uint64 start = cpuNanos(CLOCK_THREAD_CPUTIME_ID);
    for (uint64 b = 0; b < blocks; ++b)
        loops.block();
    return static_cast<double>(cpuNanos(CLOCK_THREAD_CPUTIME_ID) - start) / static_cast<double>(blocks * tracks);
}

SmartPtr<Track> makeTrack(int32 index, SmartPtr<ComponentSettings>& settings) {
    auto track = make<Track>();
    track->ChannelBase::setActive(true);
    track->TrackBase::setIsArrangementActive(true);
    track->ChannelBase::setFilterNoteChannel(-1);
    track->ChannelBase::setOverrideNoteChannel(-1);
    storeMember(track->getMixerRelationship(), makeStrip(volumeOf(index), panOf(index), false).get());
    auto chain = make<DeviceChain>();
    auto device = oscillatorDevice(pitchOf(index), settings);
    chain->insertDevice(device.get(), 0);
    chain->insertPlaybackDevice(device.get(), 0);
    storeMember(track->getDeviceChainRelationship(), chain.get());
    return track;
}

uint64 fnv(uint64 hash, engine::Outport* port, int32 frames) {
    const engine::AudioBuffer* buffer = static_cast<engine::AudioOutport*>(port)->chainEndAudioBuffer();
    if (buffer == nullptr)
        return hash * 1099511628211ULL;
    for (int32 f = 0; f < (buffer->isConstant() ? 1 : frames); ++f) {
        for (int32 c = 0; c < buffer->channels(); ++c) {
            const float x = buffer->isConstant() ? buffer->samples()[c] : buffer->sample(f, c);
            uint32 bits = 0;
            std::memcpy(&bits, &x, sizeof(bits));
            hash = (hash ^ bits) * 1099511628211ULL;
        }
    }
    return hash;
}

/// Where the tracks run: their group alone, or as a project's main track group under the document's root.
enum class Setting { kPlain, kDocument };

/// A post-fader source of `track` (stereo), which a summation point can take.
SmartPtr<TrackPostFaderAudioSource> addPostFaderSource(Track& track) {
    auto source = makeCoreObject<TrackPostFaderAudioSource>("track_post_fader_audio_source");
    source->setAudioBusType(&AudioBusType::STEREO);
    storeMember(track.getPostFaderSourceRelationship(), source.get());
    return source;
}

/// The document's master track, summing `tracks`' post-fader outputs as the application wires it.
SmartPtr<Track> addMaster(TrackGroup& group, const std::vector<SmartPtr<Track>>& tracks) {
    auto master = make<Track>();
    master->ChannelBase::setActive(true);
    master->TrackBase::setIsArrangementActive(true);
    master->ChannelBase::setFilterNoteChannel(-1);
    master->ChannelBase::setOverrideNoteChannel(-1);
    storeMember(master->getMixerRelationship(), makeStrip(1.0, 0.0, false).get());
    addPostFaderSource(*master);
    auto sum = makeCoreObject<TrackAudioDestination>("track_audio_destination");
    sum->setAudioBusType(&AudioBusType::STEREO);
    storeMember(master->getInputSummationPointRelationship(), sum.get());
    for (size_t i = 0; i < tracks.size(); ++i) {
        sum->insertSource(addPostFaderSource(*tracks[i]).get(), static_cast<int32>(i));
        master->insertPrerequisiteTrack(tracks[i].get(), static_cast<int32>(i));
    }
    storeMember(group.getMasterTrackRelationship(), master.get());
    return master;
}

void runTracks(benchmark::State& state, bool parallel, Setting setting) {
    ensureModules();
    registeredModel();
    TestWorld::initializePools();
    const auto tracks = static_cast<int32>(state.range(0));
    const auto frames = static_cast<int32>(state.range(1));
    if (frames != 128 && frames != 1024) {
        state.SkipWithError("the hand-written loops run 128- or 1,024-frame blocks");
        return;
    }
    base::core::ThreadPool pool(base::core::String("audio"),
                                std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8), 0, true);
    ComponentNodeWithChildren::setExecutorPool(&pool);
    ComponentNodeWithChildren::setMultiCore(parallel);
    // The debug builds' check of every track's block plan is not what a track costs.
    TrackNode::setPlanCheckEnabled(false);
    {
        TestWorld world;
        world.mContext.setFrames(frames);
        world.mContext.setSampleRate(kRate);
        TestProject project;
        SmartPtr<TrackGroup> group;
        if (setting == Setting::kDocument) {
            project = makeTestProject(120.0);
            group = project.trackGroup;
        } else {
            group = make<TrackGroup>();
        }
        group->ChannelBase::setActive(true);
        std::vector<SmartPtr<Track>> models;
        std::vector<SmartPtr<ComponentSettings>> settings(static_cast<size_t>(tracks));
        for (int32 i = 0; i < tracks; ++i) {
            models.push_back(makeTrack(i, settings[static_cast<size_t>(i)]));
            group->TrackGroupBase::insertOwnedMainTrack(models.back().get(), i);
        }
        SmartPtr<Track> master;
        std::vector<TrackNode*> nodes;
        if (setting == Setting::kDocument) {
            master = addMaster(*group, models);
            // The document's node builds the whole tree and attaches the tracks to itself, as the engine's does.
            world.setRoot(project.document.get());
            world.change([&] { project.transport->transportReadyToStart(); });
        } else {
            world.setRoot(group.get());
            auto* groupNode = static_cast<TrackGroupNode*>(world.mRootNode);
            groupNode->buildChildren(true);
            for (const auto& model : models)
                static_cast<TrackNode*>(model->getNode())->attachDocument(nullptr);
            groupNode->updateProcessCallback();
        }
        for (const auto& model : models)
            nodes.push_back(static_cast<TrackNode*>(model->getNode()));
        world.mManager.applyBatches();
        // New contents sleep until their wiring changes; the drones have no input to wake them.
        for (const auto& oscillatorSettings : settings)
            oscillatorSettings->inportConnectionChanged(oscillatorSettings->getInportConnection(0));
        world.tick();
        world.mManager.applyBatches();

        engine::ProcessContext& context = world.mContext;
        auto block = [&] {
            world.mManager.applyBatches();
            world.mRootNode->processCallback().invoke(context);
            ++context.mBlockCounter;
        };
        uint64 hash = 1469598103934665603ULL;
        double peak = 0.0;
        double masterPeak = 0.0;
        for (int32 b = 0; b < kHashedBlocks; ++b) {
            block();
            for (TrackNode* node : nodes) {
                hash = fnv(hash, node->getOutport(0), frames);
                const engine::AudioBuffer* out =
                    static_cast<engine::AudioOutport*>(node->getOutport(0))->chainEndAudioBuffer();
                if (out != nullptr && !out->isConstant())
                    peak = std::max(peak, static_cast<double>(std::fabs(out->sample(frames / 2, 0))));
            }
            if (master != nullptr) {
                const engine::AudioBuffer* out =
                    static_cast<engine::AudioOutport*>(master->getNode()->getOutport(0))->chainEndAudioBuffer();
                if (out != nullptr && !out->isConstant())
                    masterPeak = std::max(masterPeak, static_cast<double>(std::fabs(out->sample(frames / 2, 0))));
            }
            world.tick();
        }

        std::vector<double> micros;
        micros.reserve(1 << 20);
        uint64 allocations = 0;
        uint64 blocks = 0;
        const uint64 cpuStart = cpuNanos(CLOCK_PROCESS_CPUTIME_ID);
        for (auto _ : state) {
            const uint64 before = base::core::heapAllocationCount();
            const auto start = std::chrono::steady_clock::now();
            block();
            const auto end = std::chrono::steady_clock::now();
            allocations += base::core::heapAllocationCount() - before;
            if (micros.size() < micros.capacity())
                micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            // The model thread takes what the nodes handed back now and then, as the engine's does.
            if (++blocks % 64 == 0)
                world.tick();
        }
        const double engineNanos =
            static_cast<double>(cpuNanos(CLOCK_PROCESS_CPUTIME_ID) - cpuStart) / static_cast<double>(blocks * tracks);

        const double loopNanos =
            frames == 128 ? loopNanosPerTrack<128>(tracks, blocks) : loopNanosPerTrack<1024>(tracks, blocks);

        std::sort(micros.begin(), micros.end());
        state.counters["engine_ns_track"] = engineNanos;
        state.counters["loops_ns_track"] = loopNanos;
        state.counters["ratio"] = loopNanos > 0.0 ? engineNanos / loopNanos : 0.0;
        state.counters["median_us"] = micros.empty() ? 0.0 : micros[micros.size() / 2];
        state.counters["allocations"] = static_cast<double>(allocations);
        state.counters["hash_low32"] = static_cast<double>(hash & 0xFFFFFFFFULL);
        state.counters["peak"] = peak;
        if (setting == Setting::kDocument) {
            const auto* document = static_cast<VantelDocumentNode*>(world.mRootNode);
            state.counters["playing"] = document->transportNode()->isPlaying() ? 1.0 : 0.0;
            state.counters["master_peak"] = masterPeak;
        }
        models.clear();
        master = nullptr;
        group = nullptr;
        project = TestProject();
        world.tick();
    }
    TrackNode::setPlanCheckEnabled(true);
    ComponentNodeWithChildren::setMultiCore(true);
    ComponentNodeWithChildren::setExecutorPool(nullptr);
}

void BM_TrackCostSerial(benchmark::State& state) {
    runTracks(state, false, Setting::kPlain);
}
void BM_TrackCostParallel(benchmark::State& state) {
    runTracks(state, true, Setting::kPlain);
}
void BM_DocumentTrackCostSerial(benchmark::State& state) {
    runTracks(state, false, Setting::kDocument);
}
void BM_DocumentTrackCostParallel(benchmark::State& state) {
    runTracks(state, true, Setting::kDocument);
}

/// Tracks, then frames a block.
void trackRows(benchmark::internal::Benchmark* rows) {
    rows->ArgsProduct({benchmark::CreateRange(1, 1024, 4), {128, 1024}})
        ->Iterations(2000)
        ->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_TrackCostSerial)->Apply(trackRows);
BENCHMARK(BM_TrackCostParallel)->Apply(trackRows)->UseRealTime();
BENCHMARK(BM_DocumentTrackCostSerial)->Apply(trackRows);
BENCHMARK(BM_DocumentTrackCostParallel)->Apply(trackRows)->UseRealTime();

} // namespace
