/*
 * Drives one ASIO driver through its life cycle: the constructor registers the device, open
 * negotiates rate and buffers, start lets callbacks run, and stop and close undo this. Each buffer
 * switch arrives in a static callback, which finds the registered device and settles the sample
 * position before processBuffers derives a host time and runs the engine block. During that block
 * readInputs and writeOutputs convert samples in the half chosen by mBufferIndex. Two bit sets,
 * one per block and one per half, then decide which outputs need silencing.
 */
#include "engine/slave/model/asio/ASIOIoDevice.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/core/core/Engine.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/EngineConfiguration.h"
#include "engine/slave/model/asio/AsioSampleConversion.h"
#include "platform/asio/AsioHost.h"
#include "engine/slave/model/AudioIoDevice.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vnl::preferences {

using base::core::int32;
using base::core::int64;
using base::core::IOException;
using base::core::String;
using base::core::StringBuilder;
using namespace platform::asio;

namespace {

// Atomic because the driver's callbacks read it while the constructor, close and the destructor
// change it from elsewhere.
std::atomic<ASIOIoDevice*> gCurrentAsioDevice{nullptr};

[[noreturn]] void throwAsioError(const char* call, AsioError code) {
    throw IOException(StringBuilder().append(call).append(" returned error code: ").append(asioErrorText(code)));
}

// Any code but ASE_OK throws, ASE_SUCCESS included, so this suits only calls that report success
// as ASE_OK.
void checkOrThrow(AsioError code, const char* call) {
    if (code != ASE_OK)
        throwAsioError(call, code);
}

} // namespace

ASIOIoDevice* currentAsioDevice() {
    return gCurrentAsioDevice.load();
}

String asioErrorText(int32 code) {
    switch (code) {
    case ASE_OK:
        return "OK";
    case ASE_SUCCESS:
        return "Sucess";
    case ASE_NotPresent:
        return "Not present";
    case ASE_HWMalfunction:
        return "Hardware Malfunction";
    case ASE_InvalidParameter:
        return "Invalid Parameter";
    case ASE_InvalidMode:
        return "Invalid Mode";
    case ASE_SPNotAdvancing:
        return "Not Advancing";
    case ASE_NoClock:
        return "No Clock";
    case ASE_NoMemory:
        return "No Memory";
    default:
        return "Unknown error";
    }
}

// The counterpart of checkOrThrow for callers that carry on after a failure: it logs and reports
// the error instead of throwing.
bool checkAsioError(int32 code, const char* call) {
    if (code == ASE_OK)
        return false;
    base::core::standardOutputStream().writeLine(
        StringBuilder().append(call).append(" returned error code: ").append(asioErrorText(code)));
    return true;
}

ASIOIoDevice::ASIOIoDevice(AudioIoDevice* modelDevice) : mModelDevice(modelDevice) {
    // Without a model device the defaults remain, and a rate and block size of 0 tell open to take
    // the driver's own values.
    if (modelDevice != nullptr) {
        mIdentifier = modelDevice->getIdentifier();
        mName = modelDevice->getName();
        mSampleRate = modelDevice->getSelectedSampleRate();
        mBlockSize = modelDevice->getSelectedBlockSize();
        mOverrideDriverTiming = modelDevice->getOverrideDriverTiming();
    }
    // The negated comparison also catches NaN, which a test for rate <= 0 would let through.
    if (!(mSampleRate > 0.0))
        mSampleRate = 0.0;
    mBlockSize = std::max(mBlockSize, 0);
    mHostTimeFilter.reset();
    // The monotonic clock is precise here: the driver's time stamps can always be used.
    base::core::standardOutputStream().writeLine(
        "ASIO: succeed to configure a short timeGetTime() period, might use Device's provided time.");
    checkOrThrow(asioGetChannels(mInputCount, mOutputCount), "ASIOGetChannels");
    // The counts size the vectors in open, and mInputCount is the index of the first output, so a
    // negative one must not survive.
    mInputCount = std::max(mInputCount, 0);
    mOutputCount = std::max(mOutputCount, 0);
    // Registered last: a throw from the channel query leaves no pointer to a device that was never
    // fully constructed.
    gCurrentAsioDevice = this;
}

