// A destination keeps what each of its sources resolves to while no forwarding changes anywhere. In every block it
// must sum, and call silent, exactly what a walk through every source's node and forwarding gives: each case
// changes one thing a source's end depends on between two blocks and compares the kept sum with the walked one
// (any counted forwarding change makes the destination walk). A device chain's steady blocks change no forwarding.

#include "engine/core/core/Arguments.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/device/BlockPlanCheck.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/routing/AudioDestinationNodes.h"
#include "engine/slave/model/routing/AudioSourceNodes.h"
#include "engine/slave/model/routing/ChannelAudioDestination.h"
#include "engine/slave/model/routing/DestinationIoBus.h"
#include "engine/slave/model/routing/EngineHardwareAudioSource.h"
#include "engine/slave/model/routing/SelectableAudioSource.h"
#include "engine/slave/model/routing/SendAudioSource.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vnl::core::test {
namespace {

using base::core::int32;
using base::core::uint32;
using engine::test::invokeRealtime;
using engine::test::runRealtime;
using engine::test::Signal;

/// The output bits and the silence verdict of a destination in one block.
struct Verdict {
    std::vector<uint32> bits;
    bool constant = false;
    bool silent = false;
    bool operator==(const Verdict&) const = default;
};

Verdict verdictOf(AudioDestinationNode& node, engine::ProcessContext& context) {
    Verdict verdict;
    verdict.silent = runRealtime([&] { return node.sourcesSilent(); });
    invokeRealtime(node.processCallback(), context);
    const engine::AudioBuffer& out = node.outputBuffer();
    verdict.constant = out.isConstant();
    const int32 samples = out.channels() * (verdict.constant ? 1 : context.mFrames);
    for (int32 i = 0; i < samples; ++i)
        verdict.bits.push_back(std::bit_cast<uint32>(out.samples()[i]));
    return verdict;
}

/// The block's verdict as the destination keeps its sources' ends, checked against a walk; returns the walked one.
Verdict expectHeldIsWalked(AudioDestinationNode& node, engine::ProcessContext& context, const std::string& what) {
    const Verdict held = verdictOf(node, context);
    engine::ProxyAudioOutport::noteForwardingChange();
    const Verdict walked = verdictOf(node, context);
    EXPECT_EQ(held.silent, walked.silent) << what;
    EXPECT_EQ(held.constant, walked.constant) << what;
    EXPECT_EQ(held.bits, walked.bits) << what;
    return walked;
}

/// Fills `signal` with a ramp of slope `slope`.
void ramp(Signal& signal, float slope) {
    signal.setFrames(kFrames,
                     [=](int32 f, int32 c) { return slope * static_cast<float>(f + 1) * (c == 0 ? 1.0F : -0.5F); });
}

/// Output 2 of a track mixer as a send's mute source reads it.
class MuteStateNode : public EngineObjectNode {
public:
    explicit MuteStateNode(EngineObject* object) : EngineObjectNode(object), mMute(engine::kBoolParameterCode, 4) {}
    engine::Outport* getOutport(uint32 index) override { return index == 2 ? &mMute : nullptr; }
    void setMuted(bool muted) {
        mMute.clear();
        mMute.pushEvent(engine::BoolEvent{0, muted});
    }
    engine::EventOutport mMute;
};

/// Sends `record` (taken) to the destination's node as the bus would.
void sendRecord(AudioDestinationNode& node, int32 key, engine::Arguments* record) {
    std::unique_ptr<engine::Arguments> owned(record);
    node.setArguments(key, owned.get());
}

/// A destination of `fillers` silent sources, then one source of each kind: one behind two proxies, one on an
/// outport of its own, a send with a mute source, a hardware input. Quiet: only the spare signal sounds.
struct Routed {
    Routed(AudioBusType* type, int32 fillers, bool quiet) {
        (void)engine::AudioOutport::silence(2); // a muted send's, made off the audio thread
        destination = makeCoreObject<ChannelAudioDestination>("channel_audio_destination");
        destination->setAudioBusType(type);
        silent.setConstant(0.0F);
        ramp(a, quiet ? 0.0F : 0.01F);
        b.setConstant(0.0F);
        ramp(c, quiet ? 0.0F : 0.003F);
        ramp(d, 0.02F);
        far.setTarget(a.port());
        near.setTarget(&far);
        for (int32 i = 0; i < fillers; ++i)
            add(selectableOn(silent.port()));
        forwarded = add(selectableOn(&near));
        direct = add(selectableOn(b.port()));
        auto sendObject = makeCoreObject<SendAudioSource>("send_audio_source");
        sendObject->setAudioBusType(&AudioBusType::STEREO);
        send = add(sendObject);
        send->getNode()->connectInput(0, c.port());
        auto hardwareObject = makeCoreObject<EngineHardwareAudioSource>("engine_hardware_audio_source");
        hardwareObject->setAudioBusType(&AudioBusType::STEREO);
        hardware = add(hardwareObject);
        extra = selectableOn(d.port());
        node = static_cast<AudioDestinationNode*>(destination->getOrCreateNode());
        node->updateProcessCallback();
        mute = std::make_unique<MuteStateNode>(extra.get());
        mute->setMuted(false);
        send->getNode()->addChild(SendAudioSource::kMuteSourcesList, mute.get(), 0);
        hardwareBuffer().clear();
    }
    ~Routed() {
        delete node;
        for (const SmartPtr<AudioSource>& source : sources)
            delete source->getNode();
        delete extra->getNode();
    }
    SmartPtr<SelectableAudioSource> selectableOn(engine::Outport* port) {
        auto source = makeCoreObject<SelectableAudioSource>("selectable_audio_source");
        source->setAudioBusType(&AudioBusType::STEREO);
        source->getOrCreateNode()->connectInput(0, port);
        return source;
    }
    template <typename T> T* add(const SmartPtr<T>& source) {
        source->getOrCreateNode();
        destination->insertSource(source.get(), static_cast<int32>(sources.size()));
        sources.push_back(source);
        return source.get();
    }
    engine::AudioBuffer& hardwareBuffer() {
        return *static_cast<engine::AudioOutport*>(hardware->getNode()->getOutport(0))->buffer();
    }
    int32 indexOf(const AudioSource* source) const {
        for (size_t i = 0; i < sources.size(); ++i) {
            if (sources[i].get() == source)
                return static_cast<int32>(i);
        }
        return -1;
    }

