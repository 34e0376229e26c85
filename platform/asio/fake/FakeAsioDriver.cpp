// A fake ASIO driver library for tests and for running the engine without hardware: it reports what its
// settings say, keeps real double buffers and switches them on request (manual step) or at the pace of its rate
// (free running). Built with only the standard library, as a third-party driver would be.

#include "platform/asio/AsioDriver.h"
#include "platform/asio/FakeAsioControl.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::asio {
namespace {

// Reads the steady clock, which runFree also paces on, so time stamps do not jump when the wall
// clock is set.
int64 monotonicNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// True only when the whole text is a number: "12x" stops at the x and is refused. The empty text
// needs its own test, because strtoll would stop at its terminator and look successful. A number
// too large for long long comes back as the largest value, which the range test in
// settingsFromEnvironment then refuses.
bool parseInt(const std::string& text, long long& value) {
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && end != nullptr && *end == 0;
}

bool parseDouble(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == 0;
}

// Starts from the defaults and overwrites what the script names, so a skipped pair leaves its
// default in place. When a key occurs twice, the later pair wins. The environment is read anew on
// each call, which is how Control::reset picks up a changed variable.
FakeAsioSettings settingsFromEnvironment() {
    FakeAsioSettings settings;
    const char* script = std::getenv(kFakeScriptVariable);
    if (script == nullptr)
        return settings;
    std::string text(script);
    std::size_t at = 0;
    // The bound includes text.size() because at may stand just past a trailing comma; the piece is
    // then empty, has no equals sign and is skipped. After the last piece at becomes size + 1,
    // which ends the loop.
    while (at <= text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(at, end - at);
        at = end + 1;
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = pair.substr(0, equals);
        const std::string value = pair.substr(equals + 1);
        long long number = 0;
        double real = 0.0;
        // The list replaces the default rates instead of adding to them. With "44100:x:96000" the
        // x is skipped and the count is 2; with no readable rate the count is 0 and canSampleRate
        // refuses every rate. Values after the eighth accepted one are dropped.
        if (key == "rates") {
            int32 count = 0;
            std::size_t from = 0;
            while (from <= value.size() && count < FakeAsioSettings::kMaxRates) {
                std::size_t to = value.find(':', from);
                if (to == std::string::npos)
                    to = value.size();
                if (parseDouble(value.substr(from, to - from), real))
                    settings.mRates[count++] = real;
                from = to + 1;
            }
            settings.mRateCount = count;
        } else if (key == "rate" && parseDouble(value, real)) {
            settings.mSampleRate = real;
        } else if (parseInt(value, number) && number >= -2147483647 && number <= 2147483647) {
            const int32 n = static_cast<int32>(number);
            if (key == "inputs" && n >= 0 && n <= FakeAsioSettings::kMaxChannels)
                settings.mInputs = n;
            else if (key == "outputs" && n >= 0 && n <= FakeAsioSettings::kMaxChannels)
                settings.mOutputs = n;
            else if (key == "input_type")
                std::fill(std::begin(settings.mInputTypes), std::end(settings.mInputTypes), n);
            else if (key == "output_type")
                std::fill(std::begin(settings.mOutputTypes), std::end(settings.mOutputTypes), n);
            else if (key == "min_buffer")
                settings.mMinBuffer = n;
            else if (key == "max_buffer")
                settings.mMaxBuffer = n;
            else if (key == "preferred_buffer")
                settings.mPreferredBuffer = n;
            else if (key == "granularity")
                settings.mGranularity = n;
            else if (key == "input_latency")
                settings.mInputLatency = n;
            else if (key == "output_latency")
                settings.mOutputLatency = n;
            else if (key == "init")
                settings.mInitSucceeds = n != 0;
            else if (key == "free_running")
                settings.mFreeRunning = n != 0;
            else if (key == "start_position")
                settings.mStartPosition = n;
            else if (key == "reset_after")
                settings.mResetAfterSwitches = n;
            else if (key == "report_after")
                settings.mReportAfterSwitches = n;
        }
    }
    return settings;
}

class FakeDriver;

/// The library's one state: settings, the current driver and its counters.
struct FakeLibrary {
    std::mutex mMutex;
    FakeAsioSettings mSettings = settingsFromEnvironment();
    FakeDriver* mCurrent = nullptr;
    std::atomic<int32> mLiveDrivers{0};
    std::atomic<int64> mLastSysRef{0};
};

FakeLibrary& library() {
    static FakeLibrary instance;
    return instance;
}

class FakeDriver final : public AsioDriver {
public:
    // Runs while ostrelAsioCreateDriver holds the library mutex, so it must not lock it again; the
    // atomic counter needs no lock.
    explicit FakeDriver(const FakeAsioSettings& settings) : mSettings(settings), mRate(settings.mSampleRate) {
        ++library().mLiveDrivers;
    }

