/*
 * Drives a FakeIoDevice with hand-set times to check the format rules, block clock, deadlines and
 * engine link of IoDevice. A test sets the measured time with setNow, runs a block, then reads
 * clockNanos and lastDeadlineNanos; where an engine processes the block, its context must hold the
 * same deadline. Each block builds on the clock and deadline of the one before, so the order of
 * calls matters and the table-driven clock tests make a new device for each row. Refused formats
 * are told apart by the IOException text.
 */
#include "engine/core/io/IoDevice.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/SmartPtr.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/test/EngineFakes.h"
#include "engine/core/test/FakeIoDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace engine {
namespace {

using base::core::SmartPtr;
using test::FakeIoDevice;
using test::FakeIoDeviceConfig;
using test::FakeProjectEngine;

// Well above zero, so that a clock which took the measured time can't be mistaken for the 0 of a
// device that isn't clocked.
constexpr int64 kStart = 1000000000;
/// 512 frames at 48 kHz in whole nanoseconds.
constexpr int64 kBlock512At48k = 10666666;

// Latency is counted in frames: 256 at 48 kHz put the deadline 5,333,333 ns after the block time,
// with the fraction dropped, and 480 put it 10 ms after.
SmartPtr<FakeIoDevice> makeDevice(int32 latency = 0, double rate = 48000.0, bool realTime = true) {
    FakeIoDeviceConfig config;
    config.mOutputLatency = latency;
    config.mSampleRate = rate;
    config.mRealTime = realTime;
    return SmartPtr<FakeIoDevice>(new FakeIoDevice(config));
}

// Catches IOException alone, so another exception type escapes and fails the test. The fallback
// text equals no expected message, which makes a missing throw show up as a mismatch.
std::string ioMessage(const std::function<void()>& body) {
    try {
        body();
    } catch (const base::core::IOException& e) {
        return e.getMessage().toStdString();
    }
    return "no exception";
}

// ---- Formats

TEST(IoDeviceFormatTest, InternalBlockSizeIsTheLargestFittingDivision) {
    struct Case {
        int32 deviceBlock;
        int32 internalBlock; // 0: none fits
    };
    // The result is the largest whole division of at most 1024: 3000 skips 1500 and gives 1000,
    // and 1025 has no whole half, third or quarter and gives 205. 31 is under the smallest size of
    // 32, and 1031 is prime, so neither has a fit.
    const Case cases[] = {{256, 256},  {2048, 1024}, {1536, 768}, {1100, 550}, {32, 32}, {1024, 1024},
                          {1025, 205}, {3000, 1000}, {31, 0},     {1031, 0},   {0, 0},   {-512, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceBlock);
        if (c.internalBlock != 0) {
            EXPECT_EQ(IoDevice::findInternalBlockSize(c.deviceBlock), c.internalBlock);
        } else {
            EXPECT_EQ(ioMessage([&] { IoDevice::findInternalBlockSize(c.deviceBlock); }),
                      "Could not find a suitable internal buffer size for buffer size: " +
                          std::to_string(c.deviceBlock));
        }
    }
}

TEST(IoDeviceFormatTest, ValidateFormatAcceptsOrNamesTheFault) {
    struct Case {
        int32 rate;
        int32 block;
        int32 internalBlock; // 0: refused with `message`
        const char* message;
    };
    // Each refused row breaks only one of the two limits, so the expected text doesn't depend on
    // which is checked first. 1031 lies between 32 and 2048 but has no fitting internal size, and
    // gets the same range message.
    const Case cases[] = {
        {44100, 2048, 1024, ""},
        {48000, 512, 512, ""},
        {96000, 256, 256, ""},
        {88200, 1100, 550, ""},
        {32000, 512, 0, "Unsupported sample rate: 32000 must be a multiple of 44100Hz or 48000Hz"},
        {22050, 512, 0, "Unsupported sample rate: 22050 must be a multiple of 44100Hz or 48000Hz"},
        // Zero and negative rates are multiples of anything, but no rate a device can run at.
        {0, 512, 0, "Unsupported sample rate: 0 must be a multiple of 44100Hz or 48000Hz"},
        {-44100, 512, 0, "Unsupported sample rate: -44100 must be a multiple of 44100Hz or 48000Hz"},
        {44100, 16, 0, "Unsupported block size: 16 is not in the range 32 to 2048"},
        {44100, 1031, 0, "Unsupported block size: 1031 is not in the range 32 to 2048"},
        {44100, 4096, 0, "Unsupported block size: 4096 is not in the range 32 to 2048"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " / " + std::to_string(c.block));
        if (c.internalBlock != 0) {
            EXPECT_EQ(IoDevice::validateFormat(c.rate, c.block), c.internalBlock);
        } else {
            EXPECT_EQ(ioMessage([&] { IoDevice::validateFormat(c.rate, c.block); }), c.message);
        }
        EXPECT_EQ(IoDevice::isSupportedSampleRate(c.rate) && IoDevice::isSupportedBlockSize(c.block),
                  c.internalBlock != 0);
    }
}

// ---- Block clock and deadlines

TEST(IoDeviceClockTest, FirstBlockTakesTheMeasuredTimeAndTheLatencyDeadline) {
    auto device = makeDevice(256);
    FakeProjectEngine engine(device.get());
    engine.setRoot(std::make_unique<test::FakeRootNode>());
    engine.attach();

    device->setNow(kStart);
    EXPECT_TRUE(device->runBlock(512));
    EXPECT_EQ(device->clockNanos(), kStart);
    EXPECT_EQ(device->lastDeadlineNanos(), kStart + 5333333);
    EXPECT_EQ(engine.context().mBlockTimeNanos, kStart);
    EXPECT_EQ(engine.context().mDeadlineNanos, kStart + 5333333);
    EXPECT_FALSE(engine.context().mDeadlineFromHost);
    engine.stop();
}

TEST(IoDeviceClockTest, BlocksOnTimeAdvanceByTheIntegerBlockLength) {
    auto device = makeDevice();
    for (int64 block = 0; block < 4; ++block) {
        device->setNow(kStart + block * kBlock512At48k);
        device->runBlock(512);
        // The prediction adds the whole-nanosecond block length to the previous clock, so block 3
        // starts 31,999,998 ns after the first and not 32,000,000.
        EXPECT_EQ(device->clockNanos(), kStart + block * kBlock512At48k);
    }
}

// An error of up to 50 ms moves the clock by about 0.0324238 of it, cut towards zero: 1,000,000 ns
// gives 32,423. One nanosecond beyond 50 ms, the measured time is taken whole and the correction
// equals the error.
TEST(IoDeviceClockTest, SmallErrorsAreSmoothedAndLargeOnesResynchronise) {
    struct Case {
        int64 error;      // measured minus predicted start of the second block
        int64 correction; // clock minus predicted
    };
    // The pull towards the measurement is l / (l + 1) with l = 512 pi / 48000.
    const Case cases[] = {{0, 0},
                          {1000000, 32423},
                          {-1000000, -32423},
                          {50000000, 1621189},
                          {50000001, 50000001},
                          {60000000, 60000000},
                          {-60000000, -60000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto device = makeDevice();
        device->setNow(kStart);
        device->runBlock(512);
        device->setNow(kStart + kBlock512At48k + c.error);
        device->runBlock(512);
        EXPECT_EQ(device->clockNanos(), kStart + kBlock512At48k + c.correction);
    }
}

TEST(IoDeviceClockTest, ResyncTakesTheMeasuredTimeAndResetDropsTheDeadlineBound) {
    auto device = makeDevice(480); // 10 ms of latency
    device->setNow(kStart);
    device->runBlock(512);
    ASSERT_EQ(device->lastDeadlineNanos(), kStart + 10000000);

    // The prediction for the next block is kStart + 10,666,666, about 10.7 ms after the time
    // measured below. That is inside the 50 ms limit, so without this call the clock would move
    // only a small part of the way.
    device->resyncClock();
    device->setNow(kStart + 1000); // far too early for the prediction, but taken as it is
    device->runBlock(512);
    EXPECT_EQ(device->clockNanos(), kStart + 1000);
    EXPECT_EQ(device->lastDeadlineNanos(), kStart + 10001000);

    // Measured earlier again: the deadline goes back, since the bound does not apply after a reset.
    device->resetClock();
    // 10 ms after this time is kStart + 10,000,500, earlier than the last deadline of kStart +
    // 10,001,000. With the bound still in force the result would be kStart + 10,001,001.
    device->setNow(kStart + 500);
    device->runBlock(512);
    EXPECT_EQ(device->clockNanos(), kStart + 500);
    EXPECT_EQ(device->lastDeadlineNanos(), kStart + 10000500);
}

TEST(IoDeviceClockTest, HostTimeIsTakenOnlyWhenAheadAfterThePreviousDeadlineAndWithinThreeLatencies) {
    // 10 ms of latency: horizon = clock + 30 ms. The second block arrives on time at kStart + 10,666,666.
    constexpr int64 kSecond = kStart + kBlock512At48k;
    // The horizon itself is excluded: 30 ms ahead is refused while 25 ms is used. In the last row
    // the computed deadline, kStart + 20,666,666, would fall before the previous one, so it
    // becomes the previous one plus 1 ns and deadlines keep rising.
    struct Case {
        const char* name;
        int64 firstHost;
        int64 secondHost;
        int64 firstDeadline;
        int64 secondDeadline;
        bool secondFromHost;
    };
    const Case cases[] = {
        {"no host time", 0, 0, kStart + 10000000, kSecond + 10000000, false},
        {"host time used", kStart + 25000000, kSecond + 20000000, kStart + 25000000, kSecond + 20000000, true},
        {"beyond the horizon", kStart + 30000000, kSecond + 30000000, kStart + 10000000, kSecond + 10000000, false},
        {"in the past", kStart - 1, kSecond - 1, kStart + 10000000, kSecond + 10000000, false},
        {"equal to now", kStart, kSecond, kStart + 10000000, kSecond + 10000000, false},
        // Not after the previous deadline: ignored, and the computed deadline is bumped past the previous one.
        {"equal to the previous deadline", kStart + 25000000, kStart + 25000000, kStart + 25000000, kStart + 25000001,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeDevice(480);
        FakeProjectEngine engine(device.get());
        engine.setRoot(std::make_unique<test::FakeRootNode>());
        engine.attach();
        device->setNow(kStart);
        device->runBlock(512, c.firstHost);
        EXPECT_EQ(device->lastDeadlineNanos(), c.firstDeadline);
        device->setNow(kSecond);
        device->runBlock(512, c.secondHost);
        EXPECT_EQ(device->lastDeadlineNanos(), c.secondDeadline);
        EXPECT_EQ(engine.context().mDeadlineNanos, c.secondDeadline);
        EXPECT_EQ(engine.context().mDeadlineFromHost, c.secondFromHost);
        engine.stop();
    }
}

TEST(IoDeviceClockTest, NonRealTimeAndRatelessDevicesUseNowPlusOne) {
    struct Case {
        const char* name;
        double rate;
        bool realTime;
    };
    // A rate below 1 would divide by zero in the clock; such a device is clocked as not real time.
    const Case cases[] = {{"not real time", 48000.0, false}, {"rate 0", 0.0, true}, {"rate 0.5", 0.5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeDevice(256, c.rate, c.realTime);
        device->setNow(kStart);
        // The host time lies ahead of now but is ignored, and so is the latency of 256 frames.
        device->runBlock(512, kStart + 1000);
        EXPECT_EQ(device->clockNanos(), 0);
        EXPECT_EQ(device->lastDeadlineNanos(), kStart + 1);
    }
}

// ---- Engine link

TEST(IoDeviceEngineTest, WithoutAnEngineABlockReturnsFalseAndStillAdvancesTheDeadline) {
    auto device = makeDevice(256);
    device->setNow(kStart);
    EXPECT_FALSE(device->runBlock(512));
    EXPECT_EQ(device->lastDeadlineNanos(), kStart + 5333333);
    // The before-block step is counted even though no engine processes the block.
    EXPECT_EQ(device->mBeforeBlockCount.load(), 1);
}

TEST(IoDeviceEngineTest, SetEngineTellsAboutTheOldAndTheNewEngine) {
    auto device = makeDevice();
    FakeProjectEngine first(device.get());
    FakeProjectEngine second(device.get());

    device->setEngine(&first);
    EXPECT_EQ(device->engine(), &first);
    EXPECT_EQ(device->mLastAttached, &first);
    EXPECT_EQ(device->mDetachCount.load(), 0);

    device->setEngine(&second);
    EXPECT_EQ(device->mLastDetached, &first);
    EXPECT_EQ(device->mLastAttached, &second);

    // Only the attached engine can be detached.
    EXPECT_FALSE(device->detachEngine(&first));
    EXPECT_EQ(device->engine(), &second);
    EXPECT_TRUE(device->detachEngine(&second));
    EXPECT_EQ(device->engine(), nullptr);
    // One detach comes from replacing the first engine and one from detaching the second; the
    // refused detach isn't counted.
    EXPECT_EQ(device->mDetachCount.load(), 2);

    // Setting null with no engine attached notifies nobody, so both counts stay as they were.
    device->setEngine(nullptr);
    EXPECT_EQ(device->mAttachCount.load(), 2);
    EXPECT_EQ(device->mDetachCount.load(), 2);
}

TEST(IoDeviceEngineTest, BaseIsProcessingReportsNotImplemented) {
    /// A device that keeps the base's isProcessing.
    class BareDevice : public FakeIoDevice {
    public:
        bool isProcessing() override { return IoDevice::isProcessing(); }
    };
    SmartPtr<BareDevice> device(new BareDevice());
    // The expectation needs a failed assertion to throw under this mode. EXPECT_THROW doesn't end
    // the test when it fails, so the pop below still runs and later tests get the former mode
    // back.
    base::core::pushAssertMode(1);
    EXPECT_THROW(device->isProcessing(), base::core::AssertionFailedException);
    base::core::popAssertMode();
}

} // namespace
} // namespace engine
