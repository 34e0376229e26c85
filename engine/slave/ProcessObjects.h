#pragma once

// Aims: the process-wide objects that the engine's subsystems find ready when the engine program starts: fixed
// pools and rings that the audio and MIDI threads take from instead of the heap, and tables computed once.
//
// Notes:
// - Pools and rings are fresh zero pages from the system (mmap), never written at creation beyond the fields that
//   must start non-zero, so their size costs address space until used, not start-up time.
// - createProcessObjects builds everything once (a second call does nothing); destroyProcessObjects releases it,
//   so tests can start from scratch.
// - Objects that belong to a library below this one (the component task pool, the silent outports) are only
//   created here, through their own accessors.

#include "base/core/Types.h"

#include <cstddef>

namespace engine {

using base::core::int32;

/// Anonymous zero-filled pages.
class ZeroPages {
public:
    ZeroPages() = default;
    /// `bytes` of zero pages; std::bad_alloc when the system refuses.
    explicit ZeroPages(std::size_t bytes);
    ~ZeroPages();
    ZeroPages(ZeroPages&& other) noexcept;
    ZeroPages& operator=(ZeroPages&& other) noexcept;
    ZeroPages(const ZeroPages&) = delete;
    ZeroPages& operator=(const ZeroPages&) = delete;

    base::core::uint8* data() const { return mData; }
    std::size_t size() const { return mSize; }

private:
    base::core::uint8* mData = nullptr;
    std::size_t mSize = 0;
};

/// The oscillator interpolation table: 257 rows of 12 windowed-sinc taps and the 12 steps to the next row.
struct OscillatorInterpolationTable {
    static constexpr int32 kRows = 257;
    static constexpr int32 kTaps = 12;
    float entry[kRows][2 * kTaps];
};

/// The pitch tables: ratio[i] = 2^((i - 256) / 12) and its reciprocal.
struct PitchTables {
    static constexpr int32 kSize = 512;
    float ratio[kSize];
    float reciprocal[kSize];
};

/// The process-wide pools, rings and tables.
struct ProcessObjects {
    static constexpr int32 kSampleWriterTaskBlocks = 262144;
    static constexpr int32 kSampleWriterTaskBlockSize = 64;
    static constexpr int32 kMidiPorts = 512;
    static constexpr int32 kMidiInputRingBytes = 16392;
    static constexpr int32 kKeyboardNoteCount = 1024;
    static constexpr int32 kNoteEventBytes = 50;

    /// The sample writer's task blocks (16 MiB) and their occupancy bits.
    ZeroPages sampleWriterTasks;
    ZeroPages sampleWriterTaskBits;
    /// 512 per-port MIDI input rings: an 8-byte index pair, then 1,024 entries of 16 bytes.
    ZeroPages midiInputRings;
    /// Open references of each MIDI input, then of each MIDI output (2 × 512 int32).
    ZeroPages midiOpenCounts;
    /// The computer-keyboard and the on-screen-keyboard note rings (1,024 note records each).
    ZeroPages keyboardNoteRings[2];
    /// The media time stamp: milliseconds since 1601-01-01 at start-up.
    base::core::int64 mediaTimeStampMillis = 0;
    OscillatorInterpolationTable oscillatorTable;
    PitchTables pitchTables;
};

/// Builds the process's objects once (before any thread but main exists).
void createProcessObjects();
/// The process's objects; null before createProcessObjects.
ProcessObjects* processObjects();
/// Releases the process's objects (tests).
void destroyProcessObjects();

/// Fills the oscillator interpolation table.
void computeOscillatorInterpolationTable(OscillatorInterpolationTable& table);
/// Fills the pitch tables.
void computePitchTables(PitchTables& tables);

} // namespace engine
