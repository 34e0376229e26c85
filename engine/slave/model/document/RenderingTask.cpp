#include "engine/slave/model/document/RenderingTask.h"

#include "base/core/BlockPool.h"
#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "base/core/Thread.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/io/OfflineRendering.h"
#include "engine/core/io/RenderTask.h"
#include "engine/core/io/RenderingAudioIoDevice.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/AbstractAtomNode.h"
#include "engine/slave/model/EngineObject.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/analysis/SharedMemoryRecord.h"
#include "engine/slave/model/media/StreamSampleSource.h"
#include "engine/slave/model/plugin/PluginDeviceContents.h"
#include "engine/slave/model/recording/AudioRenderingSubTask.h"
#include "engine/slave/model/recording/RealtimeBounceRenderTask.h"
#include "engine/slave/model/track/TrackGroupNode.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/model/transport/Metronome.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "schema/vantel_core/Enums.h"
#include "solvane/lib/client-server/Client.h"

#include <algorithm>
#include <new>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace vnl::core {

using base::core::String;

namespace {

/// Blocks between two publications of an offline render's progress.
constexpr int32 kProgressBlocks = 32;
/// Byte of the task's shared-memory record that holds the progress (float64, 0 to 1).
constexpr uint32_t kProgressOffset = 0;
/// How often the model thread looks at a running real-time bounce.
constexpr double kBouncePollSeconds = 0.01;
/// A bounce whose device has delivered no block for this long has stalled: the model thread stops waiting (its
/// own tick, and so the audio watchdog, cannot run while it waits).
constexpr int64 kBounceStallMillis = 5000;
/// Blocks of standing transport after which a render that should be playing gives up.
constexpr int32 kMaxStandingBlocks = 64;
/// Tempo change (beats per minute) that earns a render a warp marker.
constexpr double kTempoMarkerStep = 0.01;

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

/// The node of a render source that has audio outputs: an atom, a track or track group (its mixer strip's output)
/// or the metronome. Other nodes are not asked: their getOutport is not meant to be called.
EngineObjectNode* connectableSourceNode(EngineObject* source) {
    EngineObjectNode* node = source != nullptr ? source->getNode() : nullptr;
    if (dynamic_cast<AbstractAtomNode*>(node) != nullptr || dynamic_cast<TrackNode*>(node) != nullptr ||
        dynamic_cast<TrackGroupNode*>(node) != nullptr || dynamic_cast<MetronomeNode*>(node) != nullptr)
        return node;
    return nullptr;
}

/// The audio outport behind a sub-task: output `output_index` of its source object's node. The source comes from
/// the application: a source without such an output renders silence, with a log line.
engine::AudioOutport* sourceOutport(AudioRenderingSubTask& subTask) {
    EngineObjectNode* node = connectableSourceNode(subTask.getSourceObject());
    engine::AudioOutport* outport = nullptr;
    // Atoms answer for any index (null past their outputs); tracks, groups and the metronome have output 0 only.
    const bool atom = dynamic_cast<AbstractAtomNode*>(node) != nullptr;
    if (node != nullptr && (subTask.getOutputIndex() == 0 || (atom && subTask.getOutputIndex() > 0)))
        outport =
            dynamic_cast<engine::AudioOutport*>(node->getOutport(static_cast<uint32_t>(subTask.getOutputIndex())));
    if (outport == nullptr)
        base::core::standardErrorStream().writeLine(base::core::StringBuilder("Rendering output ")
                                                    << subTask.getOutputIndex()
                                                    << " has no audio source; it renders silence");
    return outport;
}

/// The track whose running decides whether the sub-task's source sounds: the source track, or a group's master;
/// null for other sources, which always sound.
const TrackNode* sourceTrack(AudioRenderingSubTask& subTask) {
    EngineObjectNode* node = connectableSourceNode(subTask.getSourceObject());
    if (auto* group = dynamic_cast<TrackGroupNode*>(node))
        node = group->masterTrackNode();
    return dynamic_cast<TrackNode*>(node);
}

/// The outports a render reads, one per output: proxies aimed, block by block, at their source's outport while the
/// source runs and at silence while it does not. A track that does not run (switched off, in a group switched
/// off, or a group whose master does not) keeps its strip's last block, which no render may repeat.
class RenderSources {
public:
    explicit RenderSources(std::size_t count)
        : mEntries(std::make_unique<Entry[]>(count)), mCount(count), mSilence(&engine::AudioOutport::silence(2)) {}