    void release() override {
        // The thread uses this object, so it must have ended before the delete. It is joined
        // before the mutex is taken: a host callback on that thread may call Control, which locks
        // the same mutex, and the join would then wait forever.
        stopThread();
        {
            std::lock_guard<std::mutex> guard(library().mMutex);
            // A driver made later may already have taken this place, and then it stays current.
            if (library().mCurrent == this)
                library().mCurrent = nullptr;
        }
        --library().mLiveDrivers;
        delete this;
    }

    // The handle is recorded even when the driver refuses. After a refusal getErrorMessage has a
    // text to give, because it goes by mInitialised; asioInit relies on that.
    bool init(int64 sysRef) override {
        library().mLastSysRef = sysRef;
        mInitialised = mSettings.mInitSucceeds;
        return mInitialised;
    }
    void getDriverName(char name[kAsioNameLength]) override { std::snprintf(name, kAsioNameLength, "Fake ASIO"); }
    int32 getDriverVersion() override { return 1; }
    void getErrorMessage(char message[kAsioErrorMessageLength]) override {
        std::snprintf(message, kAsioErrorMessageLength, "%s", mInitialised ? "" : "The fake driver refuses to start");
    }

    // Needs a successful init and createBuffers, since mBufferSize is 0 without buffers. The
    // counters restart here, so each run begins with half 0 at mStartPosition.
    AsioError start() override {
        if (!mInitialised || mBufferSize == 0)
            return ASE_InvalidMode;
        mSwitches = 0;
        mNextHalf = 0;
        mStarted = true;
        if (mSettings.mFreeRunning) {
            // Clears the flag that an earlier stopThread left set; without this the new thread
            // would end before its first switch.
            mStopThread = false;
            mThread = std::thread([this] { runFree(); });
        }
        return ASE_OK;
    }

    // Can be called on a driver that is not started. In free-running mode the thread has been
    // joined on return, so no further callback comes from it, and disposeBuffers depends on that
    // before it frees memory.
    AsioError stop() override {
        stopThread();
        mStarted = false;
        return ASE_OK;
    }

