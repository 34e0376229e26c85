#include "engine/slave/model/recording/RealtimeBounceRenderTask.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/recording/AudioRenderingSubTask.h"
#include "engine/slave/model/recording/SampleBackgroundWriter.h"

#include <atomic>

namespace vnl::core {

using base::core::String;

/// A bounce's writer: keeps the error of its file for the caller.
class RealtimeBounceRenderTask::Writer : public SampleBackgroundWriter {
public:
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
        if (RenderFailureCounter* sink = mSink.load(); sink != nullptr && !errorMessage.isEmpty())
            sink->bouncedFileFailed(mIndex, errorMessage);
    }

public:
    void detachSink() noexcept { mSink.store(nullptr); }

private:
    std::atomic<RenderFailureCounter*> mSink;
    std::size_t mIndex;
    mutable std::mutex mLock;
    String mError;
};

RealtimeBounceRenderTask::RealtimeBounceRenderTask(engine::RealtimeRenderTargets&& targets,
                                                   engine::Engine::RenderFinishedCallback* callback, int32 format,
                                                   uint32_t sampleRate)
    : mTargets(std::move(targets)), mCallback(callback), mSilence(engine::AudioBuffer::create(8, 8)) {
    for (std::size_t i = 0; i < mTargets.mFilePaths.size(); ++i) {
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
    SampleBackgroundWriter::waitUntilIdle();
    engine::AudioBuffer::destroy(mSilence);
}

void RealtimeBounceRenderTask::beforeBlock(engine::ProcessContext&) {
    if (mStarted)
        return;
    mStarted = true;
    prepareStartPosition();
    reportStarted();
}

bool RealtimeBounceRenderTask::afterBlock(engine::ProcessContext& context) {
    if (mFinished)
        return false;
    const int32 frames = context.mFrames;
    const int32 assigned = mCallback != nullptr ? mCallback->framesInBlock() : -1;
    if (assigned > 0) {
        const int32 count = std::min(assigned, frames);
        for (std::size_t i = 0; i < mWriters.size(); ++i) {
            engine::AudioOutport* outport = i < mTargets.mOutports.size() ? mTargets.mOutports[i] : nullptr;
            const engine::AudioBuffer* buffer = outport != nullptr ? outport->chainEndAudioBuffer() : nullptr;
            // An output without a source still gets its frames: silence, so the file has the range's length.
            mWriters[i]->appendFrames(buffer != nullptr ? *buffer : *mSilence, 0, count);
        }
        mRangeFrames += count;
    }
    // The range has ended once a block after its first frames holds fewer of them than it has.
    const bool ended = assigned < 0 || (mRangeFrames > 0 && assigned < frames);
    if (!ended)
        return true;
    finishFiles();
    reportFinished();
    return false;
}

void RealtimeBounceRenderTask::waitUntilWritten() {
    SampleBackgroundWriter::waitUntilIdle();
}

void RealtimeBounceRenderTask::detachCallback() noexcept {
    mCallback = nullptr;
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
    mFinished = true;
    for (auto& writer : mWriters)
        writer->finishFile();
}

} // namespace vnl::core