    /// Output `index` follows `subTask`'s source (model thread, before the render); the proxy the render reads,
    /// aimed by follow() before every read.
    engine::AudioOutport* take(std::size_t index, AudioRenderingSubTask& subTask) {
        Entry& entry = mEntries[index];
        entry.mSource = sourceOutport(subTask);
        entry.mTrack = entry.mSource != nullptr ? sourceTrack(subTask) : nullptr;
        return &entry.mProxy;
    }
    /// Aims every output for the block the graph just ran (the thread that runs the graph and applies its batches,
    /// after the block and before the render reads it).
    void follow() noexcept {
        for (std::size_t i = 0; i < mCount; ++i) {
            Entry& entry = mEntries[i];
            const bool runs = entry.mTrack == nullptr || entry.mTrack->runs();
            entry.mProxy.setTarget(runs ? entry.mSource : mSilence);
        }
    }

private:
    struct Entry {
        engine::AudioOutport* mSource = nullptr;
        const TrackNode* mTrack = nullptr;
        engine::ProxyAudioOutport mProxy;
    };

    std::unique_ptr<Entry[]> mEntries;
    std::size_t mCount;
    engine::AudioOutport* mSilence;
};

/// The warp markers of a bounce, noted on the audio thread and read by the model thread once the bounce has ended:
/// chunks from the small-block pools linked in order, so a range keeps every marker without heap use per marker.
class BounceWarpMarkers {
public:
    BounceWarpMarkers() = default;
    BounceWarpMarkers(const BounceWarpMarkers&) = delete;
    BounceWarpMarkers& operator=(const BounceWarpMarkers&) = delete;
    ~BounceWarpMarkers() {
        for (Chunk* chunk = mFirst; chunk != nullptr;) {
            Chunk* next = chunk->mNext;
            chunk->~Chunk();
            base::core::BlockPool::free(sizeof(Chunk), chunk);
            chunk = next;
        }
    }

    void append(const RenderWarpMarker& marker) {
        if (mLast == nullptr || mLast->mCount == kPerChunk) {
            auto* chunk = new (base::core::BlockPool::allocate(sizeof(Chunk))) Chunk();
            (mLast == nullptr ? mFirst : mLast->mNext) = chunk;
            mLast = chunk;
        }
        mLast->mMarkers[mLast->mCount++] = marker;
    }

    template <class Visit> void forEach(Visit&& visit) const {
        for (const Chunk* chunk = mFirst; chunk != nullptr; chunk = chunk->mNext) {
            for (int32 i = 0; i < chunk->mCount; ++i)
                visit(chunk->mMarkers[i]);
        }
    }

private:
    static constexpr int32 kPerChunk = 15;
    struct Chunk {
        Chunk* mNext = nullptr;
        int32 mCount = 0;
        RenderWarpMarker mMarkers[kPerChunk];
    };
    static_assert(sizeof(Chunk) <= base::core::BlockPool::kLargestBlockSize, "a chunk is one pool block");

    Chunk* mFirst = nullptr;
    Chunk* mLast = nullptr;
};

/// Follows the transport over the range: which frames of each block belong to the render. Offline it runs on the
/// model thread and also processes the node manager's returns; in a real-time bounce it runs on the audio thread.
class RenderProgress : public engine::Engine::RenderFinishedCallback, public RenderFailureCounter {
public:
    RenderProgress(RenderingTask& task, TransportNode& transport, int32 outputs, int32 blockFrames,
                   const RenderingTask::CancelCheck& cancelled, bool offline)
        : mTask(task), mTransport(transport), mOutputs(outputs), mBlockFrames(blockFrames), mCancelled(cancelled),
          mStart(toBeatTime(task.getStartBeatTime())), mEnd(toBeatTime(task.getEndBeatTime())), mOffline(offline),
          mBlockMarkers(offline ? 0 : static_cast<std::size_t>(std::max(blockFrames, 1))) {}

