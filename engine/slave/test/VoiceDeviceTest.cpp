// The voice combiner in a device's contents: the root module wires every voice of a per-voice atom into the
// combiner's per-voice inputs and the combiner's one output into the contents' output, and the combiner mixes
// the voices allocated in the root's voice table.

#include "engine/slave/model/BooleanPort.h"
#include "engine/slave/model/notes/VoiceAtoms.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include <gtest/gtest.h>

namespace vnl::core::test {
namespace {

using common_atoms::AudioVoiceCombinerAtom;

/// contents of 4 voices: tone A (per voice) -> combiner (one output) -> proxy out port.
struct CombinerDevice {
    CombinerDevice() {
        registeredModel();
        ensureModules();
        contents = make<DeviceContents>();
        contents->setAllocatedVoices(4);
        contents->setSleepLevelThreshold(-200.0); // never sleeps
        a = make<VoiceToneAtom>();
        combiner = make<AudioVoiceCombinerAtom>();
        out = make<ProxyOutPortComponent>();
        a->insertInPort(stereoPort().get(), 0);
        a->insertOutPort(stereoPort().get(), 0);
        combiner->insertInPort(stereoPort().get(), 0);
        SmartPtr<BooleanPort> gate = make<BooleanPort>();
        combiner->insertInPort(gate.get(), 1);
        combiner->insertOutPort(stereoPort().get(), 0);
        out->setPort(stereoPort().get());
        a->setSettings(settingsOf({nullptr}, true, 2.0).get());
        contents->insertChildComponent(a.get(), 0);
        contents->insertChildComponent(combiner.get(), 1);
        contents->insertProxyOutPort(out.get(), 0);
        combiner->setSettings(settingsOf({a.get(), nullptr}, true, 1.0).get()); // the gate stays open
        out->setSettings(settingsOf({combiner.get()}, false).get());
        contents->insertComponentToExecute(a.get(), 0);
        contents->insertComponentToExecute(combiner.get(), 1);
        contents->insertComponentToExecute(out.get(), 2);
    }
    DeviceContentsNode* node() const { return static_cast<DeviceContentsNode*>(contents->getNode()); }
    VoiceToneProcessor& voice(int32 v) const {
        return *static_cast<VoiceToneProcessor*>(static_cast<AbstractAtomNode*>(a->getNode())->processorAt(v));
    }

    SmartPtr<DeviceContents> contents;
    SmartPtr<VoiceToneAtom> a;
    SmartPtr<AudioVoiceCombinerAtom> combiner;
    SmartPtr<ProxyOutPortComponent> out;
};

TEST(VoiceDeviceTest, TheCombinerMixesTheAllocatedVoicesIntoTheDeviceOutput) {
    TestWorld world;
    CombinerDevice device;
    world.setRoot(device.contents.get());
    world.mRootNode->attachSettingsNode();
    world.mRootNode->updateProcessCallback();
    world.runBlocks(1);
    const auto* output = static_cast<engine::AudioOutport*>(device.node()->getOutport(0))->chainEndAudioBuffer();
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->isConstantZero()); // no voice allocated
    device.node()->voiceState().take(0);
    device.node()->voiceState().take(2);
    world.runBlocks(2);
    output = static_cast<engine::AudioOutport*>(device.node()->getOutport(0))->chainEndAudioBuffer();
    ASSERT_NE(output, nullptr);
    const engine::AudioBuffer& first = device.voice(0).output();
    const engine::AudioBuffer& third = device.voice(2).output();
    for (int32 f : {0, 63, 127}) {
        for (int32 c = 0; c < 2; ++c) {
            EXPECT_FLOAT_EQ(output->sample(f, c), first.sample(f, c) + third.sample(f, c)) << f << "/" << c;
        }
    }
    // A voice the allocator released fades out and leaves the table.
    device.node()->voiceState().release(2, 0);
    world.runBlocks(8);
    EXPECT_EQ(device.node()->voiceState().state(2), ModuleVoiceState::kFree);
    EXPECT_EQ(device.node()->voiceState().state(0), ModuleVoiceState::kPlaying);
}

} // namespace
} // namespace vnl::core::test
