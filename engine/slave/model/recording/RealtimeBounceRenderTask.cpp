/*
 * Records outputs while the engine plays, giving each file its own background writer. beforeBlock
 * announces the start once; afterBlock asks the callback how many frames of the block belong to
 * the range, then converts each output and appends the part that falls into its shifted range.
 * mFramesDone counts engine frames since the block in which the range began, mRangeFrames the
 * range's own frames, and the two together place every output. When the last file is complete, or
 * the callback returns a negative count, the files are finished, the callback is told and
 * afterBlock returns false.
 */
#include "engine/slave/model/recording/RealtimeBounceRenderTask.h"

#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/io/OfflineRendering.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/recording/AudioRenderingSubTask.h"
#include "engine/slave/model/recording/SampleBackgroundWriter.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vnl::core {

using base::core::String;

/// A bounce's writer: keeps the error of its file for the caller.
class RealtimeBounceRenderTask::Writer : public SampleBackgroundWriter {
public:
    // The sink is null when the callback is not a RenderFailureCounter; the error can then still
    // be read through error().
    Writer(RenderFailureCounter* sink, std::size_t index) : mSink(sink), mIndex(index) {}

    String error() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mError;
    }

protected:
    void onFileFinished(int32, base::core::int64, const String& errorMessage) override {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mError = errorMessage;
        }
        // Called after the lock is released, so a sink that asks for this writer's error does not
        // deadlock.
        if (RenderFailureCounter* sink = mSink.load(); sink != nullptr && !errorMessage.isEmpty())
            sink->bouncedFileFailed(mIndex, errorMessage);
    }

public:
    void detachSink() noexcept { mSink.store(nullptr); }

private:
    // Atomic because detachSink may clear it on one thread while a finished file loads it on
    // another.
    std::atomic<RenderFailureCounter*> mSink;
    std::size_t mIndex;
    mutable std::mutex mLock;
    String mError;
};

// mOutputDone takes its size from the member mTargets, as the parameter has been moved from;
// mTargets must therefore be declared before it.
RealtimeBounceRenderTask::RealtimeBounceRenderTask(engine::RealtimeRenderTargets&& targets,
                                                   engine::Engine::RenderFinishedCallback* callback, int32 format,
                                                   uint32_t sampleRate)
    : mTargets(std::move(targets)), mCallback(callback), mOutputDone(mTargets.mFilePaths.size(), false),
      mScratch(engine::AudioBuffer::create(engine::kMaxInternalBlockSize, 2)), mFormat(format),
      mSampleRate(sampleRate == 0 ? 48000.0 : static_cast<double>(sampleRate)) {
    mScratch->setConstant(false);
    // A negative latency cannot move a file earlier than the range: it starts with the range.
    mTargets.mStartOffsets.resize(mTargets.mFilePaths.size(), 0);
    for (int32& offset : mTargets.mStartOffsets)
        offset = std::max(offset, 0);
    for (std::size_t i = 0; i < mTargets.mFilePaths.size(); ++i) {
        // An output without a channel count of its own gets a stereo file.
        const int32 channels = i < mTargets.mChannelCounts.size() ? mTargets.mChannelCounts[i] : 2;
        auto writer = std::make_unique<Writer>(dynamic_cast<RenderFailureCounter*>(callback), i);
        writer->openFile(mTargets.mFilePaths[i], engine::SampleFileFormat{0, static_cast<engine::SampleFormat>(format),
                                                                          static_cast<uint32_t>(channels), sampleRate});
        mWriters.push_back(std::move(writer));
    }
}

RealtimeBounceRenderTask::~RealtimeBounceRenderTask() {
    // A render torn down before its end still leaves finished files.
    if (!mFinished)
        finishFiles();
    // The writers are destroyed only after this body, so work still queued for them completes
    // while they exist.
    SampleBackgroundWriter::waitUntilIdle();
    engine::AudioBuffer::destroy(mScratch);
}

void RealtimeBounceRenderTask::beforeBlock(engine::ProcessContext&) {
    if (mStarted)
        return;
    // Set first, so that begin and started reach the callback once per bounce, in that order.
    mStarted = true;
    prepareStartPosition();
    reportStarted();
}

void RealtimeBounceRenderTask::convert(std::size_t index, int32 frames) noexcept {
    // Channels beyond the first two are not rendered, as offline.
    static constexpr int32 kChannelMap[8] = {0, 1, -1, -1, -1, -1, -1, -1};
    const bool isFloat = mFormat == static_cast<int32>(engine::SampleFormat::Float32);
    // An index without an outport is treated like a missing buffer and gives silence, so the file
    // keeps its length.
    engine::AudioOutport* outport = index < mTargets.mOutports.size() ? mTargets.mOutports[index] : nullptr;
    const engine::AudioBuffer* buffer = outport != nullptr ? outport->chainEndAudioBuffer() : nullptr;
    float* samples = mScratch->samples();
    // A missing or mono source leaves channels unwritten: they must be silent, not the last output's.
    if (buffer == nullptr || buffer->channels() != 2)
        std::memset(samples, 0, sizeof(float) * 2 * static_cast<std::size_t>(frames));
    if (buffer != nullptr)
        engine::AudioBuffer::copyToInterleaved(*buffer, samples, frames, 2, kChannelMap, !isFloat);
    // Applies to integer formats only. The count is in samples, two per frame, and the dither
    // state carries on from one call to the next.
    if (mTargets.mDither && !isFloat)
        engine::addDither(samples, mFormat, 2 * frames, mDitherState);
}