    AsioError getChannels(int32& inputs, int32& outputs) override {
        if (!mInitialised)
            return ASE_NotPresent;
        inputs = mSettings.mInputs;
        outputs = mSettings.mOutputs;
        return ASE_OK;
    }
    AsioError getLatencies(int32& input, int32& output) override {
        input = mSettings.mInputLatency;
        output = mSettings.mOutputLatency;
        return ASE_OK;
    }
    AsioError getBufferSize(int32& minimum, int32& maximum, int32& preferred, int32& granularity) override {
        minimum = mSettings.mMinBuffer;
        maximum = mSettings.mMaxBuffer;
        preferred = mSettings.mPreferredBuffer;
        granularity = mSettings.mGranularity;
        return ASE_OK;
    }
    // Compares for exact equality, so a rate must be given just as it is listed: 44100 is accepted
    // by default, 44100.5 is not.
    AsioError canSampleRate(double rate) override {
        for (int32 i = 0; i < mSettings.mRateCount; ++i)
            if (mSettings.mRates[i] == rate)
                return ASE_OK;
        return ASE_NoClock;
    }
    AsioError getSampleRate(double& rate) override {
        rate = mRate;
        return ASE_OK;
    }
    // A refused rate leaves the old one in force. An accepted one shows in the next time info at
    // once, but a running thread keeps its pace, as runFree works out the period when it starts.
    AsioError setSampleRate(double rate) override {
        if (canSampleRate(rate) != ASE_OK)
            return ASE_NoClock;
        mRate = rate;
        return ASE_OK;
    }
    // On entry count is the room in sources, on return the number of entries written. There is one
    // source, with index 0, which is also the one index setClockSource accepts. Without room the
    // answer is 0 entries and still ASE_OK.
    AsioError getClockSources(AsioClockSource* sources, int32& count) override {
        if (count >= 1 && sources != nullptr) {
            sources[0] = AsioClockSource{};
            sources[0].mIsCurrentSource = true;
            std::snprintf(sources[0].mName, kAsioNameLength, "Internal");
            count = 1;
        } else {
            count = 0;
        }
        return ASE_OK;
    }
    AsioError setClockSource(int32 index) override { return index == 0 ? ASE_OK : ASE_InvalidParameter; }
    AsioError getSamplePosition(int64& position, int64& timeStampNanos) override {
        if (!mStarted)
            return ASE_SPNotAdvancing;
        position = mPosition.load();
        timeStampNanos = mTimeStamp.load();
        return ASE_OK;
    }
    AsioError getChannelInfo(AsioChannelInfo& info) override {
        const int32 count = info.mIsInput ? mSettings.mInputs : mSettings.mOutputs;
        if (info.mChannel < 0 || info.mChannel >= count)
            return ASE_InvalidParameter;
        // Activity is reported for the driver as a whole: once buffers exist, every channel counts
        // as active, including those createBuffers was not asked for.
        info.mIsActive = mBufferSize != 0;
        info.mChannelGroup = 0;
        info.mType = info.mIsInput ? mSettings.mInputTypes[info.mChannel] : mSettings.mOutputTypes[info.mChannel];
        // Names count from 1, so input channel 0 is "Fake In 1".
        std::snprintf(info.mName, kAsioNameLength, "Fake %s %d", info.mIsInput ? "In" : "Out",
                      static_cast<int>(info.mChannel + 1));
        return ASE_OK;
    }
    AsioError createBuffers(AsioBufferInfo* infos, int32 count, int32 bufferSize,
                            const AsioCallbacks* callbacks) override {
        if (!mInitialised || callbacks == nullptr || bufferSize <= 0 || bufferSize > 65536 || count < 0)
            return ASE_InvalidMode;
        // Stops a running driver and frees the earlier buffers. It also sets mBufferSize to 0, so
        // if a channel below is refused, start answers ASE_InvalidMode; the memory allocated up to
        // then stays in mAllocations for the next disposeBuffers.
        disposeBuffers();
        mInputBuffers.assign(static_cast<std::size_t>(mSettings.mInputs) * 2, nullptr);
        mOutputBuffers.assign(static_cast<std::size_t>(mSettings.mOutputs) * 2, nullptr);
        for (int32 i = 0; i < count; ++i) {
            AsioBufferInfo& info = infos[i];
            const int32 channels = info.mIsInput ? mSettings.mInputs : mSettings.mOutputs;
            if (info.mChannelNum < 0 || info.mChannelNum >= channels)
                return ASE_InvalidParameter;
            const int32 type = info.mIsInput ? mSettings.mInputTypes[info.mChannelNum]
                                             : mSettings.mOutputTypes[info.mChannelNum];
            // The type comes from the settings and can be any number; one that names no type is
            // given 4 bytes per sample.
            const std::size_t bytes = static_cast<std::size_t>(asioBytesPerSample(type) > 0 ? asioBytesPerSample(type) : 4) *
                                      static_cast<std::size_t>(bufferSize);
            std::vector<void*>& table = info.mIsInput ? mInputBuffers : mOutputBuffers;
            // aligned_alloc is given a multiple of its alignment, so the size is rounded up to 64:
            // 100 samples of 3 bytes are 300 bytes, 363 / 64 is 5, and 320 are allocated.
            for (int32 half = 0; half < 2; ++half) {
                // Filled with a pattern, so a host that forgets to clear an output is caught.
                void* memory = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
                std::memset(memory, 0x5A, bytes);
                mAllocations.push_back(memory);
                info.mBuffers[half] = memory;
                // The two halves of a channel lie next to each other: channel 3, half 1 is slot 3
                // * 2 + 1 = 7. Channels that are not asked for keep null.
                table[static_cast<std::size_t>(info.mChannelNum) * 2 + static_cast<std::size_t>(half)] = memory;
            }
        }
        mCallbacks = *callbacks;
        mBufferSize = bufferSize;
        // Calls the host back before createBuffers returns, so its message callback must be ready
        // by then. Time-info switches need all three: the setting, the answer 1 and the callback
        // itself. The choice holds until the next createBuffers.
        mTimeInfo = mSettings.mUseTimeInfo && mCallbacks.mAsioMessage != nullptr &&
                    mCallbacks.mAsioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1 &&
                    mCallbacks.mBufferSwitchTimeInfo != nullptr;
        return ASE_OK;
    }
    AsioError disposeBuffers() override {
        // The switches must have ended before the memory is freed, because the host reads and
        // writes it inside them.
        stop();
        for (void* memory : mAllocations)
            std::free(memory);
        mAllocations.clear();
        mInputBuffers.clear();
        mOutputBuffers.clear();
        mBufferSize = 0;
        mCallbacks = AsioCallbacks{};
        return ASE_OK;
    }
    AsioError controlPanel() override {
        ++mControlPanelCalls;
        return mSettings.mControlPanelResult;
    }
    AsioError future(int32, void*) override { return ASE_InvalidParameter; }
    AsioError outputReady() override {
        if (!mSettings.mOutputReadySupported)
            return ASE_NotPresent;
        ++mOutputReadyCalls;
        return ASE_OK;
    }