    SmartPtr<ChannelAudioDestination> destination;
    Signal silent{2};
    Signal a{2};
    Signal b{2};
    Signal c{2};
    Signal d{2};
    engine::ProxyAudioOutport far;
    engine::ProxyAudioOutport near;
    std::vector<SmartPtr<AudioSource>> sources;
    SelectableAudioSource* forwarded = nullptr;
    SelectableAudioSource* direct = nullptr;
    SendAudioSource* send = nullptr;
    EngineHardwareAudioSource* hardware = nullptr;
    SmartPtr<SelectableAudioSource> extra;
    std::unique_ptr<MuteStateNode> mute;
    AudioDestinationNode* node = nullptr;
};

struct RoutedCase {
    const char* name;
    std::function<void(Routed&)> change;
    /// Before the first block, when not empty.
    std::function<void(Routed&)> setup = {};
};

TEST(HeldSourceEnds, ADestinationSumsWhatTheWalkFindsThroughEveryChangeOfItsSources) {
    const std::vector<RoutedCase> cases = {
        {"a proxy along a source's forwarding aimed elsewhere", [](Routed& r) { r.far.setTarget(r.d.port()); }},
        {"a proxy along a source's forwarding aimed nowhere", [](Routed& r) { r.near.setTarget(nullptr); }},
        {"a source connected to another outport", [](Routed& r) { r.direct->getNode()->connectInput(0, r.d.port()); }},
        {"a source made inactive", [](Routed& r) { r.forwarded->getNode()->deactivate(); }},
        {"an inactive source made active", [](Routed& r) { r.forwarded->getNode()->activate(); },
         [](Routed& r) { r.forwarded->getNode()->deactivate(); }},
        {"a source added",
         [](Routed& r) {
             auto* record = new engine::Arguments();
             record->pushInt(r.indexOf(r.direct));
             record->pushPointer(r.extra->getNode());
             sendRecord(*r.node, DestinationIoBus::kSourceInsertedKey, record);
         }},
        {"a source removed",
         [](Routed& r) {
             auto* record = new engine::Arguments();
             record->pushInt(r.indexOf(r.forwarded));
             sendRecord(*r.node, DestinationIoBus::kSourceRemovedKey, record);
         }},
        {"every source removed",
         [](Routed& r) { sendRecord(*r.node, DestinationIoBus::kSourcesClearedKey, new engine::Arguments()); }},
        {"a send muted by its mute source", [](Routed& r) { r.mute->setMuted(true); }},
        {"a hardware input read anew",
         [](Routed& r) {
             engine::AudioBuffer& buffer = r.hardwareBuffer();
             buffer.setConstant(false);
             for (int32 i = 0; i < 2 * kFrames; ++i)
                 buffer.samples()[i] = 0.125F + 0.001F * static_cast<float>(i);
         }},
    };
    for (const RoutedCase& c : cases) {
        for (AudioBusType* type : {&AudioBusType::STEREO, &AudioBusType::MONO}) {
            // In the first run of sources, and in the second run of a sum that has two.
            for (const int32 fillers : {0, AudioDestinationNode::kSumRun + 1}) {
                for (const bool quiet : {false, true}) {
                    TestWorld world;
                    Routed routed(type, fillers, quiet);
                    if (c.setup)
                        c.setup(routed);
                    world.mContext.setFrames(kFrames);
                    const std::string what = std::string(c.name) +
                                             (type == &AudioBusType::MONO ? ", mono" : ", stereo") + ", " +
                                             std::to_string(fillers) + " fillers" + (quiet ? ", quiet" : "");
                    Verdict before;
                    for (int32 block = 0; block < 4; ++block) {
                        if (block == 2)
                            c.change(routed);
                        const Verdict walked =
                            expectHeldIsWalked(*routed.node, world.mContext, what + ", block " + std::to_string(block));
                        if (block == 1)
                            before = walked;
                        // Each change moves the sum, so a destination that missed it sums the wrong thing.
                        if (block == 2 && !quiet) {
                            EXPECT_NE(walked, before) << what;
                        }
                    }
                }
            }
        }
    }
}

#if RT_ALLOCATION_TRAP
TEST(HeldSourceEndsDeathTest, AnEndChangedWithoutAForwardingChangeStopsTheSumNamingTheField) {
    // What a destination holds of its sources is its plan: an end that moves while the count holds (as a forgotten
    // count leaves it) must stop the next sum instead of summing the old buffer.
    struct Case {
        const char* label;
        std::function<void(Routed&)> change;
    };
    engine::RunningAudioOutport running;
    const Case cases[] = {
        {"a source made inactive, uncounted",
         [](Routed& r) { static_cast<AudioSourceNode*>(r.forwarded->getNode())->EngineObjectNode::deactivate(); }},
        {"an uncounted proxy along a source's forwarding aimed elsewhere",
         [&](Routed& r) { running.setTarget(r.d.port()); }},
    };
    const auto blocks = [](Routed& r, engine::ProcessContext& context, int32 count) {
        for (int32 block = 0; block < count; ++block)
            verdictOf(*r.node, context);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const bool check : {true, false}) {
            TestWorld world;
            world.mContext.setFrames(kFrames);
            Routed routed(&AudioBusType::STEREO, 0, false);
            running.setTarget(routed.b.port());
            routed.direct->getNode()->connectInput(0, &running);
            blocks(routed, world.mContext, 2);
            ASSERT_EQ(routed.node->planDrift(), nullptr);
            if (check) {
                // Changed in the child process only.
                EXPECT_DEATH(
                    {
                        c.change(routed);
                        blocks(routed, world.mContext, 1);
                    },
                    "AudioDestinationNode 0x[0-9a-f]+: the held block plan's held end's buffer differs from a fresh "
                    "computation");
                continue;
            }
            setBlockPlanCheckEnabled(false);
            c.change(routed);
            blocks(routed, world.mContext, 1);
            EXPECT_STREQ(routed.node->planDrift(), "held end's buffer") << "the sum ran on what the plan held";
            setBlockPlanCheckEnabled(true);
            engine::ProxyAudioOutport::noteForwardingChange();
            blocks(routed, world.mContext, 1);
            EXPECT_EQ(routed.node->planDrift(), nullptr) << "a counted change takes the plan afresh";
        }
    }
}
#endif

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

