/*
 * Checks a converter between one-channel and two-channel audio, chosen by the port codes of its
 * input and output. The tests cover which pairs of codes yield a callback, how a refused pair is
 * reported with assertions on and off, and what the output buffer looks like. The last test runs
 * the callback on real samples and compares the result.
 */
#include "base/core/Assert.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/processor/ChannelConverterProcessor.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine {
namespace {

ProcessorPortLayouts layouts(int32 input, int32 output) {
    return ProcessorPortLayouts{0, PortLayout{input}, PortLayout{output}};
}

TEST(ChannelConverterTest, OnlyMonoAndStereo32BitConvert) {
    struct Case {
        int32 input;
        int32 output;
        bool supported;
    };
    const Case cases[] = {
        {0, 1, true},  {1, 0, true},  {0, 2, false}, {0, 3, false}, {1, 2, false}, {2, 1, false},
        {3, 0, false}, {2, 3, false}, {3, 2, false}, {0, 0, false}, {1, 1, false}, {4, 1, false},
        {5, 0, false}, {0, 5, false}, {1, 4, false},
    };
    for (const Case& c : cases) {
        ChannelConverterProcessor converter(layouts(c.input, c.output));
        // In this mode a refused pair throws, which lets the test read the report. The mode is
        // popped after the catch, so the accepted and refused cases both restore it.
        base::core::pushAssertMode(1);
        std::string report;
        // Declared outside the try block, so it stays empty when the call throws before assigning
        // it.
        ProcessCallback callback;
        try {
            callback = converter.getProcessCallback();
        } catch (const base::core::AssertionFailedException& exception) {
            report = exception.getMessage().toStdString();
        }
        base::core::popAssertMode();
        EXPECT_EQ(callback.isEmpty(), !c.supported) << c.input << " -> " << c.output;
        if (c.supported) {
            EXPECT_TRUE(report.empty()) << report;
        } else {
            EXPECT_NE(report.find("engine/core/processor/ChannelConverterProcessor"), std::string::npos) << report;
            EXPECT_NE(report.find("49"), std::string::npos) << report;
        }
    }
}

TEST(ChannelConverterTest, UnsupportedCombinationWithoutAssertionsPublishesTheEmptyCallback) {
    ChannelConverterProcessor converter(layouts(kStereoAudioCode, 3));
    // A global switch that later tests depend on. The check before it is restored is an EXPECT,
    // which doesn't leave the test on failure.
    base::core::gAssertionsEnabled = false;
    EXPECT_TRUE(converter.getProcessCallback().isEmpty());
    base::core::gAssertionsEnabled = true;
    // The output port is set up from its code even though the conversion is refused.
    EXPECT_EQ(static_cast<AudioOutport*>(converter.getOutport(0))->buffer()->channels(), 8);
}

TEST(ChannelConverterTest, OutputTakesTheSampleSizeOfItsCode) {
    ChannelConverterProcessor converter(layouts(kMonoAudioCode, 5));
    EXPECT_EQ(static_cast<AudioOutport*>(converter.getOutport(0))->buffer()->bytesPerSample(), 8);
    // An input code that isn't audio is refused by the constructor, before a callback is asked
    // for.
    EXPECT_THROW(ChannelConverterProcessor(layouts(kNoteEventCode, 1)), std::invalid_argument);
}

TEST(ChannelConverterTest, WideningAndNarrowingKeepTheForm) {
    struct Case {
        int32 input;
        int32 output;
        // A constant buffer gives one frame that stands for the whole block, and the output must
        // be constant too. Widening copies the sample to both channels; narrowing takes the mean,
        // so 0.2 and 0.6 give 0.4, and -1.0 and 0.5 give -0.25.
        bool constant;
        std::vector<float> in;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {0, 1, true, {0.3f}, {0.3f, 0.3f}},
        {1, 0, true, {0.2f, 0.6f}, {0.4f}},
        {0, 1, false, {0.3f, -0.5f, 1.0f}, {0.3f, 0.3f, -0.5f, -0.5f, 1.0f, 1.0f}},
        {1, 0, false, {0.2f, 0.6f, -1.0f, 0.5f, 0.0f, 0.0f}, {0.4f, -0.25f, 0.0f}},
    };
    for (const Case& c : cases) {
        ChannelConverterProcessor converter(layouts(c.input, c.output));
        AudioOutport source(channelCountOfCode(c.input), 16);
        std::copy(c.in.begin(), c.in.end(), source.buffer()->samples());
        source.buffer()->setConstant(c.constant);
        converter.connectInput(0, &source);
        ProcessContext context;
        // Matches the three frames in the rows that aren't constant.
        context.setFrames(3);
        const ProcessCallback callback = converter.getProcessCallback();
        test::invokeRealtime(callback, context);
        const AudioBuffer& out = *static_cast<AudioOutport*>(converter.getOutport(0))->buffer();
        EXPECT_EQ(out.isConstant(), c.constant);
        const int32 channels = channelCountOfCode(c.output);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            // Expected values are interleaved: with two channels, index 3 is frame 1, channel 1.
            // For constant rows only the first frame is compared. The tolerance allows for float
            // rounding in the mean.
            EXPECT_NEAR(out.sample(static_cast<int32>(i) / channels, static_cast<int32>(i) % channels),
                        c.expected[i], 1e-7f)
                << c.input << " -> " << c.output << " at " << i;
        }
    }
}

} // namespace
} // namespace engine
