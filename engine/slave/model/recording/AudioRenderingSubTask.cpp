/*
 * Delivers one output of a render either to a WAV file or, when the receiver id is not 0, as
 * messages on a stream shared by the process. start opens the destination, write feeds it block by
 * block, and finish writes what is still held, ends the output and drops the file. An IOException
 * in any of these three becomes the sub-task's stored error, after which write does nothing and
 * finish only winds up. The shared connection opens on first need and is closed by the finish call
 * marked as last.
 */
#include "engine/slave/model/recording/AudioRenderingSubTask.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/Socket.h"
#include "base/core/StringBuilder.h"
#include "engine/core/dsp/SampleFormatConversion.h"
#include "engine/slave/EngineSettings.h"
#include "engine/slave/model/document/RenderingTask.h"
#include "engine/slave/model/recording/RecordedWaveFile.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace vnl::core {

using base::core::IOException;
using base::core::SmartPtr;
using base::core::String;

namespace {

/// Samples converted per pass when streaming.
constexpr int32 kStreamChunkSamples = 2048;

/// The process-wide streamed-data connection.
struct StreamedData {
    // Held while the connector is replaced and while the connection is opened or dropped.
    std::mutex mLock;
    AudioRenderingSubTask::StreamedDataConnector mConnector;
    // Stays null when a connector supplied the stream; disconnecting then has no socket to close.
    SmartPtr<base::core::Socket> mSocket;
    SmartPtr<base::core::OutputStream> mStream;
};

StreamedData& streamedData() {
    static StreamedData data;
    return data;
}

// The socket goes back through the reference so that the caller can keep it beside its stream and
// close it later. The service handshake has to come before the stream is used.
SmartPtr<base::core::OutputStream> connectBySocket(SmartPtr<base::core::Socket>& socket) {
    socket = base::core::Socket::openLocal(engine::gServerPort.load());
    socket->connectToService(String("streamed-data"), String("streamed-data"));
    return socket->getOutputStream();
}

/// The stream of the connection, opened when there is none.
base::core::OutputStream& connectedStream() {
    StreamedData& data = streamedData();
    std::lock_guard<std::mutex> lock(data.mLock);
    if (data.mStream.get() == nullptr) {
        // Works on locals first: if connecting throws or gives no stream, the shared members stay
        // empty and the next call tries again. The connector runs with the lock held, so it must
        // not call setStreamedDataConnector or disconnectStreamedData, which take the same lock.
        SmartPtr<base::core::Socket> socket;
        SmartPtr<base::core::OutputStream> stream = data.mConnector ? data.mConnector() : connectBySocket(socket);
        if (stream.get() == nullptr)
            throw IOException("Could not connect to the streamed-data service");
        data.mSocket = socket;
        data.mStream = stream;
    }
    return *data.mStream;
}

// Lists the formats sendFrames can encode. Its default branch writes 32-bit floats for whatever is
// not Signed16 or Signed24, so other formats must be turned away in start.
bool isRenderableFormat(engine::SampleFormat format) {
    return format == engine::SampleFormat::Signed16 || format == engine::SampleFormat::Signed24 ||
           format == engine::SampleFormat::Float32;
}

} // namespace

AudioRenderingSubTask::AudioRenderingSubTask() = default;

AudioRenderingSubTask::~AudioRenderingSubTask() = default;

void AudioRenderingSubTask::setStreamedDataConnector(StreamedDataConnector connector) {
    StreamedData& data = streamedData();
    std::lock_guard<std::mutex> lock(data.mLock);
    // A connection that is already open stays in use; the new connector matters at the next
    // opening.
    data.mConnector = std::move(connector);
}

void AudioRenderingSubTask::disconnectStreamedData() noexcept {
    StreamedData& data = streamedData();
    std::lock_guard<std::mutex> lock(data.mLock);
    data.mStream = nullptr;
    if (data.mSocket.get() != nullptr)
        data.mSocket->close();
    data.mSocket = nullptr;
}