ASIOIoDevice::~ASIOIoDevice() {
    ASIOIoDevice* self = this;
    // Clears the registration only if it still names this device, so destroying an old device does
    // not unregister a newer one. The exchange needs a modifiable variable for the expected value,
    // hence the local copy.
    gCurrentAsioDevice.compare_exchange_strong(self, nullptr);
}

void ASIOIoDevice::open() {
    if (asioCurrentDriver() != nullptr) {
        // A first call serves as a probe: if the driver answers ASE_OK, processBuffers repeats the
        // call after each block.
        mOutputReadySupported = asioOutputReady() == ASE_OK;
        AsioClockSource sources[16];
        int32 count = 16;
        if (asioGetClockSources(sources, count) == ASE_OK && count > 0) {
            StringBuilder text("ASIO ClockSources:\n");
            // count goes in as the capacity and comes back as the driver's number, so it is capped
            // again before it indexes the array.
            for (int32 i = 0; i < std::min(count, 16); ++i) {
                // Terminates a name that fills its whole array, as the append below reads up to
                // the zero.
                sources[i].mName[kAsioNameLength - 1] = 0;
                text.append(" - ").append(sources[i].mName).append("\n");
            }
            base::core::standardOutputStream().write(String(text));
        }
    }
    // The table is a member because asioCreateBuffers gets its address, which has to stay valid
    // while the driver can call back.
    mCallbacks.mBufferSwitch = &ASIOIoDevice::bufferSwitch;
    mCallbacks.mSampleRateDidChange = &ASIOIoDevice::sampleRateDidChange;
    mCallbacks.mAsioMessage = &ASIOIoDevice::asioMessage;
    mCallbacks.mBufferSwitchTimeInfo = &ASIOIoDevice::bufferSwitchTimeInfo;

    // A configured rate is imposed on the driver and a refusal is an error. Without one the
    // driver's current rate is kept, and only if it reports none are 44100 and then 48000 tried.
    if (mSampleRate > 0.0) {
        checkOrThrow(asioSetSampleRate(mSampleRate), "ASIOSetSampleRate");
    } else {
        double rate = 0.0;
        if (asioGetSampleRate(rate) == ASE_OK && rate > 0.0)
            mSampleRate = rate;
        if (!(mSampleRate > 0.0)) {
            if (asioCanSampleRate(44100.0) == ASE_OK) {
                checkOrThrow(asioSetSampleRate(44100.0), "ASIOSetSampleRate");
                mSampleRate = 44100.0;
            } else if (asioCanSampleRate(48000.0) == ASE_OK) {
                checkOrThrow(asioSetSampleRate(48000.0), "ASIOSetSampleRate");
                mSampleRate = 48000.0;
            }
        }
    }
    // Also ends the case where no rate could be found, since mSampleRate is then still 0; the
    // negated test rejects NaN too.
    if (!(mSampleRate >= 20000.0))
        throw IOException("invalid sample-rate in ASIO::open");

    if (mBlockSize == 0) {
        int32 minimum = 0;
        int32 maximum = 0;
        int32 preferred = 0;
        int32 granularity = 0;
        checkOrThrow(asioGetBufferSize(minimum, maximum, preferred, granularity), "ASIOGetBufferSize");
        // Only the preferred size is used; a configured size skips this query and is left for
        // asioCreateBuffers to accept or refuse.
        mBlockSize = preferred;
    }
    // The halves are indexed by the block size: a driver's nonsense must not reach the buffer arithmetic.
    if (mBlockSize <= 0 || mBlockSize > 65536)
        throw IOException(StringBuilder("ASIOGetBufferSize returned an invalid buffer size: ").append(mBlockSize));

    // Inputs come first and outputs after them in both vectors, while the driver numbers each
    // direction from 0. With 2 inputs and 4 outputs, output 1 sits in slot 3 with channel number
    // 1. The read, write and clear helpers rely on this layout.
    const int32 channels = mInputCount + mOutputCount;
    mBufferInfos.assign(static_cast<std::size_t>(channels), AsioBufferInfo{});
    mChannelInfos.assign(static_cast<std::size_t>(channels), AsioChannelInfo{});
    for (int32 i = 0; i < channels; ++i) {
        const bool input = i < mInputCount;
        mBufferInfos[static_cast<std::size_t>(i)].mIsInput = input;
        mBufferInfos[static_cast<std::size_t>(i)].mChannelNum = input ? i : i - mInputCount;
    }
    checkOrThrow(asioCreateBuffers(mBufferInfos.data(), channels, mBlockSize, &mCallbacks), "ASIOCreateBuffers");
    for (int32 i = 0; i < channels; ++i) {
        AsioChannelInfo& info = mChannelInfos[static_cast<std::size_t>(i)];
        // Channel number and direction select what the driver is asked about; its answer supplies
        // the sample type that every conversion needs.
        info.mChannel = mBufferInfos[static_cast<std::size_t>(i)].mChannelNum;
        info.mIsInput = mBufferInfos[static_cast<std::size_t>(i)].mIsInput;
        checkOrThrow(asioGetChannelInfo(info), "ASIOGetChannelInfo");
        // A channel without both halves is treated as a type we do not convert, and never touched.
        if (mBufferInfos[static_cast<std::size_t>(i)].mBuffers[0] == nullptr ||
            mBufferInfos[static_cast<std::size_t>(i)].mBuffers[1] == nullptr)
            info.mType = -1;
    }
    // Runs after the types are known, because silence depends on the type. It covers all outputs,
    // including those beyond the tracked ones, so neither half starts with leftover memory.
    for (int32 c = 0; c < mOutputCount; ++c) {
        clearOutputHalf(c, 0);
        clearOutputHalf(c, 1);
    }
    // Both halves are silent now, so no output counts as dirty until writeOutputs marks it.
    mDirtyOutputs[0].reset();
    mDirtyOutputs[1].reset();
    if (mOutputCount > kTrackedOutputs)
        base::core::standardErrorStream().writeLine(
            StringBuilder("ASIO: only the first 256 of ").append(mOutputCount).append(" outputs are used"));

    // Asked only once the buffers exist, since ASIO latencies depend on the buffer size.
    checkOrThrow(asioGetLatencies(mInputLatency, mOutputLatency), "ASIOGetLatencies");
    // A reported latency of 0 is replaced by two blocks, one for each half: 1024 frames for a
    // block size of 512. An input latency of 0 stands if there are no inputs.
    if (mInputLatency == 0 && mInputCount > 0)
        mInputLatency = 2 * mBlockSize;
    if (mOutputLatency == 0)
        mOutputLatency = 2 * mBlockSize;
    mIsOpen = true;
    if (mModelDevice != nullptr) {
        mModelDevice->setActiveInputLatencyAndPublish(mInputLatency);
        mModelDevice->setActiveOutputLatencyAndPublish(mOutputLatency);
    }
}

