#pragma once

// Aims: the control entry of our fake ASIO driver library, through which tests script what the driver reports
// and drive its buffer switches.
//
// Notes:
// - The fake library exports kCreateDriverEntry and kFakeControlEntry. A test loads the library by the path it
//   registered (the loader hands out the same instance the host loaded) and resolves the control entry.
// - Manual-step mode: a started driver switches buffers only when the test calls step(), on the test's thread.
//   Free-running mode: a started driver switches on a thread of its own at the pace of its rate and buffer size.
// - Without configure(), the settings come from the environment variable kFakeScriptVariable: comma-separated
//   key=value pairs (inputs, outputs, input_type, output_type, rate, rates (colon-separated), min_buffer,
//   max_buffer, preferred_buffer, granularity, input_latency, output_latency, init (0 refuses), free_running,
//   start_position, reset_after, report_after). Unknown keys and bad values are ignored.

#include "platform/asio/AsioTypes.h"

namespace platform::asio {

/// What the fake driver reports and how it runs.
struct FakeAsioSettings {
    static constexpr int32 kMaxChannels = 512;
    static constexpr int32 kMaxRates = 8;

    int32 mInputs = 2;
    int32 mOutputs = 2;
    /// Sample type per channel; channels beyond the counts are ignored.
    int32 mInputTypes[kMaxChannels];
    int32 mOutputTypes[kMaxChannels];
    /// What getSampleRate answers until setSampleRate changes it.
    double mSampleRate = 48000.0;
    /// The rates canSampleRate and setSampleRate accept.
    double mRates[kMaxRates] = {44100.0, 48000.0};
    int32 mRateCount = 2;
    int32 mMinBuffer = 64;
    int32 mMaxBuffer = 2048;
    int32 mPreferredBuffer = 256;
    int32 mGranularity = -1;
    int32 mInputLatency = 0;
    int32 mOutputLatency = 0;
    /// False: init refuses.
    bool mInitSucceeds = true;
    bool mOutputReadySupported = true;
    /// Whether the driver asks the host for time-info switches.
    bool mUseTimeInfo = true;
    /// The position of the first buffer switch after start (0 for a well-behaved driver).
    int64 mStartPosition = 0;
    bool mFreeRunning = false;
    /// Free-running: a reset request from the driver's thread after this many switches (0: never).
    int32 mResetAfterSwitches = 0;
    /// Free-running: one line on standard output after this many switches (0: never).
    int32 mReportAfterSwitches = 0;
    AsioError mControlPanelResult = ASE_OK;

    FakeAsioSettings() {
        for (int32 i = 0; i < kMaxChannels; ++i) {
            mInputTypes[i] = ASIOSTInt32LSB;
            mOutputTypes[i] = ASIOSTInt32LSB;
        }
    }
};

/// The fake driver library's control surface.
class FakeAsioControl {
public:
    /// Takes `settings` for the current driver and every driver made from now on.
    virtual void configure(const FakeAsioSettings& settings) = 0;
    /// Back to the settings of the environment (or the defaults).
    virtual void reset() = 0;
    /// One buffer switch of a started manual-step driver on the calling thread; false when there is none.
    virtual bool step() = 0;
    /// Sends a message to the host's callback on the calling thread; the host's answer (0 without callbacks).
    virtual int32 sendMessage(int32 selector, int32 value) = 0;
    /// Half `half` of a channel's buffer, or null before createBuffers.
    virtual void* buffer(bool input, int32 channel, int32 half) = 0;
    /// The half the next switch hands to the host.
    virtual int32 nextHalf() = 0;
    /// Switches since the last start.
    virtual int32 bufferSwitches() = 0;
    /// Driver objects made and not yet released.
    virtual int32 liveDrivers() = 0;
    virtual bool isInitialised() = 0;
    virtual bool isStarted() = 0;
    /// The sysRef of the last init.
    virtual int64 lastSysRef() = 0;
    /// The buffer size of the last createBuffers, 0 without buffers.
    virtual int32 bufferSize() = 0;
    /// The rate setSampleRate last took (or the configured one).
    virtual double currentRate() = 0;
    virtual int32 outputReadyCalls() = 0;
    virtual int32 controlPanelCalls() = 0;

protected:
    ~FakeAsioControl() = default;
};

/// The control entry: the library's one FakeAsioControl.
using FakeAsioControlFunction = FakeAsioControl* (*)();
constexpr const char* kFakeControlEntry = "ostrelFakeAsioControl";
/// The environment variable of the fake's script.
constexpr const char* kFakeScriptVariable = "OSTREL_FAKE_ASIO";

} // namespace platform::asio
