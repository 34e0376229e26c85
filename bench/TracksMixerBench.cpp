// Block time of a track group of 16, 64 and 256 tracks, serial and on the parallel executor with up to 8 workers.
// Each track plays an arrangement note clip (one beat of eight notes, looping) into its device chain and takes a
// stereo input through that chain of three native devices (a gain, a one-pole lowpass and a peak and mean-square
// meter, each an atom in its device's contents), runs its mixer strip (volume, pan, mute and solo, VU meter) with
// one post-fader send, and plays two automation lanes (volume and pan) that repeat every four beats. One iteration
// is one 128-frame internal block at 48 kHz (a budget of 2,667 us): the committed batches applied, then the group's
// callback. Counters: the median, p99 and p99.9 block time and load against the budget, heap allocations on the
// calling thread (counted where the trap is built in), a hash of every track's output over the run (equal for the
// serial and the parallel run of the same size), the first track's clip notes and its chain's devices.

#include "base/core/RealtimeAllocationTrap.h"
#include "base/core/ThreadPool.h"
#include "engine/slave/model/analysis/VuMeterAtom.h"
#include "engine/slave/model/clip/NoteLaneSequencerChain.h"
#include "engine/slave/model/clip/TrackSequencers.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/sequencer/DecimalValueEvent.h"
#include "engine/slave/model/sequencer/FloatAutomationEventTimeline.h"
#include "engine/slave/model/sequencer/Timelines.h"
#include "engine/slave/model/track/AutomationLane.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackGroupNode.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/test/ClipNodesTestSupport.h"
#include "engine/slave/test/MixerTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace vnl::core;
using namespace vnl::core::test;
using base::core::int32;

constexpr int32 kBlock = 128;
constexpr double kBudgetMicros = 2666.6667;
constexpr engine::BeatTime kOneBeat = engine::BeatTime{1} << 32;

/// The arrangement beats the run plays: 4,000 blocks of 128 frames at 120 bpm are about 21 beats.
constexpr int32 kArrangementBeats = 32;

/// Automation that repeats every four beats over the arrangement: low at 0, high at 1, low at 2.5.
SmartPtr<ArrangementAutomationTimeline> automationTimeline(double low, double high) {
    auto timeline = make<ArrangementAutomationTimeline>();
    auto events = make<FloatAutomationEventTimeline>();
    int32 index = 0;
    for (int32 bar = 0; bar < kArrangementBeats / 4; ++bar) {
        for (auto [beat, value] : {std::pair{0.0, low}, std::pair{1.0, high}, std::pair{2.5, low}}) {
            auto event = make<DecimalValueEvent>();
            event->setTime(4.0 * bar + beat);
            event->DecimalValueEventBase::setValue(value);
            events->insertEvent(event.get(), index++);
        }
    }
    timeline->setAutomationEventTimeline(events.get());
    return timeline;
}

/// One stage of the tracks' device chains on stereo audio: a gain, a one-pole lowpass (state per channel) or a
/// meter that keeps the block's peak and mean square and passes its input.
enum class Stage { kGain, kLowpass, kMeter };

template <Stage S> class StageProcessor : public engine::Processor {
public:
    StageProcessor(const engine::ProcessorConstructionRecord&, engine::ProcessorVoice) : mInput(2), mOutput(2, kBlock) {}
    engine::Outport* getOutport(uint32 index) override { return index == 0 ? &mOutput : nullptr; }
    engine::Inport* inport(uint32 index) override { return index == 0 ? &mInput : nullptr; }
    bool isInputOptional(uint32) const override { return true; }
    uint32 inportCount() const override { return 1; }
    uint32 outportCount() const override { return 1; }
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&StageProcessor::process>(this);
    }
    void process(engine::ProcessContext& context) {
        const engine::AudioBuffer* in = mInput.buffer();
        engine::AudioBuffer* out = mOutput.buffer();
        out->setConstant(false);
        float* samples = out->samples();
        const int32 stride = out->frameStride();
        float peak = 0.0F;
        float squares = 0.0F;
        for (int32 f = 0; f < context.mFrames; ++f) {
            for (int32 c = 0; c < 2; ++c) {
                const float x = in == nullptr ? 0.0F : in->isConstant() ? in->samples()[c] : in->sample(f, c);
                float y = x;
                if constexpr (S == Stage::kGain) {
                    y = 0.8F * x;
                } else if constexpr (S == Stage::kLowpass) {
                    mState[static_cast<size_t>(c)] += 0.2F * (x - mState[static_cast<size_t>(c)]);
                    y = mState[static_cast<size_t>(c)];
                } else {
                    peak = std::max(peak, std::fabs(x));
                    squares += x * x;
                }
                samples[f * stride + c] = y;
            }
        }
        if constexpr (S == Stage::kMeter) {
            mPeak = peak;
            mMeanSquare = squares / static_cast<float>(std::max(2 * context.mFrames, 1));
        }
    }

