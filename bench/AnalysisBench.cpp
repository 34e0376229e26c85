// The analysis atoms per block: 64 stereo VU meters and one 4,096-point spectrum analyser over 128-frame blocks at
// 48 kHz, every one writing its record into shared memory; and a display's scopes and observers: 8 free-running
// two-signal lightweight oscilloscopes of 1,000 points, 8 free-running oscilloscopes (their records taken by the
// reader every block) and 8 note observers. One iteration is one block; "us/block" is the figure to compare (its
// value is in microseconds; the library prints a rate unit after it).

#include "base/core/BlockPool.h"
#include "base/core/SharedMemory.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/EngineDocumentClient.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/analysis/ObserverAtoms.h"
#include "engine/slave/model/analysis/ObserverNodes.h"
#include "engine/slave/model/analysis/OscilloscopeAtoms.h"
#include "engine/slave/model/analysis/OscilloscopeNodes.h"
#include "engine/slave/model/analysis/SpectrumAnalyserComponent.h"
#include "engine/slave/model/analysis/SpectrumNodes.h"
#include "engine/slave/model/analysis/VuMeterAtom.h"
#include "engine/slave/model/analysis/VuMeterNode.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/Model.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace vnl::core;
using base::core::SmartPtr;

// Both benchmarks build the same rig: a shared memory chunk cut into slots, atoms tied to those
// slots by make(), one node per atom, and fixed inputs wired to the nodes. The timed loop invokes
// each node's process callback and, for the scopes, also plays the reader. Order matters: the
// memory client is installed before atoms and nodes are made, inputs are connected before
// callbacks are updated, and nodes are dropped before the slots and the client. Both use one class
// model, built once.
constexpr int kFrames = 128;
constexpr int kMeters = 64;
constexpr int kBlockSize = 4096;
constexpr int kBlocks = 16;

// The static lambda runs on the first call only, so the modules are not registered again when the
// library re-enters a benchmark. The extra reference is never given back here and keeps the model
// alive.
solvane::core::Model& model() {
    static solvane::core::Model* instance = [] {
        auto* made = new solvane::core::Model();
        made->incrementRefCount();
        ensureCoreModules(*made);
        return made;
    }();
    return *instance;
}

// Creates an instance by class name and attaches a helper that carries id, the slot's offset in
// the chunk. The name, given without its module prefix, has to be a registered class whose C++
// type is T. Relationships are bound first because the helper is stored through one of them.
template <typename T>
SmartPtr<T> make(const char* name, int32 id) {
    solvane::core::ClassDefinition* definition =
        model().findClass(base::core::String((std::string("vantel_core.") + name).c_str()));
    SmartPtr<T> atom(dynamic_cast<T*>(definition->allocateInstance()));
    atom->bindRelationships();
    SmartPtr<solvane::core::ModelObject> helper(
        model().findClass(base::core::String("vantel_core.engine_shared_memory_helper"))->allocateInstance());
    auto* memory = dynamic_cast<EngineSharedMemoryHelper*>(helper.get());
    memory->setSharedMemoryId(id);
    memory->setShouldBeUpdatedByEngine(true);
    atom->getEngineAnalysisHelperRelationship()->getDefinition()->storeTarget(atom.get(), helper.get());
    return atom;
}

