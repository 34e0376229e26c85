/*
 * Checks the level conversions, copies, measurements, channel conversions and format conversions
 * of the audio buffer. A buffer is either full, with a value for every frame, or constant, with
 * its first frame repeated over the first group of eight floats and standing for all frames; most
 * tests run an operation on both forms and check the form of the result too. Helpers build each
 * form, and filler values such as 9 or -1 show which elements an operation wrote. Expected values
 * come from double-precision formulas, from small hand-worked examples or from exact bit patterns.
 * The last test repeats a few operations with heap use forbidden.
 */
#include "engine/core/port/AudioBuffer.h"

#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace engine {
namespace {

using BufferPtr = OwnedAudioBuffer;

// Comparisons with NaN are false, which is why it appears in the range, peak and integer
// conversion tests.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Entry c is c, for as many as eight channels; a conversion with fewer reads only the front of it.
constexpr int32 kIdentity[8] = {0, 1, 2, 3, 4, 5, 6, 7};

// A new buffer is constant and silent, which several tests rely on without setting it.
BufferPtr makeBuffer(int32 channels, int32 frames = 64) {
    return BufferPtr(AudioBuffer::create(frames, channels));
}

/// A full buffer whose sample i is `value(i)`.
template <typename Value> BufferPtr makeFull(int32 channels, int32 frames, Value value) {
    // The index passed to value() runs over interleaved samples, not frames: in a stereo buffer i
    // = 5 is the right channel of frame 2.
    BufferPtr buffer = makeBuffer(channels, frames);
    for (int32 i = 0; i < frames * channels; ++i) {
        buffer->samples()[i] = value(i);
    }
    // Needed because the buffer starts out constant, and the samples behind the first frame would
    // otherwise not count.
    buffer->setConstant(false);
    return buffer;
}

/// A constant buffer holding `frame`.
BufferPtr makeConstant(std::vector<float> frame, int32 frames = 64) {
    // The length of the frame list sets the channel count, so it has to be one the buffer
    // supports.
    BufferPtr buffer = makeBuffer(static_cast<int32>(frame.size()), frames);
    for (std::size_t c = 0; c < frame.size(); ++c) {
        buffer->samples()[c] = frame[c];
    }
    // Comes after the writes, because this call spreads the first frame over the group of eight.
    // Set earlier, it would spread the old zeros.
    buffer->setConstant(true);
    return buffer;
}

// Levels

TEST(AudioBufferLevelTest, LinearToDecibelsMatchesTheDoubleReference) {
    const float inputs[] = {0.0f, -0.5f, 1e-20f, 1e-15f, 1e-9f, 1e-5f, 0.001f, 0.1f, 0.5f, 0.70710678f, 1.0f, 4.0f};
    // 3 frames are less than one group and meet only inputs below the floor, 12 use each input
    // once, and 64 repeat the list.
    for (int32 frames : {3, 12, 64}) {
        const int32 count = static_cast<int32>(std::size(inputs));
        BufferPtr buffer = makeFull(1, frames, [&](int32 i) { return inputs[i % count]; });
        buffer->linearToDecibels(frames);
        EXPECT_FALSE(buffer->isConstant());
        for (int32 i = 0; i < frames; ++i) {
            const double x = inputs[i % count];
            // The floor of 1e-15 turns zero, negative and tiny inputs into 20 * log10(1e-15) =
            // -300 dB instead of minus infinity or NaN.
            const double expected = 20.0 * std::log10(std::max(x, 1e-15));
            // The allowance grows with the level: 1e-4 near 0 dB and 4e-4 at -300 dB.
            EXPECT_NEAR(buffer->samples()[i], expected, 1e-4 + 1e-6 * std::fabs(expected)) << "x = " << x;
        }
    }
    BufferPtr silence = makeBuffer(2);
    silence->linearToDecibels(64);
    EXPECT_TRUE(silence->isConstant());
    EXPECT_NEAR(silence->samples()[0], -300.0f, 1e-3f);
    // The last element of the group must be converted as well, as the constant form keeps all
    // eight equal to the frame.
    EXPECT_NEAR(silence->samples()[7], -300.0f, 1e-3f);
}

TEST(AudioBufferLevelTest, DecibelsToLinearMatchesTheDoubleReference) {
    constexpr int32 kFrames = 64;
    // The 128 interleaved samples run evenly from -120 dB at i = 0 to +20 dB at i = 127.
    BufferPtr buffer = makeFull(2, kFrames, [](int32 i) { return -120.0f + 140.0f * static_cast<float>(i) / 127.0f; });
    // The conversion works in place, so the inputs are saved first.
    std::vector<float> decibels(buffer->samples(), buffer->samples() + 2 * kFrames);
    buffer->decibelsToLinear(kFrames);
    for (int32 i = 0; i < 2 * kFrames; ++i) {
        const double expected = std::pow(10.0, decibels[i] / 20.0);
        // The factor 0.115129 is ln(10) / 20 to six digits: a relative error of at most about 3e-5 at ±120 dB.
        EXPECT_NEAR(buffer->samples()[i] / expected, 1.0, 5e-5) << decibels[i] << " dB";
    }
    BufferPtr constant = makeConstant({-6.0f, 0.0f});
    constant->decibelsToLinear(kFrames);
    EXPECT_TRUE(constant->isConstant());
    // Frame 17 of a constant buffer reads the stored first frame, and 10^(-6/20) is 0.501187.
    EXPECT_NEAR(constant->sample(17, 0), 0.501187f, 1e-5f);
    EXPECT_NEAR(constant->sample(17, 1), 1.0f, 1e-6f);
}

TEST(AudioBufferLevelTest, DecibelRoundTripKeepsTheLevel) {
    BufferPtr buffer = makeFull(1, 32, [](int32 i) { return 0.01f * static_cast<float>(i + 1); });
    buffer->linearToDecibels(32);
    buffer->decibelsToLinear(32);
    for (int32 i = 0; i < 32; ++i) {
        // The tolerance is one percent of each level, since the errors of both conversions add up.
        EXPECT_NEAR(buffer->samples()[i], 0.01f * static_cast<float>(i + 1), 1e-4f * static_cast<float>(i + 1));
    }
}

// Creation and form

TEST(AudioBufferCopyTest, ConstantSourceGivesReplicatedConstantDestination) {
    for (bool fast : {false, true}) {
        BufferPtr source = makeConstant({0.5f, -0.5f});
        // The destination starts full and holds 9 everywhere, so both a form left unchanged and a
        // write too far are visible.
        BufferPtr destination = makeFull(2, 64, [](int32) { return 9.0f; });
        fast ? destination->copyFast(*source, 64) : destination->copyFrom(*source, 64);
        EXPECT_TRUE(destination->isConstant());
        for (int32 i = 0; i < 8; ++i) {
            EXPECT_EQ(destination->samples()[i], i % 2 == 0 ? 0.5f : -0.5f) << i;
        }
        // Only the first group is copied: what lies behind it is left alone.
        EXPECT_EQ(destination->samples()[8], 9.0f);
    }
}

TEST(AudioBufferCopyTest, AConstantCopyRepeatsTheFirstFrameBitForBitWhateverTheSourcesGroupHolds) {
    // The source's first frame holds a NaN payload and -0, and the rest of its group other bits (a writer may leave
    // the group so once the buffer is constant): the destination holds its own channel count's first frame repeated
    // over its group, as copying the group and replicating would leave it.
    const uint32 frameBits[8] = {0x7FC01234u, 0x80000000u, 0x3F000000u, 0xBF400000u,
                                 0x00000001u, 0x7F800000u, 0xC1200000u, 0x3E800000u};
    for (bool fast : {false, true}) {
        for (int32 sourceChannels : {1, 2, 4, 8}) {
            for (int32 channels : {1, 2, 4, 8}) {
                SCOPED_TRACE(testing::Message() << (fast ? "copyFast " : "copyFrom ") << sourceChannels << " into "
                                                << channels << " channels");
                BufferPtr source = makeBuffer(sourceChannels);
                // The form is set before the samples here, the reverse of makeConstant(): setting
                // it afterwards would spread the first frame and wipe out the differing rest of
                // the group.
                source->setConstant(true);
                for (int32 i = 0; i < 8; ++i) {
                    source->samples()[i] = std::bit_cast<float>(frameBits[i]);
                }
                BufferPtr destination = makeFull(channels, 64, [](int32) { return 9.0f; });
                fast ? destination->copyFast(*source, 64) : destination->copyFrom(*source, 64);
                EXPECT_TRUE(destination->isConstant());
                for (int32 i = 0; i < 8; ++i) {
                    // The destination's channel count decides, not the source's. With one source
                    // channel and eight destination channels, all eight elements come from the
                    // source's group; with two destination channels the first two patterns repeat
                    // four times.
                    EXPECT_EQ(std::bit_cast<uint32>(destination->samples()[i]), frameBits[i % channels]) << i;
                }
                EXPECT_EQ(destination->samples()[8], 9.0f) << "only the first group is written";
            }
        }
    }
}

TEST(AudioBufferCopyTest, FullSourceCopiesWholeGroupsAndItsForm) {
    for (bool fast : {false, true}) {
        BufferPtr source = makeFull(2, 64, [](int32 i) { return static_cast<float>(i); });
        BufferPtr destination = makeFull(2, 64, [](int32) { return 9.0f; });
        // The destination starts in the other form, so the copy has to take the form from the
        // source.
        destination->setConstant(true);
        fast ? destination->copyFast(*source, 5) : destination->copyFrom(*source, 5);
        EXPECT_FALSE(destination->isConstant());
        // Five stereo frames are 10 floats: two whole groups are copied.
        for (int32 i = 0; i < 16; ++i) {
            // Covers six samples beyond the five frames asked for, so a destination needs room for
            // the rounded-up length.
            EXPECT_EQ(destination->samples()[i], static_cast<float>(i));
        }
        EXPECT_EQ(destination->samples()[16], 9.0f);
    }
}

TEST(AudioBufferCopyTest, CopyFromHandlesDoubles) {
    BufferPtr source(AudioBuffer::create64(16, 8));
    BufferPtr destination(AudioBuffer::create64(16, 8));
    for (int32 c = 0; c < 8; ++c) {
        // Eight doubles make one frame here, written before the form is set so that they become
        // the constant value.
        source->samples64()[c] = 0.25 * c;
    }
    source->setConstant(true);
    destination->copyFrom(*source, 16);
    EXPECT_TRUE(destination->isConstant());
    for (int32 c = 0; c < 8; ++c) {
        // Frame 11 was not written by the test; it reads back the constant frame.
        EXPECT_EQ(destination->sample64(11, c), 0.25 * c);
    }
}

TEST(AudioBufferFormTest, TheConstantFormRepeatsTheFirstFrameBitForBitOverTheGroup) {
    // Quiet and signalling NaNs with payloads, a signed zero, a denormal and infinity: a copy that went through
    // arithmetic or a conversion would change some of them.
    const std::array<uint32, 8> bits = {0x7fc12345u, 0xff812345u, 0x80000000u, 0x00000001u,
                                        0x7f800000u, 0x3f800001u, 0xbf000000u, 0x12345678u};
    for (int32 channels : {1, 2, 4, 8}) {
        BufferPtr buffer = makeFull(channels, 16, [](int32) { return 9.0f; });
        for (int32 c = 0; c < channels; ++c) {
            // Only the first frame is replaced, so the rest of the group still holds 9 until
            // setConstant() overwrites it.
            buffer->samples()[c] = std::bit_cast<float>(bits[static_cast<std::size_t>(c)]);
        }
        buffer->setConstant(true);
        EXPECT_TRUE(buffer->isConstant());
        for (int32 i = 0; i < 8; ++i) {
            // With two channels the elements 0, 2, 4 and 6 hold the first pattern and the odd ones
            // the second. Comparing as integers keeps NaNs comparable and tells -0 from 0.
            EXPECT_EQ(std::bit_cast<uint32>(buffer->samples()[i]), bits[static_cast<std::size_t>(i % channels)])
                << channels << " channels, element " << i;
        }
        // Only the first group is the constant frame's.
        EXPECT_EQ(buffer->samples()[8], 9.0f) << channels;
    }
}

TEST(AudioBufferFormTest, FillConstantPairAndRamp) {
    BufferPtr stereo = makeFull(2, 16, [](int32) { return 3.0f; });
    stereo->fillConstantPair(0.25f, -1.0f);
    EXPECT_TRUE(stereo->isConstant());
    EXPECT_EQ(stereo->sample(9, 0), 0.25f);
    // Odd elements of the group belong to the right channel, so element 7 holds the second value.
    EXPECT_EQ(stereo->samples()[7], -1.0f);
    // The integer overload stores the raw bits instead of converting the numbers. Both patterns
    // are NaNs as floats, so they are read back as integers.
    stereo->fillConstantPair(int32{0x7FC00001}, int32{-1});
    EXPECT_EQ(std::bit_cast<int32>(stereo->samples()[6]), 0x7FC00001);
    EXPECT_EQ(std::bit_cast<int32>(stereo->samples()[5]), -1);

    BufferPtr mono = makeBuffer(1, 16);
    // Sample k is start + k * step, limited to 0 to 1: k = 0 gives -0.25 and becomes 0, k = 4
    // gives 0.75, and k = 6 gives 1.25 and becomes 1.
    mono->fillRamp(-0.25f, 0.25f, 8);
    EXPECT_EQ(mono->frameStride(), 1);
    const float expected[] = {0.0f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f};
    for (int32 k = 0; k < 8; ++k) {
        EXPECT_EQ(mono->samples()[k], expected[k]) << k;
    }
    // Forms that do not fit the buffer leave it alone.
    mono->fillConstantPair(1.0f, 2.0f);
    // The mono buffer is still in the full form of the ramp, so the pair was refused.
    EXPECT_FALSE(mono->isConstant());
    stereo->fillRamp(0.0f, 0.1f, 8);
    EXPECT_TRUE(stereo->isConstant());
}

// Tests and measurements

TEST(AudioBufferMeasureTest, ConstantTests) {
    struct Case {
        std::vector<float> frame;
        bool constant;
        bool zero;
        bool unity;
    };
    // Two steps above 1 in the float's bit pattern; belowOne is two steps below. Both still count
    // as unity, while 0x3F800003, three steps above, does not.
    const float aboveOne = std::bit_cast<float>(0x3F800002u);
    const float belowOne = std::bit_cast<float>(0x3F7FFFFEu);
    // The zero test has no threshold, so 1e-30 in one channel already fails it. The row with 0.5
    // in the last of eight channels shows that every channel is looked at.
    const Case cases[] = {
        {{0.0f}, true, true, false},
        {{0.0f, 0.0f, 0.0f, 0.0f}, true, true, false},
        {{0.0f, 1e-30f}, true, false, false},
        {{1.0f, 1.0f}, true, false, true},
        {{aboveOne, belowOne, 1.0f, 1.0f}, true, false, true},
        {{std::bit_cast<float>(0x3F800003u)}, true, false, false},
        {{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f}, true, false, false},
        {{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, true, false, true},
        {{0.0f, 0.0f}, false, false, false},
    };
    for (const Case& c : cases) {
        BufferPtr buffer = makeConstant(c.frame);
        // The last row is silent in every sample but has the full form, and the constant tests
        // must then answer false without regard to the values.
        if (!c.constant) {
            buffer->setConstant(false);
        }
        EXPECT_EQ(buffer->isConstantZero(), c.zero) << c.frame.size() << " " << c.frame[0];
        EXPECT_EQ(buffer->isConstantUnity(), c.unity) << c.frame.size() << " " << c.frame[0];
        const bool allEqual = std::all_of(c.frame.begin(), c.frame.end(), [&](float v) { return v == c.frame[0]; });
        // Unlike the unity test this comparison is exact, so the row with aboveOne and belowOne
        // passes as unity but fails here.
        EXPECT_EQ(buffer->isConstantValue(c.frame[0]), c.constant && allEqual) << c.frame.size();
    }
}

TEST(AudioBufferMeasureTest, SilenceAndRange) {
    struct Case {
        float value;
        bool silent;
        bool withinHalf;
    };
    // The silence limit lies between 1e-8 and 1e-6 in magnitude. The range includes its limit, so
    // 0.5 is within 0.5, and NaN is neither silent nor within any range.
    const Case cases[] = {{1e-8f, true, true}, {-1e-8f, true, true},  {1e-6f, false, true},
                          {0.5f, false, true}, {-0.6f, false, false}, {kNaN, false, false}};
    for (bool constant : {false, true}) {
        for (const Case& c : cases) {
            // Sample 77 is the right channel of frame 38. It alone differs from zero, so a scan
            // that stops early or skips a channel would miss it.
            BufferPtr buffer = constant ? makeConstant({c.value, c.value})
                                        : makeFull(2, 64, [&](int32 i) { return i == 77 ? c.value : 0.0f; });
            EXPECT_EQ(buffer->isSilent(64), c.silent) << c.value << " constant " << constant;
            EXPECT_EQ(buffer->isWithin(0.5f, 64), c.withinHalf) << c.value << " constant " << constant;
        }
    }
    // A short block still scans the whole first group.
    BufferPtr shortBlock = makeFull(1, 64, [](int32 i) { return i == 6 ? 1.0f : 0.0f; });
    EXPECT_FALSE(shortBlock->isSilent(2));
    EXPECT_TRUE(shortBlock->isWithin(1.0f, 2));
}

TEST(AudioBufferMeasureTest, PeaksAndMeans) {
    BufferPtr buffer = makeFull(2, 4, [](int32 i) {
        const float values[] = {0.5f, -0.25f, -0.75f, 0.125f, kNaN, 0.0f, 0.25f, 0.375f};
        return values[i];
    });
    // The NaN in the left channel of frame 2 is passed over and does not spoil the result. The
    // peak is a magnitude, so -0.75 counts as 0.75.
    EXPECT_EQ(buffer->peak(4), 0.75f);
    const StereoValues peaks = buffer->stereoPeaks(4);
    EXPECT_EQ(peaks.mLeft, 0.75f);
    // The right channel holds -0.25, 0.125, 0 and 0.375.
    EXPECT_EQ(peaks.mRight, 0.375f);

    BufferPtr finite = makeFull(2, 4, [](int32 i) { return static_cast<float>(i); });
    // The mean runs over all samples of both channels: 0 to 7 average 3.5. By channel, 0, 2, 4, 6
    // average 3 and 1, 3, 5, 7 average 4.
    EXPECT_FLOAT_EQ(finite->mean(4), 3.5f);
    const StereoValues means = finite->stereoMeans(4);
    EXPECT_FLOAT_EQ(means.mLeft, 3.0f);
    EXPECT_FLOAT_EQ(means.mRight, 4.0f);

    BufferPtr constant = makeConstant({-0.5f, 0.25f});
    EXPECT_EQ(constant->peak(64), 0.5f);
    EXPECT_FLOAT_EQ(constant->stereoMeans(64).mLeft, -0.5f);
    EXPECT_FLOAT_EQ(constant->stereoMeans(64).mRight, 0.25f);
    // For a constant buffer the mean is that of its one frame: (-0.5 + 0.25) / 2 = -0.125.
    EXPECT_FLOAT_EQ(constant->mean(64), -0.125f);
}

// Stereo and mono

TEST(AudioBufferStereoTest, StereoToMonoAndBack) {
    BufferPtr stereo = makeFull(2, 8, [](int32 i) { return static_cast<float>(i); });
    BufferPtr mono = makeBuffer(1, 8);
    AudioBuffer::stereoToMono(*mono, *stereo, 8);
    EXPECT_FALSE(mono->isConstant());
    for (int32 f = 0; f < 8; ++f) {
        // The mix is the average of both channels. Frame f holds 2f and 2f + 1, so frame 3 gives
        // (6 + 7) / 2 = 6.5.
        EXPECT_EQ(mono->samples()[f], 2.0f * f + 0.5f);
    }
    BufferPtr back = makeBuffer(2, 8);
    AudioBuffer::monoToStereo(*back, *mono, 8);
    EXPECT_FALSE(back->isConstant());
    EXPECT_EQ(back->sample(3, 0), 6.5f);
    EXPECT_EQ(back->sample(3, 1), 6.5f);

    BufferPtr constantStereo = makeConstant({1.0f, 0.5f});
    // The mono buffer was full after the first conversion, so this call has to switch its form
    // back to constant as well as write the value.
    AudioBuffer::stereoToMono(*mono, *constantStereo, 8);
    EXPECT_TRUE(mono->isConstantValue(0.75f));
    // The whole group of eight must hold the value, beyond the single sample that makes up a mono
    // frame.
    EXPECT_EQ(mono->samples()[7], 0.75f);
    AudioBuffer::monoToStereo(*back, *mono, 8);
    EXPECT_TRUE(back->isConstantValue(0.75f));
    EXPECT_EQ(back->samples()[7], 0.75f);
}

TEST(AudioBufferStereoTest, MonoToStereoWidensEveryFrameOfTheCountAndNoMore) {
    // Turns of eight frames, of four, and a tail of single frames.
    BufferPtr mono = makeFull(1, 32, [](int32 i) { return 0.5f + static_cast<float>(i); });
    // The counts mix these turns: 23 is two turns of eight, one of four and three single frames,
    // 28 ends on a four, and 11 goes from an eight straight to single frames.
    for (int32 frames : {32, 28, 23, 16, 12, 11, 7, 4, 1}) {
        BufferPtr stereo = makeFull(2, 32, [](int32) { return -1.0f; });
        AudioBuffer::monoToStereo(*stereo, *mono, frames);
        EXPECT_FALSE(stereo->isConstant());
        for (int32 f = 0; f < 32; ++f) {
            // Frames past the count must keep the filler, so a turn that writes beyond its end is
            // caught.
            const float expected = f < frames ? mono->samples()[f] : -1.0f;
            EXPECT_EQ(stereo->sample(f, 0), expected) << frames << " " << f;
            EXPECT_EQ(stereo->sample(f, 1), expected) << frames << " " << f;
        }
    }
}

TEST(AudioBufferStereoTest, ArraysInAndOut) {
    BufferPtr stereo = makeBuffer(2, 8);
    const float left[] = {0.1f, -0.9f, 0.3f};
    const float right[] = {0.2f, 0.4f, -0.5f};
    // The return value is the largest magnitude of both arrays, here from the -0.9 in the left
    // one.
    EXPECT_FLOAT_EQ(stereo->interleaveFromArrays(left, right, 3), 0.9f);
    EXPECT_FALSE(stereo->isConstant());
    std::array<float, 3> first{};
    std::array<float, 3> second{};
    stereo->splitToArrays(first.data(), second.data(), 3);
    EXPECT_EQ(first[1], -0.9f);
    EXPECT_EQ(second[2], -0.5f);
    std::array<float, 3> mixed{};
    stereo->mixToArray(mixed.data(), 3);
    // Mixing to an array averages the channels: (0.1 + 0.2) / 2 = 0.15, and in frame 1 (-0.9 +
    // 0.4) / 2 = -0.25.
    EXPECT_FLOAT_EQ(mixed[0], 0.15f);
    EXPECT_FLOAT_EQ(mixed[1], -0.25f);

    BufferPtr constantMono = makeConstant({0.75f});
    // A mono buffer fills both arrays with its only channel, and the constant form is written out
    // for each frame.
    constantMono->splitToArrays(first.data(), second.data(), 3);
    constantMono->mixToArray(mixed.data(), 3);
    EXPECT_EQ(first, (std::array<float, 3>{0.75f, 0.75f, 0.75f}));
    EXPECT_EQ(mixed, first);

    BufferPtr quad = makeBuffer(4, 8);
    mixed.fill(5.0f);
    // Four channels are not supported by these array calls. The output keeps its 5, and the call
    // below returns 0 and leaves the buffer in its initial constant form.
    quad->mixToArray(mixed.data(), 3);
    EXPECT_EQ(mixed[0], 5.0f);
    EXPECT_EQ(quad->interleaveFromArrays(left, right, 3), 0.0f);
    EXPECT_TRUE(quad->isConstant());
}

TEST(AudioBufferStereoTest, MultiplyWithSilenceCheck) {
    BufferPtr gain = makeFull(1, 8, [](int32 i) { return static_cast<float>(i); });
    BufferPtr signal = makeFull(2, 8, [](int32 i) { return i % 2 == 0 ? 1.0f : -0.5f; });
    BufferPtr out = makeBuffer(2, 8);
    // The one gain channel applies to both signal channels: frame 3 has gain 3, giving 3 * 1 and 3
    // * -0.5.
    AudiobufferOperations::multiplyWithSilenceCheck(*out, *gain, *signal, 8);
    EXPECT_FALSE(out->isConstant());
    EXPECT_EQ(out->sample(3, 0), 3.0f);
    EXPECT_EQ(out->sample(3, 1), -1.5f);

    BufferPtr silentGain = makeConstant({0.0f}, 8);
    // A zero constant gain must give the constant silent form even though the signal is full. The
    // output was full before, so the form has to change.
    AudiobufferOperations::multiplyWithSilenceCheck(*out, *silentGain, *signal, 8);
    EXPECT_TRUE(out->isConstantZero());

    BufferPtr constantGain = makeConstant({0.5f}, 8);
    BufferPtr constantSignal = makeConstant({0.5f, -1.0f}, 8);
    // Two constant inputs give a constant output of 0.5 * 0.5 = 0.25 and 0.5 * -1 = -0.5.
    AudiobufferOperations::multiplyWithSilenceCheck(*out, *constantGain, *constantSignal, 8);
    EXPECT_TRUE(out->isConstant());
    EXPECT_EQ(out->sample(5, 0), 0.25f);
    EXPECT_EQ(out->sample(5, 1), -0.5f);

    // Silence in the signal gives the same short result as silence in the gain. The temporary
    // buffer lives until the end of the statement, so the reference stays valid during the call.
    AudiobufferOperations::multiplyWithSilenceCheck(*out, *gain, *makeConstant({0.0f, 0.0f}, 8), 8);
    EXPECT_TRUE(out->isConstantZero());
}

// Interleaved and planar formats

TEST(AudioBufferInterleaveTest, FloatIdentityClipsAndRepeatsTheConstantFrame) {
    // The samples run from -1.75 to 1.75 in steps of 0.5, so with clipping two at each end become
    // -1 or 1 and the four in between stay as they are.
    BufferPtr source = makeFull(2, 4, [](int32 i) { return (i - 3.5f) * 0.5f; });
    std::array<float, 8> out{};
    AudioBuffer::copyToInterleaved(*source, out.data(), 4, 2, kIdentity, true);
    EXPECT_EQ(out, (std::array<float, 8>{-1.0f, -1.0f, -0.75f, -0.25f, 0.25f, 0.75f, 1.0f, 1.0f}));
    AudioBuffer::copyToInterleaved(*source, out.data(), 4, 2, kIdentity, false);
    EXPECT_EQ(out[0], -1.75f);
    EXPECT_EQ(out[7], 1.75f);

    BufferPtr constant = makeConstant({0.5f, 2.0f});
    // The output has no constant form, so the one stored frame is written four times, each time
    // with 2 clipped to 1.
    AudioBuffer::copyToInterleaved(*constant, out.data(), 4, 2, kIdentity, true);
    EXPECT_EQ(out, (std::array<float, 8>{0.5f, 1.0f, 0.5f, 1.0f, 0.5f, 1.0f, 0.5f, 1.0f}));
}

TEST(AudioBufferInterleaveTest, FloatIdentityKeepsEveryBitOfEachSampleOrOfItsClipAtEveryLength) {
    // Lengths around the four-sample turns, each channel count, clipped and not: every sample as the rule gives
    // it, bit for bit (a NaN's payload, signed zeros, a denormal, the infinities, the values just past each end).
    const uint32 payloadNaN = 0x7fc01234u;
    float nan;
    // Copies the bytes, so the payload reaches the float without a numeric conversion.
    std::memcpy(&nan, &payloadNaN, sizeof(nan));
    const float values[] = {nan, -0.0f, 0.0f, 1e-40f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::nextafter(1.0f, 2.0f), 1.0f,
                            std::nextafter(-1.0f, -2.0f), -1.0f, 0.75f, -3.5f, 0.999f};
    const int32 count = static_cast<int32>(std::size(values));
    const auto bits = [](float value) {
        uint32 b;
        std::memcpy(&b, &value, sizeof(b));
        return b;
    };
    for (int32 channels : {1, 2, 4, 8}) {
        for (int32 frames : {1, 2, 3, 4, 5, 7, 8, 13, 256}) {
            // A step of 5 through 13 values visits each of them once in 13 samples, and adding the
            // frame count shifts the pattern, so the special values fall on different positions
            // within a four-sample turn.
            BufferPtr source = makeFull(channels, 256, [&](int32 i) { return values[(i * 5 + 3 + frames) % count]; });
            for (bool clip : {true, false}) {
                // The extra element at the end is a guard: a write past the last frame would
                // replace its 42.
                std::vector<float> out(static_cast<std::size_t>(frames * channels) + 1, 42.0f);
                AudioBuffer::copyToInterleaved(*source, out.data(), frames, channels, kIdentity, clip);
                for (int32 i = 0; i < frames * channels; ++i) {
                    const float in = source->samples()[i];
                    // Both comparisons are false for NaN, so it passes through clipping with its
                    // payload, and -0 keeps its sign.
                    const float expected = !clip ? in : (in > 1.0f ? 1.0f : (in < -1.0f ? -1.0f : in));
                    // Bits are compared because a NaN is not equal to itself and -0 equals 0 as
                    // floats.
                    ASSERT_EQ(bits(out[static_cast<std::size_t>(i)]), bits(expected))
                        << channels << " channels, " << frames << " frames, clip " << clip << ", sample " << i;
                }
                EXPECT_EQ(out.back(), 42.0f) << "written past the frames";
            }
        }
    }
}

TEST(AudioBufferInterleaveTest, FloatMapRoutesAndSkipsChannels) {
    BufferPtr source = makeFull(2, 3, [](int32 i) { return static_cast<float>(i + 1); });
    std::array<float, 9> out{};
    // The index is the buffer's channel and the entry is the channel of the interleaved output.
    const int32 map[] = {2, 5};
    AudioBuffer::copyToInterleaved(*source, out.data(), 3, 3, map, false);
    // Channel 0 goes to destination channel 2; channel 1 (map entry 5) is skipped.
    EXPECT_EQ(out, (std::array<float, 9>{0, 0, 1, 0, 0, 3, 0, 0, 5}));

    const int32 swap[] = {1, 0};
    std::array<float, 6> swapped{};
    AudioBuffer::copyToInterleaved(*source, swapped.data(), 3, 2, swap, false);
    EXPECT_EQ(swapped, (std::array<float, 6>{2, 1, 4, 3, 6, 5}));
}

TEST(AudioBufferInterleaveTest, IntegerFormatsSaturateAndMapNaNToZero) {
    // 8 frames take the whole-buffer path, 3 the per-channel one; the results agree.
    for (int32 frames : {8, 3}) {
        // The list covers both ends of the range, a plain value, NaN, an overflow and a tiny
        // negative number. Its six values fill three stereo frames, so the shorter case also meets
        // them all.
        const float values[] = {1.0f, -1.0f, 0.5f, kNaN, 2.0f, -0.00001f};
        BufferPtr source = makeFull(2, 8, [&](int32 i) { return values[i % 6]; });
        std::vector<int16> out16(17, 7);
        AudioBuffer::copyToInterleavedInt16(*source, out16.data(), frames, 2, kIdentity);
        // 1.0 scales to 32768, one more than an int16 holds, and saturates to 32767, while -1.0
        // fits exactly as -32768.
        EXPECT_EQ(out16[0], 32767);
        EXPECT_EQ(out16[1], -32768);
        EXPECT_EQ(out16[2], 16384);
        EXPECT_EQ(out16[3], 0);
        EXPECT_EQ(out16[4], 32767);
        // -0.00001 * 32768 is about -0.33, which becomes 0.
        EXPECT_EQ(out16[5], 0);
        // The first element behind the converted frames keeps its 7; with 8 frames that is the
        // seventeenth, added for this check.
        EXPECT_EQ(out16[2 * frames], 7);

        std::vector<int32> out32(16, 7);
        AudioBuffer::copyToInterleavedInt32(*source, out32.data(), frames, 2, kIdentity);
        EXPECT_EQ(out32[0], 2147483647);
        // Written as a subtraction because the literal 2147483648 does not fit an int.
        EXPECT_EQ(out32[1], -2147483647 - 1);
        EXPECT_EQ(out32[2], 1073741824);
        EXPECT_EQ(out32[3], 0);

        std::vector<uint8> out24(49, 0xEE);
        AudioBuffer::copyToInterleavedInt24(*source, out24.data(), frames, 2, kIdentity);
        // Three bytes per sample, lowest byte first: 0x7FFFFF for the saturated 1.0, 0x800000 for
        // -1.0 and 0x400000 for 0.5.
        const std::vector<uint8> firstThree = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x00, 0x40};
        EXPECT_EQ(std::vector<uint8>(out24.begin(), out24.begin() + 9), firstThree);
        // -0.00001 × 2^23 truncates to -83.
        EXPECT_EQ(out24[15] | out24[16] << 8 | out24[17] << 16, 0x1000000 - 83);
        // A stereo frame takes 6 bytes, so this is the byte right behind the last one, at 18 or
        // 48.
        EXPECT_EQ(out24[6 * frames], 0xEE);
    }
}

TEST(AudioBufferInterleaveTest, IntegerFormatsFollowTheMapAndTheConstantForm) {
    BufferPtr constant = makeConstant({0.5f, -0.5f});
    // Buffer channel 0 goes to output channel 1. Entry 7 lies outside the two output channels, so
    // buffer channel 1 is dropped and output channel 0 keeps its 3.
    const int32 map[] = {1, 7};
    std::vector<int16> out(8, 3);
    AudioBuffer::copyToInterleavedInt16(*constant, out.data(), 4, 2, map);
    EXPECT_EQ(out, (std::vector<int16>{3, 16384, 3, 16384, 3, 16384, 3, 16384}));
    std::vector<int32> out32(8, 3);
    AudioBuffer::copyToInterleavedInt32(*constant, out32.data(), 4, 2, kIdentity);
    EXPECT_EQ(out32, (std::vector<int32>{1073741824, -1073741824, 1073741824, -1073741824, 1073741824, -1073741824,
                                         1073741824, -1073741824}));
}

TEST(AudioBufferInterleaveTest, CopyFromInterleaved) {
    const float source[] = {1, 2, 3, 4, 5, 6};
    BufferPtr identity = makeBuffer(2, 8);
    AudioBuffer::copyFromInterleaved(*identity, source, 3, 2, kIdentity);
    EXPECT_EQ(identity->frameStride(), 2);
    EXPECT_EQ(identity->sample(2, 1), 6.0f);

    BufferPtr mapped = makeBuffer(2, 8);
    // In this direction the index is again the buffer's channel, but the entry names the source
    // channel. Channel 0 takes source channel 1, which holds 2, 4 and 6, and -1 makes channel 1
    // silent.
    const int32 map[] = {1, -1};
    AudioBuffer::copyFromInterleaved(*mapped, source, 3, 2, map);
    EXPECT_EQ(mapped->frameStride(), 2);
    EXPECT_EQ(mapped->sample(0, 0), 2.0f);
    EXPECT_EQ(mapped->sample(2, 0), 6.0f);
    EXPECT_EQ(mapped->sample(2, 1), 0.0f);

    // Three source channels into a stereo buffer.
    const int32 pick[] = {2, 0};
    // The source is now read as two frames of three, (1, 2, 3) and (4, 5, 6), so channel 0 gets 3
    // and 6 and channel 1 gets 1 and 4.
    AudioBuffer::copyFromInterleaved(*mapped, source, 2, 3, pick);
    EXPECT_EQ(mapped->sample(0, 0), 3.0f);
    EXPECT_EQ(mapped->sample(1, 0), 6.0f);
    EXPECT_EQ(mapped->sample(1, 1), 4.0f);
}

TEST(AudioBufferInterleaveTest, PlanarRoundTripAndConstantFrame) {
    std::array<float, 4> a{1, 2, 3, 4};
    std::array<float, 4> b{-1, -2, -3, -4};
    const float* in[] = {a.data(), b.data()};
    BufferPtr buffer = makeBuffer(2, 8);
    buffer->interleaveFromPlanar(in, 4);
    EXPECT_EQ(buffer->frameStride(), 2);
    // Element 5 is the right channel of frame 2, taken from b[2].
    EXPECT_EQ(buffer->samples()[5], -3.0f);
    std::array<float, 4> x{};
    std::array<float, 4> y{};
    float* out[] = {x.data(), y.data()};
    buffer->deinterleaveToPlanar(out, 4);
    EXPECT_EQ(x, a);
    EXPECT_EQ(y, b);
    // The arrays hold values from the round trip, so all four frames must be overwritten with the
    // constant one.
    makeConstant({0.5f, 0.25f})->deinterleaveToPlanar(out, 4);
    EXPECT_EQ(x, (std::array<float, 4>{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(y, (std::array<float, 4>{0.25f, 0.25f, 0.25f, 0.25f}));
}

TEST(AudioBufferInterleaveTest, IdentityMap) {
    BufferPtr stereo = makeBuffer(2);
    const int32 swap[] = {1, 0};
    EXPECT_TRUE(stereo->isIdentityMap(2, kIdentity));
    // The map itself is in order, but four channels do not match the buffer's two, so the samples
    // could not be copied straight across.
    EXPECT_FALSE(stereo->isIdentityMap(4, kIdentity));
    EXPECT_FALSE(stereo->isIdentityMap(2, swap));
}

TEST(AudioBufferByteOrderTest, ReversesAndKeepsLowBits) {
    EXPECT_EQ(reverseBytes32(0x11223344u), 0x44332211u);
    // 1.0f is 0x3F800000. The reversed pattern is no longer a meaningful number, so it is compared
    // as an integer.
    EXPECT_EQ(std::bit_cast<uint32>(reverseBytesFloat(1.0f)), 0x0000803Fu);
    EXPECT_EQ(low16Bits(0x12345678), 0x5678);
    // The result is unsigned: -1 gives 65535, not -1.
    EXPECT_EQ(low16Bits(-1), 0xFFFF);
}

TEST(AudioBufferOperationsRealtimeTest, OperationsDoNotAllocate) {
    BufferPtr stereo = makeFull(2, 64, [](int32 i) { return 0.01f * static_cast<float>(i); });
    BufferPtr other = makeBuffer(2);
    BufferPtr mono = makeBuffer(1);
    // The output arrays are sized here, 64 frames of two channels, because growing them inside the
    // block below would be a heap allocation.
    std::vector<float> interleaved(128);
    std::vector<int16> samples16(128);
    // The results are not looked at. The test passes if the calls finish, since any heap use in
    // here ends the program.
    test::runRealtime([&] {
        other->copyFrom(*stereo, 64);
        other->linearToDecibels(64);
        other->decibelsToLinear(64);
        AudioBuffer::stereoToMono(*mono, *stereo, 64);
        AudioBuffer::copyToInterleaved(*stereo, interleaved.data(), 64, 2, kIdentity, true);
        AudioBuffer::copyToInterleavedInt16(*stereo, samples16.data(), 64, 2, kIdentity);
        (void)stereo->isSilent(64);
    });
}

} // namespace
} // namespace engine
