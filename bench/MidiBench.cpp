// MIDI input inside the engine: how many messages per second go from routing through a note input into its ring
// and out of the ring as block events, and how many frames after its arrival a message is played (the design
// plays input one device block late, so the latency is one device block whatever the arrival time).

#include "base/core/BlockPool.h"
#include "engine/core/midiserver/MidiInputRouting.h"

#include <benchmark/benchmark.h>

#include <mutex>

namespace {

using namespace engine;
using namespace engine::MidiSystem;

constexpr int32 kNoteInputId = 500;
constexpr double kRate = 48000.0;
constexpr int32 kDeviceFrames = 256;

MidiInput& benchInput() {
    static MidiInput* input = [] {
        base::core::BlockPool::initializeAll();
        auto* created = new DummyMidiInput(dummyMidiApi(), "bench", 500);
        std::lock_guard lock(midiMessageLock());
        created->addNoteInput(kNoteInputId);
        created->findNoteInput(kNoteInputId)->setMatchers({{0xE0, 0x80}});
        return created;
    }();
    return *input;
}

ProcessContext blockContext(int64 hostNanos) {
    ProcessContext context;
    context.setSampleRate(kRate);
    context.setFrames(kDeviceFrames);
    context.setDeviceFrames(kDeviceFrames);
    context.setBlockOffset(0);
    context.mBlockTimeNanos = hostNanos;
    return context;
}

void BM_InputRingThroughput(benchmark::State& state) {
    MidiInput& input = benchInput();
    const int32 perBlock = static_cast<int32>(state.range(0));
    MidiEvent events[kMaxRingEventsPerBlock];
    const int64 blockNanos = static_cast<int64>(kDeviceFrames / kRate * 1e9);
    int64 host = 1'000'000'000;
    int64 produced = 0;
    for (auto _ : state) {
        for (int32 i = 0; i < perBlock; ++i)
            routeMidiInputMessage(input, 0x400090 | ((i & 127) << 8), host - blockNanos + i * blockNanos / perBlock);
        const ProcessContext context = blockContext(host);
        produced += readMidiInputRing(kNoteInputId, events, kMaxRingEventsPerBlock, context);
        benchmark::DoNotOptimize(events[0]);
        host += blockNanos;
    }
    state.SetItemsProcessed(produced);
}
BENCHMARK(BM_InputRingThroughput)->Arg(1)->Arg(64)->Arg(512);

void BM_InputToNoteEventLatency(benchmark::State& state) {
    MidiInput& input = benchInput();
    MidiEvent events[kMaxRingEventsPerBlock];
    const int64 blockNanos = static_cast<int64>(kDeviceFrames / kRate * 1e9);
    int64 host = 1'000'000'000;
    double latencyFrames = 0.0;
    int64 count = 0;
    int32 step = 0;
    for (auto _ : state) {
        // Arrivals spread over the previous device block; each is read in the block that starts at `host`.
        const int64 arrival = host - blockNanos + (step++ % kDeviceFrames) * blockNanos / kDeviceFrames;
        routeMidiInputMessage(input, 0x403C90, arrival);
        const ProcessContext context = blockContext(host);
        if (readMidiInputRing(kNoteInputId, events, kMaxRingEventsPerBlock, context) == 1) {
            const double playedNanos = static_cast<double>(host) + (events[0].mTime / 256) / kRate * 1e9;
            latencyFrames += (playedNanos - static_cast<double>(arrival)) * kRate * 1e-9;
            ++count;
        }
        host += blockNanos;
    }
    state.counters["latency_frames"] = count > 0 ? latencyFrames / static_cast<double>(count) : 0.0;
}
BENCHMARK(BM_InputToNoteEventLatency);

} // namespace