bool RealtimeBounceRenderTask::afterBlock(engine::ProcessContext& context) {
    if (mFinished)
        return false;
    // The scratch buffer holds no more than this many frames.
    const int32 frames = std::min(context.mFrames, engine::kMaxInternalBlockSize);
    // A missing callback counts as the end of the render, just like a negative answer, so a
    // detached bounce finishes its files at the next block.
    const int32 assigned = mCallback != nullptr ? mCallback->framesInBlock() : -1;
    if (assigned < 0) {
        finishFiles();
        reportFinished();
        return false;
    }
    postBlockWarpMarkers();
    const int32 count = std::min(assigned, frames);
    // The output frames count from the block in which the range starts.
    if (mRangeFrames == 0 && count == 0)
        return true;
    // The range has ended once a block after its first frames holds fewer of them than it has.
    if (count < frames)
        mRangeEnded = true;
    const int64 rangeSoFar = mRangeFrames + count;
    bool allDone = true;
    for (std::size_t i = 0; i < mWriters.size(); ++i) {
        if (mOutputDone[i])
            continue;
        // Output i writes the range shifted by its offset: engine frames offset .. offset + range length.
        const int64 offset = mTargets.mStartOffsets[i];
        // Both bounds are positions inside this block. Take blocks of 512, an offset of 100 and a
        // range of 1224 frames: the first block gives 100 to 512, the second 0 to 512, the third,
        // with 200 range frames, 0 to 300. That is 412 + 512 + 300 = 1224 frames. Before the
        // offset is reached from is not below to, and nothing is appended.
        const int64 from = std::max<int64>(0, offset - mFramesDone);
        const int64 to = std::min<int64>(frames, offset + rangeSoFar - mFramesDone);
        if (from < to) {
            convert(i, frames);
            mWriters[i]->appendFrames(*mScratch, static_cast<int32>(from), static_cast<int32>(to - from));
        }
        // An output with a large offset outlasts the range: in the same example an offset of 400
        // ends at frame 1624, past the 1536 played after three blocks, so a fourth block supplies
        // the last 88 frames.
        if (mRangeEnded && mFramesDone + frames >= offset + rangeSoFar) {
            mOutputDone[i] = true;
            // Posted before finishFile, while the writer still has the file to add it to.
            postEndWarpMarker(*mWriters[i], rangeSoFar);
            mWriters[i]->finishFile();
        } else {
            allDone = false;
        }
    }
    // Both counters move on only after the loop, which needs mFramesDone as it stood at the start
    // of the block.
    mRangeFrames = rangeSoFar;
    mFramesDone += frames;
    if (!allDone)
        return true;
    finishFiles();
    reportFinished();
    return false;
}

void RealtimeBounceRenderTask::postBlockWarpMarkers() noexcept {
    // A callback that is not a RenderFailureCounter supplies no tempo markers.
    auto* counter = dynamic_cast<RenderFailureCounter*>(mCallback);
    if (counter == nullptr)
        return;
    int32 count = 0;
    const RenderWarpMarker* markers = counter->blockTempoWarpMarkers(count);
    for (std::size_t i = 0; i < mWriters.size(); ++i) {
        if (mOutputDone[i])
            continue;
        for (int32 m = 0; m < count; ++m)
            mWriters[i]->postWarpMarker(markers[m].mBeats, markers[m].mSeconds);
    }
}

void RealtimeBounceRenderTask::postEndWarpMarker(SampleBackgroundWriter& writer, int64 rangeFrames) noexcept {
    // Uses the range's length without the output's offset, because the file itself starts at the
    // offset: 96000 frames at 48000 Hz put the marker at 2.0 seconds. A range without a length in
    // beats gets none.
    if (mTargets.mRangeBeats > 0.0)
        writer.postWarpMarker(mTargets.mRangeBeats, static_cast<double>(rangeFrames) / mSampleRate);
}

void RealtimeBounceRenderTask::waitUntilWritten() {
    SampleBackgroundWriter::waitUntilIdle();
}

void RealtimeBounceRenderTask::detachCallback() noexcept {
    mCallback = nullptr;
    // The writers hold their own pointer to the callback, so clearing mCallback alone would leave
    // them reporting to it. Their errors remain readable through errorOf.
    for (auto& writer : mWriters)
        writer->detachSink();
}

String RealtimeBounceRenderTask::errorOf(std::size_t index) const {
    return index < mWriters.size() ? mWriters[index]->error() : String();
}

void RealtimeBounceRenderTask::prepareStartPosition() {
    if (mCallback != nullptr)
        mCallback->begin();
}

void RealtimeBounceRenderTask::reportStarted() {
    if (mCallback != nullptr)
        mCallback->started();
}

void RealtimeBounceRenderTask::reportFinished() {
    if (mCallback != nullptr)
        mCallback->finished();
}

void RealtimeBounceRenderTask::finishFiles() noexcept {
    // Makes later afterBlock calls return at once and keeps the destructor from finishing the
    // files again.
    mFinished = true;
    for (std::size_t i = 0; i < mWriters.size(); ++i) {
        // Outputs that afterBlock has completed are skipped, so finishFile runs once per writer.
        if (!mOutputDone[i])
            mWriters[i]->finishFile();
        mOutputDone[i] = true;
    }
}

} // namespace vnl::core
