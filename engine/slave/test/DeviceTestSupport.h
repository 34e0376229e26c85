#pragma once

// The device test world: a core module, model helpers, and a two-atom tone graph in a device's contents whose
// output depends on the voice, so that serial and parallel runs and the device around it can be compared.

#include "engine/core/core/Processor.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Inport.h"
#include "engine/slave/model/AbstractAtomNode.h"
#include "engine/slave/model/Atom.h"
#include "engine/slave/model/device/ComponentSettings.h"
#include "engine/slave/model/device/DeviceContents.h"
#include "engine/slave/model/device/DeviceNode.h"
#include "engine/slave/model/device/NativeDevice.h"
#include "engine/slave/model/device/ProxyPortComponents.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "schema/vantel_core/AudioPortBase.h"
#include "schema/vantel_core/InportConnectionBase.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "schema/vantel_core/DeviceEnabledValueAtomBase.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"
#include "solvane/lib/core/Model.h"

#include <atomic>
#include <initializer_list>
#include <vector>

namespace vnl::core::test {

inline constexpr int32 kFrames = 128;

/// The core module registered (in the process's model when a test made one).
inline void ensureModules() {
    static const bool done = [] {
        if (!VantelCoreModule::hasInstance()) {
            auto* model = new solvane::core::Model();
            model->incrementRefCount();
            ensureCoreModules(*model);
        }
        return true;
    }();
    (void)done;
}

/// A new model object of class T with its relationships bound, as the object model makes them.
template <typename T> SmartPtr<T> make() {
    ensureModules();
    SmartPtr<T> object(new T());
    object->bindRelationships();
    return object;
}

/// Stereo in, stereo out: out = in * 0.5 + a ramp that depends on the voice; counts its runs per block.
class VoiceToneProcessor : public engine::Processor {
public:
    VoiceToneProcessor(const engine::ProcessorConstructionRecord&, engine::ProcessorVoice voice)
        : mVoice(voice.mVoiceIndex), mInput(2), mOutput(2, kFrames) {}
    engine::Outport* getOutport(uint32 index) override { return index == 0 ? &mOutput : nullptr; }
    engine::Inport* inport(uint32 index) override { return index == 0 ? &mInput : nullptr; }
    bool isInputOptional(uint32) const override { return true; }
    uint32 inportCount() const override { return 1; }
    uint32 outportCount() const override { return 1; }
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&VoiceToneProcessor::process>(this);
    }
    void deactivate() override { ++mDeactivations; }
    void process(engine::ProcessContext& context) {
        const engine::AudioBuffer* in = mInput.buffer();
        engine::AudioBuffer* out = mOutput.buffer();
        out->setConstant(false);
        for (int32 f = 0; f < context.mFrames; ++f) {
            for (int32 c = 0; c < 2; ++c) {
                const float x = in->isConstant() ? in->samples()[c] : in->sample(f, c);
                out->samples()[f * out->frameStride() + c] =
                    x * 0.5F + static_cast<float>(mVoice + 1) * 0.001F * static_cast<float>(f + 1) +
                    static_cast<float>(c) * 0.25F;
            }
        }
        mRuns.fetch_add(1, std::memory_order_relaxed);
    }
    const engine::AudioBuffer& output() const { return *mOutput.buffer(); }
    const engine::AudioBuffer* input() const { return mInput.buffer(); }

    const int32 mVoice;
    std::atomic<int> mRuns{0};
    int mDeactivations = 0;

private:
    engine::AudioInport mInput;
    engine::AudioOutport mOutput;
};

class VoiceToneAtom : public Atom {
public:
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override {
        return &engine::ProcessorCreatorSingleton<VoiceToneProcessor>::instance();
    }
};

inline SmartPtr<AudioPort> stereoPort() {
    SmartPtr<AudioPort> port = make<AudioPort>();
    port->setChannelCount(&ChannelCount::STEREO);
    return port;
}

/// Settings with one connection per source (null: unconnected, taking `unconnected`).
inline SmartPtr<ComponentSettings> settingsOf(std::initializer_list<Component*> sources, bool polyphonic,
                                      double unconnected = 0.0) {
    SmartPtr<ComponentSettings> settings = make<ComponentSettings>();
    settings->setIsEffectivelyPolyphonic(polyphonic);
    int32 index = 0;
    for (Component* source : sources) {
        SmartPtr<InportConnection> connection = make<InportConnection>();
        connection->setProcessableSourceComponent(source);
        connection->setUnconnectedValue(unconnected);
        settings->insertInportConnection(connection.get(), index++);
    }
    return settings;
}

