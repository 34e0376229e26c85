#pragma once

// The engine class of "audio_rendering_sub_task": one output of a rendering job, written to a WAV file or sent to
// the application's "streamed-data" service.
//
// Aims
// - In an offline render the sub-task is the engine's OfflineRenderingTask: it is prepared with the render's format,
//   receives its output's interleaved stereo frames block by block and is finished at the end.
// - A failure (real or asked for by "error_simulation_mode") becomes the sub-task's error message, fails only this
//   sub-task, and is sent once as "error_writing_audio_file"; a failed sub-task ignores the rest of the render.
// - A file whose write failed keeps the frames written before the fault (RecordedWaveFile).
// - A file gets its frames kPendingFrames at a time, the rest at finish: a render hands them over in blocks of a
//   few hundred frames, and a system call per block costs more than encoding it. A fault can so lose the frames
//   held, at most kPendingFrames.
//
// Notes
// - Streamed data: one process-wide connection shared by every streaming sub-task of a render, opened by the first
//   one's start and closed after the last one's end message. Each message is big-endian: the receiver id, then the
//   byte count and that many sample bytes (little-endian samples as in WAV data), or -1 for the end of the output.
// - setStreamedDataConnector() replaces how the connection is opened (tests); the default opens a socket to the
//   application's port and performs the "streamed-data" service handshake.

#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "engine/core/io/RenderTask.h"
#include "engine/core/media/SampleFile.h"
#include "schema/vantel_core/AudioRenderingSubTaskBase.h"

#include <functional>
#include <memory>
#include <vector>

namespace engine {
class AudioOutport;
}

namespace vnl::core {

using base::core::int32;

class RecordedWaveFile;
class RenderingTask;

/// A warp marker of a render: beats and seconds since the start of its range.
struct RenderWarpMarker {
    double mBeats = 0.0;
    double mSeconds = 0.0;
};

/// What the outputs of the render in progress report to it and learn from it: failures and tempo warp markers.
class RenderFailureCounter {
public:
    virtual ~RenderFailureCounter() = default;
    /// One more sub-task has failed.
    virtual void subTaskFailed() noexcept = 0;
    /// The file of output `index` of a real-time bounce failed with `message` (the "Sample writer" thread).
    virtual void bouncedFileFailed(std::size_t index, const base::core::String& message) = 0;
    /// The tempo warp markers that the last framesInBlock noted, `count` of them: a bounce hands them to its files
    /// right after it (the audio thread). Base: none.
    virtual const RenderWarpMarker* blockTempoWarpMarkers(int32& count) const noexcept {
        count = 0;
        return nullptr;
    }
};

/// The engine class of "audio_rendering_sub_task".
class AudioRenderingSubTask : public AudioRenderingSubTaskBase, public engine::OfflineRenderingTask {
public:
    /// Opens the streamed-data connection: the stream that messages are written to.
    using StreamedDataConnector = std::function<base::core::SmartPtr<base::core::OutputStream>()>;

    AudioRenderingSubTask();
    ~AudioRenderingSubTask() override;

    /// Replaces how the streamed-data connection is opened; an empty function restores the socket.
    static void setStreamedDataConnector(StreamedDataConnector connector);
    /// Closes the streamed-data connection if open.
    static void disconnectStreamedData() noexcept;

    /// The render this sub-task takes part in: its task, failure counter and outport (all borrowed; null after).
    void attachRender(RenderingTask* task, RenderFailureCounter* counter, engine::AudioOutport* source) noexcept;

    // ---- engine::OfflineRenderingTask ----
    engine::AudioOutport* outport() override { return mSource; }
    int32 latency() override { return getOutputLatency(); }
    /// `sharedState` is the render's engine::SampleFileFormat; start(format, first).
    void prepare(void* sharedState, bool first) override;
    void write(const float* interleavedStereo, int32 frames) override;
    void finish(bool last) override;

    /// Opens the file or the connection for `format`; failures become the sub-task's error.
    void start(const engine::SampleFileFormat& format, bool first);
    /// Adds a warp marker to the file (file sub-tasks that have not failed).
    void addWarpMarker(double beats, double seconds);

    /// Stores `message`, fails the sub-task and counts it as failed for the render (once).
    void recordError(const base::core::String& message);
    /// recordError, then reports the message the first time.
    void recordErrorAndReport(const base::core::String& message);
    /// Sends the stored message as "error_writing_audio_file" when failed and not yet reported.
    void reportErrorOnce();

    /// True after a failure.
    bool hasFailed() const noexcept { return mFailed; }
    /// The stored error message; empty when none.
    const base::core::String& errorMessage() const noexcept { return mErrorMessage; }
    /// The format given at start.
    const engine::SampleFileFormat& format() const noexcept { return mFormat; }

    /// Frames a file sub-task holds before it writes them.
    static constexpr int32 kPendingFrames = 4096;

private:
    /// Keeps interleaved stereo frames for the file, writing them whenever kPendingFrames are held.
    void keepFrames(const float* interleaved, int32 frames);
    /// Writes the frames held to the file.
    void writePending();
    /// Sends frames to the streamed-data connection in the sub-task's format.
    void sendFrames(const float* interleaved, int32 frames);

    std::unique_ptr<RecordedWaveFile> mFile;
    /// Interleaved stereo frames handed in and not yet written to mFile.
    std::vector<float> mPending;
    engine::SampleFileFormat mFormat;
    base::core::String mErrorMessage;
    bool mFailed = false;
    bool mErrorReported = false;
    RenderingTask* mTask = nullptr;
    RenderFailureCounter* mCounter = nullptr;
    engine::AudioOutport* mSource = nullptr;
};

} // namespace vnl::core