void ASIOIoDevice::start() {
    // Position and time state is reset before asioStart, because the driver's thread may enter
    // processBuffers before that call returns and works on these fields from then on.
    mHostTimeFilter.reset();
    mFramesPlayed = 0;
    mLastSamplePosition = 0;
    // Set ahead of asioStart so that isProcessing is already true in the first callback, and taken
    // back if the driver refuses to start.
    mStarted = true;
    const AsioError result = asioStart();
    if (result != ASE_OK) {
        mStarted = false;
        throwAsioError("ASIOStart", result);
    }
}

void ASIOIoDevice::stop() {
    // The result is ignored, which keeps stop free of exceptions and lets it run on a driver that
    // has already failed.
    asioStop();
    mStarted = false;
}

void ASIOIoDevice::close() {
    // The driver gives up its buffers before the vectors describing them are emptied, as a buffer
    // switch indexes those vectors. The driver itself is released after that, and the registration
    // goes last.
    asioDisposeBuffers();
    mBufferInfos.clear();
    mChannelInfos.clear();
    mIsOpen = false;
    mStarted = false;
    mBlockSize = 0;
    asioExit();
    ASIOIoDevice* self = this;
    gCurrentAsioDevice.compare_exchange_strong(self, nullptr);
}

// ---- the driver's thread ----

