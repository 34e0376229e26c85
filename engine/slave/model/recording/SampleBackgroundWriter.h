#pragma once

// The background sample writer: audio that the audio thread hands over block by block becomes a WAV file on the
// process-wide "Sample writer" thread, so the audio thread never touches the disk.
//
// Aims
// - The audio thread only copies samples and queues pointers. Gathered frames travel in blocks of 4,096 samples per
//   channel taken from a preallocated, lock-free pool (1,024 blocks of 16 KiB); the task records come from the base
//   library's block pools and go through a bounded lock-free queue. Nothing on the audio side allocates or waits.
// - Any channel count from 1 to kMaxChannels is written; a format outside that range fails its file on the writer
//   thread with a clear error instead of ending the process.
// - Failures never reach the audio thread: the first failure of a file marks it failed, is logged on standard error
//   and reported once through onWriteError; later blocks of it are only returned to the pool. Its finish still
//   closes it, with the frames written before the fault and the markers cut there (RecordedWaveFile), and
//   onFileFinished reports the frame count and the composed error text.
// - Every task runs, in the order its producer queued it, before the thread stops.
//
// Notes
// - When the pool has no free block, the block's samples are written as silence (the file keeps its length) and a
//   write underrun is reported. A full task queue (only possible when the writer thread is stuck) drops the task and
//   reports an underrun as well.
// - The first writer constructed starts the thread; stopWriterThread() stops it for good (program exit).
// - waitUntilIdle() blocks: call it from a non-real-time thread only (tests, an engine that does not run in real
//   time).

#include "base/core/Exception.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "engine/core/media/SampleFile.h"

#include <atomic>
#include <memory>
#include <vector>

namespace engine {
class AudioBuffer;
}

namespace vnl::core {

using base::core::int32;
using base::core::int64;

class RecordedWaveFile;
struct SampleWriterTask;

/// Writes one file at a time from frames the audio thread gathers; the file work runs on the "Sample writer"
/// thread. Not copyable; the owner finishes its file before destroying the writer.
class SampleBackgroundWriter {
public:
    /// Frames of one gathered block.
    static constexpr int32 kBlockFrames = 4096;
    /// The most channels a writer gathers.
    static constexpr int32 kMaxChannels = 8;

    /// Idle, no format; starts the "Sample writer" thread when it has never been started.
    SampleBackgroundWriter();
    /// Releases the file without flushing anything (the owner finished it before).
    virtual ~SampleBackgroundWriter();
    SampleBackgroundWriter(const SampleBackgroundWriter&) = delete;
    SampleBackgroundWriter& operator=(const SampleBackgroundWriter&) = delete;

    // ---- audio thread ----
    /// Starts a recording file: its path is made on the writer thread from `name` and `recordingNumber`
    /// (recordingFilePath); the first `skipFrames` frames offered are dropped.
    void startFile(int32 audioFileId, const base::core::String& name, int32 recordingNumber,
                   const engine::SampleFileFormat& format, int32 skipFrames);
    /// Starts a file at `path` (id 0, no skipped frames).
    void openFile(const base::core::String& path, const engine::SampleFileFormat& format);
    /// Gathers frames firstFrame .. firstFrame + frameCount - 1 of `source`; channels the source lacks are silent.
    void appendFrames(const engine::AudioBuffer& source, int32 firstFrame, int32 frameCount) noexcept;
    /// Queues the frames gathered so far.
    void flushBlock() noexcept;
    /// Flushes, queues the finish of the file and returns to idle.
    void finishFile() noexcept;
    /// Queues a warp marker for the current file.
    void postWarpMarker(double beatTime, double seconds) noexcept;
    /// Frames offered since the file started (skipped ones included) in seconds.
    double lengthInSeconds() const noexcept;

    /// The id of the file being fed: -1 when idle, 0 for a file opened by path.
    int32 audioFileId() const noexcept { return mAudioFileId; }
    /// Frames offered since the file started, skipped ones included.
    int64 totalFrames() const noexcept { return mTotalFrames; }
    /// Frames still to be dropped.
    int32 skipFrames() const noexcept { return mSkipFrames; }

    // ---- other threads ----
    /// Blocks until every task the calling thread queued before has run. Not on the writer thread.
    static void waitUntilIdle();
    /// Runs every queued task, then ends the writer thread for good.
    static void stopWriterThread();
    /// Blocks of the pool in use now.
    static int32 blocksInUse() noexcept;
    /// Blocks of the pool.
    static constexpr int32 kPoolBlocks = 1024;

protected:
    // ---- writer thread: the hooks ----
    /// A failure of the current file; `error` is the fault's own exception. Base: nothing.
    virtual void onWriteError(const base::core::String& path, const base::core::Exception& error);
    /// The current file is finished: its id, its frames and the composed error text (empty when none). Base:
    /// nothing.
    virtual void onFileFinished(int32 audioFileId, int64 frameCount, const base::core::String& errorMessage);
    /// Creates the file's folder and its missing ancestors, then creates the file.
    virtual void openOutputFile(RecordedWaveFile& file, const base::core::String& path);
    /// Writes `frames` frames of the channel blocks (null blocks are silence) to the open file.
    virtual void writeBlock(const float* const* blocks, int32 channels, int32 frames);
    /// Closes the file (final header, trailing chunks, warp markers).
    virtual void closeOutputFile(RecordedWaveFile& file);

    /// The file being written (writer thread only); null before the first file.
    RecordedWaveFile* currentFile() noexcept { return mFile.get(); }
    /// finishFile, the finish carrying `endBeatTime` to the writer thread (audio thread).
    void finishFileAt(double endBeatTime) noexcept;
    /// The end beat time the finish being run carries, -1.0 when none (writer thread, in closeOutputFile).
    double finishingBeatTime() const noexcept { return mFinishingBeatTime; }
    /// The frames handed to the current file, written or not (writer thread): its length had nothing failed.
    int64 framesHandedOver() const noexcept { return mFramesHandedOver; }

private:
    friend class SampleWriterThread;

    /// Queues `task` (taking ownership) and wakes the writer; an underrun when the queue is full.
    static void queue(SampleWriterTask* task) noexcept;
    /// A new task record of `kind` for this writer, or null when none can be had.
    SampleWriterTask* newTask(int32 kind) noexcept;

    // Writer-thread steps, one per task kind.
    void runStartFile(const SampleWriterTask& task);
    void runWriteBlock(const SampleWriterTask& task);
    void runAddWarpMarker(const SampleWriterTask& task);
    void runFinishFile(const SampleWriterTask& task);
    /// Opens a new file at mPath with `format`, reporting what fails.
    void beginFile(int32 fileId, const engine::SampleFileFormat& format);
    /// Marks the file failed, composes and logs the message and reports it; the file is finished with its finish.
    void reportWriteError(const base::core::Exception& error);

    // Audio thread.
    int32 mAudioFileId = -1;
    int64 mTotalFrames = 0;
    int32 mBlockFrames = 0;
    engine::SampleFileFormat mFormat;
    int32 mSkipFrames = 0;
    std::unique_ptr<float[]> mChannelBlocks; ///< kMaxChannels x kBlockFrames samples, channel by channel.

    // Writer thread.
    std::unique_ptr<RecordedWaveFile> mFile;
    base::core::String mPath;
    int32 mWriterFileId = -1;
    bool mFailed = false;
    base::core::String mErrorMessage;
    double mFinishingBeatTime = -1.0;
    int64 mFramesHandedOver = 0;
    std::vector<float> mInterleaved; ///< Frames on their way to the file.
};

} // namespace vnl::core
