#pragma once

// The engine class of "rendering_task": one job of the document's render queue.
//
// Aims
// - An offline render runs the engine's graph on the model thread as fast as it computes, from "start_beat_time"
//   to "end_beat_time", into each audio sub-task (a WAV file or the "streamed-data" service); the answer is
//   "finished_rendering", successful unless every output failed, the render was cancelled or could not run.
// - The task remembers whether its "finished_rendering" went out, so a queue run renders each task once and a
//   later run skips it.
// - The end of the range gets one warp marker, sent once as "add_warp_marker" and stored in every file; before it,
//   each change of the tempo by more than 0.01 beats per minute gets one (at most one per block and 256 per
//   render), offline and in a bounce alike.
//
// Notes
// - The render's progress callback follows the transport's per-frame positions, so a range that ends inside a block
//   ends at the frame where the transport reaches the end beat.
// - A real-time render plays the range on the running audio device and writes the files through the background
//   sample writer (RealtimeBounceRenderTask); the model thread waits for it.

#include "schema/vantel_core/RenderingTaskBase.h"

#include <functional>
#include <vector>

namespace vnl::core {

class AudioRenderingSubTask;
class TransportNode;

/// The engine class of "rendering_task".
class RenderingTask : public RenderingTaskBase {
public:
    /// Answers whether the application cancelled the render.
    using CancelCheck = std::function<bool()>;

    RenderingTask() = default;

    /// Queues the call for the application, then marks the task finished.
    void finishedRendering(bool wasSuccessful, const base::core::String& reason) override;
    /// True once "finished_rendering" was sent.
    bool isFinished() const noexcept { return mFinished; }

    /// Sends "add_warp_marker" and adds the marker to every audio sub-task's file.
    void addWarpMarker(double beatsSinceStart, double timeSinceStart) override;
    /// The first call only: the marker at the end of the range, `seconds` after its start.
    void finishWarpMarkers(double seconds);
    /// Writes `fraction` (0 to 1; other values are not written) as the progress of the task's shared-memory
    /// record, when it has one. Model thread.
    void publishProgress(double fraction);

    /// Renders the task offline through the current engine, with `transport` (borrowed) moved over the range,
    /// and answers "finished_rendering", sent before a device stopped for the render runs again. `cancelled` is
    /// asked after every block.
    void renderOffline(TransportNode* transport, const CancelCheck& cancelled);
    /// Bounces the task in real time on the engine's running audio device (see renderOffline); blocks until the
    /// range has been played and every file is written. Streamed outputs are refused: they render offline only.
    void renderRealtime(TransportNode* transport, const CancelCheck& cancelled);

private:
    /// The audio sub-tasks of a task that can render now; none (with the answer sent) when it cannot.
    std::vector<AudioRenderingSubTask*> checkedSubTasks(TransportNode* transport);

    bool mFinished = false;
    bool mWarpMarkerDone = false;
};

} // namespace vnl::core
