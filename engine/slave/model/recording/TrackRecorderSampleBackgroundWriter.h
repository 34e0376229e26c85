#pragma once

// The background writer of a track recorder: 24-bit recordings tied to the beat timeline by warp markers, with
// the application's error simulation.
//
// Aims
// - Every recording starts with the marker (0, 0) and ends with (end beat time, its length in seconds), so a
//   finished file carries at least two markers.
// - "error_simulation_mode" 1, 2 and 3 fail the open, the first write or the close with their own messages, and
//   stay until changed, so the application can test its error paths.
// - Results reach the owner through RecordingFileObserver on the "Sample writer" thread; the owner turns them into
//   its model operations on its own thread.

#include "engine/slave/model/recording/SampleBackgroundWriter.h"

#include <atomic>

namespace vnl::core {

/// Told about the files of a track recorder's writer; called on the "Sample writer" thread.
class RecordingFileObserver {
public:
    virtual ~RecordingFileObserver() = default;
    /// The file at `path` failed with `message` (the fault's own text).
    virtual void recordingFileFailed(const base::core::String& path, const base::core::String& message) = 0;
    /// The file `audioFileId` is finished with `frames` frames; `errorMessage` is empty unless it failed.
    virtual void recordingFileFinished(int32 audioFileId, int64 frames, const base::core::String& errorMessage) = 0;
};

/// The writer variant of track recorders.
class TrackRecorderSampleBackgroundWriter : public SampleBackgroundWriter {
public:
    /// `observer` (borrowed, may be null) outlives the writer's files.
    explicit TrackRecorderSampleBackgroundWriter(RecordingFileObserver* observer = nullptr) : mObserver(observer) {}

    // ---- audio thread ----
    /// Starts a 24-bit recording of `channelCount` channels numbered `recordingNumber` under `name`, dropping its
    /// first `skipFrames` frames, and queues the marker (0, 0).
    void startRecordingFile(int32 audioFileId, const base::core::String& name, int32 recordingNumber, int32 sampleRate,
                            int32 channelCount, int32 skipFrames) noexcept;
    /// Finishes the file with its final marker at `endBeatTime`.
    void finishAt(double endBeatTime) noexcept;
    /// Frames the stopped file still receives (the skip count, counted down by the owner).
    int32 tailFrames() const noexcept { return mTailFrames; }
    /// Counts `frames` of the tail off.
    void consumeTail(int32 frames) noexcept { mTailFrames = frames >= mTailFrames ? 0 : mTailFrames - frames; }

    // ---- any thread ----
    /// 0 none, 1 fail the open, 2 fail writing, 3 fail the close; stays until changed.
    void setErrorSimulation(int32 mode) noexcept { mErrorSimulation.store(mode); }

protected:
    void onWriteError(const base::core::String& path, const base::core::Exception& error) override;
    void onFileFinished(int32 audioFileId, int64 frameCount, const base::core::String& errorMessage) override;
    void openOutputFile(RecordedWaveFile& file, const base::core::String& path) override;
    void writeBlock(const float* const* blocks, int32 channels, int32 frames) override;
    void closeOutputFile(RecordedWaveFile& file) override;

private:
    RecordingFileObserver* mObserver;
    std::atomic<int32> mErrorSimulation{0};
    int32 mTailFrames = 0;
};

} // namespace vnl::core