    /// One buffer switch: position and time stamp of the half, then the host's callback.
    void switchBuffers() {
        const int32 half = mNextHalf;
        // Uses the count before this switch: with 256 frames and start position 0, the third
        // switch has mSwitches 2 and position 512. Position and time stamp are stored before the
        // callback, so a host that calls getSamplePosition inside it gets the values of this
        // switch.
        mPosition = mSettings.mStartPosition + static_cast<int64>(mSwitches.load()) * mBufferSize;
        mTimeStamp = monotonicNanos();
        if (mTimeInfo) {
            // Lives on the stack, so the host may use the pointer only during the callback. The
            // AsioTime it returns is ignored.
            AsioTime time;
            time.mTimeInfo.mFlags = kSystemTimeValid | kSamplePositionValid;
            time.mTimeInfo.mSamplePosition = mPosition.load();
            time.mTimeInfo.mSystemTime = mTimeStamp.load();
            time.mTimeInfo.mSampleRate = mRate;
            mCallbacks.mBufferSwitchTimeInfo(&time, half, false);
        } else if (mCallbacks.mBufferSwitch != nullptr) {
            mCallbacks.mBufferSwitch(half, false);
        }
        // Moves on after the callback: inside it, nextHalf still names the half in use and
        // bufferSwitches does not yet count this switch. The halves run 0, 1, 0, 1.
        mNextHalf = 1 - half;
        ++mSwitches;
    }

    int32 message(int32 selector, int32 value) {
        return mCallbacks.mAsioMessage == nullptr ? 0 : mCallbacks.mAsioMessage(selector, value, nullptr, nullptr);
    }

    void* buffer(bool input, int32 channel, int32 half) {
        const std::vector<void*>& table = input ? mInputBuffers : mOutputBuffers;
        // Any half is reduced to 0 or 1 by its lowest bit. A negative channel gives a meaningless
        // slot here, but the test below rejects it before the table is read.
        const std::size_t slot = static_cast<std::size_t>(channel) * 2 + static_cast<std::size_t>(half & 1);
        return channel < 0 || slot >= table.size() ? nullptr : table[slot];
    }

    // Existing buffers keep their size and count; new channel counts and types reach them with the
    // next createBuffers, and mInitSucceeds counts at the next init. The rate is replaced at once,
    // including one that setSampleRate took.
    void configure(const FakeAsioSettings& settings) {
        mSettings = settings;
        mRate = settings.mSampleRate;
    }

    bool isFreeRunning() const { return mSettings.mFreeRunning; }

    FakeAsioSettings mSettings;
    double mRate;
    bool mInitialised = false;
    std::atomic<bool> mStarted{false};
    int32 mBufferSize = 0;
    bool mTimeInfo = false;
    AsioCallbacks mCallbacks;
    std::vector<void*> mAllocations;
    std::vector<void*> mInputBuffers;
    std::vector<void*> mOutputBuffers;
    int32 mNextHalf = 0;
    std::atomic<int32> mSwitches{0};
    std::atomic<int64> mPosition{0};
    std::atomic<int64> mTimeStamp{0};
    std::atomic<int32> mOutputReadyCalls{0};
    std::atomic<int32> mControlPanelCalls{0};

private:
    // The period is the playing time of one buffer in whole nanoseconds: 256 frames at 48000 give
    // 5333333. The first switch comes at once. Each deadline is the previous one plus the period,
    // so time spent in the callback does not add up, and after a late switch the next ones follow
    // without sleeping until the pace is regained.
    void runFree() {
        const auto period = std::chrono::nanoseconds(static_cast<int64>(1e9 * mBufferSize / (mRate > 0 ? mRate : 48000)));
        auto deadline = std::chrono::steady_clock::now();
        while (!mStopThread.load()) {
            switchBuffers();
            const int32 done = mSwitches.load();
            // The count is at least 1 here, so a setting of 0 does not match, and a positive one
            // matches once per run.
            if (done == mSettings.mResetAfterSwitches)
                message(kAsioResetRequest, 0);
            if (done == mSettings.mReportAfterSwitches) {
                std::printf("Fake ASIO driver: %d buffer switches\n", static_cast<int>(done));
                std::fflush(stdout);
            }
            deadline += period;
            std::this_thread::sleep_until(deadline);
        }
    }

