#pragma once

// The WAV file of a recording or a bounce: a WaveSampleFile that stays readable when the disk gives out.
//
// Aims
// - A write that fails part-way (a full disk, a file-size limit) leaves the frames counted before it on disk. A
//   file that failed is finished with its final header describing exactly those frames, without the trailing chunks
//   that would need more room, and cut back to its last whole frame, so every frame written before the fault is
//   kept and the file opens as an ordinary WAV.
// - A close whose trailing chunks no longer fit falls back to the same finish instead of leaving a "growing" file.
//
// Notes
// - Rewriting the header never grows the file, so it succeeds where appending does not.

#include "engine/core/media/WaveSampleFile.h"

namespace vnl::core {

/// A written WAV file with a finish that survives write faults.
class RecordedWaveFile : public engine::WaveSampleFile {
public:
    /// Closes normally; when the trailing chunks cannot be written, finishes as finishAfterFault does and throws
    /// the original IOException all the same.
    void close() override;
    /// Finishes a file whose last write failed: drops the markers and trailing chunks, writes the final header for
    /// the frames counted so far, closes and cuts the file after them. Never throws.
    void finishAfterFault() noexcept;
};

} // namespace vnl::core