struct ChainCase {
    const char* name;
    std::function<void(ChainRouted&)> change;
};

TEST(HeldSourceEnds, ADestinationOfAChainsOutputSumsWhatTheWalkFindsThroughEveryReaimOfTheChain) {
    const std::vector<ChainCase> cases = {
        {"a device added", [](ChainRouted& r) { r.world.change([&] { r.add(r.second); }); }},
        {"the device removed",
         [](ChainRouted& r) { r.world.change([&] { r.chain->removePlaybackDevice(r.first.device.get(), 0); }); }},
        {"the device made inactive",
         [](ChainRouted& r) { r.world.change([&] { r.first.device->setEffectiveActive(false); }); }},
        {"the chain's input connected anew", [](ChainRouted& r) { r.chainNode()->connectInput(0, r.other.port()); }},
        {"the input quiet: the chain sleeps and passes it through",
         [](ChainRouted& r) {
             r.world.change([&] { r.first.device->setEffectiveActive(false); });
             r.chainNode()->setInputActive(0, false);
         }},
        {"the switch after the device picks the alternative",
         [](ChainRouted& r) {
             r.world.change([&] { r.chain->setPositionOfFirstInstrument(0); });
             r.selector.buffer()->pushBoolEvent(0, true);
             r.selector.keepLastEvent();
             r.chainNode()->connectInput(3, &r.alternative);
             r.chainNode()->connectInput(2, &r.selector);
         }},
    };
    for (const ChainCase& c : cases) {
        ChainRouted routed;
        Verdict before;
        // Past the switches' fades on either side of the change.
        for (int32 block = 0; block < 24; ++block) {
            if (block == 12)
                c.change(routed);
            routed.world.runBlocks(1);
            const Verdict walked = expectHeldIsWalked(*routed.node, routed.world.mContext,
                                                      std::string(c.name) + ", block " + std::to_string(block));
            if (block == 11)
                before = walked;
        }
        // Each change moves the sum, so a destination that missed it sums the wrong thing.
        EXPECT_NE(verdictOf(*routed.node, routed.world.mContext), before) << c.name;
    }
}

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
