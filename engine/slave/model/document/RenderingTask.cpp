#include "engine/slave/model/document/RenderingTask.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/io/OfflineRendering.h"
#include "engine/core/io/RenderTask.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/AbstractAtomNode.h"
#include "engine/slave/model/EngineObject.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/recording/AudioRenderingSubTask.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "schema/vantel_core/Enums.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vnl::core {

using base::core::String;

namespace {

/// Blocks of standing transport after which a render that should be playing gives up.
constexpr int32 kMaxStandingBlocks = 64;

engine::BeatTime toBeatTime(double beats) {
    return static_cast<engine::BeatTime>(beats * 4294967296.0);
}

/// The sample format of "bit_depth": int16, int24, float32; Unknown for anything else.
engine::SampleFormat formatOf(const RenderingTask& task) {
    const auto* depth = task.getBitDepth();
    if (depth == nullptr)
        return engine::SampleFormat::Unknown;
    switch (depth->getOrdinal()) {
    case 0:
        return engine::SampleFormat::Signed16;
    case 1:
        return engine::SampleFormat::Signed24;
    case 2:
        return engine::SampleFormat::Float32;
    default:
        return engine::SampleFormat::Unknown;
    }
}

/// The audio outport behind a sub-task: output `output_index` of its source object's atom node. The source comes
/// from the application: a source without such an output renders silence, with a log line.
engine::AudioOutport* sourceOutport(AudioRenderingSubTask& subTask) {
    EngineObject* source = subTask.getSourceObject();
    auto* node = source != nullptr ? dynamic_cast<AbstractAtomNode*>(source->getNode()) : nullptr;
    engine::AudioOutport* outport = nullptr;
    if (node != nullptr && subTask.getOutputIndex() >= 0)
        outport = dynamic_cast<engine::AudioOutport*>(
            node->getOutport(static_cast<uint32_t>(subTask.getOutputIndex())));
    if (outport == nullptr)
        base::core::standardErrorStream().writeLine(base::core::StringBuilder("Rendering output ")
                                                    << subTask.getOutputIndex()
                                                    << " has no audio source; it renders silence");
    return outport;
}

/// Follows the transport over the range: which frames of each block belong to the render.
class OfflineRenderProgress : public engine::Engine::RenderFinishedCallback, public RenderFailureCounter {
public:
    OfflineRenderProgress(RenderingTask& task, TransportNode& transport, int32 outputs, int32 blockFrames,
                          const RenderingTask::CancelCheck& cancelled)
        : mTask(task), mTransport(transport), mOutputs(outputs), mBlockFrames(blockFrames), mCancelled(cancelled),
          mStart(toBeatTime(task.getStartBeatTime())), mEnd(toBeatTime(task.getEndBeatTime())) {}

    int32 framesInBlock() override {
        if (mFailedOutputs >= mOutputs)
            return -1;
        const bool cancelled = mCancelled && mCancelled();
        ++mBlockCount;
        if (engine::NodeManager* manager = engine::currentNodeManager())
            manager->processReturns();
        if (cancelled) {
            mWasCancelled = true;
            return -1;
        }
        const TransportBlockState& state = mTransport.blockState();
        if (!state.mPlaying) {
            if (++mStandingBlocks > kMaxStandingBlocks) {
                mStalled = true;
                return -1;
            }
            return 0;
        }
        if (state.mPositionPerFrame != nullptr) {
            for (int32 f = 0; f < mBlockFrames; ++f) {
                if (state.mPositionPerFrame[f] >= mEnd)
                    return finishAt(f);
            }
        } else if (mTransport.position() >= mEnd) {
            return finishAt(0);
        }
        return mBlockFrames;
    }

    void begin() override { mTransport.stopAndLocate(mStart); }
    void started() override { mTransport.startAt(mStart); }
    void finished() override { mTransport.stopAndLocate(mStart); }

    void subTaskFailed() noexcept override { ++mFailedOutputs; }

    bool wasCancelled() const noexcept { return mWasCancelled; }
    bool stalled() const noexcept { return mStalled; }
    int32 failedOutputs() const noexcept { return mFailedOutputs; }

private:
    /// The range ends at frame `frame` of this block; every later block has no frame of it.
    int32 finishAt(int32 frame) noexcept {
        if (mEnded)
            return 0;
        mEnded = true;
        return frame;
    }

