#pragma once

// The WAV file of a recording or a bounce: a WaveSampleFile that stays readable when the disk gives out.
//
// Aims
// - A write that fails part-way (a full disk, a file-size limit) keeps every whole frame it put on disk. A file
//   that failed is finished with the frames that fit together with its trailing chunks: as many as the room the
//   fault showed leaves beside them, the warp markers cut at the last kept frame, and the final header describing
//   exactly that, so the file opens as an ordinary WAV with its markers.
// - A close whose trailing chunks no longer fit falls back to the same finish instead of leaving a "growing" file.
//
// Notes
// - A failed file stays open until it is closed: the markers that end it (a recording's last one comes with its
//   finish) are added meanwhile; its samples are not written to any more.
// - The room is learnt from where a failed write stopped; only a finish whose chunks do not fit even then drops
//   them, keeping the frames and a final header. Rewriting the header never grows the file.

#include "engine/core/media/WaveSampleFile.h"

namespace vnl::core {

/// A written WAV file with a finish that survives write faults.
class RecordedWaveFile : public engine::WaveSampleFile {
public:
    /// Closes normally, or, after markFault, as finishAfterFault does. When the trailing chunks cannot be written,
    /// finishes as finishAfterFault does and throws the IOException all the same.
    void close() override;
    /// After a failed write: counts the whole frames it left on disk. The file stays open for its markers.
    void markFault() noexcept;
    /// markFault, then finishes the file with the frames and trailing chunks that fit and closes it. Never throws.
    void finishAfterFault() noexcept;

private:
    /// The faulted finish: first with every counted frame, then within the room a failed write showed; last
    /// without the trailing chunks.
    void finishWithinRoom() noexcept;
    /// Writes the trailing chunks and the final header for the first `frames` frames and `markers` cut there. `end`
    /// becomes the file's end, or, when a write fails (false), where it stopped.
    bool tryFinish(base::core::int64 frames, const std::vector<engine::WarpMarker>& markers,
                   base::core::int64& end) noexcept;
    /// Closes the file and cuts it to `size` bytes.
    void closeAt(base::core::int64 size) noexcept;

    bool mFaulted = false;
};

} // namespace vnl::core
