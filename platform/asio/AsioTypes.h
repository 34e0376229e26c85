#pragma once

// The values and records of the ASIO driver interface, as our host layer and our drivers exchange them.
//
// Notes:
// - Result codes, sample types, message selectors and time-info flags keep the driver model's numbers, so the
//   engine's tables read the same on every platform.
// - Positions are plain 64-bit frame counts and time stamps monotonic nanoseconds (base::core::getTimeNanos(false)),
//   the clock the engine's I/O device measures blocks on; no split high and low words.

#include "base/core/Types.h"

namespace platform::asio {

using base::core::int32;
using base::core::int64;
using base::core::uint32;

/// A driver call's result.
using AsioError = int32;

constexpr AsioError ASE_OK = 0;
constexpr AsioError ASE_SUCCESS = 0x3F4847A0;
constexpr AsioError ASE_NotPresent = -1000;
constexpr AsioError ASE_HWMalfunction = -999;
constexpr AsioError ASE_InvalidParameter = -998;
constexpr AsioError ASE_InvalidMode = -997;
constexpr AsioError ASE_SPNotAdvancing = -996;
constexpr AsioError ASE_NoClock = -995;
constexpr AsioError ASE_NoMemory = -994;

/// Sample types of a channel (AsioChannelInfo::mType).
enum AsioSampleType : int32 {
    ASIOSTInt16MSB = 0,
    ASIOSTInt24MSB = 1,
    ASIOSTInt32MSB = 2,
    ASIOSTFloat32MSB = 3,
    ASIOSTFloat64MSB = 4,
    ASIOSTInt32MSB16 = 8,
    ASIOSTInt32MSB18 = 9,
    ASIOSTInt32MSB20 = 10,
    ASIOSTInt32MSB24 = 11,
    ASIOSTInt16LSB = 16,
    ASIOSTInt24LSB = 17,
    ASIOSTInt32LSB = 18,
    ASIOSTFloat32LSB = 19,
    ASIOSTFloat64LSB = 20,
    ASIOSTInt32LSB16 = 24,
    ASIOSTInt32LSB18 = 25,
    ASIOSTInt32LSB20 = 26,
    ASIOSTInt32LSB24 = 27,
    ASIOSTDSDInt8LSB1 = 32,
    ASIOSTDSDInt8MSB1 = 33,
    ASIOSTDSDInt8NER8 = 40,
};

/// Bytes of one sample of `type`; 0 for a value that names no type.
constexpr int32 asioBytesPerSample(int32 type) noexcept {
    switch (type) {
    case ASIOSTInt16MSB:
    case ASIOSTInt16LSB:
        return 2;
    case ASIOSTInt24MSB:
    case ASIOSTInt24LSB:
        return 3;
    case ASIOSTInt32MSB:
    case ASIOSTFloat32MSB:
    case ASIOSTInt32MSB16:
    case ASIOSTInt32MSB18:
    case ASIOSTInt32MSB20:
    case ASIOSTInt32MSB24:
    case ASIOSTInt32LSB:
    case ASIOSTFloat32LSB:
    case ASIOSTInt32LSB16:
    case ASIOSTInt32LSB18:
    case ASIOSTInt32LSB20:
    case ASIOSTInt32LSB24:
        return 4;
    case ASIOSTFloat64MSB:
    case ASIOSTFloat64LSB:
        return 8;
    case ASIOSTDSDInt8LSB1:
    case ASIOSTDSDInt8MSB1:
    case ASIOSTDSDInt8NER8:
        return 1;
    default:
        return 0;
    }
}

/// Message selectors of the host's message callback.
enum AsioMessageSelector : int32 {
    kAsioSelectorSupported = 1,
    kAsioEngineVersion = 2,
    kAsioResetRequest = 3,
    kAsioBufferSizeChange = 4,
    kAsioResyncRequest = 5,
    kAsioLatenciesChanged = 6,
    kAsioSupportsTimeInfo = 7,
    kAsioSupportsTimeCode = 8,
    kAsioMMCCommand = 9,
    kAsioSupportsInputMonitor = 10,
    kAsioSupportsInputGain = 11,
    kAsioSupportsInputMeter = 12,
    kAsioSupportsOutputGain = 13,
    kAsioSupportsOutputMeter = 14,
    kAsioOverload = 15,
};

/// AsioTimeInfo::mFlags bits.
constexpr uint32 kSystemTimeValid = 1;
constexpr uint32 kSamplePositionValid = 2;

/// Text fields of the records are this long, terminator included.
constexpr int32 kAsioNameLength = 32;
constexpr int32 kAsioErrorMessageLength = 124;

/// What ASIOInit hands the driver and the driver fills in.
struct AsioDriverInfo {
    int32 mAsioVersion = 0;
    int32 mDriverVersion = 0;
    char mName[kAsioNameLength] = {};
    char mErrorMessage[kAsioErrorMessageLength] = {};
    /// The host's native parent window handle; the driver's business.
    int64 mSysRef = 0;
};

/// One clock source of the driver.
struct AsioClockSource {
    int32 mIndex = 0;
    int32 mAssociatedChannel = -1;
    int32 mAssociatedGroup = -1;
    bool mIsCurrentSource = false;
    char mName[kAsioNameLength] = {};
};

/// One channel's description; the host sets mChannel and mIsInput before asking.
struct AsioChannelInfo {
    int32 mChannel = 0;
    bool mIsInput = false;
    bool mIsActive = false;
    int32 mChannelGroup = 0;
    int32 mType = 0;
    char mName[kAsioNameLength] = {};
};

/// One channel's double buffer; the host sets the first two fields, the driver the two halves.
struct AsioBufferInfo {
    bool mIsInput = false;
    int32 mChannelNum = 0;
    void* mBuffers[2] = {nullptr, nullptr};
};

/// The time of one buffer switch.
struct AsioTimeInfo {
    double mSpeed = 1.0;
    int64 mSystemTime = 0;
    int64 mSamplePosition = 0;
    double mSampleRate = 0.0;
    uint32 mFlags = 0;
};

/// What bufferSwitchTimeInfo receives.
struct AsioTime {
    AsioTimeInfo mTimeInfo;
};

/// The host's callbacks, handed to the driver with its buffers.
struct AsioCallbacks {
    void (*mBufferSwitch)(int32 index, bool directProcess) = nullptr;
    void (*mSampleRateDidChange)(double rate) = nullptr;
    int32 (*mAsioMessage)(int32 selector, int32 value, void* message, double* opt) = nullptr;
    AsioTime* (*mBufferSwitchTimeInfo)(AsioTime* time, int32 index, bool directProcess) = nullptr;
};

} // namespace platform::asio
