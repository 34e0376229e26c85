// Block time of a track group of 16, 64 and 256 tracks, serial and on the parallel executor with up to 8 workers.
// Each track takes a stereo signal (standing in for its clip) through its device chain (empty: the devices' own
// cost is measured by the device benchmarks), runs its mixer strip (volume, pan, mute and solo, VU meter) with one
// post-fader send, and plays two automation lanes (volume and pan) over a four-beat loop. One
// iteration is one 128-frame internal block at 48 kHz (a budget of 2,667 us): the committed batches applied, then
// the group's callback. Counters: the median, p99 and p99.9 block time and load against the budget, heap
// allocations on the calling thread (counted where the trap is built in), and a hash of every track's output over
// the run, equal for the serial and the parallel run of the same size.

#include "base/core/RealtimeAllocationTrap.h"
#include "base/core/ThreadPool.h"
#include "engine/slave/model/analysis/VuMeterAtom.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/sequencer/DecimalValueEvent.h"
#include "engine/slave/model/sequencer/FloatAutomationEventTimeline.h"
#include "engine/slave/model/sequencer/Timelines.h"
#include "engine/slave/model/track/AutomationLane.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackGroupNode.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/test/MixerTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace vnl::core;
using namespace vnl::core::test;
using base::core::int32;

constexpr int32 kFrames = 128;
constexpr double kBudgetMicros = 2666.6667;
constexpr engine::BeatTime kOneBeat = engine::BeatTime{1} << 32;

SmartPtr<ArrangementAutomationTimeline> loopTimeline(double low, double high) {
    auto timeline = make<ArrangementAutomationTimeline>();
    auto events = make<FloatAutomationEventTimeline>();
    int32 index = 0;
    for (auto [beat, value] : {std::pair{0.0, low}, std::pair{1.0, high}, std::pair{2.5, low}, std::pair{4.0, high}}) {
        auto event = make<DecimalValueEvent>();
        event->setTime(beat);
        event->DecimalValueEventBase::setValue(value);
        events->insertEvent(event.get(), index++);
    }
    timeline->setAutomationEventTimeline(events.get());
    return timeline;
}

SmartPtr<Track> makeTrack(int32 index) {
    auto track = make<Track>();
    track->ChannelBase::setActive(true);
    track->TrackBase::setIsArrangementActive(true);
    auto strip = makeStrip(0.5 + 0.001 * index, 0.0, false);
    storeMember(strip->getVuMeterRelationship(), make<VuMeterAtom>().get());
    strip->MixerModuleBase::insertSend(makeSend(0.3, false).get(), 0);
    strip->getVolume()->ValueAtomBase::setAllowAutomation(true);
    strip->getPan()->ValueAtomBase::setAllowAutomation(true);
    storeMember(track->getMixerRelationship(), strip.get());
    storeMember(track->getDeviceChainRelationship(), make<DeviceChain>().get());
    for (auto [atom, low, high] : {std::tuple<ValueAtom*, double, double>{strip->getVolume(), 0.1, 0.9},
                                   std::tuple<ValueAtom*, double, double>{strip->getPan(), -0.5, 0.5}}) {
        auto lane = make<PermanentAutomationLane>();
        lane->PermanentAutomationLaneBase::setIsEnabled(true);
        lane->PermanentAutomationLaneBase::setValueAtom(atom);
        lane->PermanentAutomationLaneBase::setArrangementTrackAutomationTimeline(loopTimeline(low, high).get());
        track->TrackBase::insertAutomationLane(lane.get(), track->getAutomationLanesCount());
    }
    return track;
}

base::core::uint64 fnv(base::core::uint64 hash, engine::Outport* port) {
    const engine::AudioBuffer* chainEnd = static_cast<engine::AudioOutport*>(port)->chainEndAudioBuffer();
    if (chainEnd == nullptr)
        return hash * 1099511628211ULL;
    const engine::AudioBuffer& buffer = *chainEnd;
    const int32 frames = buffer.isConstant() ? 1 : kFrames;
    for (int32 f = 0; f < frames; ++f) {
        for (int32 c = 0; c < 2; ++c) {
            const float x = buffer.isConstant() ? buffer.samples()[c] : buffer.sample(f, c);
            base::core::uint32 bits = 0;
            std::memcpy(&bits, &x, sizeof(bits));
            hash = (hash ^ bits) * 1099511628211ULL;
        }
    }
    return hash;
}