    int32 framesInBlock() override {
        // Before the model side is served: the outputs follow the sources as the graph just ran them.
        if (mSources != nullptr)
            mSources->follow();
        mBlocksSeen.fetch_add(1, std::memory_order_relaxed);
        mBlockMarkerCount = 0;
        if (mFailedOutputs >= mOutputs)
            return -1;
        // A real-time bounce never asks the application's record on the audio thread: the model thread does.
        const bool cancelled = mOffline ? (mCancelled && mCancelled()) : mCancelRequested.load();
        if (mOffline)
            serviceModelSide(true);
        if (cancelled) {
            mWasCancelled = true;
            return -1;
        }
        const TransportBlockState& state = mTransport.blockState();
        if (mEnd > mStart)
            mFraction.store(static_cast<double>(mTransport.position() - mStart) / static_cast<double>(mEnd - mStart));
        if (mOffline && ++mBlockCount % kProgressBlocks == 0)
            mTask.publishProgress(mFraction.load());
        if (!state.mPlaying) {
            if (++mStandingBlocks > kMaxStandingBlocks) {
                mStalled = true;
                return -1;
            }
            return 0;
        }
        int32 frames = mBlockFrames;
        if (state.mPositionPerFrame != nullptr) {
            const int32 end = state.firstFrameAtOrPast(mEnd, mBlockFrames);
            if (end >= 0)
                frames = finishAt(end);
        } else if (mTransport.position() >= mEnd) {
            frames = finishAt(0);
        }
        noteTempoChanges(state, frames);
        mRangeFrames += frames;
        return frames;
    }

    /// Offline, the model side is served during the rolls too: a device that wakes in the pre-roll asks for its
    /// connection resources there.
    void rolledBlock() override {
        mBlocksSeen.fetch_add(1, std::memory_order_relaxed);
        serviceModelSide(true);
    }
    /// A real-time bounce holds the model thread in its wait: the model side is served from there.
    static void serveWhileBouncing() { serviceModelSide(false); }
    void begin() override { mTransport.stopAndLocate(mStart); }
    void started() override { mTransport.startAt(mStart); }
    void finished() override {
        mTransport.stopAndLocate(mStart);
        mFinished.store(true);
    }
    /// The outputs to aim after every block (borrowed; null: none).
    void followSources(RenderSources* sources) noexcept { mSources = sources; }
    /// Asks a real-time bounce to end at its next block.
    void requestCancel() noexcept { mCancelRequested.store(true); }
    /// The part of the range played so far (0 to 1 once playing).
    double fraction() const noexcept { return mFraction.load(); }
    /// True once the render has ended its range.
    bool hasFinished() const noexcept { return mFinished.load(); }
    /// Blocks the device has run through the render so far.
    base::core::uint64 blocksSeen() const noexcept { return mBlocksSeen.load(std::memory_order_relaxed); }

    void subTaskFailed() noexcept override { ++mFailedOutputs; }
    void bouncedFileFailed(std::size_t index, const String& message) override {
        std::lock_guard<std::mutex> guard(mBounceLock);
        mBounceFailures.emplace_back(index, message);
    }
    /// The failures of bounced files: output index and error text.
    std::vector<std::pair<std::size_t, String>> bounceFailures() {
        std::lock_guard<std::mutex> guard(mBounceLock);
        return mBounceFailures;
    }

    const RenderWarpMarker* blockTempoWarpMarkers(int32& count) const noexcept override {
        count = mBlockMarkerCount;
        return mBlockMarkers.data();
    }
    /// The tempo warp markers of a bounce, in order; read once the bounce has ended.
    const BounceWarpMarkers& bounceWarpMarkers() const noexcept { return mBounceMarkers; }
    /// Seconds of the range rendered so far.
    double rangeSeconds() const noexcept { return static_cast<double>(mRangeFrames) / mSampleRate; }

