/*
 * Runs the attached engine on the caller's thread and appends each finished block to a sample
 * file. renderToFile() opens the file and hands over to renderUntil(), whose loop clears one
 * shared sample block, lets the engine process under the engine lock, writes the block out and
 * then compares the transport position with the end. writeOutputs() is the other half: called from
 * inside the engine's block, it fills that shared block. With no driver behind it, the device has
 * empty open, start, stop and close methods.
 */
#include "engine/core/io/RenderingAudioIoDevice.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "base/core/FlushDenormalsGuard.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/core/Engine.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace engine {

namespace {

/// The name of both sides of the device.
constexpr const char* kDeviceName = "rendering";

} // namespace

RenderingAudioIoDevice::RenderingAudioIoDevice(int32 channelCount, double sampleRate)
    : mSampleRate(sampleRate), mChannelCount(channelCount) {
    if (channelCount < 1 || channelCount > static_cast<int32>(SampleData::kMaxChannels)) {
        throw std::invalid_argument("RenderingAudioIoDevice: bad channel count");
    }
}

RenderingAudioIoDevice::~RenderingAudioIoDevice() = default;

void RenderingAudioIoDevice::renderToFile(const base::core::String& path, double startBeat, double endBeat) {
    // The transport is placed at the start by the caller; the file keeps no positions.
    (void)startBeat;
    if (path.length() == 0) {
        return;
    }
    // Checked before the file is opened, so a call without an engine leaves no file behind.
    if (engine() == nullptr) {
        throw base::core::IOException("No engine is attached to the rendering device");
    }
    SampleFileFormat format;
    format.mFrameCount = 0;
    format.mSampleFormat = SampleFormat::Signed16;
    format.mChannelCount = static_cast<uint32>(mChannelCount);
    format.mSampleRate = static_cast<uint32>(mSampleRate);
    mFile.setFormat(format);
    mFile.open(path, 0, SampleFileCreate);
    try {
        renderUntil(endBeat);
    } catch (...) {
        try {
            mFile.close();
        } catch (const base::core::IOException&) {
            // The render's own failure is the one to report.
        }
        // Rethrows the exception from renderUntil() with its original type; the inner handler has
        // already ended.
        throw;
    }
    // Outside the try block, so a failure to close after a good render reaches the caller.
    mFile.close();
}

void RenderingAudioIoDevice::renderUntil(double endBeat) {
    if (engine() == nullptr) {
        throw base::core::IOException("No engine is attached to the rendering device");
    }
    // One device block: the engine never runs an internal block past its end.
    if (mSamples.get() == nullptr) {
        // Allocated on the first render and reused later; the channel count is fixed at
        // construction.
        mSamples = base::core::SmartPtr<SampleData>(new SampleData(kBlockFrames, static_cast<uint32>(mChannelCount)));
    }
    // Converts beats to 32.32 fixed point by multiplying by 2^32: 2.5 beats become 10737418240.
    const double endPosition = endBeat * 4294967296.0;
    // Rounds up to a multiple of 8; 256 stays 256.
    const uint32 blockFrames = (static_cast<uint32>(blockSize()) + 7u) & ~7u;
    for (;;) {
        // Channels the graph does not write this block are silent, not left over from the last one.
        mSamples->clear();
        const int64 now = static_cast<int64>(base::core::getTimeNanos(false));
        int64 position = 0;
        {
            // Under the engine lock, as a driver's block: the engine cannot be detached and destroyed meanwhile.
            std::lock_guard<base::core::SpinLock> guard(engineLock());
            Engine* target = engine();
            // A detach between blocks ends the render quietly, without writing the block just
            // cleared.
            if (target == nullptr) {
                return;
            }
            target->processBlock(blockFrames, now, now + 1, false);
            const int64* current = target->currentPosition();
            // Without a position the largest value stands in, which ends the loop after this block
            // for ordinary end beats.
            position = current != nullptr ? *current : std::numeric_limits<int64>::max();
        }
        {
            base::core::FlushDenormalsGuard denormals;
            denormals.enable();
            // Written after the engine lock is released, so disk time does not hold up attaching
            // or detaching.
            mFile.write(*mSamples, kBlockFrames);
        }
        // A position equal to the end still runs another block. The negated test also stops on a
        // NaN end, where a plain "greater than" would loop forever.
        if (!(static_cast<double>(position) <= endPosition)) {
            return;
        }
    }
}

void RenderingAudioIoDevice::setDriverHandle(void*) {}

void RenderingAudioIoDevice::open() {}

void RenderingAudioIoDevice::start() {}

void RenderingAudioIoDevice::stop() {}

void RenderingAudioIoDevice::close() {}

bool RenderingAudioIoDevice::isOpen() {
    return true;
}

bool RenderingAudioIoDevice::isRealTime() {
    return false;
}

int32 RenderingAudioIoDevice::driverCode() {
    return 1;
}

base::core::String RenderingAudioIoDevice::inputDeviceName() {
    return base::core::String(kDeviceName);
}

base::core::String RenderingAudioIoDevice::outputDeviceName() {
    return base::core::String(kDeviceName);
}

double RenderingAudioIoDevice::sampleRate() {
    return mSampleRate;
}

int32 RenderingAudioIoDevice::blockSize() {
    // renderUntil() sizes the engine's block from this value but writes kBlockFrames, so the two
    // must agree.
    return kBlockFrames;
}

bool RenderingAudioIoDevice::isHardware() {
    return false;
}

int32 RenderingAudioIoDevice::inputLatency() {
    return 0;
}

int32 RenderingAudioIoDevice::outputLatency() {
    return 0;
}

void RenderingAudioIoDevice::readInputs(AudioBuffer&, const int32*, int32, int32, int32) {}

void RenderingAudioIoDevice::writeOutputs(const AudioBuffer& buffer, const int32* channelMap, int32 channelCount,
                                          int32 frames, int32 offset) {
    // Until renderUntil() has allocated the block, output is dropped.
    if (mSamples.get() == nullptr || offset < 0 || frames <= 0) {
        return;
    }
    const int64 capacity = mSamples->getFrames();
    // Clips to the block's end: 128 frames at offset 192 of 256 copy 64.
    const int32 count = static_cast<int32>(std::min<int64>(frames, capacity - offset));
    const int32 channels = std::min(channelCount, buffer.channels());
    for (int32 k = 0; k < channels; ++k) {
        const int32 output = channelMap[k];
        // An entry such as -1 skips that buffer channel.
        if (output < 0 || output >= mChannelCount) {
            continue;
        }
        float* destination = mSamples->getSamples(static_cast<uint32>(output), offset);
        for (int32 f = 0; f < count; ++f) {
            // Assigns rather than mixes: if two channels map to one output, the later one wins.
            destination[f] = buffer.sample(f, k);
        }
    }
}

int32 RenderingAudioIoDevice::inputChannelCount() {
    return 0;
}

int32 RenderingAudioIoDevice::outputChannelCount() {
    return mChannelCount;
}

} // namespace engine