private:
    engine::AudioInport mInput;
    engine::AudioOutport mOutput;
    std::array<float, 2> mState{};
    float mPeak = 0.0F;
    float mMeanSquare = 0.0F;
};

template <Stage S> class StageAtom : public Atom {
public:
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override {
        return &engine::ProcessorCreatorSingleton<StageProcessor<S>>::instance();
    }
};

/// A native device whose contents run one stage atom on the device's audio input.
template <Stage S> SmartPtr<NativeDevice> stageDevice() {
    auto contents = make<DeviceContents>();
    contents->setAllocatedVoices(1);
    contents->setSleepLevelThreshold(-96.0);
    contents->setSleepLevelTimeout(0.05);
    auto in = make<ProxyInPortComponent>();
    in->setPort(stereoPort().get());
    auto stage = make<StageAtom<S>>();
    stage->insertInPort(stereoPort().get(), 0);
    stage->insertOutPort(stereoPort().get(), 0);
    auto out = make<ProxyOutPortComponent>();
    out->setPort(stereoPort().get());
    contents->insertProxyInPort(in.get(), 0);
    contents->insertChildComponent(stage.get(), 0);
    contents->insertProxyOutPort(out.get(), 0);
    stage->setSettings(settingsOf({in.get()}, false).get());
    out->setSettings(settingsOf({stage.get()}, false).get());
    contents->insertComponentToExecute(in.get(), 0);
    contents->insertComponentToExecute(stage.get(), 1);
    contents->insertComponentToExecute(out.get(), 2);
    return nativeDeviceOf(contents.get());
}

SmartPtr<DeviceChain> shortChain() {
    auto chain = make<DeviceChain>();
    const std::array<SmartPtr<NativeDevice>, 3> devices = {stageDevice<Stage::kGain>(), stageDevice<Stage::kLowpass>(),
                                                           stageDevice<Stage::kMeter>()};
    for (int32 i = 0; i < 3; ++i) {
        chain->insertDevice(devices[static_cast<size_t>(i)].get(), i);
        chain->insertPlaybackDevice(devices[static_cast<size_t>(i)].get(), i);
    }
    return chain;
}

SmartPtr<Track> makeTrack(int32 index) {
    auto track = make<Track>();
    track->ChannelBase::setActive(true);
    track->TrackBase::setIsArrangementActive(true);
    track->ChannelBase::setFilterNoteChannel(-1);
    track->ChannelBase::setOverrideNoteChannel(-1);
    auto strip = makeStrip(0.5 + 0.001 * index, 0.0, false);
    storeMember(strip->getVuMeterRelationship(), make<VuMeterAtom>().get());
    strip->MixerModuleBase::insertSend(makeSend(0.3, false).get(), 0);
    strip->getVolume()->ValueAtomBase::setAllowAutomation(true);
    strip->getPan()->ValueAtomBase::setAllowAutomation(true);
    storeMember(track->getMixerRelationship(), strip.get());
    storeMember(track->getDeviceChainRelationship(), shortChain().get());
    for (auto [atom, low, high] : {std::tuple<ValueAtom*, double, double>{strip->getVolume(), 0.1, 0.9},
                                   std::tuple<ValueAtom*, double, double>{strip->getPan(), -0.5, 0.5}}) {
        auto lane = make<PermanentAutomationLane>();
        lane->PermanentAutomationLaneBase::setIsEnabled(true);
        lane->PermanentAutomationLaneBase::setValueAtom(atom);
        lane->PermanentAutomationLaneBase::setArrangementTrackAutomationTimeline(automationTimeline(low, high).get());
        track->TrackBase::insertAutomationLane(lane.get(), track->getAutomationLanesCount());
    }
    return track;
}

