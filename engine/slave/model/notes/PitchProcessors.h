#pragma once

// The processors of the pitch atoms: transposition by scale degrees, a fractional shift in semitones (the rounded
// part moves the key, the rest leaves as per-note pitch expression), a mapping of pitch classes, and the triangle
// delay-time signal of a vibrato.
//
// Aims
// - The three note processors are note filters: each note on is transformed once, and the filter remembers the key
//   it left with, so its note off and expressions follow it.
//
// Notes
// - Every modulo here is taken non-negative, so a negative root, key offset or degree never indexes before a table.
// - A transposition of any size costs the same: whole octaves of the scale are added at once.

#include "engine/core/processor/NoteFilterProcessor.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

namespace vnl::common_atoms {

/// `value` modulo `divisor` (> 0), in 0..divisor-1.
constexpr int32 floorMod(int64 value, int32 divisor) noexcept {
    const int64 rest = value % divisor;
    return static_cast<int32>(rest < 0 ? rest + divisor : rest);
}

/// The key of a diatonic transposition of `key`, or -1 when the note is dropped. `steps` holds the seven scale
/// intervals in semitones, `mode` says what happens to a key outside the scale (0 drop, 1 pass unchanged, 2 snap
/// into the scale; any other value drops), `degrees` the transposition in scale degrees.
int32 diatonicTranspose(int32 key, int32 root, const int32 (&steps)[7], int32 mode, int64 degrees) noexcept;

/// "diatonic_note_transpose_atom": input 0 notes, 1 root (int events), 2-8 scale steps (audio, first value), 9
/// out-of-scale handling (int events), 10 transposition in degrees (int events); output 0 notes.
class DiatonicNoteTransposeAtomProcessor final : public engine::NoteFilterProcessor {
public:
    /// Ports from `record`; throws std::invalid_argument for a layout that does not fit.
    explicit DiatonicNoteTransposeAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Reads the settings, then filters.
    engine::ProcessCallback getProcessCallback() override;

private:
    void processBlock(engine::ProcessContext& context) noexcept;
    void filterNoteOn(const engine::NoteEvent& event) override;
    engine::NoteEvent transformNoteOn(const engine::NoteEvent& event) override;

    int32 mRoot = 0;
    int32 mSteps[7] = {2, 2, 1, 2, 2, 2, 1};
    int32 mMode = 0;
    int32 mDegrees = 0;
    int32 mOutKey = 0;
};

/// "note_pitch_atom": input 0 notes, input 1 the shift in semitones (audio, first value); output 0 notes.
class NotePitchAtomProcessor final : public engine::NoteFilterProcessor {
public:
    /// Ports from `record`; throws std::invalid_argument for a layout that does not fit.
    explicit NotePitchAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Updates held notes for a changed shift, then filters.
    engine::ProcessCallback getProcessCallback() override;

private:
    void processBlock(engine::ProcessContext& context) noexcept;
    void filterNoteOn(const engine::NoteEvent& event) override;
    void filterOther(const engine::NoteEvent& event) override;
    engine::NoteEvent transformNoteOn(const engine::NoteEvent& event) override;
    /// Writes the pitch expression of every held note for the current shift.
    void retuneHeldNotes() noexcept;

    double mShift = 0.0;
    double mLastShift = 0.0;
    int32 mOutKey = 0;
};

/// "pitch_class_mapping_atom": input 0 notes, 1 root, 2 direction (1 up, 2 down, other nearest), 3-14 the target
/// pitch class of each pitch class above the root (int events); output 0 notes.
class PitchClassMappingAtomProcessor final : public engine::NoteFilterProcessor {
public:
    /// Ports from `record`; throws std::invalid_argument for a layout that does not fit.
    explicit PitchClassMappingAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Reads the settings, then filters.
    engine::ProcessCallback getProcessCallback() override;
    /// The mapped key of `key` under the current settings.
    int32 mapKey(int32 key) const noexcept;

private:
    void processBlock(engine::ProcessContext& context) noexcept;
    engine::NoteEvent transformNoteOn(const engine::NoteEvent& event) override;

    int32 mRoot = 0;
    int32 mDirection = 0;
    int32 mTargets[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
};

/// "vibrato_delaytime_modulation_atom": input 0 rate in Hz, input 1 depth in semitones (first values); output 0 a
/// one-channel triangle of delay-time offset in seconds.
class VibratoDelaytimeModulationAtomProcessor final : public LayoutPortsProcessor {
public:
    /// Argument key of "time_range_in_seconds" (a double).
    static constexpr int32 kTimeRangeKey = 0x4000035A;

    /// Ports from `record`; the range from the record's atom (0.05 s without one). Throws std::invalid_argument
    /// for a layout that does not fit.
    explicit VibratoDelaytimeModulationAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Key 0x4000035A sets the maximum range; other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The routine.
    engine::ProcessCallback getProcessCallback() override;
    /// The maximum range in seconds.
    double maximumRange() const noexcept { return mMaximumRange; }

private:
    void process(engine::ProcessContext& context) noexcept;

    float mOffset = 0.0f;
    float mDirection = 1.0f;
    double mMaximumRange = 0.05;
};

} // namespace vnl::common_atoms
