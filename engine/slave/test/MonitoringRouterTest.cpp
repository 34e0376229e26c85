// The monitoring router on a real-time thread: what reaches its monitoring destination comes out of its published
// source, folded to mono for previews when asked (a table of signals), and the two switches follow the model.

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/routing/AudioDestinationNodes.h"
#include "engine/slave/model/routing/AudioSourceNodes.h"
#include "engine/slave/model/routing/ChannelAudioDestination.h"
#include "engine/slave/model/routing/MonitoringRouter.h"
#include "engine/slave/model/routing/SelectableAudioSource.h"
#include "engine/slave/test/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace vnl::core::test {
namespace {

using engine::test::runRealtime;
using engine::test::Signal;

// Each test pushes single blocks through a real MonitoringRouterNode and looks at the samples it
// publishes. The World fixture wires the path: a test signal feeds an input source node, that node
// is registered with the router's destination node, and run() returns the buffer of the router's
// source node. The input must be filled before run(), because run() processes exactly one block of
// what the signal then holds. The mono flag can be set at construction or later by message, and
// both routes are checked against the same fold.
constexpr int32 kBlock = 64;

// Channels of one frame lie next to each other and frames are frameStride() apart, so with a
// stride of 2, frame 3 of channel 1 is at index 7. Nothing is range-checked here; callers keep to
// kBlock frames and two channels.
float sampleAt(const engine::AudioBuffer& buffer, int32 frame, int32 channel) {
    return buffer.samples()[frame * buffer.frameStride() + channel];
}

/// A stereo monitoring destination fed by one input, and the router publishing through a selectable source.
struct World {
    Signal input{2, kBlock};
    SmartPtr<SelectableAudioSource> inputSource = make<SelectableAudioSource>();
    SmartPtr<ChannelAudioDestination> destination = make<ChannelAudioDestination>();
    SmartPtr<SelectableAudioSource> published = make<SelectableAudioSource>();
    SmartPtr<MonitoringRouter> routerObject = make<MonitoringRouter>();
    std::unique_ptr<EngineObjectNode> inputNode;
    std::unique_ptr<MonitoringRouterNode> router;

    explicit World(bool mono) {
        inputSource->setAudioBusType(&AudioBusType::STEREO);
        destination->setAudioBusType(&AudioBusType::STEREO);
        published->setAudioBusType(&AudioBusType::STEREO);
        inputNode.reset(inputSource->getOrCreateNode());
        inputNode->connectInput(0, input.port());
        router = std::make_unique<MonitoringRouterNode>(routerObject.get(), destination.get(), published.get(), mono,
                                                        false);
        router->initialize();
        // The record holds the integer 0 and then the input node's pointer, in that order. The
        // fixture keeps ownership and frees it when the constructor ends, so the destination node
        // is only lent it.
        std::unique_ptr<engine::Arguments> record(new engine::Arguments());
        record->pushInt(0);
        record->pushPointer(inputNode.get());
        router->destinationNode()->setArguments(0, record.get());
    }
    // The router goes first, while the model objects it was built from and the input node it reads
    // are still alive. The input node is freed last, when the members are destroyed after this
    // body.
    ~World() {
        router.reset();
        inputSource = nullptr;
        destination = nullptr;
        published = nullptr;
        routerObject = nullptr;
    }
    // The returned buffer is not a copy; it belongs to the router's source node. The result is
    // null when there is no source node or it is not an AudioSourceNode, so callers assert on it
    // before sampling.
    const engine::AudioBuffer* run() {
        engine::ProcessContext context;
        context.mSampleRate = 48000.0;
        context.mFrames = kBlock;
        runRealtime([&] { router->processBlock(context); });
        auto* source = dynamic_cast<AudioSourceNode*>(router->sourceNode());
        return source != nullptr ? source->audioBuffer() : nullptr;
    }
};

TEST(MonitoringRouterTest, TheMonitoredSignalComesOutOfThePublishedSource) {
    struct Case {
        std::string name;
        bool mono;
        std::function<void(Signal&)> fill;
        std::function<float(int32, int32)> expected;
    };
    // The mono fold is the mean of both channels, written to both: 1.0 and 0.0 give 0.5, and frame
    // 10 of the ramp gives (0.1 + 0.3) / 2 = 0.2.
    const std::vector<Case> cases = {
        {"stereo passes", false, [](Signal& s) { s.setConstant({1.0F, 0.0F}); },
         [](int32, int32 c) { return c == 0 ? 1.0F : 0.0F; }},
        {"mono preview folds a constant", true, [](Signal& s) { s.setConstant({1.0F, 0.0F}); },
         [](int32, int32) { return 0.5F; }},
        {"mono preview folds every frame", true,
         [](Signal& s) { s.setFrames(kBlock, [](int32 f, int32 c) { return c == 0 ? 0.01F * f : 0.03F * f; }); },
         [](int32 f, int32) { return 0.02F * f; }},
    };
    for (const Case& c : cases) {
        World w(c.mono);
        c.fill(w.input);
        const engine::AudioBuffer* out = w.run();
        ASSERT_NE(out, nullptr) << c.name;
        for (int32 f = 0; f < kBlock; ++f) {
            for (int32 ch = 0; ch < 2; ++ch)
                ASSERT_FLOAT_EQ(sampleAt(*out, f, ch), c.expected(f, ch)) << c.name << " frame " << f << " ch " << ch;
        }
    }
}

TEST(MonitoringRouterTest, TheSwitchesFollowTheirKeys) {
    World w(false);
    std::unique_ptr<engine::Arguments> on(engine::Arguments::ofBool(true));
    w.router->setArguments(MonitoringRouterNode::kMonoPreviewKey, on.get());
    w.router->setArguments(MonitoringRouterNode::kSoloAsCueKey, on.get());
    EXPECT_TRUE(w.router->monoPreview());
    EXPECT_TRUE(w.router->soloAsCue());
    w.input.setConstant({1.0F, 0.0F});
    const engine::AudioBuffer* out = w.run();
    ASSERT_NE(out, nullptr);
    // Channel 1 carries 0.0 at the input, so 0.5 here can only come from the fold that the message
    // switched on; the router was built with mono off.
    EXPECT_FLOAT_EQ(sampleAt(*out, 0, 1), 0.5F);
}

TEST(MonitoringRouterTest, AForgottenDestinationIsNoLongerHeard) {
    World w(false);
    w.input.setConstant({1.0F, 0.0F});
    const engine::AudioBuffer* out = w.run();
    ASSERT_NE(out, nullptr);
    ASSERT_FLOAT_EQ(sampleAt(*out, 0, 0), 1.0F);
    // Forgotten, the node is the caller's: the router must not sum it any more.
    std::unique_ptr<EngineObjectNode> forgotten(w.router->destinationNode());
    ASSERT_TRUE(w.router->forgetChild(forgotten.get()));
    EXPECT_EQ(w.router->destinationNode(), nullptr);
    out = w.run();
    ASSERT_NE(out, nullptr);
    // The first run left 1.0 in channel 0, so the check of every frame also catches a buffer that
    // was left as it was instead of being cleared.
    for (int32 f = 0; f < kBlock; ++f) {
        for (int32 ch = 0; ch < 2; ++ch)
            ASSERT_FLOAT_EQ(sampleAt(*out, f, ch), 0.0F) << "frame " << f << " ch " << ch;
    }
}

} // namespace
} // namespace vnl::core::test
