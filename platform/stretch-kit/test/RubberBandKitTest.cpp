#include "platform/stretch-kit/RubberBandKitInstance.h"
#include "platform/stretch-kit/StretchKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace stretchkit {
namespace {

struct CreateCase {
    int32 blockSize;
    int32 channels;
    float sampleRate;
    int32 mode;
    float quality;
    int32 expected;
};

TEST(StretchKitTest, CreationChecksEveryLimitAndLeavesNoInstanceOnError) {
    const CreateCase cases[] = {
        {512, 2, 48000.0f, kStretchKitPro, 0.115f, kStretchKitOk},
        {1024, 1, 8000.0f, kStretchKitEco, 0.115f, kStretchKitOk},
        {0, 2, 48000.0f, kStretchKitPro, 0.115f, kStretchKitBadBlockSize},
        {1025, 2, 48000.0f, kStretchKitPro, 0.115f, kStretchKitBadBlockSize},
        {512, 2, 48000.0f, kStretchKitPro, 0.0f, kStretchKitBadBlockSize},
        {512, 2, 7999.0f, kStretchKitPro, 0.115f, kStretchKitBadSampleRate},
        {512, 2, NAN, kStretchKitPro, 0.115f, kStretchKitBadSampleRate},
        {512, 0, 48000.0f, kStretchKitPro, 0.115f, kStretchKitBadChannels},
        {512, 49, 48000.0f, kStretchKitPro, 0.115f, kStretchKitBadChannels},
        {512, 2, 48000.0f, 4, 0.115f, kStretchKitInitFailed},
    };
    for (const CreateCase& c : cases) {
        std::unique_ptr<StretchKitInstance> instance;
        EXPECT_EQ(createStretchKitInstance(instance, c.blockSize, c.channels, c.sampleRate, c.mode, c.quality),
                  c.expected)
            << c.blockSize << " " << c.channels << " " << c.sampleRate << " " << c.mode;
        EXPECT_EQ(instance != nullptr, c.expected == kStretchKitOk);
    }
}

/// Upward zero crossings per frame of `signal` from `from` on.
double crossingRate(const std::vector<float>& signal, size_t from) {
    double first = -1.0;
    double last = -1.0;
    int32 count = 0;
    for (size_t i = from + 1; i < signal.size(); ++i) {
        if (signal[i - 1] < 0.0f && signal[i] >= 0.0f) {
            const double at = static_cast<double>(i - 1) + signal[i - 1] / (signal[i - 1] - signal[i]);
            if (first < 0.0) {
                first = at;
            }
            last = at;
            ++count;
        }
    }
    return count > 1 ? (count - 1) / (last - first) : 0.0;
}

/// Runs a 48 kHz stereo sine of `frequency` through an instance at `stretch` and `pitch` until `outputFrames`
/// frames came out; returns the left output and the input frames consumed.
std::vector<float> run(int32 mode, float stretch, float pitch, int32 outputFrames, double frequency, int64* consumed) {
    std::unique_ptr<StretchKitInstance> kit;
    EXPECT_EQ(createStretchKitInstance(kit, 512, 2, 48000.0f, mode, 0.115f), kStretchKitOk);
    kit->setUp(0);
    kit->reset();
    std::vector<float> out;
    std::vector<float> in(StretchKitInstance::kMaxInputFrames);
    std::vector<float> left(512);
    std::vector<float> right(512);
    int64 source = 0;
    while (static_cast<int32>(out.size()) < outputFrames) {
        float p = pitch;
        kit->setStretchAndPitch(stretch, &p, 0);
        kit->setFormant(1.0f);
        const int32 needed = kit->inputFramesNeeded(512);
        EXPECT_GE(needed, 0);
        EXPECT_LE(needed, StretchKitInstance::kMaxInputFrames);
        for (int32 i = 0; i < needed; ++i) {
            in[static_cast<size_t>(i)] =
                0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * (source + i) / 48000.0));
        }
        source += needed;
        const float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {left.data(), right.data()};
        EXPECT_EQ(kit->process(inputs, needed, outputs, 512), kStretchKitOk);
        out.insert(out.end(), left.begin(), left.end());
    }
    *consumed = kit->consumedFrames();
    EXPECT_LE(*consumed, source);
    return out;
}

