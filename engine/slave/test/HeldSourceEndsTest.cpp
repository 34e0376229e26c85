// Where audio forwarding ends changes only with a counted change: a device chain's steady blocks change no
// forwarding, though its devices read a proxy re-aimed along them in every block.

#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/routing/AudioDestinationNodes.h"
#include "engine/slave/model/routing/ChannelAudioDestination.h"
#include "engine/slave/model/routing/SelectableAudioSource.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include <gtest/gtest.h>

namespace vnl::core::test {
namespace {

using base::core::int32;
using base::core::uint32;
using engine::test::Signal;

/// Fills `signal` with a ramp of slope `slope`.
void ramp(Signal& signal, float slope) {
    signal.setFrames(kFrames,
                     [=](int32 f, int32 c) { return slope * static_cast<float>(f + 1) * (c == 0 ? 1.0F : -0.5F); });
}

/// A chain of one filter device, the world's root, whose output a selectable source publishes to a destination.
struct ChainRouted {
    ChainRouted() {
        ensureModules();
        chain = make<DeviceChain>();
        add(first);
        world.setRoot(chain.get());
        world.mRootNode->attachSettingsNode();
        chainNode()->connectInput(0, &input.port);
        world.mRootNode->updateProcessCallback();
        chainNode()->setInputActive(0, true);
        ramp(other, 0.02F);
        alternative.buffer()->setConstant(true);
        alternative.buffer()->samples()[0] = 0.5F;
        alternative.buffer()->samples()[1] = -0.5F;
        source = makeCoreObject<SelectableAudioSource>("selectable_audio_source");
        source->setAudioBusType(&AudioBusType::STEREO);
        source->getOrCreateNode()->connectInput(0, chainNode()->getOutport(0));
        destination = makeCoreObject<ChannelAudioDestination>("channel_audio_destination");
        destination->setAudioBusType(&AudioBusType::STEREO);
        destination->insertSource(source.get(), 0);
        node = static_cast<AudioDestinationNode*>(destination->getOrCreateNode());
        node->updateProcessCallback();
    }
    ~ChainRouted() {
        delete node;
        delete source->getNode();
    }
    void add(FilterDevice& device) {
        const int32 index = chain->getDevicesCount();
        chain->insertDevice(device.device.get(), index);
        chain->insertPlaybackDevice(device.device.get(), index);
    }
    DeviceChainNode* chainNode() const { return static_cast<DeviceChainNode*>(chain->getNode()); }

    TestWorld world;
    StereoRamp input;
    Signal other{2};
    engine::AudioOutport alternative{2, kFrames};
    engine::DiscreteParameterOutport selector{engine::kBoolParameterCode, 4};
    FilterDevice first;
    FilterDevice second;
    SmartPtr<DeviceChain> chain;
    SmartPtr<SelectableAudioSource> source;
    SmartPtr<ChannelAudioDestination> destination;
    AudioDestinationNode* node = nullptr;
};

TEST(HeldSourceEnds, ASteadyChainAimsItsOutputOnceAndChangesNoForwardingFromBlockToBlock) {
    // The devices read a running proxy re-aimed along them in every block; what the chain publishes keeps its
    // target, so destinations keep what their sources resolve to.
    ChainRouted routed;
    routed.world.change([&] { routed.add(routed.second); });
    routed.world.runBlocks(12);
    ASSERT_FALSE(routed.world.mRootNode->processCallback().isEmpty());
    const engine::Outport* published = routed.chainNode()->getOutport(0)->next();
    const uint32 changes = engine::ProxyAudioOutport::forwardingChanges();
    routed.world.runBlocks(4);
    EXPECT_EQ(engine::ProxyAudioOutport::forwardingChanges(), changes);
    EXPECT_EQ(routed.chainNode()->getOutport(0)->next(), published);
    const auto* out = static_cast<const engine::AudioBuffer*>(routed.chainNode()->getOutport(0)->chainEndBuffer());
    ASSERT_NE(out, nullptr);
    for (int32 f : {0, 64, 127}) {
        for (int32 ch : {0, 1})
            EXPECT_FLOAT_EQ(out->sample(f, ch), filtered(filtered(StereoRamp::value(f, ch), f, ch), f, ch))
                << "frame " << f << " channel " << ch;
    }
}

} // namespace
} // namespace vnl::core::test