    RenderingTask& mTask;
    TransportNode& mTransport;
    int32 mOutputs;
    int32 mBlockFrames;
    const RenderingTask::CancelCheck& mCancelled;
    engine::BeatTime mStart;
    engine::BeatTime mEnd;
    int32 mBlockCount = 0;
    int32 mStandingBlocks = 0;
    int32 mFailedOutputs = 0;
    bool mEnded = false;
    bool mWasCancelled = false;
    bool mStalled = false;
};

} // namespace

void RenderingTask::finishedRendering(bool wasSuccessful, const String& reason) {
    RenderingTaskBase::finishedRendering(wasSuccessful, reason);
    mFinished = true;
}

void RenderingTask::addWarpMarker(double beatsSinceStart, double timeSinceStart) {
    RenderingTaskBase::addWarpMarker(beatsSinceStart, timeSinceStart);
    for (int32 i = 0; i < getSubTasksCount(); ++i) {
        if (auto* subTask = dynamic_cast<AudioRenderingSubTask*>(getSubTask(i)))
            subTask->addWarpMarker(beatsSinceStart, timeSinceStart);
    }
}

void RenderingTask::finishWarpMarkers(double seconds) {
    if (mWarpMarkerDone)
        return;
    mWarpMarkerDone = true;
    addWarpMarker(getEndBeatTime() - getStartBeatTime(), seconds);
}

void RenderingTask::renderOffline(TransportNode* transport, const CancelCheck& cancelled) {
    VantelEngine* engine = VantelEngine::current();
    engine::NodeManager* manager = engine::currentNodeManager();
    if (engine == nullptr || manager == nullptr || transport == nullptr) {
        finishedRendering(false, String("Rendering needs a running project"));
        return;
    }
    const double start = getStartBeatTime();
    const double end = getEndBeatTime();
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0.0 || end <= start || end > 1.0e9) {
        finishedRendering(false, String("The range to render is not valid"));
        return;
    }
    std::vector<AudioRenderingSubTask*> subTasks;
    for (int32 i = 0; i < getSubTasksCount(); ++i) {
        if (auto* subTask = dynamic_cast<AudioRenderingSubTask*>(getSubTask(i)))
            subTasks.push_back(subTask);
    }
    if (subTasks.empty()) {
        finishedRendering(false, String("Nothing to render: the task has no audio outputs"));
        return;
    }
    const engine::SampleFileFormat format{0, formatOf(*this), 2, static_cast<uint32_t>(engine::currentSampleRate())};
    const int32 blockFrames = std::min(engine->getInternalBlockSize(), engine::kMaxOfflineBlockFrames);
    OfflineRenderProgress progress(*this, *transport, static_cast<int32>(subTasks.size()), blockFrames, cancelled);
    std::vector<engine::OfflineRenderingTask*> outputs;
    for (AudioRenderingSubTask* subTask : subTasks) {
        subTask->attachRender(this, &progress, sourceOutport(*subTask));
        outputs.push_back(subTask);
    }
    mWarpMarkerDone = false;

    // The graph runs on this thread from here on: everything queued so far must be in it.
    manager->commitBatch();
    manager->beginBatch();
    String failure;
    try {
        engine::renderOffline(*engine, outputs, progress, static_cast<int32>(format.mSampleFormat), getDither(),
                              const_cast<engine::SampleFileFormat*>(&format));
    } catch (const base::core::Exception& error) {
        failure = error.getMessage();
    }
    manager->commitBatch();
    manager->beginBatch();

    for (AudioRenderingSubTask* subTask : subTasks) {
        subTask->reportErrorOnce();
        subTask->attachRender(nullptr, nullptr, nullptr);
    }
    if (!failure.isEmpty()) {
        finishedRendering(false, failure);
    } else if (progress.wasCancelled()) {
        finishedRendering(false, String());
    } else if (progress.stalled()) {
        finishedRendering(false, String("The transport did not play the range"));
    } else if (!subTasks.empty() && progress.failedOutputs() >= static_cast<int32>(subTasks.size())) {
        finishedRendering(false, subTasks.front()->errorMessage());
    } else {
        finishedRendering(true, String());
    }
}

} // namespace vnl::core