TEST(StretchKitTest, EveryModeStretchesToTheRequestedLengthAndKeepsThePitch) {
    for (int32 mode = kStretchKitPro; mode <= kStretchKitSolo; ++mode) {
        for (float stretch : {0.5f, 1.0f, 2.0f}) {
            int64 consumed = 0;
            const int32 frames = 48000 * 2;
            const std::vector<float> out = run(mode, stretch, 1.0f, frames, 440.0, &consumed);
            // The input fed follows the ratio to within the FIFO's fill (one chunk).
            EXPECT_NEAR(static_cast<double>(consumed) * stretch, frames, 1024.0) << mode << " " << stretch;
            const double cents = 1200.0 * std::log2(crossingRate(out, 12000) * 48000.0 / 440.0);
            EXPECT_NEAR(cents, 0.0, 1.0) << mode << " " << stretch;
        }
    }
}

TEST(StretchKitTest, PitchFactorShiftsThePitchAndIsLimited) {
    int64 consumed = 0;
    const std::vector<float> out = run(kStretchKitPro, 1.0f, 1.5f, 48000, 300.0, &consumed);
    EXPECT_NEAR(1200.0 * std::log2(crossingRate(out, 12000) * 48000.0 / 450.0), 0.0, 2.0);

    std::unique_ptr<StretchKitInstance> kit;
    ASSERT_EQ(createStretchKitInstance(kit, 256, 1, 44100.0f, kStretchKitEco, 0.115f), kStretchKitOk);
    float pitch = 100.0f;
    kit->setStretchAndPitch(1.0f, &pitch, 0);
    EXPECT_EQ(pitch, 8.0f);
    pitch = NAN;
    kit->setStretchAndPitch(1.0f, &pitch, 0);
    EXPECT_EQ(pitch, 1.0f);
}

TEST(StretchKitTest, InputQueryFollowsTheRatioAndLargeStretchHoldsTheLimit) {
    std::unique_ptr<StretchKitInstance> created;
    ASSERT_EQ(createStretchKitInstance(created, 512, 2, 48000.0f, kStretchKitStandard, 0.115f), kStretchKitOk);
    auto* kit = static_cast<RubberBandKitInstance*>(created.get());
    kit->setUp(0);
    ASSERT_EQ(kit->bufferedFrames(), 0);
    float pitch = 1.0f;
    kit->setStretchAndPitch(2.0f, &pitch, 0);
    // The first query after a reset also primes Rubber Band.
    // The first query after a reset also primes Rubber Band; later ones keep 1024 frames of lead.
    EXPECT_GT(kit->inputFramesNeeded(512), 768);
    EXPECT_EQ(kit->inputFramesNeeded(512), 768);
    EXPECT_EQ(kit->inputFramesNeeded(0), 0);
    kit->setStretchAndPitch(0.01f, &pitch, 0);
    EXPECT_EQ(kit->inputFramesNeeded(512), StretchKitInstance::kMaxInputFrames);
    kit->setStretchAndPitch(0.0001f, &pitch, 0);
    EXPECT_LE(kit->inputFramesNeeded(512), StretchKitInstance::kMaxInputFrames);
    kit->setStretchAndPitch(6.0f, &pitch, 0);
    kit->setLargeStretch(true, 0);
    EXPECT_EQ(kit->timeRatio(), 64.0);
    EXPECT_EQ(kit->inputFramesNeeded(512), 24);
    // Too many frames for one call are refused, not overrun.
    std::vector<float> buffer(StretchKitInstance::kMaxInputFrames + 1);
    const float* inputs[2] = {buffer.data(), buffer.data()};
    float* outputs[2] = {buffer.data(), buffer.data()};
    EXPECT_EQ(kit->process(inputs, StretchKitInstance::kMaxInputFrames + 1, outputs, 512), kStretchKitBadArgument);
    EXPECT_EQ(kit->process(inputs, 10, outputs, 513), kStretchKitBadArgument);
    EXPECT_EQ(kit->consumedFrames(), 0);
}

} // namespace
} // namespace stretchkit