int64 ASIOIoDevice::checkStartPosition(int64 position) {
    // mFramesPlayed is 0 only until the first block is done, so this acts at most once per start.
    // Adopting the position keeps the later difference small: a driver starting at 48000 with a
    // latency of 1024 would otherwise put the host time almost a second into the past at 48 kHz.
    if (mFramesPlayed == 0 && position != 0) {
        base::core::standardOutputStream().writeLine(StringBuilder("ASIO Driver (")
                                                         .append(mName)
                                                         .append(") is misbehaving: device samplePosition was not "
                                                                 "reset to 0 after ASIOStart, taking ")
                                                         .append(position)
                                                         .append(" as initial device samplePosition"));
        mFramesPlayed = position;
    }
    return position;
}

// The variant without time info, so the position is asked for explicitly. If that fails, the
// device's own frame count stands in and processBuffers estimates the time.
void ASIOIoDevice::bufferSwitch(int32 index, bool) {
    ASIOIoDevice* device = currentAsioDevice();
    if (device == nullptr)
        return;
    int64 position = 0;
    int64 timeStamp = 0;
    if (asioGetSamplePosition(position, timeStamp) == ASE_OK)
        device->processBuffers(index, device->checkStartPosition(position), true, timeStamp);
    else
        device->processBuffers(index, device->mFramesPlayed, false, 0);
}

AsioTime* ASIOIoDevice::bufferSwitchTimeInfo(AsioTime* time, int32 index, bool) {
    ASIOIoDevice* device = currentAsioDevice();
    if (device == nullptr)
        return nullptr;
    // The position and the system time carry separate validity flags. A valid position without a
    // time is still used, and only the time is then estimated; without a valid position both are
    // replaced.
    if (time != nullptr && (time->mTimeInfo.mFlags & kSamplePositionValid) != 0) {
        const int64 position = device->checkStartPosition(time->mTimeInfo.mSamplePosition);
        const bool hasTime = (time->mTimeInfo.mFlags & kSystemTimeValid) != 0;
        device->processBuffers(index, position, hasTime, hasTime ? time->mTimeInfo.mSystemTime : 0);
    } else {
        device->processBuffers(index, device->mFramesPlayed, false, 0);
    }
    return nullptr;
}

void ASIOIoDevice::sampleRateDidChange(double) {
    base::core::standardOutputStream().writeLine("ASIO sampleRateDidChange");
}

// While a device is registered its handleMessage answers. The fallback below has to give the same
// values for the selectors it shares with that method, or a driver asking early would get a
// different answer than later.
int32 ASIOIoDevice::asioMessage(int32 selector, int32 value, void*, double*) {
    ASIOIoDevice* device = currentAsioDevice();
    if (device != nullptr)
        return device->handleMessage(selector, value);
    // Before the device exists (or after it went) the answers that need no device still hold.
    switch (selector) {
    case kAsioSelectorSupported:
    case kAsioSupportsTimeInfo:
        return 1;
    case kAsioEngineVersion:
        return 2;
    default:
        return 0;
    }
}

int32 ASIOIoDevice::handleMessage(int32 selector, int32) {
    switch (selector) {
    case kAsioSelectorSupported:
        return 1;
    case kAsioEngineVersion:
        return 2;
    case kAsioResetRequest:
        base::core::standardOutputStream().writeLine("ASIO reset request");
        engine_configuration::EngineConfiguration::requestEngineRestart();
        return 1;
    case kAsioBufferSizeChange:
        base::core::standardOutputStream().writeLine("ASIO kAsioBufferSizeChange");
        return 1;
    case kAsioResyncRequest:
        base::core::standardOutputStream().writeLine("ASIO kAsioResyncRequest");
        return 0;
    case kAsioSupportsTimeInfo:
        return 1;
    case kAsioOverload: {
        // The engine pointer is read and used under one lock, so code that changes it under the
        // same lock cannot detach the engine between the test and the call.
        std::lock_guard<base::core::SpinLock> guard(engineLock());
        if (::engine::Engine* attached = engine())
            attached->onDriverOverload();
        return 0;
    }
    default:
        return 0;
    }
}