    bool wasCancelled() const noexcept { return mWasCancelled; }
    bool stalled() const noexcept { return mStalled; }
    int32 failedOutputs() const noexcept { return mFailedOutputs; }

private:
    /// A tempo warp marker goes at every frame of the range's `frames` frames of this block whose tempo differs
    /// from the tempo of the last marker (the range's start tempo at first) by more than kTempoMarkerStep, so a ramp
    /// gets markers along it and a constant tempo none. Offline (the model thread) the marker goes out at once; in
    /// a bounce the block's markers go to the files after the block, and all are kept for the model thread.
    void noteTempoChanges(const TransportBlockState& state, int32 frames) {
        if (state.mTempoPerFrame == nullptr || state.mPositionPerFrame == nullptr || frames <= 0)
            return;
        if (!mHaveTempo) {
            mMarkedTempo = state.mTempoPerFrame[0];
            mHaveTempo = true;
        }
        // Frames of one tempo answer as the first of them does: only it can earn a marker.
        const int32 distinct = state.mUniformTempoFrames >= frames ? 1 : frames;
        for (int32 f = 0; f < distinct; ++f) {
            const double tempo = state.mTempoPerFrame[f];
            if (!(std::fabs(tempo - mMarkedTempo) > kTempoMarkerStep))
                continue;
            mMarkedTempo = tempo;
            if (mRangeFrames + f == 0)
                continue;
            const RenderWarpMarker marker{engine::beatsToDouble(state.mPositionPerFrame[f] - mStart),
                                          static_cast<double>(mRangeFrames + f) / mSampleRate};
            if (mOffline) {
                mTask.addWarpMarker(marker.mBeats, marker.mSeconds);
                continue;
            }
            // One marker a frame at most: the block's list holds a block of frames.
            if (static_cast<std::size_t>(mBlockMarkerCount) < mBlockMarkers.size())
                mBlockMarkers[static_cast<std::size_t>(mBlockMarkerCount++)] = marker;
            mBounceMarkers.append(marker);
        }
    }

    /// A render holds the model thread: the node manager's returns and messages are handled here, and what the
    /// model side answers (a waking device's connection resources, a plug-in's restart, ...) goes out in the open
    /// batch at once, so it reaches the graph at the next block rather than after the render. Offline the graph
    /// runs on this thread, whose blocks apply no batches: the batch is applied here, and a plug-in's restart is
    /// waited for, so the render does not run on silent while the host answers.
    static void serviceModelSide(bool offline) {
        if (engine::NodeManager* manager = engine::currentNodeManager()) {
            manager->processReturns();
            PluginDeviceContents::serveRestartsDuringRender(offline);
            manager->commitBatch();
            if (offline)
                manager->applyBatches();
            manager->beginBatch();
        }
    }

    /// The range ends at frame `frame` of this block; every later block has no frame of it. A transport that is at
    /// or past the end before any frame of the range played it not at all (a range shorter than the position's
    /// resolution, a jump over it): that is a failure, not an empty file.
    int32 finishAt(int32 frame) noexcept {
        if (mEnded)
            return 0;
        mEnded = true;
        if (mRangeFrames == 0 && frame == 0) {
            mStalled = true;
            return -1;
        }
        return frame;
    }

