// A 128-pad drum machine built through the model, each pad a nested chain with one device (a tone atom), 16 pads
// playing: one iteration = one 128-frame block at 48 kHz (µs per block is the figure).

#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/chain/DrumPads.h"
#include "engine/slave/model/chain/NestedDeviceChain.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/test/DeviceTestSupport.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace vnl::core::test {
namespace {

constexpr int32 kPads = 128;
constexpr int32 kPlaying = 16;

struct BenchPad {
    explicit BenchPad(int32 key) {
        nested = make<NestedDeviceChain>();
        chain = make<DeviceChain>();
        chain->setPositionOfFirstInstrument(-1);
        nested->setActive(true);
        nested->setHasDedicatedNoteInput(true);
        nested->setFilterNoteChannel(-1);
        nested->setOverrideNoteChannel(-1);
        nested->setPlayNote(key);
        storeFixedTarget(nested->getDeviceChainRelationship(), nested.get(), chain.get());
        chain->insertDevice(device.device.get(), 0);
        chain->insertPlaybackDevice(device.device.get(), 0);
    }
    FilterDevice device;
    SmartPtr<NestedDeviceChain> nested;
    SmartPtr<DeviceChain> chain;
};

void DrumPads128With16Playing(benchmark::State& state) {
    ensureModules();
    TestWorld world;
    SmartPtr<DrumPads> drums = make<DrumPads>();
    std::vector<std::unique_ptr<BenchPad>> pads;
    for (int32 i = 0; i < kPads; ++i) {
        pads.push_back(std::make_unique<BenchPad>(i));
        drums->insertNestedDeviceChain(pads.back()->nested.get(), i);
    }
    world.setRoot(drums.get());
    world.mRootNode->attachSettingsNode();
    engine::EventOutport notes(engine::kNoteEventCode, 64);
    world.mRootNode->connectInput(1, &notes);
    world.mRootNode->updateProcessCallback();
    // Every eighth pad struck once; they keep playing while their notes sound.
    for (int32 i = 0; i < kPlaying; ++i) {
        notes.pushEvent(engine::NoteEvent(0, 0, i * (kPads / kPlaying), engine::NOTE_ON, 0.8F, 0));
    }
    world.runBlocks(1);
    notes.clear();
    world.runBlocks(20);
    const auto* node = static_cast<DrumPadsNode*>(drums->getNode());
    state.counters["running_pads"] = static_cast<double>(node->runningPads().count());
    for (auto _ : state) {
        world.mRootNode->processCallback().invoke(world.mContext);
    }
}
BENCHMARK(DrumPads128With16Playing)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace vnl::core::test