void ASIOIoDevice::processBuffers(int32 index, int64 position, bool hasTimeStamp, int64 timeStampNanos) {
    // Masked to 0 or 1 because it indexes arrays of two, and kept in a member because readInputs
    // and writeOutputs take no half of their own.
    mBufferIndex = index & 1;
    // Nanoseconds from the driver's current position to the moment this block's first frame is
    // heard. With mFramesPlayed and position both 4800, a latency of 1024 and 48000 Hz, it is 1024
    // * 1e9 / 48000, about 21.3 ms.
    const int64 offset = mSampleRate > 0.0 ? static_cast<int64>(static_cast<double>(mFramesPlayed + mOutputLatency -
                                                                                   position) *
                                                                1e9 / mSampleRate)
                                           : 0;
    int64 hostTime = 0;
    // With driver timing overridden the engine receives 0, and neither the driver's stamp nor the
    // filter is consulted.
    if (mOverrideDriverTiming) {
        hostTime = 0;
    } else if (hasTimeStamp) {
        hostTime = timeStampNanos + offset;
    } else {
        // Frames since the previous switch, from which the filter advances its clock estimate. A
        // position that jumps backwards counts as 0, since the cast to unsigned would turn a
        // negative count into a huge one.
        const int64 frames = position - mLastSamplePosition;
        hostTime = mHostTimeFilter.update(static_cast<base::core::uint64>(frames > 0 ? frames : 0),
                                          static_cast<base::core::uint64>(mSampleRate), false, 0) +
                   offset;
    }
    mLastHostTime = hostTime;
    // Updated only after the difference above has been taken.
    mLastSamplePosition = position;
    // Emptied before the block runs, so that afterwards it names exactly the outputs written in
    // this switch.
    mWrittenOutputs.reset();

    const bool attached = processBlock(static_cast<base::core::uint32>(mBlockSize), hostTime);

    const int32 tracked = std::min(mOutputCount, kTrackedOutputs);
    for (int32 c = 0; c < tracked; ++c) {
        // With an engine attached, an output is left alone if it was just written or if this half
        // is already silent. Say output 3 was written in both halves and then stops: its next
        // switch in each half finds it dirty but unwritten, clears that half and drops the bit,
        // and later switches skip it.
        if (attached && (mWrittenOutputs.test(static_cast<std::size_t>(c)) ||
                         !mDirtyOutputs[mBufferIndex].test(static_cast<std::size_t>(c))))
            continue;
        clearOutputHalf(c, mBufferIndex);
        mDirtyOutputs[mBufferIndex].reset(static_cast<std::size_t>(c));
    }
    // Sent once the half is final, with new samples and silence both in place, because it tells
    // the driver that the output data can be taken.
    if (mOutputReadySupported)
        asioOutputReady();
    // Advanced last: the offset above and the fallback positions need the count as it stood at the
    // start of the block.
    mFramesPlayed += mBlockSize;
}

// Comparing the offset with mBlockSize - frames avoids a sum that could overflow. With 512 frames
// per half, an offset of 256 allows 256 frames but not 257. Four bytes per sample are required
// because the conversions treat the buffer as floats.
bool ASIOIoDevice::isValidRun(const ::engine::AudioBuffer& buffer, int32 frames, int32 frameOffset) const {
    return mIsOpen && frames >= 0 && frameOffset >= 0 && frameOffset <= mBlockSize - frames &&
           frames <= buffer.maxFrames() && buffer.bytesPerSample() == 4;
}