    RenderingTask& mTask;
    TransportNode& mTransport;
    int32 mOutputs;
    int32 mBlockFrames;
    const RenderingTask::CancelCheck& mCancelled;
    engine::BeatTime mStart;
    engine::BeatTime mEnd;
    bool mOffline;
    RenderSources* mSources = nullptr;
    int32 mStandingBlocks = 0;
    int32 mBlockCount = 0;
    std::atomic<double> mFraction{0.0};
    std::atomic<int32> mFailedOutputs{0};
    std::atomic<bool> mCancelRequested{false};
    std::atomic<bool> mFinished{false};
    std::atomic<base::core::uint64> mBlocksSeen{0};
    std::mutex mBounceLock;
    std::vector<std::pair<std::size_t, String>> mBounceFailures;
    bool mEnded = false;
    bool mWasCancelled = false;
    bool mStalled = false;
    double mSampleRate = std::max(1.0, static_cast<double>(engine::currentSampleRate()));
    base::core::int64 mRangeFrames = 0;
    bool mHaveTempo = false;
    double mMarkedTempo = 0.0;
    std::vector<RenderWarpMarker> mBlockMarkers; // a bounce's markers of the block counted last
    int32 mBlockMarkerCount = 0;
    BounceWarpMarkers mBounceMarkers;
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

void RenderingTask::publishProgress(double fraction) {
    if (!(fraction >= 0.0 && fraction <= 1.0))
        return;
    auto* helper = dynamic_cast<EngineSharedMemoryHelper*>(getEngineSharedMemoryHelper());
    if (helper == nullptr)
        return;
    if (base::core::uint8* record = helper->resolve().fitting(kProgressOffset + sizeof(double)))
        storeField<double>(record, kProgressOffset, fraction);
}

void RenderingTask::finishWarpMarkers(double seconds) {
    if (mWarpMarkerDone)
        return;
    mWarpMarkerDone = true;
    addWarpMarker(getEndBeatTime() - getStartBeatTime(), seconds);
}

std::vector<AudioRenderingSubTask*> RenderingTask::checkedSubTasks(TransportNode* transport) {
    if (VantelEngine::current() == nullptr || engine::currentNodeManager() == nullptr || transport == nullptr) {
        finishedRendering(false, String("Rendering needs a running project"));
        return {};
    }
    const double start = getStartBeatTime();
    const double end = getEndBeatTime();
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0.0 || end <= start || end > 1.0e9) {
        finishedRendering(false, String("The range to render is not valid"));
        return {};
    }
    std::vector<AudioRenderingSubTask*> subTasks;
    for (int32 i = 0; i < getSubTasksCount(); ++i) {
        if (auto* subTask = dynamic_cast<AudioRenderingSubTask*>(getSubTask(i)))
            subTasks.push_back(subTask);
    }
    if (subTasks.empty())
        finishedRendering(false, String("Nothing to render: the task has no audio outputs"));
    return subTasks;
}

void RenderingTask::renderOffline(TransportNode* transport, const CancelCheck& cancelled) {
    const std::vector<AudioRenderingSubTask*> subTasks = checkedSubTasks(transport);
    if (subTasks.empty())
        return;
    VantelEngine* engine = VantelEngine::current();
    engine::NodeManager* manager = engine::currentNodeManager();
    const engine::SampleFileFormat format{0, formatOf(*this), 2, static_cast<uint32_t>(engine::currentSampleRate())};
    const int32 blockFrames = std::min(engine->getInternalBlockSize(), engine::kMaxOfflineBlockFrames);
    RenderProgress progress(*this, *transport, static_cast<int32>(subTasks.size()), blockFrames, cancelled, true);
    mWarpMarkerDone = false;

    // The graph runs on this thread from here on: everything queued so far must be in it. A running device is
    // stopped first (the media queue's jobs then run at once, as an offline render needs) and resumed after, so
    // the project plays on; the rendering device is driven by its caller and only gets its state back.
    manager->commitBatch();
    manager->beginBatch();
    const bool wasRunning = engine->state() == engine::Engine::kRunning;
    const bool drivenHere = dynamic_cast<engine::RenderingAudioIoDevice*>(engine->device()) != nullptr;
    if (wasRunning && !drivenHere)
        engine->requestStop(false);
    // Offline blocks apply no batches, and the stopped device may not have played one since the last change:
    // what the application sent before the request is applied here, so the render starts with it.
    manager->applyBatches();
    // The sources' outports only now: a batch just applied may have replaced a source's processors and with them
    // the outport it had before.
    std::vector<engine::OfflineRenderingTask*> outputs;
    RenderSources sources(subTasks.size());
    progress.followSources(&sources);
    for (AudioRenderingSubTask* subTask : subTasks) {
        subTask->attachRender(this, &progress, sources.take(outputs.size(), *subTask));
        outputs.push_back(subTask);
    }
    // No tick applies the streams' windows while this thread renders: every stream keeps its whole file.
    engine::StreamSampleSource::primeWholeFiles();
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
    // The application hears the answer before the device takes over again: resuming replaces the audio pool,
    // which waits for each new worker to start, and the rendered files are complete already.
    if (solvane::client::Client* client = solvane::client::Client::forObject(this))
        client->sendRequest(nullptr);
    if (wasRunning)
        engine->resume(drivenHere);
}

void RenderingTask::renderRealtime(TransportNode* transport, const CancelCheck& cancelled) {
    const std::vector<AudioRenderingSubTask*> subTasks = checkedSubTasks(transport);
    if (subTasks.empty())
        return;
    VantelEngine* engine = VantelEngine::current();
    engine::NodeManager* manager = engine::currentNodeManager();
    // The bounce waits for blocks that the running device drives; the rendering device is driven by its caller,
    // so nothing would run them there.
    if (engine->state() != engine::Engine::kRunning || engine->device() == nullptr ||
        dynamic_cast<engine::RenderingAudioIoDevice*>(engine->device()) != nullptr) {
        finishedRendering(false, String("Real-time bounce needs a running audio device"));
        return;
    }
    const engine::SampleFormat format = formatOf(*this);
    engine::RealtimeRenderTargets targets;
    std::vector<AudioRenderingSubTask*> written;
    // The bounce reads the proxies on the audio thread, which applies the batches: a source switched off during
    // the bounce renders silence from the block it stops in.
    RenderSources sources(subTasks.size());
    for (AudioRenderingSubTask* subTask : subTasks) {
        if (format == engine::SampleFormat::Unknown) {
            subTask->recordErrorAndReport(String("Unsupported bit depth for rendering"));
        } else if (subTask->getStreamedDataReceiverId() != 0) {
            subTask->recordErrorAndReport(String("Streamed data is only rendered offline"));
        } else {
            targets.mFilePaths.push_back(subTask->getOutputFile());
            targets.mOutports.push_back(sources.take(written.size(), *subTask));
            targets.mChannelCounts.push_back(2);
            targets.mStartOffsets.push_back(subTask->getOutputLatency());
            written.push_back(subTask);
        }
    }
    if (written.empty()) {
        finishedRendering(false, subTasks.front()->errorMessage());
        return;
    }
    targets.mDither = getDither();
    targets.mRangeBeats = getEndBeatTime() - getStartBeatTime();
    const int32 blockFrames = engine->getInternalBlockSize();
    RenderProgress progress(*this, *transport, static_cast<int32>(written.size()), blockFrames, cancelled, false);
    progress.followSources(&sources);
    for (AudioRenderingSubTask* subTask : written)
        subTask->attachRender(this, &progress, nullptr);
    manager->commitBatch();
    manager->beginBatch();
    engine->startRealtimeRender(std::move(targets), &progress, static_cast<int32>(format));
    // The application's cancel is read here, on the model thread, and handed to the audio thread.
    base::core::uint64 blocksSeen = progress.blocksSeen();
    const auto monotonicMillis = [] { return static_cast<int64>(base::core::getTimeNanos(false) / 1000000); };
    int64 lastBlockMillis = monotonicMillis();
    while (!progress.hasFinished() && engine->state() == engine::Engine::kRendering) {
        const int64 now = monotonicMillis();
        if (progress.blocksSeen() != blocksSeen) {
            blocksSeen = progress.blocksSeen();
            lastBlockMillis = now;
        } else if (now - lastBlockMillis > kBounceStallMillis) {
            break;
        }
        if (cancelled && cancelled())
            progress.requestCancel();
        publishProgress(progress.fraction());
        // This thread's tick does not run while it waits here: the clips' streams get their windows from here.
        engine::StreamSampleSource::applyPrimeWindows();
        RenderProgress::serveWhileBouncing();
        base::core::Thread::sleep(kBouncePollSeconds);
    }
    if (!progress.hasFinished()) {
        // The device stopped under the bounce: nothing will end it any more, and the task outlives this frame.
        if (auto* bounce = dynamic_cast<RealtimeBounceRenderTask*>(engine->renderTask()))
            bounce->detachCallback();
        for (AudioRenderingSubTask* subTask : written)
            subTask->attachRender(nullptr, nullptr, nullptr);
        finishedRendering(false, String("The audio device stopped during the real-time bounce"));
        return;
    }
    engine->waitForRealtimeRender();
    for (const auto& [index, message] : progress.bounceFailures())
        written[index]->recordErrorAndReport(message);
    // The files got the markers from the audio thread; the application gets them here, the end's last.
    if (!progress.wasCancelled() && !progress.stalled()) {
        mWarpMarkerDone = false;
        progress.bounceWarpMarkers().forEach(
            [this](const RenderWarpMarker& marker) { addWarpMarker(marker.mBeats, marker.mSeconds); });
        finishWarpMarkers(progress.rangeSeconds());
    }
    for (AudioRenderingSubTask* subTask : written)
        subTask->attachRender(nullptr, nullptr, nullptr);
    if (progress.wasCancelled())
        finishedRendering(false, String());
    else if (progress.stalled())
        finishedRendering(false, String("The transport did not play the range"));
    else if (progress.failedOutputs() >= static_cast<int32>(written.size()))
        finishedRendering(false, written.front()->errorMessage());
    else
        finishedRendering(true, String());
}

} // namespace vnl::core