void AudioRenderingSubTask::attachRender(RenderingTask* task, RenderFailureCounter* counter,
                                         engine::AudioOutport* source) noexcept {
    mTask = task;
    mCounter = counter;
    mSource = source;
}

void AudioRenderingSubTask::prepare(void* sharedState, bool first) {
    start(*static_cast<const engine::SampleFileFormat*>(sharedState), first);
}

void AudioRenderingSubTask::start(const engine::SampleFileFormat& format, bool) {
    try {
        if (getErrorSimulationMode() == 1)
            throw IOException("Simulated error when bouncing and openning file");
        mFormat = format;
        if (!isRenderableFormat(format.mSampleFormat))
            throw IOException("Unsupported bit depth for rendering");
        // A receiver id of 0 selects the file, any other value the stream. write and finish test
        // the id again, so it must not change during a render.
        if (getStreamedDataReceiverId() == 0) {
            mFile = std::make_unique<RecordedWaveFile>();
            mFile->setFormat(format);
            mFile->open(getOutputFile(), 0, engine::SampleFileCreate);
            mPending.clear();
            // Room for 4096 stereo frames, 8192 floats, which keepFrames never exceeds, so the
            // buffer does not grow during the render.
            mPending.reserve(2 * static_cast<std::size_t>(kPendingFrames));
        } else {
            // The result is not needed yet: connecting here makes a missing service fail at the
            // start instead of at the first block.
            connectedStream();
        }
    } catch (const IOException& error) {
        recordErrorAndReport(error.getMessage());
    }
}

void AudioRenderingSubTask::write(const float* interleavedStereo, int32 frames) {
    if (mFailed || frames <= 0)
        return;
    try {
        if (getErrorSimulationMode() == 2)
            throw IOException("Simulated error when bouncing and writing data");
        if (getStreamedDataReceiverId() == 0)
            keepFrames(interleavedStereo, frames);
        else
            sendFrames(interleavedStereo, frames);
    } catch (const IOException& error) {
        if (mFile != nullptr)
            mFile->finishAfterFault();
        // Only stored and counted, not sent. finish does not send it either for a sub-task that
        // has already failed; that takes a call of reportErrorOnce.
        recordError(error.getMessage());
    }
}

// Splits a block where the buffer fills up. With 4000 frames held and 300 arriving, the first pass
// takes 96 and writes 4096, the second keeps the other 204. The buffer is emptied as soon as it is
// full, so each pass takes at least one frame.
void AudioRenderingSubTask::keepFrames(const float* interleaved, int32 frames) {
    for (int32 done = 0; done < frames;) {
        const int32 pending = static_cast<int32>(mPending.size() / 2);
        const int32 n = std::min(frames - done, kPendingFrames - pending);
        mPending.insert(mPending.end(), interleaved + 2 * done, interleaved + 2 * (done + n));
        done += n;
        if (pending + n == kPendingFrames)
            writePending();
    }
}

void AudioRenderingSubTask::writePending() {
    // If this throws, the frames stay in the buffer, but the caller then marks the sub-task failed
    // and nothing writes them again.
    mFile->writeFrames(mPending.data(), static_cast<base::core::int64>(mPending.size() / 2));
    mPending.clear();
}

