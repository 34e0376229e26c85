/*
 * Runs a stereo-by-mono multiplication and a stereo addition on operands that are either constant
 * or different in each frame, and compares the output with the same arithmetic done sample by
 * sample. Operands own their ports and buffers; the fixture connects them, invokes the processor's
 * callback and returns the processor's own output buffer. A last test creates a processor through
 * its creator and checks port lookup and the rejection of unsuitable layouts.
 */
#include "engine/core/processor/AdditionProcessor22.h"
#include "engine/core/processor/MultiplicationProcessor21.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/core/ProcessorCreator.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>

namespace engine {
namespace {

constexpr int32 kFrames = 13; // odd: the kernels' last group runs past the block

ProcessorPortLayouts layouts(std::initializer_list<int32> inputs) {
    return ProcessorPortLayouts{0, PortLayout(inputs), PortLayout{kStereoAudioCode}};
}

/// An operand: constant or one value per frame.
struct Operand {
    explicit Operand(int32 channels) : port(channels, kFrames) {}
    // Writes one value per channel, into the first frame only, and marks the buffer as constant.
    // The list must therefore have as many values as the port has channels.
    void constant(std::initializer_list<float> values) {
        std::copy(values.begin(), values.end(), port.buffer()->samples());
        port.buffer()->setConstant(true);
    }
    /// Frame f, channel c holds base + f + 0.25·c.
    void ramp(float base) {
        const int32 channels = port.buffer()->channels();
        for (int32 f = 0; f < kFrames; ++f) {
            for (int32 c = 0; c < channels; ++c) {
                // Different values per frame and channel reveal a mix-up of either. With base -3,
                // frame 2 of channel 1 holds -0.75, which a float represents exactly.
                port.buffer()->samples()[f * channels + c] = base + static_cast<float>(f) + 0.25f * c;
            }
        }
        // Needed when an operand is reused after constant(), since the flag would otherwise still
        // be set.
        port.buffer()->setConstant(false);
    }
    // Also called with later frames of a constant operand, so it relies on sample() to return the
    // constant there.
    float at(int32 f, int32 c) const { return port.buffer()->sample(f, c); }
    AudioOutport port;
};

class StereoArithmeticTest : public ::testing::Test {
protected:
    void SetUp() override { context.setFrames(kFrames); }
    /// Runs `processor` on inputs `a` and `b` and returns its output.
    const AudioBuffer& run(Processor& processor, Operand& a, Operand& b) {
        processor.connectInput(0, &a.port);
        processor.connectInput(1, &b.port);
        // Fetched anew on each run, after the inputs are connected.
        ProcessCallback callback = processor.getProcessCallback();
        test::invokeRealtime(callback, context);
        return *static_cast<AudioOutport*>(processor.getOutport(0))->buffer();
    }
    ProcessContext context;
};

TEST_F(StereoArithmeticTest, MultiplicationMatchesTheReferenceForEveryForm) {
    enum Form { kConstant, kPerFrame };
    struct Case {
        Form signal;
        Form factor;
    };
    for (const Case& c : {Case{kConstant, kConstant}, Case{kConstant, kPerFrame}, Case{kPerFrame, kConstant},
                          Case{kPerFrame, kPerFrame}}) {
        MultiplicationProcessor21 product(layouts({kStereoAudioCode, kMonoAudioCode}));
        Operand signal(2);
        Operand factor(1);
        c.signal == kConstant ? signal.constant({1.5f, -2.0f}) : signal.ramp(-3.0f);
        c.factor == kConstant ? factor.constant({0.5f}) : factor.ramp(0.125f);
        const AudioBuffer& out = run(product, signal, factor);
        // A single varying operand is enough to make the product vary.
        EXPECT_EQ(out.isConstant(), c.signal == kConstant && c.factor == kConstant);
        for (int32 f = 0; f < kFrames; ++f) {
            for (int32 ch = 0; ch < 2; ++ch) {
                // Exact comparison is possible because each output is one float multiplication.
                EXPECT_EQ(out.sample(f, ch), signal.at(f, ch) * factor.at(f, 0)) << c.signal << c.factor << f;
            }
        }
    }
}

TEST_F(StereoArithmeticTest, ConstantZeroOperandGivesConstantZero) {
    MultiplicationProcessor21 product(layouts({kStereoAudioCode, kMonoAudioCode}));
    Operand signal(2);
    Operand factor(1);
    signal.ramp(1.0f);
    factor.constant({0.0f});
    EXPECT_TRUE(run(product, signal, factor).isConstantZero());
    factor.ramp(1.0f);
    signal.constant({0.0f, 0.0f});
    EXPECT_TRUE(run(product, signal, factor).isConstantZero());
    // An unconnected factor reads silence.
    product.disconnectInput(1);
    // The signal was constant zero and would silence the product by itself. A varying signal
    // leaves the missing factor as the only cause.
    signal.ramp(1.0f);
    test::invokeRealtime(product.getProcessCallback(), context);
    EXPECT_TRUE(static_cast<AudioOutport*>(product.getOutport(0))->buffer()->isConstantZero());
}

TEST_F(StereoArithmeticTest, AdditionMatchesTheReferenceForEveryForm) {
    AdditionProcessor22 sum(layouts({kStereoAudioCode, kStereoAudioCode}));
    Operand a(2);
    Operand b(2);
    a.constant({1.0f, 2.0f});
    b.constant({3.0f, 4.0f});
    // Refers to the processor's own buffer, which the runs below overwrite, so it is checked
    // before them.
    const AudioBuffer& constant = run(sum, a, b);
    ASSERT_TRUE(constant.isConstant());
    EXPECT_EQ(constant.sample(0, 0), 4.0f);
    EXPECT_EQ(constant.sample(0, 1), 6.0f);

    // Bit 0 makes a vary and bit 1 makes b vary. Form 0, both constant, has been tested above.
    for (int forms = 1; forms < 4; ++forms) {
        (forms & 1) != 0 ? a.ramp(0.5f) : a.constant({1.0f, 2.0f});
        (forms & 2) != 0 ? b.ramp(-7.0f) : b.constant({3.0f, 4.0f});
        const AudioBuffer& out = run(sum, a, b);
        // Two floats per step means the output holds a value for each frame.
        ASSERT_EQ(out.frameStride(), 2);
        for (int32 f = 0; f < kFrames; ++f) {
            for (int32 c = 0; c < 2; ++c) {
                EXPECT_EQ(out.sample(f, c), a.at(f, c) + b.at(f, c)) << forms << " " << f;
            }
        }
    }
}

TEST(StereoArithmeticConstructionTest, PortsAndLayouts) {
    ProcessorConstructionRecord record;
    record.mLayouts = layouts({kStereoAudioCode, kMonoAudioCode});
    // The unique_ptr takes ownership of the processor that create returns.
    std::unique_ptr<Processor> product(
        ProcessorCreatorSingleton<MultiplicationProcessor21>::instance().create(record, {}));
    EXPECT_EQ(product->inportCount(), 2u);
    EXPECT_EQ(product->outportCount(), 1u);
    EXPECT_EQ(product->inport(2), nullptr);
    EXPECT_EQ(product->getOutport(1), nullptr);
    EXPECT_EQ(static_cast<AudioOutport*>(product->getOutport(0))->buffer()->channels(), 2);

    // The number of ports is right for both processors, but the mono codes are not.
    ProcessorPortLayouts mono{0, PortLayout{kMonoAudioCode, kMonoAudioCode}, PortLayout{kMonoAudioCode}};
    // Braces matter here: with parentheses the statement would declare a variable named mono
    // instead of constructing a processor from it.
    EXPECT_THROW(AdditionProcessor22{mono}, std::invalid_argument);
    EXPECT_THROW(MultiplicationProcessor21{mono}, std::invalid_argument);
}

} // namespace
} // namespace engine
