#include "platform/midi/JackMidiFrameClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>

namespace platform::midi {
namespace {

constexpr double kRate = 48000.0;
constexpr uint32 kPeriod = 256;
constexpr double kNominalSlope = 1e9 / kRate;

/// A server whose cycles of kPeriod frames start at `slope` nanoseconds a frame, seen by a callback that runs up to
/// `maxLateNanos` late and misses a share `missed` of the cycles.
struct Server {
    std::string mName;
    double mSlope;
    double mMaxLateNanos;
    double mMissed;
};

void PrintTo(const Server& server, std::ostream* out) {
    *out << server.mName;
}

class JackMidiFrameClockTest : public ::testing::TestWithParam<Server> {};

TEST_P(JackMidiFrameClockTest, MapsFramesToTheClockAtTheServersRealRate) {
    const Server& server = GetParam();
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    JackMidiFrameClock clock;
    const double startNanos = 5e12;
    // Counts near the 32-bit wrap, which the map crosses.
    const uint32 firstFrame = 0xFFFFFFFFu - 300 * kPeriod;
    // The buffers hold the period before the cycle's start: their frame 0 lies a period before it, late by about
    // the callbacks' mean lateness, and their frames follow at the server's rate.
    double earliest = 1e300, latest = -1e300, worstSlope = 0.0;
    int32 checked = 0;
    for (int64 cycle = 0; cycle < 3000; ++cycle) {
        if (cycle > 0 && unit(random) < server.mMissed)
            continue;
        const double start = startNanos + static_cast<double>(cycle * kPeriod) * server.mSlope;
        const auto late = unit(random) * server.mMaxLateNanos;
        const JackMidiFrameClock::CycleMap map = clock.addCycle(
            firstFrame + static_cast<uint32>(cycle) * kPeriod, static_cast<int64>(start + late), kPeriod, kRate);
        if (cycle < JackMidiFrameClock::kCallbacks * 2)
            continue;
        const double error = static_cast<double>(map.mOrigin) - (start - kPeriod * server.mSlope);
        earliest = std::min(earliest, error);
        latest = std::max(latest, error);
        worstSlope = std::max(worstSlope, std::abs(map.mNanosPerFrame / server.mSlope - 1.0));
        ++checked;
    }
    EXPECT_GT(checked, 1000);
    EXPECT_GE(earliest, -0.1e6);
    EXPECT_LE(latest, server.mMaxLateNanos + 0.1e6);
    EXPECT_LT(worstSlope, 0.002);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, JackMidiFrameClockTest,
    ::testing::Values(Server{"Nominal", kNominalSlope, 0.0, 0.0},
                      Server{"NominalLoaded", kNominalSlope, 8e6, 0.4},
                      // A server waiting for a slow client: frames at two thirds of the nominal rate.
                      Server{"Slow", kNominalSlope * 1.5, 2e6, 0.0}, Server{"SlowLoaded", kNominalSlope * 1.5, 8e6, 0.4},
                      Server{"Fast", kNominalSlope * 0.9, 1e6, 0.1}),
    [](const ::testing::TestParamInfo<Server>& info) { return info.param.mName; });

TEST(JackMidiFrameClock, StartsAfreshWhenTheServerStallsOrCountsAgain) {
    JackMidiFrameClock clock;
    int64 now = 1'000'000'000;
    uint32 frame = 1000;
    const auto run = [&](int cycles) {
        JackMidiFrameClock::CycleMap map;
        for (int i = 0; i < cycles; ++i) {
            map = clock.addCycle(frame, now, kPeriod, kRate);
            frame += kPeriod;
            now += static_cast<int64>(kPeriod * kNominalSlope);
        }
        return map;
    };
    run(400);
    // Stalled for two seconds: the next cycle starts a period before its callback, not where the old line has it.
    now += 2'000'000'000;
    JackMidiFrameClock::CycleMap map = run(1);
    EXPECT_NEAR(static_cast<double>(map.mOrigin), static_cast<double>(now) - 2 * kPeriod * kNominalSlope, 1e3);
    EXPECT_EQ(clock.callbacks(), 1);
    run(400);
    // A new server counts from 0.
    frame = 0;
    map = run(1);
    EXPECT_NEAR(static_cast<double>(map.mOrigin), static_cast<double>(now) - 2 * kPeriod * kNominalSlope, 1e3);
    EXPECT_EQ(clock.callbacks(), 1);
    // A late callback that reads the count it had already read adds nothing.
    run(20);
    frame -= kPeriod;
    map = run(1);
    EXPECT_EQ(clock.callbacks(), 21);
}

} // namespace
} // namespace platform::midi
