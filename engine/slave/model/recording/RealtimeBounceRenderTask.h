#pragma once

// A real-time bounce: while the engine plays the project on its audio device, the frames of the rendered range of
// each target outport go to a WAV file through the background sample writer.
//
// Aims
// - The audio thread only copies frames into the writers (SampleBackgroundWriter); the files are written on the
//   "Sample writer" thread.
// - The progress callback decides which frames of each block belong to the range; the first block moves the
//   transport to the start and starts it. Each output writes the range's length starting its start offset (its
//   source's latency) later, as an offline render does, so the render goes on for the longest offset after the
//   range has ended; a cancel finishes every file at once.
// - Samples are converted as an offline render converts them: integer formats are clipped to [-1, 1] and, with
//   the task's dither flag, get triangular dither of one least significant bit; float files get neither.
// - Every file gets the range's tempo warp markers (from the progress callback) and one at the range's end.
// - A failed file fails only its own output; its error is kept for the caller to report after waitUntilWritten().
//
// Notes
// - Blocks are at most kMaxInternalBlockSize frames; the conversion scratch is allocated with the task.

#include "base/core/String.h"
#include "engine/core/io/RenderTask.h"
#include "engine/core/media/SampleFile.h"

#include <memory>
#include <mutex>
#include <vector>

namespace engine {
class AudioBuffer;
}

namespace vnl::core {

using base::core::int32;

class SampleBackgroundWriter;

/// The engine's real-time render task of a bounce.
class RealtimeBounceRenderTask : public engine::RealtimeRenderTask {
public:
    /// Opens one file per target with `format` (a SampleFormat code), 2 channels unless the target says otherwise,
    /// at `sampleRate`; `callback` (borrowed) outlives the task.
    RealtimeBounceRenderTask(engine::RealtimeRenderTargets&& targets, engine::Engine::RenderFinishedCallback* callback,
                             int32 format, uint32_t sampleRate);
    ~RealtimeBounceRenderTask() override;

    void beforeBlock(engine::ProcessContext& context) override;
    bool afterBlock(engine::ProcessContext& context) override;
    /// Waits until every file is finished on the writer thread.
    void waitUntilWritten() override;

    /// The error text of output `index` (empty when it was written without failure); valid after waitUntilWritten.
    base::core::String errorOf(std::size_t index) const;
    /// Forgets the callback (and the error sink behind it) of a bounce whose device stopped before its end; the
    /// audio thread no longer runs the task then.
    void detachCallback() noexcept;
    /// Frames of the range written so far.
    base::core::int64 rangeFrames() const noexcept { return mRangeFrames; }

protected:
    void prepareStartPosition() override;
    void reportStarted() override;
    void reportFinished() override;

private:
    class Writer;

    /// Queues the finish of every file not finished yet.
    void finishFiles() noexcept;
    /// Converts `frames` frames of output `index`'s source into the scratch (silence without a source).
    void convert(std::size_t index, int32 frames) noexcept;
    /// Queues the tempo warp markers of the block just counted for every file still written, as they come, so a
    /// range keeps every one of them.
    void postBlockWarpMarkers() noexcept;
    /// Queues the warp marker at the range's end (`rangeFrames` in) for `writer`'s file.
    void postEndWarpMarker(SampleBackgroundWriter& writer, base::core::int64 rangeFrames) noexcept;

    engine::RealtimeRenderTargets mTargets;
    engine::Engine::RenderFinishedCallback* mCallback;
    std::vector<std::unique_ptr<Writer>> mWriters;
    std::vector<bool> mOutputDone; ///< Per output: its file has been finished.
    engine::AudioBuffer* mScratch; ///< Two interleaved channels of one block, converted for the file.
    int32 mFormat;
    double mSampleRate;
    base::core::uint32 mDitherState = 0x9E3779B9u;
    base::core::int64 mRangeFrames = 0;  ///< Frames of the range so far.
    base::core::int64 mFramesDone = 0;   ///< Frames of every block since the transport started.
    bool mRangeEnded = false;
    bool mStarted = false;
    bool mFinished = false;
};

} // namespace vnl::core
