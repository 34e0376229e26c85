#pragma once

// Aims: the driver interface our ASIO host layer calls, and the one entry point a driver library exports.
//
// Notes:
// - A driver is a shared library listed in the driver registry file (AsioDriverList). The host resolves
//   kCreateDriverEntry and asks it for the driver object of a class id; the object lives until release().
// - The methods are the driver model's, with references in place of out-pointers. They run on the host's model
//   thread, except that a running driver calls the callbacks it was given on a thread of its own.

#include "platform/asio/AsioTypes.h"

namespace platform::asio {

/// One instantiated driver.
class AsioDriver {
public:
    /// Ends the object (the host's last use).
    virtual void release() = 0;
    /// Initialises the driver; false when it refuses (it then explains itself in getErrorMessage).
    virtual bool init(int64 sysRef) = 0;
    /// The driver's name, at most 31 characters.
    virtual void getDriverName(char name[kAsioNameLength]) = 0;
    virtual int32 getDriverVersion() = 0;
    /// Why init refused, at most 123 characters.
    virtual void getErrorMessage(char message[kAsioErrorMessageLength]) = 0;
    virtual AsioError start() = 0;
    virtual AsioError stop() = 0;
    virtual AsioError getChannels(int32& inputs, int32& outputs) = 0;
    virtual AsioError getLatencies(int32& input, int32& output) = 0;
    virtual AsioError getBufferSize(int32& minimum, int32& maximum, int32& preferred, int32& granularity) = 0;
    virtual AsioError canSampleRate(double rate) = 0;
    virtual AsioError getSampleRate(double& rate) = 0;
    virtual AsioError setSampleRate(double rate) = 0;
    /// Fills at most `count` sources and sets `count` to the number filled.
    virtual AsioError getClockSources(AsioClockSource* sources, int32& count) = 0;
    virtual AsioError setClockSource(int32 index) = 0;
    /// The frame position of the current half and its monotonic time in nanoseconds.
    virtual AsioError getSamplePosition(int64& position, int64& timeStampNanos) = 0;
    virtual AsioError getChannelInfo(AsioChannelInfo& info) = 0;
    virtual AsioError createBuffers(AsioBufferInfo* infos, int32 count, int32 bufferSize,
                                    const AsioCallbacks* callbacks) = 0;
    virtual AsioError disposeBuffers() = 0;
    virtual AsioError controlPanel() = 0;
    virtual AsioError future(int32 selector, void* argument) = 0;
    virtual AsioError outputReady() = 0;

protected:
    ~AsioDriver() = default;
};

/// The entry point of a driver library: the driver object for `classId` (its registry text), or null.
using AsioCreateDriverFunction = AsioDriver* (*)(const char* classId);
constexpr const char* kCreateDriverEntry = "ostrelAsioCreateDriver";

} // namespace platform::asio