void BM_MetersAndSpectrum(benchmark::State& state) {
    base::core::BlockPool::initializeAll();
    const std::string name = "analysis-bench-" + std::to_string(::getpid());
    // The chunk's name is the client's name plus "-0", and both are given the same layout of 16
    // blocks of 4,096 bytes. The process id keeps two runs side by side from sharing a name.
    SmartPtr<base::core::SharedMemory> chunk =
        base::core::SharedMemory::createShared(base::core::String(name + "-0"), kBlockSize * kBlocks);
    auto* bytes = static_cast<base::core::uint8*>(chunk->getData());
    // Writes the record's size as a 64-bit header and returns the header's offset as the id, so
    // the record starts 8 bytes later. A meter takes 8 + 24 = 32 bytes, hence the stride: 64
    // meters fill bytes 0 to 2,047, below the spectrum's slot at 4,096.
    auto slot = [&](uint32 offset, uint32 size) {
        const base::core::uint64 header = size;
        std::memcpy(bytes + offset, &header, sizeof(header));
        return static_cast<int32>(offset);
    };
    setCurrentSharedMemoryClient(new base::core::SharedMemoryClient(base::core::String(name), kBlockSize, kBlocks));

    engine::AudioOutport stereo(2, kFrames);
    engine::AudioOutport mono(1, kFrames);
    // A step of 0.05 radians is about 382 Hz at 48 kHz. The 128 frames cover 6.4 radians, just
    // over one cycle, and every iteration is fed this same block.
    for (int f = 0; f < kFrames; ++f) {
        const float value = 0.5f * std::sin(0.05f * static_cast<float>(f));
        stereo.buffer()->samples()[2 * f] = value;
        stereo.buffer()->samples()[2 * f + 1] = -value;
        mono.buffer()->samples()[f] = value;
    }
    stereo.buffer()->setConstant(false);
    mono.buffer()->setConstant(false);

    std::vector<SmartPtr<VuMeterAtom>> meters;
    std::vector<std::unique_ptr<EngineObjectNode>> nodes;
    for (int i = 0; i < kMeters; ++i) {
        meters.push_back(make<VuMeterAtom>("vu_meter_atom", slot(static_cast<uint32>(32 * i), 24)));
        nodes.emplace_back(meters.back()->createNode());
        nodes.back()->connectInput(0, &stereo);
        nodes.back()->updateProcessCallback();
    }
    SmartPtr<SpectrumAnalyserComponent> spectrum = make<SpectrumAnalyserComponent>(
        "spectrum_analyser_component", slot(4096, SpectrumReadoutComponentNode::recordBytes(12)));
    // Order 12 is 2^12 = 4,096 points, the span of 32 blocks, and has to match the 12 that sized
    // the slot above.
    spectrum->setEffectiveFftOrder(12);
    spectrum->setWindowFunction(&WindowFunction::HANNING);
    nodes.emplace_back(spectrum->createNode());
    nodes.back()->connectInput(0, &mono);
    nodes.back()->updateProcessCallback();

    engine::ProcessContext context;
    context.setFrames(kFrames);
    context.setSampleRate(48000.0);
    context.setTick(true);
    for (auto _ : state) {
        for (const auto& node : nodes) {
            node->processCallback().invoke(context);
        }
        benchmark::ClobberMemory();
    }
    // The rate flag divides by the measured seconds and the invert flag flips the result: one
    // million iterations in 2 s give 1 / 2 = 0.5, inverted to 2 microseconds a block.
    state.counters["us/block"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    nodes.clear();
    EngineSharedMemoryHelper::releaseAllSlots();
    setCurrentSharedMemoryClient(nullptr);
}
BENCHMARK(BM_MetersAndSpectrum);

void BM_ScopesAndObservers(benchmark::State& state) {
    constexpr int kEach = 8;
    constexpr uint32 kLightweightBytes = 16 + 2 * 1000 * 8;
    base::core::BlockPool::initializeAll();
    const std::string name = "analysis-scope-bench-" + std::to_string(::getpid());
    SmartPtr<base::core::SharedMemory> chunk =
        base::core::SharedMemory::createShared(base::core::String(name + "-0"), kBlockSize * 128);
    auto* bytes = static_cast<base::core::uint8*>(chunk->getData());
    uint32 next = 0;
    std::vector<base::core::uint8*> handOvers;
    // Hands out slots in sequence, each rounded up to a multiple of 64 with its 8-byte header
    // included. A lightweight scope's 16,016 bytes advance next by 16,064, so eight take 128,512.
    // All slots together have to fit the chunk's 524,288 bytes.
    auto slot = [&](uint32 size) {
        const base::core::uint64 header = size;
        std::memcpy(bytes + next, &header, sizeof(header));
        const auto id = static_cast<int32>(next);
        next += (8 + size + 63) / 64 * 64;
        return id;
    };
    setCurrentSharedMemoryClient(new base::core::SharedMemoryClient(base::core::String(name), kBlockSize, 128));

    engine::AudioOutport a(1, kFrames);
    engine::AudioOutport b(1, kFrames);
    for (int f = 0; f < kFrames; ++f) {
        a.buffer()->samples()[f] = 0.5f * std::sin(0.05f * static_cast<float>(f));
        b.buffer()->samples()[f] = 0.5f * std::cos(0.05f * static_cast<float>(f));
    }
    a.buffer()->setConstant(false);
    b.buffer()->setConstant(false);
    engine::EventOutport source(24, 8);
    source.pushEvent(engine::IntEvent{0, 2}); // free running
    engine::EventOutport notes(12, 64);
    for (int i = 0; i < 8; ++i) {
        const engine::NoteEvent event(i << 10, 0, 60 + i, i % 2 == 0 ? 0 : 1, 0.5f, 0);
        std::memcpy(notes.append(), &event, sizeof(event));
    }

    std::vector<SmartPtr<SharedMemoryAnalysisAtom>> atoms;
    std::vector<std::unique_ptr<EngineObjectNode>> nodes;
    for (int i = 0; i < kEach; ++i) {
        const int32 id = slot(kLightweightBytes);
        auto scope = make<LightweightOscilloscopeAtom>("lightweight_oscilloscope_atom", id);
        scope->setSignalsCount(2);
        // Steps over the slot's header. The point count goes in at byte 4 before any block runs;
        // with the two signals set above it must agree with kLightweightBytes, which sized the
        // slot.
        base::core::uint8* record = bytes + static_cast<uint32>(id) + 8;
        const int32 requested = 1000;
        std::memcpy(record + 4, &requested, sizeof(requested));
        handOvers.push_back(record);
        // The second smart pointer is made from the raw one, which relies on the reference count
        // living in the object. It keeps the atom alive after scope goes out of reach.
        atoms.emplace_back(scope.get());
        nodes.emplace_back(scope->createNode());
        nodes.back()->connectInput(0, &a);
        nodes.back()->connectInput(1, &b);
    }
    for (int i = 0; i < kEach; ++i) {
        const int32 id = slot(OscilloscopeNode::kRecordBytes);
        auto scope = make<OscilloscopeAtom>("oscilloscope_atom", id);
        atoms.emplace_back(scope.get());
        nodes.emplace_back(scope->createNode());
        nodes.back()->connectInput(0, &a);
        nodes.back()->connectInput(1, &b);
        nodes.back()->connectInput(5, &source);
        handOvers.push_back(bytes + static_cast<uint32>(id) + 8);
    }
    for (int i = 0; i < kEach; ++i) {
        auto observer = make<NoteObserverAtom>("note_observer_atom", slot(NoteObserverAtomNode::kRecordBytes));
        atoms.emplace_back(observer.get());
        nodes.emplace_back(observer->createNode());
        nodes.back()->connectInput(0, &notes);
    }
    for (const auto& node : nodes) {
        node->updateProcessCallback();
    }

    engine::ProcessContext context;
    context.setFrames(kFrames);
    context.setSampleRate(48000.0);
    for (auto _ : state) {
        for (const auto& node : nodes) {
            node->processCallback().invoke(context);
        }
        // The list holds the 16 scopes and not the note observers. Clearing these bytes falls
        // inside the timed block, so its small cost is part of the figure.
        for (base::core::uint8* record : handOvers) {
            record[0] = 0; // the reader took the capture
        }
        benchmark::ClobberMemory();
    }
    state.counters["us/block"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    nodes.clear();
    atoms.clear();
    EngineSharedMemoryHelper::releaseAllSlots();
    setCurrentSharedMemoryClient(nullptr);
}
BENCHMARK(BM_ScopesAndObservers);

} // namespace
