#pragma once

// What the engine calls when it renders its output to files.
//
// A real-time render task runs beside the playing device, called before and after every internal block; a
// progress callback tells a render which frames of a block belong to it; offline sub-tasks receive the rendered
// signal block by block. The bounce code of the media subsystem implements all three; the engine owns a real-time
// task from Engine::startRealtimeRender until Engine::waitForRealtimeRender, the caller of an offline render owns
// the callback and the sub-tasks.

#include "base/core/String.h"
#include "base/core/Types.h"
#include "engine/core/core/Engine.h"

#include <vector>

namespace engine {

using base::core::int32;

class AudioOutport;
class ProcessContext;

/// What a real-time render writes: one file per source, moved into the task.
struct RealtimeRenderTargets {
    /// The file paths, one per source.
    std::vector<base::core::String> mFilePaths;
    /// The outports whose signal each file receives (borrowed graph ports).
    std::vector<AudioOutport*> mOutports;
    /// The channel count written from each outport.
    std::vector<int32> mChannelCounts;
    /// Frames by which each file starts (and ends) later than the range: its source's latency. Missing entries
    /// are 0.
    std::vector<int32> mStartOffsets;
    /// Adds triangular dither of one least significant bit to integer formats.
    bool mDither = false;
    /// Beats of the range: the end warp marker of every file (none when 0).
    double mRangeBeats = 0.0;
};

/// A render that runs on the audio thread beside the playing device (engine state 7).
class RealtimeRenderTask {
public:
    /// Deleted by the engine after waitUntilWritten() returned.
    virtual ~RealtimeRenderTask() = default;

    /// Runs on the audio thread before the root's callback, inside the internal block.
    virtual void beforeBlock(ProcessContext& context) = 0;
    /// Runs on the audio thread after the root's callback; false when the task has finished.
    virtual bool afterBlock(ProcessContext& context) = 0;
    /// Blocks until everything the task queued for writing is on disk; runs on the thread that waits.
    virtual void waitUntilWritten() = 0;

protected:
    /// Moves the transport to the render's start position.
    virtual void prepareStartPosition() = 0;
    /// Reports that the rendered range has begun.
    virtual void reportStarted() = 0;
    /// Reports that the rendered range has ended.
    virtual void reportFinished() = 0;
};

/// The progress callback a render reports to; owned by the render's caller.
class Engine::RenderFinishedCallback {
public:
    /// Owned by the render's caller.
    virtual ~RenderFinishedCallback() = default;

    /// Frames of the block just rendered that belong to the render, or -1 when it is complete or cancelled.
    virtual int32 framesInBlock() = 0;
    /// Moves the transport to the render's start.
    virtual void begin() = 0;
    /// The pre-roll is over; rendering proper starts.
    virtual void started() = 0;
    /// Rendering has ended.
    virtual void finished() = 0;
    /// A block of an offline render's pre- or post-roll has run (on the rendering thread). Default: nothing.
    virtual void rolledBlock() {}
};

/// One sub-task of an offline render, receiving the stereo signal of one outport; owned by the render's caller.
class OfflineRenderingTask {
public:
    /// Owned by the render's caller.
    virtual ~OfflineRenderingTask() = default;

    /// The outport whose buffer holds the sub-task's signal.
    virtual AudioOutport* outport() = 0;
    /// Frames the sub-task's signal lags behind the timeline.
    virtual int32 latency() = 0;
    /// Called before the render; `sharedState` is the render's state shared by all sub-tasks, `first` is set for
    /// the first sub-task only.
    virtual void prepare(void* sharedState, bool first) = 0;
    /// Receives `frames` frames of interleaved stereo floats; may throw IOException.
    virtual void write(const float* interleavedStereo, int32 frames) = 0;
    /// Called after the render; `last` is set for the last sub-task only.
    virtual void finish(bool last) = 0;
};

} // namespace engine
