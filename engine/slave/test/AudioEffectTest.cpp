// The audio-effect processors: delay ring sizing and the heard delay, bend, pan gains, the follower, slew limits
// and the mix's forwarding and curves.

#include "engine/core/core/Arguments.h"
#include "engine/core/dsp/SharedConstants.h"
#include "engine/slave/model/effects/AudioEffectProcessors.h"
#include "engine/slave/test/DynamicsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace vnl::common_atoms {
namespace {

using engine::test::Signal;
using namespace vnl::common_atoms::test;

/// A delay of 0.1 s at most with its signal, time, mix and feedback inputs wired.
struct WiredDelay {
    // Wired in the body because the signals are declared after the delay and exist only once all
    // members are built.
    WiredDelay() {
        delay.connectInput(0, signal.port());
        delay.connectInput(1, time.port());
        delay.connectInput(2, mix.port());
        delay.connectInput(3, feedback.port());
    }
    // record takes one number per port, the power of two of its channel count: 0 is mono, 1
    // stereo, 2 four channels and 3 eight.
    AudioDelayProcessor delay{record({0, 0, 0, 0}, {0}), 0.1, kRate};
    Signal signal{1};
    Signal time{1};
    Signal mix{1};
    Signal feedback{1};
};

TEST(AudioEffectTest, DelayRingSizeAndTheShortestHeardDelay) {
    // The sizes agree with frames rounded up to a power of two, times 4 bytes and the channels.
    // One second at 48 kHz is 48000 frames, so 65536, which is 262144 bytes in mono and 524288 in
    // stereo. Twenty seconds are 960000 frames, so 1048576, or 4194304 bytes.
    EXPECT_EQ(AudioDelayProcessor(record({1, 0, 0, 0}, {1}), 1.0, kRate).ringSize(), 524288u);
    EXPECT_EQ(AudioDelayProcessor(record({0, 0, 0, 0}, {0}), 1.0, kRate).ringSize(), 262144u);
    EXPECT_EQ(AudioDelayProcessor(record({0, 0, 0, 0}, {0}), 1e12, kRate).ringSize(), 4194304u); // held to 20 s

    WiredDelay wired;
    AudioDelayProcessor& delay = wired.delay;
    Signal& signal = wired.signal;
    Signal& time = wired.time;
    Signal& mix = wired.mix;
    Signal& feedback = wired.feedback;
    // A single one at frame 0 makes the output the delay's impulse response, whose peak sits at
    // the delay in frames.
    signal.setFrames(kFrames, [](int32 f, int32) { return f == 0 ? 1.0f : 0.0f; });
    time.setConstant(-1.0f); // below the shortest: heard 8 frames late
    // Full mix leaves only the delayed signal and zero feedback only one echo, so no other peak
    // can win.
    mix.setConstant(1.0f);
    feedback.setConstant(0.0f);
    auto block = context();
    run(delay, block);
    int32 peak = 0;
    for (int32 f = 0; f < kFrames; ++f) {
        ASSERT_TRUE(std::isfinite(out(delay).sample(f, 0)));
        // Keeps the frame of the largest magnitude so far; on a tie the earlier frame stays.
        peak = std::fabs(out(delay).sample(f, 0)) > std::fabs(out(delay).sample(peak, 0)) ? f : peak;
    }
    EXPECT_EQ(peak, 8);
    // The centre tap of the 16-tap table: its 0.85 cut-off.
    EXPECT_NEAR(out(delay).sample(8, 0), engine::SharedConstants::kInterpolationCutoff, 1e-4f);
    delay.deactivate();
    signal.setConstant(0.0f);
    run(delay, block);
    EXPECT_EQ(out(delay).sample(8, 0), 0.0f);
}

TEST(AudioEffectTest, DelayIsHeardTheNamedTimeLater) {
    // 3 kHz: a delay a twentieth of a frame off shows at once. Whole and fractional delays, the shortest among them.
    constexpr double kOmega = 2.0 * std::numbers::pi * 3000.0 / kRate;
    for (const double frames : {8.0, 20.0, 327.68, 400.25}) {
        SCOPED_TRACE(frames);
        WiredDelay wired;
        AudioDelayProcessor& delay = wired.delay;
        Signal& signal = wired.signal;
        Signal& time = wired.time;
        Signal& mix = wired.mix;
        Signal& feedback = wired.feedback;
        // The time input is in seconds: 400.25 frames are about 8.3 ms, well below the 0.1 s the
        // delay was made for.
        time.setConstant(static_cast<float>(frames / kRate));
        mix.setConstant(1.0f);
        feedback.setConstant(0.0f);
        auto block = context();
        int64 frame = 0;
        for (int32 b = 0; b < 12; ++b) {
            // `frame` is the block's first frame in the whole run, so the sine goes on without a
            // phase jump between blocks.
            signal.setFrames(kFrames, [&](int32 f, int32) {
                return static_cast<float>(std::sin(kOmega * static_cast<double>(frame + f)));
            });
            run(delay, block);
            // Blocks whose taps all reach into written history.
            if (frame - frames - 16 >= 0) {
                // The margin of 16 covers the interpolation taps. For a delay of 400.25 frames
                // checking starts with the first block at frame 417 or later; earlier blocks still
                // read the empty ring.
                for (int32 f = 0; f < kFrames; ++f)
                    ASSERT_NEAR(out(delay).sample(f, 0), std::sin(kOmega * (static_cast<double>(frame + f) - frames)),
                                0.02)
                        << "frame " << frame + f;
            }
            frame += kFrames;
        }
    }
}

TEST(AudioEffectTest, BendKeepsEndsAndPanFollowsItsGains) {
    BendCurveAtomProcessor bend(record({3, 0}, {3}));
    Signal x(8);
    Signal b(1);
    bend.connectInput(0, x.port());
    bend.connectInput(1, b.port());
    // Eight channels share the one bend value. Channels 0 and 1 hold the ends of the curve, 3 and
    // 7 points between them.
    x.setConstant({0.0f, 1.0f, 0.5f, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f});
    b.setConstant(0.5f);
    auto block = context();
    run(bend, block);
    // Constant inputs must give a buffer marked constant, not one filled frame by frame.
    EXPECT_TRUE(out(bend).isConstant());
    EXPECT_EQ(out(bend).sample(0, 0), 0.0f);
    EXPECT_EQ(out(bend).sample(0, 1), 1.0f);
    // The curve x * (1 + b - b * x) is applied twice. For 0.25 and a bend of 0.5 the first pass
    // gives 0.34375 and the second about 0.4565; 0 and 1 map to themselves in both passes.
    const float t = 0.25f * (1.0f + 0.5f - 0.5f * 0.25f);
    EXPECT_FLOAT_EQ(out(bend).sample(0, 3), t * (1.0f + 0.5f - 0.5f * t));
    EXPECT_FLOAT_EQ(out(bend).sample(0, 7), 0.5f * (1.0f + 0.25f) * (1.0f + 0.5f - 0.5f * 0.5f * 1.25f));

    PanAtomProcessor pan(record({0, 0}, {1}));
    Signal mono(1);
    Signal position(1);
    pan.connectInput(0, mono.port());
    pan.connectInput(1, position.port());
    mono.setConstant(1.0f);
    // At the centre both sides get a gain of about one. Fully left, the left side rises to 1.6396
    // and the right is silent.
    for (auto [p, left, right] : {std::tuple{0.0f, 1.000156f, 1.000156f}, std::tuple{-1.0f, 1.6396f, 0.0f}}) {
        position.setConstant(p);
        run(pan, block);
        EXPECT_NEAR(out(pan).sample(5, 0), left, 1e-4f);
        EXPECT_NEAR(out(pan).sample(5, 1), right, 1e-4f);
    }
}

TEST(AudioEffectTest, FollowerConvergesAndSlewLimitsTheStep) {
    EnvelopeFollowerProcessor follower(record({1, 0, 0}, {1}));
    Signal signal(2);
    Signal attack(1);
    Signal release(1);
    follower.connectInput(0, signal.port());
    follower.connectInput(1, attack.port());
    follower.connectInput(2, release.port());
    signal.setConstant({-0.5f, 0.25f});
    attack.setConstant(-0.01f); // a negative time is instant, never a coefficient above 1
    release.setConstant(0.01f);
    auto block = context();
    run(follower, block);
    // The level is the magnitude, so -0.5 reads as 0.5, and with an instant attack it is there
    // from the first frame. Each channel is followed separately.
    EXPECT_NEAR(out(follower).sample(0, 0), 0.5f, 1e-6f);
    EXPECT_NEAR(out(follower).sample(kFrames - 1, 1), 0.25f, 1e-6f);

    SlewRateProcessor slew(record({0, 0}, {0}));
    Signal input(1);
    Signal rate(1);
    slew.connectInput(0, input.port());
    slew.connectInput(1, rate.port());
    // The input jumps from 0.5 to 1.0 after one frame, far more than the rate allows in one step.
    input.setFrames(kFrames, [](int32 f, int32) { return f == 0 ? 0.5f : 1.0f; });
    rate.setConstant(480.0f); // 0.01 per frame at 48 kHz
    run(slew, block);
    EXPECT_EQ(out(slew).sample(0, 0), 0.5f); // primed from the input itself
    // Ten frames after the start at 0.5 the output has risen by 10 * 0.01.
    EXPECT_NEAR(out(slew).sample(10, 0), 0.6f, 1e-5f);
    rate.setConstant(-480.0f); // a negative rate holds still
    run(slew, block);
    // The input jumps again in this block, yet the output ends where it began: the rate is held at
    // zero instead of driving the value away.
    EXPECT_NEAR(out(slew).sample(kFrames - 1, 0), out(slew).sample(0, 0), 1e-6f);
}

TEST(AudioEffectTest, MixForwardsAtTheEndsAndCrossfadesEveryChannel) {
    MixAtomProcessor mix(record({2, 2, 0}, {2}));
    Signal a(4);
    Signal b(4);
    Signal m(1);
    mix.connectInput(0, a.port());
    mix.connectInput(1, b.port());
    mix.connectInput(2, m.port());
    // The second input is the exact negative of the first, channel by channel, so the sum shows
    // both gains at once.
    a.setFrames(kFrames, [](int32, int32 c) { return 1.0f + static_cast<float>(c); });
    b.setFrames(kFrames, [](int32, int32 c) { return -1.0f - static_cast<float>(c); });
    auto block = context();
    m.setConstant(0.0f);
    run(mix, block);
    // Addresses are compared: at either end the mix passes the input's own buffer on instead of
    // copying it.
    EXPECT_EQ(&out(mix), &a.buffer());
    m.setConstant(1.0f);
    run(mix, block);
    EXPECT_EQ(&out(mix), &b.buffer());
    m.setConstant(0.25f);
    run(mix, block);
    for (int32 c = 0; c < 4; ++c) {
        const float va = 1.0f + static_cast<float>(c);
        // Gains of 0.75 and 0.25 on opposite values leave half of the first input: 0.5, 1.0, 1.5
        // and 2.0.
        EXPECT_FLOAT_EQ(out(mix).sample(3, c), va * 0.75f - va * 0.25f) << c;
    }
    std::unique_ptr<engine::Arguments> power(engine::Arguments::ofInt(1));
    // The processor gets a plain pointer; the test keeps ownership of the arguments.
    mix.setArguments(MixAtomProcessor::kMixModeKey, power.get());
    EXPECT_TRUE(mix.isEqualPower());
    m.setConstant(0.5f);
    run(mix, block);
    // At the middle both gains are the same, written here as 0.625 instead of the linear 0.5, so
    // the opposite inputs cancel.
    EXPECT_FLOAT_EQ(out(mix).sample(3, 3), 4.0f * 0.625f - 4.0f * 0.625f);
    EXPECT_FLOAT_EQ(out(mix).sample(3, 0), 0.0f);
    a.setConstant(0.0f);
    b.setConstant(0.0f);
    run(mix, block);
    // Two constant zero inputs must be recognised as silence even between the ends, where no
    // buffer is forwarded.
    EXPECT_TRUE(out(mix).isConstantZero());
}

} // namespace
} // namespace vnl::common_atoms