void AudioRenderingSubTask::sendFrames(const float* interleaved, int32 frames) {
    base::core::OutputStream& out = connectedStream();
    const int32 channels = static_cast<int32>(mFormat.mChannelCount);
    const uint32_t sampleBytes = engine::bytesPerSample(mFormat.mSampleFormat);
    const int32 samples = frames * channels;
    out.writeInt32BigEndian(getStreamedDataReceiverId());
    // The byte count covers the whole block and goes out before the samples are converted: 512
    // stereo frames of Signed24 are 1024 samples, hence 3072 bytes. The passes below must add up
    // to exactly that.
    out.writeInt32BigEndian(samples * static_cast<int32>(sampleBytes));
    // Sized for the widest format, 4 bytes per sample.
    uint8_t bytes[kStreamChunkSamples * 4];
    for (int32 done = 0; done < samples; done += kStreamChunkSamples) {
        // 5000 samples go out in passes of 2048, 2048 and 904.
        const int32 n = std::min(kStreamChunkSamples, samples - done);
        const float* source = interleaved + done;
        switch (mFormat.mSampleFormat) {
        case engine::SampleFormat::Signed16: {
            int16_t codes[kStreamChunkSamples];
            engine::roundSamplesInt16(source, 0, 1, codes, 1, 0, n);
            for (int32 i = 0; i < n; ++i) {
                // Splitting by shifts puts the low byte first whatever the machine's byte order:
                // 0x1234 becomes 34 12.
                const auto code = static_cast<uint16_t>(codes[i]);
                bytes[2 * i] = static_cast<uint8_t>(code);
                bytes[2 * i + 1] = static_cast<uint8_t>(code >> 8);
            }
            break;
        }
        case engine::SampleFormat::Signed24:
            engine::roundSamplesInt24(source, 0, 1, bytes, 1, 0, n);
            break;
        default:
            for (int32 i = 0; i < n; ++i) {
                uint32_t bits;
                // Copies the float's bit pattern rather than converting its value: 1.0 is
                // 0x3F800000 and goes out as 00 00 80 3F.
                std::memcpy(&bits, source + i, 4);
                for (int32 b = 0; b < 4; ++b)
                    bytes[4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
            }
            break;
        }
        out.write(bytes, static_cast<std::size_t>(n) * sampleBytes);
    }
}

void AudioRenderingSubTask::finish(bool last) {
    if (!mFailed) {
        try {
            // What was handed in is in the file before anything can fail.
            if (mFile != nullptr)
                writePending();
            if (getErrorSimulationMode() == 3)
                throw IOException("Simulated error when bouncing and closing file");
            if (getStreamedDataReceiverId() != 0) {
                base::core::OutputStream& out = connectedStream();
                out.writeInt32BigEndian(getStreamedDataReceiverId());
                // Takes the place of a byte count, which is never negative, and so marks the end
                // of this output.
                out.writeInt32BigEndian(-1);
                out.flush();
            } else if (mFile != nullptr) {
                // Comes after writePending, so the held frames are written before the length is
                // read, and before close, since addWarpMarker needs an open file. 96000 frames at
                // 48000 Hz give 2.0 seconds.
                if (mTask != nullptr && mFile->getSampleRate() != 0)
                    mTask->finishWarpMarkers(static_cast<double>(mFile->getFrameCount()) /
                                             static_cast<double>(mFile->getSampleRate()));
                mFile->close();
            }
        } catch (const IOException& error) {
            if (mFile != nullptr)
                mFile->finishAfterFault();
            recordErrorAndReport(error.getMessage());
        }
    } else if (mFile != nullptr) {
        // After a failed write this is the second such call on the same file, so finishAfterFault
        // has to allow repetition.
        mFile->finishAfterFault();
    }
    mFile.reset();
    // Also done when this sub-task failed or wrote a file; without an open connection it has no
    // effect.
    if (last)
        disconnectStreamedData();
}

// Markers for a streamed, failed or already closed output are dropped silently.
void AudioRenderingSubTask::addWarpMarker(double beats, double seconds) {
    if (!mFailed && mFile != nullptr && mFile->isOpen())
        mFile->addWarpMarker(beats, seconds);
}

void AudioRenderingSubTask::recordError(const String& message) {
    // A later error replaces the message, yet the render's counter goes up only for the first.
    mErrorMessage = message;
    base::core::standardErrorStream().writeLine(base::core::StringBuilder("Rendering failed: ") << message);
    if (!mFailed) {
        mFailed = true;
        if (mCounter != nullptr)
            mCounter->subTaskFailed();
    }
}

void AudioRenderingSubTask::recordErrorAndReport(const String& message) {
    recordError(message);
    reportErrorOnce();
}

void AudioRenderingSubTask::reportErrorOnce() {
    if (!mFailed || mErrorReported)
        return;
    // Set before sending, so an error recorded later changes the stored message but is not sent
    // again.
    mErrorReported = true;
    errorWritingAudioFile(mErrorMessage);
}

} // namespace vnl::core