    // Waits for the switch in progress and the sleep after it, so up to about one period. A thread
    // cannot join itself, so stop, disposeBuffers and release must not be called from a callback
    // on the driver's own thread.
    void stopThread() {
        if (mThread.joinable()) {
            mStopThread = true;
            mThread.join();
        }
    }

    std::thread mThread;
    std::atomic<bool> mStopThread{false};
};

class Control final : public FakeAsioControl {
public:
    // Stores the settings for later drivers and hands them to the current one under a single lock,
    // so a driver cannot be made or withdrawn in between.
    void configure(const FakeAsioSettings& settings) override {
        std::lock_guard<std::mutex> guard(library().mMutex);
        library().mSettings = settings;
        if (library().mCurrent != nullptr)
            library().mCurrent->configure(settings);
    }
    void reset() override { configure(settingsFromEnvironment()); }
    bool step() override {
        FakeDriver* driver = current();
        // A free-running driver is refused because its own thread already calls switchBuffers, and
        // two threads would then switch the same halves.
        if (driver == nullptr || !driver->mStarted.load() || driver->isFreeRunning())
            return false;
        driver->switchBuffers();
        return true;
    }
    int32 sendMessage(int32 selector, int32 value) override {
        FakeDriver* driver = current();
        return driver == nullptr ? 0 : driver->message(selector, value);
    }
    void* buffer(bool input, int32 channel, int32 half) override {
        FakeDriver* driver = current();
        return driver == nullptr ? nullptr : driver->buffer(input, channel, half);
    }
    int32 nextHalf() override {
        FakeDriver* driver = current();
        return driver == nullptr ? 0 : driver->mNextHalf;
    }
    int32 bufferSwitches() override {
        FakeDriver* driver = current();
        return driver == nullptr ? 0 : driver->mSwitches.load();
    }
    int32 liveDrivers() override { return library().mLiveDrivers.load(); }
    bool isInitialised() override {
        FakeDriver* driver = current();
        return driver != nullptr && driver->mInitialised;
    }
    bool isStarted() override {
        FakeDriver* driver = current();
        return driver != nullptr && driver->mStarted.load();
    }
    int64 lastSysRef() override { return library().mLastSysRef.load(); }
    int32 bufferSize() override {
        FakeDriver* driver = current();
        return driver == nullptr ? 0 : driver->mBufferSize;
    }
    double currentRate() override {
        FakeDriver* driver = current();
        // Without a driver this is the configured rate, the one the next driver starts with.
        return driver == nullptr ? library().mSettings.mSampleRate : driver->mRate;
    }
    int32 outputReadyCalls() override {
        FakeDriver* driver = current();
        return driver == nullptr ? 0 : driver->mOutputReadyCalls.load();
    }
    int32 controlPanelCalls() override {
        FakeDriver* driver = current();
        return driver == nullptr ? 0 : driver->mControlPanelCalls.load();
    }

private:
    // The mutex covers only the reading of the pointer. It is free again when a method here goes
    // on to call the driver, so a host callback inside step or sendMessage may use Control too.
    // The caller must not release the driver meanwhile.
    static FakeDriver* current() {
        std::lock_guard<std::mutex> guard(library().mMutex);
        return library().mCurrent;
    }
};

} // namespace
} // namespace platform::asio

// The class id is ignored, so any registry entry with this library's path gets a fake driver. The
// new driver becomes the one Control acts on, even if an earlier one is still alive. The caller
// owns the object and ends it with release().
extern "C" __attribute__((visibility("default"))) platform::asio::AsioDriver* ostrelAsioCreateDriver(const char*) {
    using namespace platform::asio;
    std::lock_guard<std::mutex> guard(library().mMutex);
    auto* driver = new FakeDriver(library().mSettings);
    library().mCurrent = driver;
    return driver;
}

// Hands out the same object each time; it belongs to the library and must not be deleted.
extern "C" __attribute__((visibility("default"))) platform::asio::FakeAsioControl* ostrelFakeAsioControl() {
    static platform::asio::Control control;
    return &control;
}