/// The arrangement lane of one track: a note clip over the whole arrangement whose content loops one beat of eight
/// sixteenth notes. (An audio clip's stretch tasks belong to the engine's deadline pool; without an engine
/// they would run, and allocate, inline on the block.)
struct ClipLane {
    explicit ClipLane(int32 index) {
        lane.initialize();
        ClipShape shape;
        shape.mLength = kArrangementBeats * kOneBeat;
        shape.mLoop = true;
        shape.mLoopLength = kOneBeat;
        shape.mPlayStop = kArrangementBeats * kOneBeat;
        std::vector<PlaybackRecord> records;
        for (int32 n = 0; n < 8; ++n) {
            const int32 key = 36 + (index + 5 * n) % 48;
            records.push_back(noteOn(kOneBeat * n / 8, 0, key));
            records.push_back(noteOff(kOneBeat * n / 8 + kOneBeat / 16, 0, key));
        }
        auto clip = std::make_unique<TestClip>(true, 0, shape, std::move(records));
        lane.addChild(0, clip->release(), 0);
    }
    ClipEventTimelineNode lane{nullptr};
};

base::core::uint64 fnv(base::core::uint64 hash, engine::Outport* port) {
    const engine::AudioBuffer* chainEnd = static_cast<engine::AudioOutport*>(port)->chainEndAudioBuffer();
    if (chainEnd == nullptr)
        return hash * 1099511628211ULL;
    const engine::AudioBuffer& buffer = *chainEnd;
    const int32 frames = buffer.isConstant() ? 1 : kBlock;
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
        // The lanes outlive the track nodes that play them.
        std::vector<std::unique_ptr<ClipLane>> lanes;
        TestWorld world;
        world.mContext.setFrames(kBlock);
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
            lanes.push_back(std::make_unique<ClipLane>(i));
            node->sequencers().setArrangementLane(&lanes.back()->lane);
            sources.push_back(std::make_unique<engine::test::Signal>(2));
            const float phase = 0.01F * static_cast<float>(i);
            sources.back()->setFrames(kBlock, [phase](int32 f, int32 c) {
                return 0.3F * static_cast<float>((f * 7 + c * 3) % 29) / 29.0F - 0.15F + phase;
            });
            node->connectInput(0, sources.back()->port());
            node->attachDocument(nullptr);
            nodes.push_back(node);
        }
        groupNode->updateProcessCallback();
        world.mManager.applyBatches();

        std::array<engine::BeatTime, kBlock> positions{};
        std::array<engine::BeatTime, kBlock + 1> spans{};
        std::array<engine::BeatTime, kBlock> increments{};
        std::array<double, kBlock> tempos{};
        engine::BeatTime position = 0;
        // 120 bpm: 24,000 frames per beat.
        const engine::BeatTime perFrame = kOneBeat / 24000;
        for (int32 f = 0; f < kBlock; ++f) {
            increments[static_cast<size_t>(f)] = perFrame;
            spans[static_cast<size_t>(f + 1)] = (f + 1) * perFrame;
            tempos[static_cast<size_t>(f)] = 120.0;
        }
        engine::ProcessContext& context = world.mContext;
        context.mPositionTable = positions.data();
        context.mSpanTable = spans.data();
        context.mBeatsPerFrameTable = increments.data();
        context.mTempo = tempos.data();
        context.mBeatsPerFrame = perFrame;
        context.mBlockSpan = kBlock * perFrame;
        context.mAdvancing = true;
        std::vector<double> micros;
        micros.reserve(1 << 20);
        base::core::uint64 hash = 1469598103934665603ULL;
        base::core::uint64 allocations = 0;
        base::core::uint64 clipNotes = 0;
        for (auto _ : state) {
            for (int32 f = 0; f < kBlock; ++f)
                positions[static_cast<size_t>(f)] = position + f * perFrame;
            context.mPosition = position;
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
            clipNotes += nodes.front()->sequencers().noteLane().noteOutport().buffer()->count();
            ++world.mContext.mBlockCounter;
            world.tick(); // the model thread takes the automation values the parameters posted
            position += kBlock * perFrame;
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
        // What shows that every part runs: the first track's clip notes over the run and its chain's devices.
        state.counters["clip_notes"] = static_cast<double>(clipNotes);
        state.counters["chain_devices"] = static_cast<double>(nodes.front()->deviceChainNode()->devices().size());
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
