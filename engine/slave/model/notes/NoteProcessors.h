#pragma once

// The processors of three small note atoms: notes from a gate, a key and a velocity; a filter of notes by key and
// velocity ranges given as inputs; plain triggers from note ons.

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/processor/NoteFilterProcessor.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

namespace vnl::common_atoms {

/// "note_generator_atom": input 0 gate (bool events), 1 key (int events), 2 velocity (audio, first value); output 0
/// notes on channel 0. An open gate starts one note; a closed one ends it.
class alignas(64) NoteGeneratorAtomProcessor final : public LayoutPortsProcessor {
public:
    /// Ports from `record`; throws std::invalid_argument for a layout that does not fit.
    explicit NoteGeneratorAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The routine.
    engine::ProcessCallback getProcessCallback() override;
    /// The key of the note on, -1 when none.
    int32 playingKey() const noexcept { return mPlayingKey; }

private:
    void process(engine::ProcessContext& context) noexcept;

    int32 mPlayingKey = -1;
};

/// "note_range_filter_atom": input 0 notes, 1 lowest key, 2 highest key, 3 lowest velocity, 4 highest velocity (int
/// events, the last value of each); output 0 the notes in range with their note offs and expressions.
class alignas(64) NoteRangeFilterAtomProcessor final : public engine::NoteFilterProcessor {
public:
    /// Ports from `record`; throws std::invalid_argument for a layout that does not fit.
    explicit NoteRangeFilterAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Reads the bounds, then filters.
    engine::ProcessCallback getProcessCallback() override;

private:
    void processBlock(engine::ProcessContext& context) noexcept;
};

/// "note_trigger_atom": a time-only event for every note on of its input.
class alignas(64) NoteTriggerAtomProcessor final : public engine::FixedPortsProcessor<NoteTriggerAtomProcessor> {
public:
    /// Room of the trigger buffer.
    static constexpr uint32 kCapacity = 32;

    /// The two ports; throws std::bad_alloc.
    explicit NoteTriggerAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The notes.
    auto inports() { return std::tie(mNotes); }
    /// The triggers.
    auto outports() { return std::tie(mTriggers); }
    /// The routine.
    engine::ProcessCallback getProcessCallback() override;
    /// No arguments.
    void setArguments(int32, engine::Arguments*) override {}

private:
    void process(engine::ProcessContext& context) noexcept;

    engine::EventInport mNotes;
    engine::EventOutport mTriggers;
};

} // namespace vnl::common_atoms