/// contents: tone A (input unconnected) -> tone B -> proxy out port; `voices` voices, A and B per voice.
struct ToneDevice {
    explicit ToneDevice(int32 voices, double unconnected = 0.0) {
        ensureModules();
        contents = make<DeviceContents>();
        contents->setAllocatedVoices(voices);
        contents->setSleepLevelThreshold(-96.0);
        contents->setSleepLevelTimeout(0.05);
        a = make<VoiceToneAtom>();
        b = make<VoiceToneAtom>();
        out = make<ProxyOutPortComponent>();
        for (Atom* atom : {a.get(), b.get()}) {
            atom->insertInPort(stereoPort().get(), 0);
            atom->insertOutPort(stereoPort().get(), 0);
        }
        out->setPort(stereoPort().get());
        a->setSettings(settingsOf({nullptr}, voices > 1, unconnected).get());
        contents->insertChildComponent(a.get(), 0);
        contents->insertChildComponent(b.get(), 1);
        contents->insertProxyOutPort(out.get(), 0);
        b->setSettings(settingsOf({a.get()}, voices > 1).get());
        out->setSettings(settingsOf({voices > 1 ? nullptr : b.get()}, false).get());
        contents->insertComponentToExecute(a.get(), 0);
        contents->insertComponentToExecute(b.get(), 1);
        contents->insertComponentToExecute(out.get(), 2);
    }
    DeviceContentsNode* node() const { return static_cast<DeviceContentsNode*>(contents->getNode()); }
    VoiceToneProcessor& voice(Atom* atom, int32 v) const {
        return *static_cast<VoiceToneProcessor*>(static_cast<AbstractAtomNode*>(atom->getNode())->processorAt(v));
    }

    SmartPtr<DeviceContents> contents;
    SmartPtr<VoiceToneAtom> a;
    SmartPtr<VoiceToneAtom> b;
    SmartPtr<ProxyOutPortComponent> out;
};

/// Makes `device` the world's root with its settings attached, as the device's owner does.
inline void install(TestWorld& world, ToneDevice& device) {
    world.setRoot(device.contents.get());
    world.mRootNode->attachSettingsNode();
    world.mRootNode->updateProcessCallback();
}

// ---- Devices in chains

/// in[f] = 0.01 * (f + 1) on channel 0, the negative on channel 1; the same every block.
struct StereoRamp {
    StereoRamp() {
        engine::AudioBuffer* buffer = port.buffer();
        buffer->setConstant(false);
        for (int32 f = 0; f < kFrames; ++f) {
            buffer->samples()[f * buffer->frameStride()] = value(f, 0);
            buffer->samples()[f * buffer->frameStride() + 1] = value(f, 1);
        }
    }
    static float value(int32 f, int32 c) { return (c == 0 ? 0.01F : -0.01F) * static_cast<float>(f + 1); }
    engine::AudioOutport port{2, kFrames};
};

/// What one filter device makes of `x` at frame f, channel c (the tone processor of voice 0).
inline float filtered(float x, int32 f, int32 c) {
    return x * 0.5F + 0.001F * static_cast<float>(f + 1) + static_cast<float>(c) * 0.25F;
}

template <typename T> void storeFixedTarget(solvane::core::OneToOneRelationship* relationship, Component* owner, T* target) {
    static_cast<solvane::core::OneToOneRelationshipDefinition*>(relationship->getDefinition())
        ->storeTarget(owner, target);
}

/// An enabled, active native device around `contents`; the device keeps its enabled atom.
inline SmartPtr<NativeDevice> nativeDeviceOf(DeviceContents* contents, bool audioOutput = true) {
    auto device = make<NativeDevice>();
    auto enabled = make<DeviceEnabledValueAtom>();
    enabled->setValue(true);
    storeFixedTarget(device->getEnabledRelationship(), device.get(), enabled.get());
    device->setHasAudioOutput(audioOutput);
    device->setEffectiveActive(true);
    device->setDeviceContents(contents);
    return device;
}

/// A native device whose contents run one tone atom on the device's audio input: out = filtered(in).
struct FilterDevice {
    explicit FilterDevice(bool audioOutput = true) {
        ensureModules();
        contents = make<DeviceContents>();
        contents->setAllocatedVoices(1);
        contents->setSleepLevelThreshold(-96.0);
        contents->setSleepLevelTimeout(0.05);
        in = make<ProxyInPortComponent>();
        in->setPort(stereoPort().get());
        tone = make<VoiceToneAtom>();
        tone->insertInPort(stereoPort().get(), 0);
        tone->insertOutPort(stereoPort().get(), 0);
        out = make<ProxyOutPortComponent>();
        out->setPort(stereoPort().get());
        contents->insertProxyInPort(in.get(), 0);
        contents->insertChildComponent(tone.get(), 0);
        contents->insertProxyOutPort(out.get(), 0);
        tone->setSettings(settingsOf({in.get()}, false).get());
        out->setSettings(settingsOf({tone.get()}, false).get());
        contents->insertComponentToExecute(in.get(), 0);
        contents->insertComponentToExecute(tone.get(), 1);
        contents->insertComponentToExecute(out.get(), 2);

        device = make<NativeDevice>();
        enabled = make<DeviceEnabledValueAtom>();
        enabled->setValue(true);
        storeFixedTarget(device->getEnabledRelationship(), device.get(), enabled.get());
        device->setHasAudioOutput(audioOutput);
        device->setEffectiveActive(true);
        device->setDeviceContents(contents.get());
    }
    DeviceNode* node() const { return static_cast<DeviceNode*>(device->getNode()); }
    int runs() const {
        return static_cast<VoiceToneProcessor*>(static_cast<AbstractAtomNode*>(tone->getNode())->processorAt(0))
            ->mRuns.load();
    }

    SmartPtr<DeviceContents> contents;
    SmartPtr<ProxyInPortComponent> in;
    SmartPtr<VoiceToneAtom> tone;
    SmartPtr<ProxyOutPortComponent> out;
    SmartPtr<NativeDevice> device;
    SmartPtr<DeviceEnabledValueAtom> enabled;
};

} // namespace vnl::core::test
