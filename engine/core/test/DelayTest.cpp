/*
 * Checks a circular-buffer delay line against its plain definition: output frame n is input frame
 * n minus the delay, and zero until the first input has travelled through. Tests size the circle
 * with init, choose a delay with setTime, then pass interleaved blocks through process and compare
 * samples exactly, since the expected values are untouched copies of the input. The helpers fill
 * and reference share one layout, frame times channels plus channel, so both address the same
 * stream. Other tests cover constant blocks, muting and a time longer than the circle.
 */
#include "engine/core/dsp/Delay.h"

#include "base/core/Assert.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace engine {
namespace {

using BufferPtr = OwnedAudioBuffer;

// Frames a test buffer can hold. The longest block fed below has 32 frames, so a longer split must
// not exceed this value.
constexpr int32 kBlockCapacity = 64;

BufferPtr makeBuffer(int32 channels) {
    return BufferPtr(AudioBuffer::create(kBlockCapacity, channels));
}

/// Fills `buffer` with frames of `signal` from `first` on; a constant block holds the frame at `first` only.
void fill(AudioBuffer& buffer, const std::vector<float>& signal, int32 first, int32 frames, bool constant) {
    const int32 channels = buffer.channels();
    buffer.setConstant(false);
    // A constant block writes frame 0 alone, so later frames keep what the previous block left in
    // the reused buffer. A delay that read them instead of repeating frame 0 would differ from the
    // reference.
    for (int32 f = 0; f < (constant ? 1 : frames); ++f) {
        for (int32 c = 0; c < channels; ++c) {
            buffer.samples()[f * channels + c] = signal[static_cast<std::size_t>((first + f) * channels + c)];
        }
    }
    buffer.setConstant(constant);
}

/// Output of a delay of `delay` frames at frame n of the whole stream, channel c.
float reference(const std::vector<float>& stream, int32 channels, int32 delay, int32 n, int32 c) {
    // With a delay of 3, frame 2 is still silent and frame 4 is stream frame 1. The early return
    // also keeps the index from going negative.
    return n < delay ? 0.0f : stream[static_cast<std::size_t>((n - delay) * channels + c)];
}

// The length is the smallest power of two that holds the longest delay, with a floor of 8: 9 gives
// 16, 0 gives 8, and an exact power such as 16 is not doubled.
TEST(Delay, InitSizesTheCircleToAPowerOfTwo) {
    struct Case {
        int32 maxDelay;
        int32 channels;
        int32 length;
    };
    const Case cases[] = {{5, 2, 8}, {9, 1, 16}, {0, 1, 8}, {1, 1, 8}, {8, 4, 8}, {16, 2, 16}, {1000, 3, 1024}};
    for (const Case& c : cases) {
        Delay delay;
        delay.init(c.maxDelay, c.channels);
        EXPECT_EQ(delay.cbufLen(), c.length) << c.maxDelay;
        // The spare floats come once for the whole buffer, not once per channel. Five frames of
        // stereo need 8 * 2 floats plus the spare ones.
        EXPECT_EQ(delay.buffer().count(), static_cast<uint32>(c.length * c.channels + Delay::kSpareFloats));
        for (uint32 i = 0; i < delay.buffer().count(); ++i) {
            EXPECT_EQ(delay.buffer()[i], 0.0f);
        }
        EXPECT_EQ(delay.time(), 0);
        EXPECT_EQ(delay.writeIndex(), 0);
        EXPECT_EQ(delay.muteFrames(), 0u);
    }
}

TEST(Delay, InitRefusesUnusableSizesAndKeepsTheOldBuffer) {
    Delay delay;
    delay.init(16, 2);
    EXPECT_THROW(delay.init(Delay::kMaximumLength + 1, 1), std::bad_alloc);
    // The length alone is within the limit here; multiplied by 8 channels it is refused, so the
    // channel count takes part in the size check.
    EXPECT_THROW(delay.init(Delay::kMaximumLength, 8), std::bad_alloc);
    EXPECT_THROW(delay.init(16, 0), std::invalid_argument);
    EXPECT_EQ(delay.cbufLen(), 16);
    EXPECT_EQ(delay.channels(), 2);
    // 16 frames * 2 channels + 4 spare floats = 36: none of the three failed calls changed the
    // buffer made by the first init.
    EXPECT_EQ(delay.buffer().count(), 36u);
}

TEST(Delay, ShortMonoExample) {
    Delay delay;
    delay.init(8, 1);
    delay.setTime(3);
    const std::vector<float> signal = {1, 2, 3, 4, 5};
    BufferPtr in = makeBuffer(1);
    BufferPtr out = makeBuffer(1);
    fill(*in, signal, 0, 5, false);
    delay.process(*in, *out, 5);
    EXPECT_EQ(out->frameStride(), 1);
    const float expected[] = {0, 0, 0, 1, 2};
    for (int32 f = 0; f < 5; ++f) {
        EXPECT_EQ(out->samples()[f], expected[f]) << f;
    }
}

// Every path (frame by frame, groups of 2 stereo frames, groups of 4 mono frames, constant input) against the
// plain definition, over many wraps of the circle and across block boundaries that break the grouping.
TEST(Delay, MatchesReferenceForTimesChannelsAndBlockSplits) {
    // The totals are 77, 46, 47 and 77 frames, so a circle of 16 frames wraps several times. Odd
    // block lengths shift the write index off multiples of 2 and 4, and blocks of 32 frames are
    // longer than the circle itself.
    const std::vector<std::vector<int32>> splits = {
        {11, 11, 11, 11, 11, 11, 11}, {3, 4, 4, 3, 4, 4, 8, 8, 8}, {1, 2, 5, 3, 7, 16, 2, 1, 4, 6}, {32, 32, 13}};
    const int32 times[] = {0, 1, 2, 3, 4, 5, 7, 8, 13, 15, 16};
    for (const int32 channels : {1, 2, 4}) {
        for (const int32 time : times) {
            for (std::size_t s = 0; s < splits.size(); ++s) {
                SCOPED_TRACE(testing::Message() << "channels " << channels << " time " << time << " split " << s);
                Delay delay;
                delay.init(16, channels);
                delay.setTime(time);
                // Time 0 reads the slot about to be overwritten, which holds the frame from one
                // full lap ago. It therefore acts as 16, the circle's length, not as a
                // pass-through.
                const int32 effective = time == 0 ? 16 : time;
                int32 total = 0;
                for (const int32 n : splits[s]) {
                    total += n;
                }
                std::vector<float> signal(static_cast<std::size_t>(total * channels));
                for (std::size_t i = 0; i < signal.size(); ++i) {
                    // The values rise strictly with i, so no two samples are equal and a frame or
                    // channel taken from the wrong place shows up as a mismatch.
                    signal[i] = std::sin(0.1f * static_cast<float>(i)) + static_cast<float>(i);
                }
                // The stream the delay actually stores: a constant block repeats its first frame.
                std::vector<float> stream = signal;
                BufferPtr in = makeBuffer(channels);
                BufferPtr out = makeBuffer(channels);
                int32 first = 0;
                for (std::size_t b = 0; b < splits[s].size(); ++b) {
                    const int32 frames = splits[s][b];
                    // Blocks 2, 5, 8 and so on are constant, which switches between the two kinds
                    // of input while older frames of the other kind are still in the circle.
                    const bool constant = b % 3 == 2;
                    fill(*in, signal, first, frames, constant);
                    if (constant) {
                        for (int32 f = 1; f < frames; ++f) {
                            for (int32 c = 0; c < channels; ++c) {
                                stream[static_cast<std::size_t>((first + f) * channels + c)] =
                                    signal[static_cast<std::size_t>(first * channels + c)];
                            }
                        }
                    }
                    test::runRealtime([&] { delay.process(*in, *out, frames); });
                    // Checked before the samples because the comparison below indexes with f *
                    // channels. The output must be a full block even when the input was constant,
                    // as older frames may differ.
                    ASSERT_EQ(out->frameStride(), channels);
                    for (int32 f = 0; f < frames; ++f) {
                        for (int32 c = 0; c < channels; ++c) {
                            ASSERT_EQ(out->samples()[f * channels + c],
                                      reference(stream, channels, effective, first + f, c))
                                << "frame " << first + f << " channel " << c;
                        }
                    }
                    first += frames;
                    for (int32 i = 0; i < Delay::kSpareFloats; ++i) {
                        // The floats just past the circle mirror its first ones, so a group read
                        // can run over the end without wrapping. In stereo, floats 32 to 35 must
                        // equal floats 0 to 3 after every block.
                        EXPECT_EQ(delay.buffer()[static_cast<uint32>(16 * channels + i)],
                                  delay.buffer()[static_cast<uint32>(i)]);
                    }
                }
            }
        }
    }
}

TEST(Delay, ConstantInputComesOutAfterTheDelay) {
    Delay delay;
    delay.init(8, 2);
    delay.setTime(6);
    BufferPtr in = makeBuffer(2);
    BufferPtr out = makeBuffer(2);
    in->samples()[0] = 0.5f;
    in->samples()[1] = 0.5f;
    in->setConstant(true);
    // One constant block of 16 frames goes twice round the circle of 8. Its output changes from 0
    // to 0.5 at frame 6, so constant input must not be passed on as constant output.
    delay.process(*in, *out, 16);
    for (int32 f = 0; f < 16; ++f) {
        EXPECT_EQ(out->sample(f, 0), f < 6 ? 0.0f : 0.5f) << f;
        EXPECT_EQ(out->sample(f, 1), f < 6 ? 0.0f : 0.5f) << f;
    }
}

TEST(Delay, MuteFramesSilenceExactlyThatManyFramesAcrossBlocks) {
    Delay delay;
    delay.init(8, 1);
    delay.setTime(4);
    std::vector<float> signal(32);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        signal[i] = static_cast<float>(i + 1);
    }
    BufferPtr in = makeBuffer(1);
    BufferPtr out = makeBuffer(1);
    fill(*in, signal, 0, 8, false); // the circle now holds earlier audio
    delay.process(*in, *out, 8);
    // Muting silences the output while input is still stored: frames 8 and 9, fed during the mute,
    // come out later at frames 12 and 13. The count carries over, so 3 becomes 1 after a block of
    // 2 frames.
    delay.setMuteFrames(3);
    fill(*in, signal, 8, 2, false);
    delay.process(*in, *out, 2);
    EXPECT_EQ(out->samples()[0], 0.0f);
    EXPECT_EQ(out->samples()[1], 0.0f);
    EXPECT_EQ(delay.muteFrames(), 1u);
    fill(*in, signal, 10, 4, false);
    delay.process(*in, *out, 4);
    EXPECT_EQ(out->samples()[0], 0.0f);
    EXPECT_EQ(out->samples()[1], signal[7]); // frame 11 delayed by 4 is input frame 7
    EXPECT_EQ(out->samples()[2], signal[8]);
    EXPECT_EQ(out->samples()[3], signal[9]);
    EXPECT_EQ(delay.muteFrames(), 0u);
}

// A time above the length fails the check but is kept, and acts as the time modulo the length.
TEST(Delay, TimeAboveTheLengthIsReportedAndWraps) {
    Delay delay;
    delay.init(8, 1);
    // With this mode pushed, the failed check surfaces as an exception the test can catch. The pop
    // below restores the previous mode for later tests.
    base::core::pushAssertMode(1);
    EXPECT_THROW(delay.setTime(13), base::core::AssertionFailedException);
    base::core::popAssertMode();
    EXPECT_EQ(delay.time(), 13);
    std::vector<float> signal(16);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        signal[i] = static_cast<float>(i + 1);
    }
    BufferPtr in = makeBuffer(1);
    BufferPtr out = makeBuffer(1);
    fill(*in, signal, 0, 16, false);
    delay.process(*in, *out, 16);
    for (int32 f = 0; f < 16; ++f) {
        // 13 modulo the length 8 is 5, so the first five frames are silent and frame 5 returns
        // input frame 0.
        EXPECT_EQ(out->samples()[f], reference(signal, 1, 5, f, 0)) << f;
    }
}

} // namespace
} // namespace engine
