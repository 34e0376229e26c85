// Automation sequencers per block: 256 float automation lanes of 64 points each looping over 16 beats (the load of
// a large project), and one lane as its point count grows (1k, 10k, 100k), with a start at a new position in every
// block so that each block pays the lookup of the position in the point list. One iteration is one block of 128
// frames at 48 kHz and 120 bpm (2,667 us of budget); the block's tables are filled once, outside the timing (the
// sequencers' positions advance through them all the same).

#include "engine/slave/test/SequencerTestSupport.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace vnl::core;
using namespace vnl::core::test;

constexpr int32 kFrames = 128;

/// One looping float lane: points, loop and sequencer.
struct Lane {
    explicit Lane(int32 points) : mLoop(0, beats(16)), mClip(nullptr, false) {
        auto* timeline = new FloatAutomationEventTimelineNode(nullptr);
        timeline->initialize();
        for (int32 i = 0; i < points; ++i)
            timeline->addChild(0, new DecimalValueEventNode(nullptr, beats(i, 4), (i % 7) * 0.125, (i % 5) * 0.3 - 0.6),
                               i);
        mClip.setEventTimelineNode(timeline);
        mClip.setContentCueMarkers(&mLoop.mMarkers);
        mSequencer.connectInput(0, mCommands.port());
        mCommands.start(0, &mClip);
    }
    ~Lane() { mSequencer.connectInput(0, nullptr); }

    TestLoop mLoop;
    ClipAutomationTimelineNode mClip;
    FloatAutomationEventSequencerProcessor mSequencer;
    CommandPort mCommands;
};

void manyLanes(benchmark::State& state) {
    const auto laneCount = static_cast<int32>(state.range(0));
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int32 i = 0; i < laneCount; ++i)
        lanes.push_back(std::make_unique<Lane>(64));
    TestClock clock;
    std::vector<engine::ProcessCallback> callbacks;
    for (auto& lane : lanes)
        callbacks.push_back(lane->mSequencer.getProcessCallback());
    int64 records = 0;
    engine::ProcessContext& context = clock.block(kFrames);
    for (auto _ : state) {
        for (std::size_t i = 0; i < callbacks.size(); ++i) {
            callbacks[i].invoke(context);
            lanes[i]->mCommands.clear();
            records += lanes[i]->mSequencer.output().buffer()->count();
        }
    }
    state.counters["records/block"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kAvgIterations);
}
BENCHMARK(manyLanes)->Arg(256)->Unit(benchmark::kMicrosecond);

/// One stepped lane of `points` points, a quarter beat apart; every block restarts it at another position.
void growingLane(benchmark::State& state) {
    const auto points = static_cast<int32>(state.range(0));
    auto timeline = std::make_unique<IntegerAutomationEventTimelineNode>(nullptr);
    timeline->initialize();
    for (int32 i = 0; i < points; ++i)
        timeline->addChild(0, new IntegerValueEventNode(nullptr, beats(i, 4), i), i);
    EnumAutomationEventSequencerProcessor sequencer;
    CommandPort commands;
    sequencer.connectInput(0, commands.port());
    const engine::ProcessCallback callback = sequencer.getProcessCallback();
    TestClock clock;
    const BeatTime length = beats(points, 4);
    BeatTime where = 0;
    engine::ProcessContext& context = clock.block(kFrames);
    for (auto _ : state) {
        commands.clear();
        where = (where + beats(997, 8)) % length; // strides through the whole list
        commands.start(0, timeline.get(), where);
        callback.invoke(context);
        benchmark::DoNotOptimize(sequencer.position());
    }
    sequencer.connectInput(0, nullptr);
}
BENCHMARK(growingLane)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kNanosecond);

/// The same lane playing on without restarts: the cost of a block that passes a point now and then.
void steadyLane(benchmark::State& state) {
    const auto points = static_cast<int32>(state.range(0));
    auto timeline = std::make_unique<IntegerAutomationEventTimelineNode>(nullptr);
    timeline->initialize();
    for (int32 i = 0; i < points; ++i)
        timeline->addChild(0, new IntegerValueEventNode(nullptr, beats(i, 64), i), i);
    EnumAutomationEventSequencerProcessor sequencer;
    CommandPort commands;
    sequencer.connectInput(0, commands.port());
    commands.start(0, timeline.get(), beats(points, 128));
    const engine::ProcessCallback callback = sequencer.getProcessCallback();
    TestClock clock;
    engine::ProcessContext& context = clock.block(kFrames);
    for (auto _ : state) {
        callback.invoke(context);
        commands.clear();
        benchmark::DoNotOptimize(sequencer.position());
    }
    sequencer.connectInput(0, nullptr);
}
BENCHMARK(steadyLane)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kNanosecond);

} // namespace