void ASIOIoDevice::readInputs(::engine::AudioBuffer& buffer, const int32* channelMap, int32 mapLength, int32 frames,
                              int32 frameOffset) {
    if (!isValidRun(buffer, frames, frameOffset))
        return;
    // The constant mark is dropped before samples go in, since the driver's input can differ from
    // frame to frame.
    buffer.setConstant(false);
    const int32 count = std::min(mapLength, buffer.channels());
    for (int32 i = 0; i < count; ++i) {
        const int32 input = channelMap[i];
        // An entry outside the driver's inputs, such as -1, leaves its buffer channel without
        // input data.
        if (input >= 0 && input < mInputCount)
            readInputChannel(buffer, i, input, frames, frameOffset);
    }
}

void ASIOIoDevice::writeOutputs(const ::engine::AudioBuffer& buffer, const int32* channelMap, int32 mapLength,
                                int32 frames, int32 frameOffset) {
    if (!isValidRun(buffer, frames, frameOffset))
        return;
    const int32 count = std::min(mapLength, buffer.channels());
    const int32 tracked = std::min(mOutputCount, kTrackedOutputs);
    for (int32 i = 0; i < count; ++i) {
        const int32 output = channelMap[i];
        // The limit is the tracked count, not mOutputCount, because setting a bit past the end of
        // a bitset throws.
        if (output < 0 || output >= tracked)
            continue;
        writeOutputChannel(buffer, i, output, frames, frameOffset);
        // The first set is valid for this switch only; the second persists per half until
        // processBuffers has silenced the output there.
        mWrittenOutputs.set(static_cast<std::size_t>(output));
        mDirtyOutputs[mBufferIndex].set(static_cast<std::size_t>(output));
    }
}

void ASIOIoDevice::readInputChannel(::engine::AudioBuffer& buffer, int32 channel, int32 input, int32 frames,
                                    int32 frameOffset) {
    const std::size_t slot = static_cast<std::size_t>(input);
    const int32 type = mChannelInfos[slot].mType;
    const auto* half = static_cast<const base::core::uint8*>(mBufferInfos[slot].mBuffers[mBufferIndex]);
    const int32 bytes = asioBytesPerSample(type);
    // Frame offsets become byte offsets by the type's sample size: offset 128 with 4-byte samples
    // starts at byte 512. The destination is interleaved, so it starts at the channel's first
    // sample and steps by the channel count. A missing half passes 0 frames, so nothing is copied.
    readAsioSamples(type, half == nullptr ? nullptr : half + static_cast<std::size_t>(frameOffset) * bytes,
                    buffer.samples() + channel, buffer.channels(), half == nullptr ? 0 : frames);
}

void ASIOIoDevice::writeOutputChannel(const ::engine::AudioBuffer& buffer, int32 channel, int32 output, int32 frames,
                                      int32 frameOffset) {
    const std::size_t slot = static_cast<std::size_t>(mInputCount + output);
    const int32 type = mChannelInfos[slot].mType;
    auto* half = static_cast<base::core::uint8*>(mBufferInfos[slot].mBuffers[mBufferIndex]);
    if (half == nullptr)
        return;
    // The source step comes from the buffer's own frameStride(), whereas reading inputs steps by
    // the channel count.
    writeAsioSamples(type, buffer.samples() + channel, buffer.frameStride(),
                     half + static_cast<std::size_t>(frameOffset) * asioBytesPerSample(type), frames);
}

void ASIOIoDevice::clearOutputHalf(int32 output, int32 half) {
    const std::size_t slot = static_cast<std::size_t>(mInputCount + output);
    // The bounds test covers a call when the vectors are empty or shorter than the slot, and the
    // null test a channel the driver gave no memory for this half.
    if (slot >= mBufferInfos.size() || mBufferInfos[slot].mBuffers[half] == nullptr)
        return;
    const int32 type = mChannelInfos[slot].mType;
    // The silence of the type (DSD idles on its own pattern), over the whole half.
    static const float kZero = 0.0f;
    // A source stride of 0 reads the same zero sample for every frame, so the normal conversion
    // produces the silence without a block of zeros.
    writeAsioSamples(type, &kZero, 0, mBufferInfos[slot].mBuffers[half], mBlockSize);
}

} // namespace vnl::preferences