void runTracks(benchmark::State& state, bool parallel) {
    ensureModules();
    TestWorld::initializePools();
    const auto tracks = static_cast<int32>(state.range(0));
    base::core::ThreadPool pool(base::core::String("audio"),
                                std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8), 0);
    ComponentNodeWithChildren::setExecutorPool(&pool);
    ComponentNodeWithChildren::setMultiCore(parallel);
    {
        TestWorld world;
        world.mContext.setFrames(kFrames);
        world.mContext.setSampleRate(48000.0);
        auto group = make<TrackGroup>();
        group->ChannelBase::setActive(true);
        std::vector<SmartPtr<Track>> models;
        for (int32 i = 0; i < tracks; ++i) {
            models.push_back(makeTrack(i));
            group->TrackGroupBase::insertOwnedMainTrack(models.back().get(), i);
        }
        world.setRoot(group.get());
        auto* groupNode = static_cast<TrackGroupNode*>(world.mRootNode);
        groupNode->buildChildren(true);
        std::vector<std::unique_ptr<engine::test::Signal>> sources;
        std::vector<TrackNode*> nodes;
        for (int32 i = 0; i < tracks; ++i) {
            auto* node = static_cast<TrackNode*>(models[static_cast<size_t>(i)]->getNode());
            sources.push_back(std::make_unique<engine::test::Signal>(2));
            const float phase = 0.01F * static_cast<float>(i);
            sources.back()->setFrames(kFrames, [phase](int32 f, int32 c) {
                return 0.3F * static_cast<float>((f * 7 + c * 3) % 29) / 29.0F - 0.15F + phase;
            });
            node->connectInput(0, sources.back()->port());
            node->attachDocument(nullptr);
            nodes.push_back(node);
        }
        groupNode->updateProcessCallback();
        world.mManager.applyBatches();

        std::array<engine::BeatTime, kFrames> positions{};
        engine::BeatTime position = 0;
        const engine::BeatTime perFrame = static_cast<engine::BeatTime>(120.0 / 60.0 / 48000.0 * 4294967296.0);
        world.mContext.mPositionTable = positions.data();
        world.mContext.mAdvancing = true;
        std::vector<double> micros;
        micros.reserve(1 << 20);
        base::core::uint64 hash = 1469598103934665603ULL;
        base::core::uint64 allocations = 0;
        for (auto _ : state) {
            for (int32 f = 0; f < kFrames; ++f)
                positions[static_cast<size_t>(f)] = position + f * perFrame;
            world.mContext.mPosition = position;
            const base::core::uint64 before = base::core::heapAllocationCount();
            const auto start = std::chrono::steady_clock::now();
            world.mManager.applyBatches();
            world.mRootNode->processCallback().invoke(world.mContext);
            const auto end = std::chrono::steady_clock::now();
            allocations += base::core::heapAllocationCount() - before;
            if (micros.size() < micros.capacity())
                micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            state.PauseTiming();
            for (TrackNode* node : nodes)
                hash = fnv(hash, node->getOutport(0));
            ++world.mContext.mBlockCounter;
            world.tick(); // the model thread takes the automation values the parameters posted
            position = (position + kFrames * perFrame) % (4 * kOneBeat);
            state.ResumeTiming();
        }
        std::sort(micros.begin(), micros.end());
        auto at = [&micros](double q) {
            return micros.empty() ? 0.0 : micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))];
        };
        state.counters["median_us"] = at(0.5);
        state.counters["p99_us"] = at(0.99);
        state.counters["p999_us"] = at(0.999);
        state.counters["load_p99"] = at(0.99) / kBudgetMicros;
        state.counters["budget_us"] = kBudgetMicros;
        state.counters["allocations"] = static_cast<double>(allocations);
        state.counters["hash_low32"] = static_cast<double>(hash & 0xFFFFFFFFULL);
        models.clear();
        group = nullptr;
        world.tick();
    }
    ComponentNodeWithChildren::setMultiCore(true);
    ComponentNodeWithChildren::setExecutorPool(nullptr);
}

void BM_TracksSerial(benchmark::State& state) {
    runTracks(state, false);
}
void BM_TracksParallel(benchmark::State& state) {
    runTracks(state, true);
}

BENCHMARK(BM_TracksSerial)->Arg(16)->Arg(64)->Arg(256)->Iterations(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TracksParallel)->Arg(16)->Arg(64)->Arg(256)->Iterations(4000)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
