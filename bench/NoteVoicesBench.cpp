// Note handling of a 64-voice polyphonic region per block: the note voice allocator over a root's voice table
// (note ons, offs and per-note expressions for 64 voices, with stealing once all are taken), the combiner that fades
// and frees released voices, and the MPE converter over the same note stream. One iteration is one 128-frame block
// at 48 kHz, so the Time column is the cost of one block.

#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/device/ModuleVoiceState.h"
#include "engine/slave/model/notes/NoteToMidiConverter.h"
#include "engine/slave/model/notes/VoiceProcessors.h"

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <memory>

namespace {

using namespace vnl::common_atoms;

constexpr int kFrames = 128;
constexpr int kVoices = 64;

engine::ProcessorConstructionRecord record(std::initializer_list<int> inputs, std::initializer_list<int> outputs) {
    return engine::ProcessorConstructionRecord(0, nullptr, engine::PortLayout(inputs), engine::PortLayout(outputs));
}

engine::ProcessContext context() {
    engine::ProcessContext result;
    result.setFrames(kFrames);
    result.setSampleRate(48000.0);
    return result;
}

/// Block `block`'s notes: 16 note ons, 16 note offs of the notes started four blocks earlier and one expression
/// per sounding note, over keys that cycle through the 64 voices.
void fillNotes(engine::EventOutport& notes, int block) {
    notes.clear();
    for (int i = 0; i < 16; ++i) {
        const int frame = i * 8;
        const int key = 24 + (block * 16 + i) % 80;
        const int oldKey = 24 + ((block - 4) * 16 + i + 80 * 4) % 80;
        notes.pushEvent(engine::NoteEvent(frame * 256, 0, oldKey, engine::NOTE_OFF, 0.5f, 0));
        notes.pushEvent(engine::NoteEvent(frame * 256, 0, key, engine::NOTE_ON, 0.7f, 0));
        engine::NoteEvent tuning(frame * 256 + 1, 0, key, engine::TRANSPOSE, 0.25f, 0);
        tuning.setRampFrames(32);
        notes.pushEvent(tuning);
    }
}

/// `withCombiner`: the combiner runs after the allocator every block.
void runVoices(benchmark::State& state, bool withCombiner) {
    const int gate = engine::NoteVoiceExpanderProcessor::kGateRecordCode;
    PolyphonicNoteVoiceProcessor voices(
        record({engine::kNoteEventCode}, {gate, 0, 0, 0, 0, 0, 0, 0, engine::kNoteEventCode, engine::kIntParameterCode, 0}),
        engine::ProcessorVoice{kVoices, 0});
    AudioVoiceCombinerProcessor combiner(record({1, engine::kBoolParameterCode}, {1}),
                                         engine::ProcessorVoice{kVoices, 0});
    vnl::core::ModuleVoiceState table;
    table.reset(kVoices, nullptr);
    voices.setVoiceState(&table);
    combiner.setVoiceState(&table);
    voices.setUserRequestedVoices(kVoices);
    voices.setSoftVoiceLimit(kVoices);
    engine::EventOutport notes(engine::kNoteEventCode, 1024);
    engine::AudioOutport tone(2, kFrames);
    tone.buffer()->fillConstantPair(0.25f, -0.25f);
    voices.connectInput(0, &notes);
    for (uint32 v = 0; v < kVoices; ++v) {
        combiner.polyphonicInport(0, v)->connect(&tone);
        combiner.polyphonicInport(1, v)->connect(voices.polyphonicOutport(engine::NoteVoiceExpanderProcessor::kGateRow, v));
    }
    voices.updateProcessCallback();
    combiner.updateProcessCallback();
    engine::ProcessContext block = context();
    int index = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fillNotes(notes, index++);
        state.ResumeTiming();
        voices.processCallback().invoke(block);
        if (withCombiner) {
            combiner.processCallback().invoke(block);
        } else {
            for (int v = 0; v < kVoices; ++v) {
                if (table.state(v) == vnl::core::ModuleVoiceState::kReleased) {
                    table.free(v); // what the combiner would do, at no cost
                }
            }
        }
        benchmark::DoNotOptimize(table.activeCount());
    }
}
void BM_VoiceAllocator64(benchmark::State& state) {
    runVoices(state, false);
}
BENCHMARK(BM_VoiceAllocator64);

void BM_VoiceAllocatorAndCombiner64(benchmark::State& state) {
    runVoices(state, true);
}
BENCHMARK(BM_VoiceAllocatorAndCombiner64);

void BM_MpeConverter(benchmark::State& state) {
    auto converter = std::make_unique<NoteToMidiConverter>();
    engine::EventOutport notes(engine::kNoteEventCode, 1024);
    engine::EventOutport out(engine::kNoteEventCode, 4096);
    int index = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fillNotes(notes, index++);
        out.clear();
        state.ResumeTiming();
        converter->process(*notes.buffer(), out, kFrames);
        benchmark::DoNotOptimize(out.buffer()->count());
    }
}
BENCHMARK(BM_MpeConverter);

} // namespace
