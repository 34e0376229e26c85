// Routing through a project's root node on a test device: one table of routing cases (hardware inputs and outputs
// in every bus configuration, audio and note sidechains and the audio input of a device's graph with their
// selectors, the monitoring router, the keyboards, the all-inputs source and a MIDI output routing component)
// checking which device channels each case writes and which notes reach a direct MIDI output; then shared output
// channels, the cue and preview mix of an output used for them, source lists changed while running, a track between
// a hardware input and a hardware output, and routing objects removed while the project plays.

#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/midiserver/KeyboardRings.h"
#include "engine/core/test/FakeIoDevice.h"
#include "engine/slave/model/EngineDocumentObjectManager.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/analysis/VuMeterAtom.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/launcher/MatrixSlots.h"
#include "engine/slave/model/routing/AudioDestinationNodes.h"
#include "engine/slave/model/routing/AudioInRoutingComponent.h"
#include "engine/slave/model/routing/AudioOutRoutingComponent.h"
#include "engine/slave/model/routing/AudioSidechainRoutingComponent.h"
#include "engine/slave/model/routing/AudioSourceNodes.h"
#include "engine/slave/model/routing/EngineHardwareAudioDestination.h"
#include "engine/slave/model/routing/EngineHardwareAudioSource.h"
#include "engine/slave/model/routing/IoBusSelectors.h"
#include "engine/slave/model/routing/MidiOutRoutingComponent.h"
#include "engine/slave/model/routing/MonitoringAudioDestination.h"
#include "engine/slave/model/routing/MonitoringRouter.h"
#include "engine/slave/model/routing/NoteDestinationNodes.h"
#include "engine/slave/model/routing/NoteDestinations.h"
#include "engine/slave/model/routing/NoteSidechainRoutingComponent.h"
#include "engine/slave/model/routing/NoteSourceNodes.h"
#include "engine/slave/model/routing/NoteSources.h"
#include "engine/slave/model/routing/SourceSelection.h"
#include "engine/slave/model/routing/PluginAudioSidechainRoutingComponent.h"
#include "engine/slave/model/routing/RoutingComponentNodes.h"
#include "engine/slave/model/routing/SelectableAudioSource.h"
#include "engine/slave/model/routing/SendAudioSource.h"
#include "engine/slave/model/routing/TrackAudioDestination.h"
#include "engine/slave/model/sequencer/NoteClipEvents.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/HardwareTestSupport.h"
#include "engine/slave/test/MixerTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "schema/vantel_core/CueMixValueAtomBase.h"
#include "schema/vantel_core/TrackPostFaderAudioSourceBase.h"
#include "schema/vantel_core/TrackNoteSourceBase.h"
#include "solvane/lib/core/DefaultObjectManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vnl::core::test {
namespace {

using base::core::int32;
using base::core::uint8;

constexpr int32 kInputs = 4;
constexpr int32 kOutputs = 6;
constexpr int32 kBlock = 256;

/// Device input `channel` carries this constant level in every frame.
float inputLevel(int32 channel) {
    return 0.01F * static_cast<float>(channel + 1);
}

/// The test device: inputs of known levels; per output channel the last frame written and the number of writes.
class RoutingDevice : public engine::test::FakeIoDevice {
public:
    RoutingDevice() : FakeIoDevice(config()) {}

    static engine::test::FakeIoDeviceConfig config() {
        engine::test::FakeIoDeviceConfig c;
        c.mBlockSize = kBlock;
        c.mInputChannels = kInputs;
        c.mOutputChannels = kOutputs;
        c.mRealTime = false;
        return c;
    }

    void readInputs(engine::AudioBuffer& buffer, const int32* channelMap, int32 channelCount, int32 frames,
                    int32) override {
        buffer.setConstant(false);
        float* samples = buffer.samples();
        for (int32 f = 0; f < frames; ++f) {
            for (int32 c = 0; c < channelCount; ++c) {
                const int32 channel = channelMap[c];
                samples[f * buffer.channels() + c] = channel >= 0 && channel < kInputs ? inputLevel(channel) : 99.0F;
                if (channel < 0 || channel >= kInputs)
                    ++mBadReads;
            }
        }
    }

    void writeOutputs(const engine::AudioBuffer& buffer, const int32* channelMap, int32 channelCount, int32 frames,
                      int32) override {
        for (int32 c = 0; c < channelCount; ++c) {
            const int32 channel = channelMap[c];
            if (channel < 0 || channel >= kOutputs) {
                ++mBadWrites;
                continue;
            }
            mLast[static_cast<size_t>(channel)] = buffer.sample(frames - 1, c);
            ++mWrites[static_cast<size_t>(channel)];
        }
    }

    int32 inputLatency() override { return mInputLatency; }

    void forget() {
        mLast.fill(0.0F);
        mWrites.fill(0);
    }

    int32 mInputLatency = 0;

    std::array<float, kOutputs> mLast{};
    std::array<int32, kOutputs> mWrites{};
    int32 mBadWrites = 0;
    int32 mBadReads = 0;
};

/// A project engine on the routing device; the test thread is its model thread.
class RoutingProject {
public:
    RoutingProject() {
        TestWorld::initializePools();
        mBlockSizeBefore = engine::runningInternalBlockSize();
        mProject = makeTestProject(120.0);
        mProject.trackGroup->ChannelBase::setActive(true);
        mRoot = new VantelDocument();
        mParent = solvane::core::DefaultObjectManager::create(mRoot.get());
        mManager = new EngineDocumentObjectManager(nullptr, mParent.get());
        mDevice = new RoutingDevice();
        mComputerKeyboard = makeCoreObject<ComputerKeyboardSource>("computer_keyboard_source");
        mOnscreenKeyboard = makeCoreObject<OnscreenKeyboardSource>("onscreen_keyboard_source");
        mAllInputs = makeCoreObject<OmniNoteSource>("omni_note_source");
        storeMember(mProject.document->getComputerKeyboardSourceRelationship(), mComputerKeyboard.get());
        storeMember(mProject.document->getOnscreenKeyboardSourceRelationship(), mOnscreenKeyboard.get());
        storeMember(mProject.document->getMIDIOMNISourceRelationship(), mAllInputs.get());
    }

    ~RoutingProject() {
        if (mEngine != nullptr) {
            mManager->endAction();
            mEngine->stop();
            mManager->detachEngine();
        }
        mComputerKeyboard = nullptr;
        mOnscreenKeyboard = nullptr;
        mAllInputs = nullptr;
        mProject = TestProject();
        mEngine = nullptr;
        mManager = nullptr;
        engine::setRunningInternalBlockSize(mBlockSizeBefore);
    }

    /// Starts the engine on what the document holds now; a model action stays open until the next apply().
    void start() {
        mEngine = std::make_unique<VantelEngine>(mProject.document.get(), mManager.get(), mDevice.get());
        mManager->beginAction();
        mEngine->start();
    }

    /// Ends the open action (its batch reaches the audio thread with the next block) and opens the next one.
    void apply() {
        mManager->endAction();
        mManager->beginAction();
    }

    /// Runs `blocks` device blocks and forgets what earlier blocks wrote first.
    void run(int32 blocks) {
        mDevice->forget();
        for (int32 i = 0; i < blocks; ++i)
            mDevice->runBlock(kBlock);
    }

    VantelDocumentNode* documentNode() const { return static_cast<VantelDocumentNode*>(mProject.document->getNode()); }

    SmartPtr<EngineHardwareAudioSource> addSource(int32 busType, std::vector<uint8> routing) {
        auto source = makeCoreObject<EngineHardwareAudioSource>("engine_hardware_audio_source");
        source->setAudioBusType(busTypeValue(busType));
        source->getChannelRouting() = std::move(routing);
        mProject.document->insertEngineHardwareAudioSource(source.get(),
                                                           mProject.document->getEngineHardwareAudioSourcesCount());
        return source;
    }

    SmartPtr<EngineHardwareAudioDestination> addDestination(int32 busType, std::vector<uint8> routing,
                                                            const std::vector<SourceIoBus*>& sources) {
        auto destination = makeCoreObject<EngineHardwareAudioDestination>("engine_hardware_audio_destination");
        destination->setAudioBusType(busTypeValue(busType));
        destination->getChannelRouting() = std::move(routing);
        for (SourceIoBus* source : sources)
            destination->insertSource(source, destination->getSourcesCount());
        mProject.document->insertEngineHardwareAudioDestination(
            destination.get(), mProject.document->getEngineHardwareAudioDestinationsCount());
        return destination;
    }

    /// A direct MIDI output of the document (no MIDI port) hearing `sources`.
    SmartPtr<DirectMidiNoteDestination> addMidiOutput(const std::vector<SourceIoBus*>& sources) {
        auto output = makeCoreObject<DirectMidiNoteDestination>("direct_midi_note_destination");
        output->getClassDefinition()->getMidiDeviceIndexDefinition()->set(output.get(), -1);
        for (SourceIoBus* source : sources)
            output->insertSource(source, output->getSourcesCount());
        mProject.document->insertDirectMidiNoteDestination(output.get(),
                                                           mProject.document->getDirectMidiNoteDestinationsCount());
        return output;
    }

    /// What every direct MIDI output of the running project sends goes to `recorder` (null: nowhere).
    void listenToMidiOutput(NoteMidiOutput* recorder) {
        for (int32 i = 0; i < mProject.document->getDirectMidiNoteDestinationsCount(); ++i) {
            auto* node = dynamic_cast<DirectMidiNoteDestinationNode*>(
                mProject.document->getDirectMidiNoteDestination(i)->getNode());
            if (node != nullptr)
                node->setOutputForTest(recorder);
        }
    }

    static AudioBusType* busTypeValue(int32 ordinal) {
        switch (ordinal) {
        case 0:
            return &AudioBusType::MONO;
        case 1:
            return &AudioBusType::STEREO;
        default:
            return &AudioBusType::UNSUPPORTED;
        }
    }

    TestProject mProject;
    SmartPtr<VantelDocument> mRoot;
    SmartPtr<solvane::core::DefaultObjectManager> mParent;
    SmartPtr<EngineDocumentObjectManager> mManager;
    SmartPtr<RoutingDevice> mDevice;
    std::unique_ptr<VantelEngine> mEngine;
    SmartPtr<ComputerKeyboardSource> mComputerKeyboard;
    SmartPtr<OnscreenKeyboardSource> mOnscreenKeyboard;
    SmartPtr<OmniNoteSource> mAllInputs;
    int32 mBlockSizeBefore = 0;
};

constexpr int32 kMono = 0;
constexpr int32 kStereo = 1;
constexpr int32 kUnsupported = -1;
constexpr float kNone = -1.0F; // an output channel that must not be written

float in(int32 channel) {
    return inputLevel(channel);
}

/// A short message a direct MIDI output sent, at a frame of its block.
struct Sent {
    int32 status;
    int32 key;
    int32 velocity;
    int32 frame;
    bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sent& s) {
    return out << "{status " << s.status << " key " << s.key << " velocity " << s.velocity << " @" << s.frame << "}";
}

/// Takes what a direct MIDI output sends instead of the MIDI service; never allocates while recording.
class SentRecorder final : public NoteMidiOutput {
public:
    SentRecorder() { mSent.reserve(64); }
    void sendShortMessage(int32 message, int32 frame) noexcept override {
        if (mSent.size() < mSent.capacity())
            mSent.push_back({message & 0xFF, (message >> 8) & 0xFF, (message >> 16) & 0xFF, frame});
    }
    std::vector<Sent> mSent;
};

/// A note on of velocity 64 (note value 0.5) on `channel` at `frame`, as it leaves a MIDI output.
Sent noteOn(int32 channel, int32 key, int32 frame) {
    return {0x90 | channel, key, 64, frame};
}

engine::NoteEvent played(int32 frame, int32 channel, int32 key) {
    return engine::NoteEvent(frame * 256, channel, key, engine::NOTE_ON, 0.5F, 0);
}

/// `event` with a stored key no note event can carry (a byte-wise record from outside).
engine::NoteEvent withStoredKey(engine::NoteEvent event, int32 key) {
    std::memcpy(reinterpret_cast<char*>(&event) + 12, &key, sizeof(key));
    return event;
}

/// A source selector that has selected `source` (null: nothing).
SmartPtr<SourceSelector> selecting(SourceIoBus* source, bool compensate = false, int32 delay = 0) {
    auto selector = makeCoreObject<SourceSelector>("source_selector");
    if (source != nullptr)
        storeMember(selector->getEngineSourceRelationship(), source);
    selector->SourceSelectorBase::setShouldCompensateDelay(compensate);
    selector->SourceSelectorBase::setCompensationDelay(delay);
    return selector;
}

/// A source routing component of class T picking through `selector`.
template <typename T> SmartPtr<T> sourceComponent(const char* name, SourceSelector* selector) {
    auto component = makeCoreObject<T>(name);
    storeMember(component->getSourceRelationship(), selector);
    return component;
}

/// A track whose input summation point takes one hardware input and whose device chain holds one native device;
/// the device's graph starts with its audio input (a proxy in port) and runs the added components in order.
struct DeviceTrack {
    DeviceTrack() {
        contents = make<DeviceContents>();
        contents->setAllocatedVoices(1);
        contents->setSleepLevelThreshold(-96.0);
        contents->setSleepLevelTimeout(0.05);
        input = make<ProxyInPortComponent>();
        input->setPort(stereoPort().get());
        contents->insertProxyInPort(input.get(), 0);
        contents->insertComponentToExecute(input.get(), 0);
    }

    /// Appends `component` fed by `sources` (null: an unconnected input, which takes `unconnected`).
    void add(Component* component, std::initializer_list<Component*> sources, double unconnected = 0.0) {
        component->setSettings(settingsOf(sources, false, unconnected).get());
        contents->insertChildComponent(component, contents->getChildComponentsCount());
        contents->insertComponentToExecute(component, contents->getComponentsToExecuteCount());
    }

    /// The track, its input from `trackInput`, goes into `group` (null: the project's track group).
    void install(RoutingProject& project, SourceIoBus* trackInput, TrackGroup* group = nullptr) {
        auto device = nativeDeviceOf(contents.get());
        auto chain = make<DeviceChain>();
        chain->insertDevice(device.get(), 0);
        chain->insertPlaybackDevice(device.get(), 0);
        auto track = make<Track>();
        track->ChannelBase::setActive(true);
        track->TrackBase::setIsArrangementActive(true);
        storeMember(track->getMixerRelationship(), makeStrip(1.0, 0.0, false).get());
        auto summation = makeCoreObject<TrackAudioDestination>("track_audio_destination");
        summation->setAudioBusType(&AudioBusType::STEREO);
        summation->insertSource(trackInput, 0);
        storeMember(track->getInputSummationPointRelationship(), summation.get());
        storeMember(track->getDeviceChainRelationship(), chain.get());
        if (group == nullptr)
            group = project.mProject.trackGroup;
        group->TrackGroupBase::insertOwnedMainTrack(track.get(), group->getOwnedMainTracksCount());
    }

    SmartPtr<DeviceContents> contents;
    SmartPtr<ProxyInPortComponent> input;
};

/// Builds a case's routing into a project before it starts.
using Wiring = std::function<void(RoutingProject&)>;

/// One hardware input of `sourceType` and `sourceRouting` into one hardware output.
Wiring hardware(int32 sourceType, std::vector<uint8> sourceRouting, int32 destinationType,
                std::vector<uint8> destinationRouting) {
    return [=](RoutingProject& p) {
        SmartPtr<EngineHardwareAudioSource> source = p.addSource(sourceType, sourceRouting);
        p.addDestination(destinationType, destinationRouting, {source.get()});
    };
}

/// A device on a track whose `component` picks through a selector of `picked` (a hardware input of `type` and
/// `routing`; none for an empty routing); when `wired`, its input 0 is fed by an audio input component taking
/// device inputs 1/2. An audio out routing component publishes what `component` delivers to a hardware output of
/// `outputType` on `outputRouting`.
template <typename T>
Wiring throughDevice(const char* name, bool wired, int32 type, std::vector<uint8> routing, int32 outputType,
                     std::vector<uint8> outputRouting, bool compensate = false, int32 delay = 0) {
    return [=](RoutingProject& p) {
        SmartPtr<EngineHardwareAudioSource> trackInput = p.addSource(kStereo, {0, 1});
        SmartPtr<EngineHardwareAudioSource> picked;
        if (!routing.empty())
            picked = p.addSource(type, routing);
        DeviceTrack track;
        SmartPtr<AudioInRoutingComponent> feed;
        if (wired) {
            feed = sourceComponent<AudioInRoutingComponent>("audio_in_routing_component",
                                                            selecting(trackInput.get()).get());
            track.add(feed.get(), {nullptr});
        }
        auto component = sourceComponent<T>(name, selecting(picked.get(), compensate, delay).get());
        track.add(component.get(), {feed.get()});
        auto out = makeCoreObject<AudioOutRoutingComponent>("audio_out_routing_component");
        auto published = makeCoreObject<SelectableAudioSource>("selectable_audio_source");
        published->setAudioBusType(&AudioBusType::STEREO);
        storeMember(out->getSourceToPullRelationship(), published.get());
        track.add(out.get(), {component.get()});
        track.install(p, trackInput.get());
        p.addDestination(outputType, outputRouting, {published.get()});
    };
}

/// A device on a track whose input summation point takes hardware inputs 2/3: an audio out routing component
/// publishes the device's own audio input (its proxy in port) to hardware outputs 0/1.
Wiring trackInputThroughDevice() {
    return [](RoutingProject& p) {
        SmartPtr<EngineHardwareAudioSource> trackInput = p.addSource(kStereo, {2, 3});
        DeviceTrack track;
        auto out = makeCoreObject<AudioOutRoutingComponent>("audio_out_routing_component");
        auto published = makeCoreObject<SelectableAudioSource>("selectable_audio_source");
        published->setAudioBusType(&AudioBusType::STEREO);
        storeMember(out->getSourceToPullRelationship(), published.get());
        track.add(out.get(), {track.input.get()});
        track.install(p, trackInput.get());
        p.addDestination(kStereo, {0, 1}, {published.get()});
    };
}

/// The monitoring router listening to device inputs 1/2 through a destination of `type`, its published source
/// on device outputs 3/4.
Wiring monitoring(int32 type, bool monoPreview) {
    return [=](RoutingProject& p) {
        SmartPtr<EngineHardwareAudioSource> listened = p.addSource(kStereo, {0, 1});
        auto router = makeCoreObject<MonitoringRouter>("monitoring_router");
        auto destination = makeCoreObject<MonitoringRouterAudioDestination>("monitoring_router_audio_destination");
        destination->setAudioBusType(RoutingProject::busTypeValue(type));
        destination->insertSource(listened.get(), 0);
        auto published = makeCoreObject<SendAudioSource>("send_audio_source");
        published->setAudioBusType(&AudioBusType::STEREO);
        storeMember(router->getDestinationRelationship(), destination.get());
        storeMember(router->getSourceToPullRelationship(), published.get());
        router->MonitoringRouterBase::setMonoPreview(monoPreview);
        storeMember(p.mProject.document->getMonitoringRouterRelationship(), router.get());
        p.addDestination(kStereo, {2, 3}, {published.get()});
    };
}

NoteSource* computerKeyboard(RoutingProject& p) {
    return p.mComputerKeyboard.get();
}

NoteSource* allInputs(RoutingProject& p) {
    return p.mAllInputs.get();
}

/// The direct MIDI output hears the document's own note input `pick` (a keyboard or all inputs).
Wiring documentNotes(NoteSource* (*pick)(RoutingProject&)) {
    return [=](RoutingProject& p) { p.addMidiOutput({pick(p)}); };
}

/// A device on a track whose note sidechain picks the computer keyboard (or nothing) and whose MIDI out routing
/// component publishes the sidechain's notes on the MIDI channel of its channel input (5, the unconnected value;
/// the published source starts on channel 2), which the direct MIDI output hears. `nested`: the track lies in a
/// group of its own inside the project's track group.
Wiring noteSidechain(bool selected, bool nested = false) {
    return [=](RoutingProject& p) {
        SmartPtr<EngineHardwareAudioSource> trackInput = p.addSource(kStereo, {0, 1});
        DeviceTrack track;
        auto sidechain = sourceComponent<NoteSidechainRoutingComponent>(
            "note_sidechain_routing_component", selecting(selected ? p.mComputerKeyboard.get() : nullptr).get());
        track.add(sidechain.get(), {nullptr});
        auto out = makeCoreObject<MidiOutRoutingComponent>("midi_out_routing_component");
        auto published = makeCoreObject<SelectableNoteSource>("selectable_note_source");
        published->SelectableNoteSourceBase::setMidiChannel(2);
        storeMember(out->getSourceToPullRelationship(), published.get());
        track.add(out.get(), {sidechain.get(), nullptr}, 5.0);
        SmartPtr<TrackGroup> group;
        if (nested) {
            group = make<TrackGroup>();
            group->ChannelBase::setActive(true);
            p.mProject.trackGroup->TrackGroupBase::insertOwnedMainTrack(group.get(), 0);
        }
        track.install(p, trackInput.get(), group.get());
        p.addMidiOutput({published.get()});
    };
}

/// The note sidechain's track of noteSidechain(true) and a second track whose note sidechain picks the first
/// one's published source and publishes it on channel 7 (its MIDI out's unconnected channel input), which a second
/// direct MIDI output hears.
void sidechainOfASidechain(RoutingProject& p) {
    noteSidechain(true)(p);
    auto* first = dynamic_cast<DirectMidiNoteDestination*>(p.mProject.document->getDirectMidiNoteDestination(0));
    ASSERT_NE(first, nullptr);
    SourceIoBus* published = first->getSource(0);
    SmartPtr<EngineHardwareAudioSource> trackInput = p.addSource(kStereo, {2, 3});
    DeviceTrack track;
    auto sidechain = sourceComponent<NoteSidechainRoutingComponent>("note_sidechain_routing_component",
                                                                    selecting(published).get());
    track.add(sidechain.get(), {nullptr});
    auto out = makeCoreObject<MidiOutRoutingComponent>("midi_out_routing_component");
    auto republished = makeCoreObject<SelectableNoteSource>("selectable_note_source");
    storeMember(out->getSourceToPullRelationship(), republished.get());
    track.add(out.get(), {sidechain.get(), nullptr}, 7.0);
    track.install(p, trackInput.get());
    p.addMidiOutput({republished.get()});
}

struct RoutingCase {
    const char* name;
    Wiring wiring;
    std::array<float, kOutputs> expected;          // per output channel: the level, or kNone for no write
    std::vector<engine::NoteEvent> computerKeys{}; // played on the computer keyboard before the first block
    std::vector<engine::NoteEvent> screenKeys{};   // played on the on-screen keyboard
    std::vector<Sent> sent{};                      // what the direct MIDI output sends
};

TEST(RoutingHardware, EachRoutingCaseDeliversExactlyTheExpectedChannelsAndNotes) {
    const std::array<float, kOutputs> silent = {kNone, kNone, kNone, kNone, kNone, kNone};
    const std::vector<RoutingCase> cases = {
        // Hardware inputs straight to hardware outputs, by bus configuration and channel routing.
        {"stereo 0,1 to stereo 0,1", hardware(kStereo, {0, 1}, kStereo, {0, 1}),
         {in(0), in(1), kNone, kNone, kNone, kNone}},
        {"stereo 2,3 to stereo 4,5", hardware(kStereo, {2, 3}, kStereo, {4, 5}),
         {kNone, kNone, kNone, kNone, in(2), in(3)}},
        {"second input past the device", hardware(kStereo, {3, 99}, kStereo, {2, 3}),
         {kNone, kNone, in(3), in(3), kNone, kNone}},
        {"first input past the device", hardware(kStereo, {99, 2}, kStereo, {0, 1}),
         {in(2), in(2), kNone, kNone, kNone, kNone}},
        {"mono input into both channels", hardware(kMono, {1}, kStereo, {4, 5}),
         {kNone, kNone, kNone, kNone, in(1), in(1)}},
        {"stereo into a mono output", hardware(kStereo, {0, 1}, kMono, {5}),
         {kNone, kNone, kNone, kNone, kNone, (in(0) + in(1)) * 0.5F}},
        {"crossed channels", hardware(kStereo, {1, 0}, kStereo, {3, 2}), {kNone, kNone, in(0), in(1), kNone, kNone}},
        {"no input channel valid", hardware(kStereo, {7, 9}, kStereo, {0, 1}),
         {0.0F, 0.0F, kNone, kNone, kNone, kNone}},
        {"empty input routing", hardware(kStereo, {}, kStereo, {0, 1}), {0.0F, 0.0F, kNone, kNone, kNone, kNone}},
        {"unsupported input bus is silent", hardware(kUnsupported, {0, 1}, kStereo, {0, 1}),
         {0.0F, 0.0F, kNone, kNone, kNone, kNone}},
        {"input routing of 9 entries is refused", hardware(kStereo, {0, 1, 2, 3, 0, 1, 2, 3, 0}, kStereo, {0, 1}),
         {0.0F, 0.0F, kNone, kNone, kNone, kNone}},
        {"output channel past the device is skipped", hardware(kStereo, {0, 1}, kStereo, {2, 6}),
         {kNone, kNone, in(0), kNone, kNone, kNone}},
        {"unsupported output bus writes silence", hardware(kStereo, {0, 1}, kUnsupported, {0, 1}),
         {0.0F, 0.0F, kNone, kNone, kNone, kNone}},
        {"output routing of 9 entries is refused", hardware(kStereo, {0, 1}, kStereo, {0, 1, 2, 3, 4, 5, 0, 1, 2}),
         silent},
        {"empty output routing writes nothing", hardware(kStereo, {0, 1}, kStereo, {}), silent},

        // Source routing components in a device's graph and their selectors, published by an audio out component.
        {"audio sidechain takes the selected stereo input",
         throughDevice<AudioSidechainRoutingComponent>("audio_sidechain_routing_component", true, kStereo, {2, 3},
                                                       kStereo, {4, 5}),
         {kNone, kNone, kNone, kNone, in(2), in(3)}},
        {"audio sidechain without a selection takes what is wired to it",
         throughDevice<AudioSidechainRoutingComponent>("audio_sidechain_routing_component", true, kStereo, {},
                                                       kStereo, {4, 5}),
         {kNone, kNone, kNone, kNone, in(0), in(1)}},
        {"audio sidechain without a selection or input is silent",
         throughDevice<AudioSidechainRoutingComponent>("audio_sidechain_routing_component", false, kStereo, {},
                                                       kStereo, {4, 5}),
         {kNone, kNone, kNone, kNone, 0.0F, 0.0F}},
        {"plug-in sidechain takes the selected mono input on both channels",
         throughDevice<PluginAudioSidechainRoutingComponent>("plugin_audio_sidechain_routing_component", true, kMono,
                                                             {3}, kStereo, {0, 1}),
         {in(3), in(3), kNone, kNone, kNone, kNone}},
        {"plug-in sidechain without a selection takes what is wired to it",
         throughDevice<PluginAudioSidechainRoutingComponent>("plugin_audio_sidechain_routing_component", true,
                                                             kStereo, {}, kStereo, {2, 3}),
         {kNone, kNone, in(0), in(1), kNone, kNone}},
        {"audio input takes the selected input at a channel offset",
         throughDevice<AudioInRoutingComponent>("audio_in_routing_component", false, kStereo, {1, 2}, kStereo,
                                                {4, 5}),
         {kNone, kNone, kNone, kNone, in(1), in(2)}},
        {"audio input without a selection is silent",
         throughDevice<AudioInRoutingComponent>("audio_in_routing_component", false, kStereo, {}, kStereo, {4, 5}),
         {kNone, kNone, kNone, kNone, 0.0F, 0.0F}},
        {"device output into a mono output",
         throughDevice<AudioInRoutingComponent>("audio_in_routing_component", false, kStereo, {2, 3}, kMono, {0}),
         {(in(2) + in(3)) * 0.5F, kNone, kNone, kNone, kNone, kNone}},
        {"a compensating selector without delay passes the input",
         throughDevice<AudioInRoutingComponent>("audio_in_routing_component", false, kStereo, {2, 3}, kStereo,
                                                {0, 1}, true, 0),
         {in(2), in(3), kNone, kNone, kNone, kNone}},
        {"the device hears the track's hardware input", trackInputThroughDevice(),
         {in(2), in(3), kNone, kNone, kNone, kNone}},
        {"a selector delayed by 100 frames delivers the input once the delay has passed",
         throughDevice<AudioInRoutingComponent>("audio_in_routing_component", false, kStereo, {2, 3}, kStereo,
                                                {0, 1}, true, 100),
         {in(2), in(3), kNone, kNone, kNone, kNone}},

        // The monitoring router.
        {"monitoring router publishes what it listens to", monitoring(kStereo, false),
         {kNone, kNone, in(0), in(1), kNone, kNone}},
        {"monitoring router folds to mono for previews", monitoring(kStereo, true),
         {kNone, kNone, (in(0) + in(1)) * 0.5F, (in(0) + in(1)) * 0.5F, kNone, kNone}},
        {"monitoring router on an unsupported bus is silent", monitoring(kUnsupported, false),
         {kNone, kNone, 0.0F, 0.0F, kNone, kNone}},

        // Note sources and destinations: what reaches a direct MIDI output.
        {"computer keyboard to a MIDI output", documentNotes(computerKeyboard), silent,
         {played(3, 2, 60), played(7, 2, 61)}, {}, {noteOn(2, 60, 3), noteOn(2, 61, 7)}},
        {"a keyboard key outside the MIDI range is dropped", documentNotes(computerKeyboard), silent,
         {withStoredKey(played(1, 0, 0), 300), played(2, 0, 62)}, {}, {noteOn(0, 62, 2)}},
        {"all inputs merge both keyboards by time", documentNotes(allInputs), silent, {played(9, 0, 60)},
         {played(2, 0, 64)}, {noteOn(0, 64, 2), noteOn(0, 60, 9)}},
        {"note sidechain takes the selected keyboard onto the MIDI out's channel input", noteSidechain(true), silent,
         {played(4, 0, 64)}, {}, {noteOn(5, 64, 4)}},
        {"note sidechain without a selection passes no keyboard notes", noteSidechain(false), silent,
         {played(4, 0, 64)}, {}, {}},
    };
    for (const RoutingCase& c : cases) {
        RoutingProject project;
        c.wiring(project);
        project.start();
        project.run(1); // a device's graph connects in its first block
        SentRecorder recorder;
        project.listenToMidiOutput(&recorder);
        for (const engine::NoteEvent& event : c.computerKeys)
            engine::MidiSystem::computerKeyboardRing().push(event);
        for (const engine::NoteEvent& event : c.screenKeys)
            engine::MidiSystem::onscreenKeyboardRing().push(event);
        project.run(8);
        for (int32 channel = 0; channel < kOutputs; ++channel) {
            const float expected = c.expected[static_cast<size_t>(channel)];
            if (expected == kNone) {
                EXPECT_EQ(project.mDevice->mWrites[static_cast<size_t>(channel)], 0) << c.name << " channel " << channel;
            } else {
                EXPECT_GT(project.mDevice->mWrites[static_cast<size_t>(channel)], 0) << c.name << " channel " << channel;
                EXPECT_FLOAT_EQ(project.mDevice->mLast[static_cast<size_t>(channel)], expected)
                    << c.name << " channel " << channel;
            }
        }
        EXPECT_EQ(project.mDevice->mBadWrites, 0) << c.name;
        EXPECT_EQ(project.mDevice->mBadReads, 0) << c.name;
        EXPECT_EQ(recorder.mSent, c.sent) << c.name;
        project.listenToMidiOutput(nullptr);
    }
}

/// Switches the project's only track on or off (model thread; its batch goes with the next apply()).
void setTrackActive(RoutingProject& project, bool active) {
    auto* track = dynamic_cast<Track*>(project.mProject.trackGroup->getOwnedMainTrack(0));
    ASSERT_NE(track, nullptr);
    track->setActive(active);
}

TEST(RoutingHardware, ADeviceOutputOfATrackThatDoesNotRunIsSilentAndSoundsAgainWhenItRuns) {
    // The inputs are constant: the block the device produced last is the running level, so a destination that
    // still summed it would hear in(2)/in(3) where a track that does not run must give exact zeros, as the same
    // project opened with the track off does.
    for (const bool openedActive : {true, false}) {
        RoutingProject project;
        trackInputThroughDevice()(project);
        if (!openedActive)
            project.mProject.trackGroup->getOwnedMainTrack(0)->ChannelBase::setActive(false);
        project.start();
        const auto expectBlocks = [&](bool sounds, const std::string& label) {
            for (int32 block = 0; block < 3; ++block) {
                project.run(1);
                for (int32 channel = 0; channel < 2; ++channel) {
                    EXPECT_GT(project.mDevice->mWrites[static_cast<size_t>(channel)], 0);
                    EXPECT_EQ(project.mDevice->mLast[static_cast<size_t>(channel)], sounds ? in(2 + channel) : 0.0F)
                        << label << ", block " << block << " channel " << channel;
                }
            }
        };
        project.run(1); // the device's graph connects in its first block
        expectBlocks(openedActive, openedActive ? "opened running" : "opened switched off");
        // From the block the change arrives in, and in every block after it.
        for (const bool active : {!openedActive, openedActive, !openedActive}) {
            setTrackActive(project, active);
            project.apply();
            expectBlocks(active, active ? "running" : "switched off");
        }
    }
}

/// A note off as it leaves a MIDI output for a release (note value 0.5), at `frame`.
Sent noteOff(int32 channel, int32 key, int32 frame) {
    return {0x80 | channel, key, 64, frame};
}

engine::NoteEvent releasedKey(int32 frame, int32 channel, int32 key) {
    return engine::NoteEvent(frame * 256, channel, key, engine::NOTE_OFF, 0.5F, 0);
}

TEST(RoutingHardware, AMidiOutputOfATrackThatStopsRunningEndsItsHeldNotesOnceAndSendsNothingUntilItRunsAgain) {
    // The key is held when the track stops: the sidechain's stream still holds its note on, a reader that kept
    // reading it would send it with every block, and one that merely stopped reading would leave it hanging at
    // the MIDI output. Keys pressed and released while the track is off never reach the output.
    struct StopCase {
        const char* name;
        Wiring wiring;
        std::function<void(RoutingProject&, bool)> setActive;
        std::vector<int32> channels; // the MIDI channels the key goes out on, in the order the outputs send
    };
    const auto track = [](RoutingProject& p, bool active) { setTrackActive(p, active); };
    const std::vector<StopCase> cases = {
        {"the track switched off", noteSidechain(true), track, {5}},
        {"its group switched off", noteSidechain(true, true),
         [](RoutingProject& p, bool active) {
             auto* group = dynamic_cast<TrackGroup*>(p.mProject.trackGroup->getOwnedMainTrack(0));
             ASSERT_NE(group, nullptr);
             group->setActive(active);
         },
         {5}},
        {"the track switched off under another track's sidechain that picks its notes", sidechainOfASidechain, track,
         {5, 7}},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto each = [&](Sent (*message)(int32, int32, int32), int32 key, int32 frame) {
            std::vector<Sent> sent;
            for (const int32 channel : c.channels)
                sent.push_back(message(channel, key, frame));
            return sent;
        };
        const auto then = [](std::vector<Sent> first, const std::vector<Sent>& second) {
            first.insert(first.end(), second.begin(), second.end());
            return first;
        };
        RoutingProject project;
        c.wiring(project);
        project.start();
        project.run(1);
        SentRecorder recorder;
        project.listenToMidiOutput(&recorder);
        engine::MidiSystem::computerKeyboardRing().push(played(4, 0, 64));
        project.run(1);
        const std::vector<Sent> played64 = each(noteOn, 64, 4);
        EXPECT_EQ(recorder.mSent, played64);
        c.setActive(project, false);
        project.apply();
        project.run(1);
        const std::vector<Sent> ended = then(played64, each(noteOff, 64, 0));
        EXPECT_EQ(recorder.mSent, ended) << "the block the track stops";
        engine::MidiSystem::computerKeyboardRing().push(played(2, 0, 66));
        engine::MidiSystem::computerKeyboardRing().push(releasedKey(6, 0, 64));
        project.run(4);
        EXPECT_EQ(recorder.mSent, ended) << "while the track is off";
        // Running again, it sends what it plays from then on, and nothing of what was held before.
        c.setActive(project, true);
        project.apply();
        project.run(1);
        EXPECT_EQ(recorder.mSent, ended) << "the block the track runs again";
        engine::MidiSystem::computerKeyboardRing().push(played(9, 0, 65));
        project.run(2);
        EXPECT_EQ(recorder.mSent, then(ended, each(noteOn, 65, 9)));
        project.listenToMidiOutput(nullptr);
    }
}

TEST(RoutingHardware, ADeviceOutputMovedToAnotherTrackFollowsTheTrackThatHoldsItNow) {
    // Track 0 hears inputs 2/3, track 1 inputs 0/1; the device on track 0 publishes its own audio input to outputs
    // 0/1, so the level there tells which track feeds it, and exact zeros that the track holding it does not run.
    // Moved, it must follow that track: silent while it does not run, sounding while only the track it left is off.
    // A track moved into a group keeps its devices' outputs its own.
    struct Step {
        const char* label;
        std::function<void(RoutingProject&)> change;
        float expected; // the level on output 0 (output 1 carries the next input's)
    };
    const auto trackOf = [](RoutingProject& p, int32 index) {
        return static_cast<Track*>(p.mProject.trackGroup->getOwnedMainTrack(index));
    };
    // The group the last case's track goes into: the last of the top group's.
    const auto nestedOf = [](RoutingProject& p) {
        TrackGroup& top = *p.mProject.trackGroup;
        return static_cast<TrackGroup*>(top.getOwnedMainTrack(top.getOwnedMainTracksCount() - 1));
    };
    const auto active = [=](int32 track, bool on) {
        return [=](RoutingProject& p) { trackOf(p, track)->setActive(on); };
    };
    // The device moves, as the application moves it, to index 0 of track `to`'s chain.
    const auto move = [=](int32 to) {
        return [=](RoutingProject& p) {
            DeviceChain* from = trackOf(p, 0)->getDeviceChain();
            DeviceChain* into = trackOf(p, to)->getDeviceChain();
            SmartPtr<Device> device = from->getDevice(0);
            from->removePlaybackDevice(device.get(), 0);
            from->removeDevice(device.get(), 0, false);
            into->insertDevice(device.get(), 0);
            into->insertPlaybackDevice(device.get(), 0);
        };
    };
    const struct {
        const char* label;
        std::vector<Step> steps;
    } cases[] = {
        {"to another track",
         {{"moved", move(1), in(0)},
          {"the track it left off", active(0, false), in(0)},
          {"the track it left on, its track off",
           [=](RoutingProject& p) {
               active(0, true)(p);
               active(1, false)(p);
           },
           0.0F},
          {"its track on again", active(1, true), in(0)}}},
        {"to another track that does not run",
         {{"that track off", active(1, false), in(2)},
          {"moved", move(1), 0.0F},
          {"its track on", active(1, true), in(0)},
          {"the track it left off", active(0, false), in(0)}}},
        {"within its track",
         {{"moved", move(0), in(2)},
          {"its track off", active(0, false), 0.0F},
          {"its track on again", active(0, true), in(2)}}},
        {"with its track into a nested group",
         {{"moved",
           [=](RoutingProject& p) {
               TrackGroup& top = *p.mProject.trackGroup;
               SmartPtr<TrackGroup> nested = make<TrackGroup>();
               nested->ChannelBase::setActive(true);
               top.insertOwnedMainTrack(nested.get(), 2);
               SmartPtr<Track> track = trackOf(p, 0);
               top.removeOwnedMainTrack(track.get(), 0, false);
               nested->insertOwnedMainTrack(track.get(), 0);
           },
           in(2)},
          {"its track off", [=](RoutingProject& p) { nestedOf(p)->getOwnedMainTrack(0)->setActive(false); }, 0.0F},
          {"its track on again", [=](RoutingProject& p) { nestedOf(p)->getOwnedMainTrack(0)->setActive(true); }, in(2)},
          {"the group off", [=](RoutingProject& p) { nestedOf(p)->setActive(false); }, 0.0F},
          {"the group on again", [=](RoutingProject& p) { nestedOf(p)->setActive(true); }, in(2)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RoutingProject project;
        trackInputThroughDevice()(project);
        DeviceTrack other;
        other.install(project, project.addSource(kStereo, {0, 1}).get());
        project.start();
        project.run(4);
        ASSERT_FLOAT_EQ(project.mDevice->mLast[0], in(2));
        for (const Step& step : c.steps) {
            step.change(project);
            project.apply();
            // From the block the change arrives in, and in every block after it.
            for (int32 block = 0; block < 3; ++block) {
                project.run(1);
                for (int32 channel = 0; channel < 2; ++channel) {
                    const float expected = step.expected == 0.0F ? 0.0F : step.expected + in(channel)-in(0);
                    EXPECT_EQ(project.mDevice->mLast[static_cast<size_t>(channel)], expected)
                        << step.label << ", block " << block << " channel " << channel;
                }
            }
        }
    }
}

TEST(RoutingHardware, OutputsSharingAChannelAreSummedAndWrittenOnce) {
    RoutingProject project;
    SmartPtr<EngineHardwareAudioSource> first = project.addSource(kStereo, {0, 1});
    SmartPtr<EngineHardwareAudioSource> second = project.addSource(kStereo, {2, 3});
    // Two sources into one output are summed; a second output shares channel 1 with the first.
    SmartPtr<EngineHardwareAudioDestination> both = project.addDestination(kStereo, {0, 1}, {first.get(), second.get()});
    SmartPtr<EngineHardwareAudioDestination> shared = project.addDestination(kStereo, {1, 2}, {second.get()});
    project.start();
    project.run(1);
    const int32 internalBlocks = kBlock / engine::runningInternalBlockSize();
    EXPECT_FLOAT_EQ(project.mDevice->mLast[0], in(0) + in(2));
    EXPECT_FLOAT_EQ(project.mDevice->mLast[1], in(1) + in(3) + in(2));
    EXPECT_FLOAT_EQ(project.mDevice->mLast[2], in(3));
    for (int32 channel : {0, 1, 2})
        EXPECT_EQ(project.mDevice->mWrites[static_cast<size_t>(channel)], internalBlocks) << channel;
    EXPECT_EQ(project.documentNode()->hardwareAudioIo().writerCount(1), 2);
    EXPECT_EQ(project.documentNode()->hardwareAudioIo().writerCount(0), 1);
}

/// The document's cue and preview buses, each fed by a hardware input on `...Input` (none when empty), its cue mix
/// and level, and one hardware output of `outputType` on `outputRouting` hearing device inputs 1/2.
struct CueAndPreviewCase {
    const char* name;
    bool usedForCueAndPreview;
    int32 outputType;
    std::vector<uint8> outputRouting;
    int32 cueType;
    std::vector<uint8> cueInput;
    int32 previewType;
    std::vector<uint8> previewInput;
    double mix;
    double level;
    std::array<float, kOutputs> expected;
};

TEST(RoutingHardware, AnOutputUsedForCueAndPreviewMixesThemInByTheCueMixAndLevel) {
    const float m = 0.5F;
    const float g = 1.0F + m - m * m; // 1.25: both sides at 0.625
    const float n = kNone;
    const std::vector<CueAndPreviewCase> cases = {
        {"no cue or preview source: the output's own sum", true, kStereo, {0, 1}, kStereo, {}, kStereo, {}, 0.5, 0.5,
         {in(0), in(1), n, n, n, n}},
        {"cue mix 0: the output's own sum", true, kStereo, {0, 1}, kStereo, {2, 3}, kStereo, {}, 0.0, 0.5,
         {in(0), in(1), n, n, n, n}},
        {"cue mix 1: the cue at the cue level", true, kStereo, {0, 1}, kStereo, {2, 3}, kStereo, {}, 1.0, 0.5,
         {0.5F * in(2), 0.5F * in(3), n, n, n, n}},
        {"cue mix 0.5: both at 0.625", true, kStereo, {0, 1}, kStereo, {2, 3}, kStereo, {}, 0.5, 0.5,
         {(1 - m) * g * in(0) + m * g * 0.5F * in(2), (1 - m) * g * in(1) + m * g * 0.5F * in(3), n, n, n, n}},
        {"the preview added at the cue level", true, kStereo, {0, 1}, kStereo, {}, kStereo, {2, 3}, 0.5, 0.25,
         {in(0) + 0.25F * in(2), in(1) + 0.25F * in(3), n, n, n, n}},
        {"a mono preview onto both channels", true, kStereo, {0, 1}, kStereo, {}, kMono, {3}, 0.5, 0.25,
         {in(0) + 0.25F * in(3), in(1) + 0.25F * in(3), n, n, n, n}},
        {"a stereo preview into a mono output as its mean", true, kMono, {4}, kStereo, {}, kStereo, {2, 3}, 0.5, 0.5,
         {n, n, n, n, (in(0) + in(1)) * 0.5F + 0.5F * (in(2) + in(3)) * 0.5F, n}},
        {"cue and preview together", true, kStereo, {0, 1}, kStereo, {2, 3}, kMono, {3}, 1.0, 0.5,
         {0.5F * in(2) + 0.5F * in(3), 0.5F * in(3) + 0.5F * in(3), n, n, n, n}},
        {"an output not used for them writes its own sum", false, kStereo, {0, 1}, kStereo, {2, 3}, kStereo, {2, 3},
         1.0, 0.5, {in(0), in(1), n, n, n, n}},
    };
    for (const CueAndPreviewCase& c : cases) {
        SCOPED_TRACE(c.name);
        RoutingProject project;
        VantelDocument& document = *project.mProject.document;
        auto bus = [&](int32 type, const std::vector<uint8>& input) {
            auto destination = makeCoreObject<MonitoringAudioDestination>("monitoring_audio_destination");
            destination->setAudioBusType(RoutingProject::busTypeValue(type));
            if (!input.empty())
                destination->insertSource(project.addSource(input.size() == 1 ? kMono : kStereo, input).get(), 0);
            return destination;
        };
        storeMember(document.getCueAudioDestinationRelationship(), bus(c.cueType, c.cueInput).get());
        storeMember(document.getPreviewAudioDestinationRelationship(), bus(c.previewType, c.previewInput).get());
        storeMember(document.getCueMixRelationship(), decimalAtom<CueMixValueAtom>(0.0, 1.0, c.mix).get());
        storeMember(document.getCueLevelRelationship(), decimalAtom<VolumeValueAtom>(0.0, 1.0, c.level).get());
        SmartPtr<EngineHardwareAudioSource> own = project.addSource(kStereo, {0, 1});
        SmartPtr<EngineHardwareAudioDestination> output =
            project.addDestination(c.outputType, c.outputRouting, {own.get()});
        output->EngineHardwareAudioDestinationBase::setShouldBeUsedForCueAndPreview(c.usedForCueAndPreview);
        project.start();
        project.run(2);
        for (int32 channel = 0; channel < kOutputs; ++channel) {
            const float expected = c.expected[static_cast<size_t>(channel)];
            if (expected == kNone)
                EXPECT_EQ(project.mDevice->mWrites[static_cast<size_t>(channel)], 0) << "channel " << channel;
            else
                EXPECT_FLOAT_EQ(project.mDevice->mLast[static_cast<size_t>(channel)], expected) << "channel " << channel;
        }
        EXPECT_EQ(project.mDevice->mBadWrites, 0);
    }
}

TEST(RoutingHardware, SourcesAddedAndRemovedWhileRunningFollowTheModel) {
    RoutingProject project;
    SmartPtr<EngineHardwareAudioSource> first = project.addSource(kStereo, {0, 1});
    SmartPtr<EngineHardwareAudioSource> second = project.addSource(kStereo, {2, 3});
    SmartPtr<EngineHardwareAudioDestination> output = project.addDestination(kStereo, {0, 1}, {});
    project.start();
    project.run(1);
    EXPECT_FLOAT_EQ(project.mDevice->mLast[0], 0.0F);

    output->insertSource(first.get(), 0);
    output->insertSource(second.get(), 0);
    project.apply();
    project.run(1);
    EXPECT_FLOAT_EQ(project.mDevice->mLast[0], in(0) + in(2));

    output->removeSource(second.get(), 0);
    project.apply();
    project.run(1);
    EXPECT_FLOAT_EQ(project.mDevice->mLast[0], in(0));
    EXPECT_FLOAT_EQ(project.mDevice->mLast[1], in(1));

    output->clearSources();
    project.apply();
    project.run(1);
    EXPECT_FLOAT_EQ(project.mDevice->mLast[0], 0.0F);
    auto* node = static_cast<EngineHardwareAudioDestinationNode*>(output->getNode());
    EXPECT_FALSE(node->hasSources());
}

TEST(RoutingHardware, ATrackTakesAHardwareInputAndFeedsAHardwareOutput) {
    RoutingProject project;
    SmartPtr<EngineHardwareAudioSource> input = project.addSource(kStereo, {2, 3});
    auto track = make<Track>();
    track->ChannelBase::setActive(true);
    track->TrackBase::setIsArrangementActive(true);
    SmartPtr<TrackMixerModule> strip = makeStrip(0.5, 0.0, false);
    storeMember(track->getMixerRelationship(), strip.get());
    auto summation = makeCoreObject<TrackAudioDestination>("track_audio_destination");
    summation->setAudioBusType(&AudioBusType::STEREO);
    summation->insertSource(input.get(), 0);
    storeMember(track->getInputSummationPointRelationship(), summation.get());
    auto postFader = makeCoreObject<TrackPostFaderAudioSource>("track_post_fader_audio_source");
    postFader->setAudioBusType(&AudioBusType::STEREO);
    storeMember(track->getPostFaderSourceRelationship(), postFader.get());
    project.mProject.trackGroup->TrackGroupBase::insertOwnedMainTrack(track.get(), 0);
    SmartPtr<EngineHardwareAudioDestination> output = project.addDestination(kStereo, {4, 5}, {postFader.get()});
    project.start();
    project.run(16); // past the strip's fades
    EXPECT_NEAR(project.mDevice->mLast[4], in(2) * 0.5F, 1e-6);
    EXPECT_NEAR(project.mDevice->mLast[5], in(3) * 0.5F, 1e-6);
    for (int32 channel : {0, 1, 2, 3})
        EXPECT_EQ(project.mDevice->mWrites[static_cast<size_t>(channel)], 0) << channel;
    auto* trackNode = static_cast<TrackNode*>(track->getNode());
    ASSERT_NE(trackNode, nullptr);
    EXPECT_EQ(trackNode->summationPointNode(), summation->getNode());
    EXPECT_EQ(trackNode->outputSourceNode(1), postFader->getNode());
}

} // namespace
} // namespace vnl::core::test

namespace vnl::core::test {
namespace {

TEST(RoutingHardware, RoutingObjectsRemovedWhilePlayingTakeTheirNodesAlong) {
    RoutingProject project;
    // A hardware input and output with meters, a control script's note input with its LED and latch, a device
    // whose graph holds all four routing component kinds, and a MIDI output hearing the device's notes.
    EngineHardwareAudioSource* input = project.addSource(kStereo, {0, 1}).get();
    storeMember(input->getVuMeterRelationship(), makeCoreObject<VuMeterAtom>("vu_meter_atom").get());
    EngineHardwareAudioDestination* output = project.addDestination(kStereo, {0, 1}, {input}).get();
    storeMember(output->getVuMeterRelationship(), makeCoreObject<VuMeterAtom>("vu_meter_atom").get());
    auto script = makeCoreObject<ControlScriptNoteSource>("control_script_note_source");
    storeMember(script->getNoteLedRelationship(), allocateSchemaObject("vantel_core", "note_led_atom").get());
    storeMember(script->getNoteLatchRelationship(),
                allocateSchemaObject("vantel_core", "note_latch_component").get());
    project.mProject.document->insertControlScriptNoteSource(script.get(), 0);
    script = nullptr;

    DeviceTrack track;
    auto audioIn = sourceComponent<AudioInRoutingComponent>("audio_in_routing_component", selecting(input).get());
    track.add(audioIn.get(), {nullptr});
    auto sidechain = sourceComponent<AudioSidechainRoutingComponent>("audio_sidechain_routing_component",
                                                                     selecting(nullptr).get());
    track.add(sidechain.get(), {audioIn.get()});
    auto audioOut = makeCoreObject<AudioOutRoutingComponent>("audio_out_routing_component");
    auto publishedAudio = makeCoreObject<SelectableAudioSource>("selectable_audio_source");
    publishedAudio->setAudioBusType(&AudioBusType::STEREO);
    storeMember(audioOut->getSourceToPullRelationship(), publishedAudio.get());
    track.add(audioOut.get(), {sidechain.get()});
    auto notes = sourceComponent<NoteSidechainRoutingComponent>("note_sidechain_routing_component",
                                                                selecting(project.mComputerKeyboard.get()).get());
    track.add(notes.get(), {nullptr});
    auto midiOut = makeCoreObject<MidiOutRoutingComponent>("midi_out_routing_component");
    auto publishedNotes = makeCoreObject<SelectableNoteSource>("selectable_note_source");
    storeMember(midiOut->getSourceToPullRelationship(), publishedNotes.get());
    track.add(midiOut.get(), {notes.get(), nullptr});
    track.install(project, input);
    SelectableNoteSource* heard = publishedNotes.get();
    DirectMidiNoteDestination* midi = project.addMidiOutput({heard}).get();
    audioIn = nullptr;
    sidechain = nullptr;
    audioOut = nullptr;
    publishedAudio = nullptr;
    notes = nullptr;
    midiOut = nullptr;
    publishedNotes = nullptr;
    track = DeviceTrack();

    project.start();
    project.run(2);
    EXPECT_FLOAT_EQ(project.mDevice->mLast[0], in(0));
    VantelDocumentNode* document = project.documentNode();
    EXPECT_EQ(document->list(VantelDocument::kControlScriptNoteSourcesList)->size(), 1);

    // As the application removes them: first out of the lists that name them, then out of their owners.
    midi->removeSource(heard, 0);
    project.mProject.document->removeDirectMidiNoteDestination(midi, 0, true);
    output->removeSource(input, 0);
    project.mProject.document->removeEngineHardwareAudioDestination(output, 0, true);
    TrackGroup* group = project.mProject.trackGroup;
    group->removeOwnedMainTrack(group->getOwnedMainTrack(0), 0, true);
    project.mProject.document->removeEngineHardwareAudioSource(input, 0, true);
    project.mProject.document->removeControlScriptNoteSource(
        project.mProject.document->getControlScriptNoteSource(0), 0, true);
    project.apply();
    project.run(2);
    // What the model thread's ticks do: the returned batches delete the nodes and their objects; the second tick
    // releases what waited behind the event-buffer growth the removal asked for.
    project.mEngine->nodeManager()->processReturns();
    project.run(2);
    project.mEngine->nodeManager()->processReturns();
    EXPECT_EQ(document->list(VantelDocument::kControlScriptNoteSourcesList)->size(), 0);
    EXPECT_EQ(document->list(VantelDocument::kHardwareAudioSourcesList)->size(), 0);
    EXPECT_EQ(document->list(VantelDocument::kHardwareAudioDestinationsList)->size(), 0);
    EXPECT_EQ(document->list(VantelDocument::kDirectMidiNoteDestinationsList)->size(), 0);
    for (int32 channel = 0; channel < kOutputs; ++channel)
        EXPECT_EQ(project.mDevice->mWrites[static_cast<size_t>(channel)], 0) << channel;
}

TEST(RoutingHardware, TheDocumentOwnsTheNodesOfItsDirectMidiInputsAndTakesThemOutWithThem) {
    // The clock slave only reads the input it selects: nobody else would delete the node.
    RoutingProject project;
    auto direct = makeCoreObject<DirectMidiNoteSource>("direct_midi_note_source");
    project.mProject.document->insertDirectMidiNoteSource(direct.get(), 0);
    project.start();
    project.run(1);
    VantelDocumentNode* document = project.documentNode();
    ASSERT_NE(direct->getNode(), nullptr);
    EXPECT_EQ(direct->getNode()->getParent(), document);
    EXPECT_EQ(document->list(VantelDocument::kDirectMidiNoteSourcesList)->size(), 1);

    project.mProject.document->removeDirectMidiNoteSource(direct.get(), 0, true);
    direct = nullptr;
    project.apply();
    project.run(2);
    project.mEngine->nodeManager()->processReturns();
    project.run(2);
    project.mEngine->nodeManager()->processReturns();
    EXPECT_EQ(document->list(VantelDocument::kDirectMidiNoteSourcesList)->size(), 0);
}

TEST(RoutingHardware, AProjectThatOutlivesItsEngineLeavesTheNodeTheEngineTookAlongAlone) {
    // Hardware events go to the document's node while a configuration is current.
    engine_configuration::ensureEngineConfigurationModule(registeredModel());
    SmartPtr<engine_configuration::test::RecordingConfiguration> configuration(
        new engine_configuration::test::RecordingConfiguration());
    configuration->bindRelationships();
    configuration->applyConfiguration();
    {
        RoutingProject project;
        project.start();
        project.run(1);
        // The project's client closes as the engine program does: the engine and its graph first.
        project.mManager->endAction();
        project.mEngine->stop();
        project.mManager->detachEngine();
        engine::exchangeCurrentNodeManager(nullptr);
        project.mEngine = nullptr;
    } // the project goes after: its node went with the engine and must not be read
    EXPECT_TRUE(configuration->take().empty());
}

TEST(RoutingHardware, AHardwareInputsRecordingDelayFollowsTheLatencyCompensation) {
    const bool before = VantelDocument::compensatesLatencyForAudioRecording();
    RoutingProject project;
    project.mDevice->mInputLatency = 48;
    SmartPtr<EngineHardwareAudioSource> input = project.addSource(kStereo, {0, 1});
    project.start();
    auto* node = static_cast<EngineHardwareAudioSourceNode*>(input->getNode());
    ASSERT_NE(node, nullptr);
    project.mProject.document->setCompensateLatencyForAudioRecording(false);
    EXPECT_EQ(node->recordingDelay(12, 7), 12) << "off: the first argument unchanged";
    project.mProject.document->setCompensateLatencyForAudioRecording(true);
    EXPECT_EQ(node->recordingDelay(12, 7), 48 + 7) << "on: the input latency and the second argument";
    project.mProject.document->setCompensateLatencyForAudioRecording(before);
}

} // namespace
} // namespace vnl::core::test

namespace vnl::core::test {
namespace {

/// A track of the project's group whose summation point takes `input` (a source; null: none) and whose strip passes
/// it at unity: its post-fader audio and its notes after the chain are sources others may list.
struct SourceTrack {
    /// `playing`: the project runs, so the track's node is built and listed in the open batch.
    SourceTrack(RoutingProject& project, SourceIoBus* input, bool playing = false) {
        track = make<Track>();
        track->ChannelBase::setActive(true);
        track->TrackBase::setIsArrangementActive(true);
        storeMember(track->getMixerRelationship(), makeStrip(1.0, 0.0, false).get());
        summation = makeCoreObject<TrackAudioDestination>("track_audio_destination");
        summation->setAudioBusType(&AudioBusType::STEREO);
        if (input != nullptr)
            summation->insertSource(input, 0);
        storeMember(track->getInputSummationPointRelationship(), summation.get());
        notes = makeCoreObject<TrackNoteDestination>("track_note_destination");
        storeMember(track->getNoteDestinationRelationship(), notes.get());
        auto postFaderObject = makeCoreObject<TrackPostFaderAudioSource>("track_post_fader_audio_source");
        postFaderObject->setAudioBusType(&AudioBusType::STEREO);
        storeMember(track->getPostFaderSourceRelationship(), postFaderObject.get());
        auto noteObject = makeCoreObject<TrackNoteSource>("track_note_source");
        storeMember(track->getPostFxNoteSourceRelationship(), noteObject.get());
        postFader = postFaderObject.get();
        noteOutput = noteObject.get();
        TrackGroup* group = project.mProject.trackGroup;
        if (playing)
            group->insertOwnedMainTrack(track.get(), group->getOwnedMainTracksCount());
        else
            group->TrackGroupBase::insertOwnedMainTrack(track.get(), group->getOwnedMainTracksCount());
    }

    SmartPtr<Track> track;
    SmartPtr<TrackAudioDestination> summation;
    SmartPtr<TrackNoteDestination> notes;
    /// Owned by the track.
    TrackPostFaderAudioSource* postFader = nullptr;
    TrackNoteSource* noteOutput = nullptr;
};

/// Removes entry `index` of `destination`'s sources as a peer's request does: by index, the item read from the list.
void removeSourceAt(DestinationIoBus& destination, int32 index) {
    SmartPtr<SourceIoBus> item(destination.getSource(index));
    destination.removeSource(item.get(), index);
}

TEST(RoutingHardware, ATrackDeletedBeforeItIsUnroutedLeavesEveryDestinationThatListsIt) {
    // S's post-fader audio feeds W's summation point and outputs 2/3 (after a second source) and is what W's input
    // selector picks, its notes W's note destination and a MIDI output; W plays on outputs 4/5. S goes with
    // deletion, its routing stays for a later batch, as an application that tidies up afterwards has it.
    for (const bool playing : {false, true}) {
        const std::string label = playing ? "playing" : "standing";
        RoutingProject project;
        SmartPtr<EngineHardwareAudioSource> input = project.addSource(kStereo, {0, 1});
        SmartPtr<EngineHardwareAudioSource> other = project.addSource(kStereo, {2, 3});
        auto s = std::make_unique<SourceTrack>(project, input.get());
        SourceTrack w(project, nullptr);
        w.summation->insertSource(s->postFader, 0);
        w.notes->insertSource(s->noteOutput, 0);
        storeMember(w.track->getTrackSourceRelationship(), selecting(s->postFader).get());
        auto wOutput = project.addDestination(kStereo, {4, 5}, {w.postFader});
        auto sOutput = project.addDestination(kStereo, {2, 3}, {other.get(), s->postFader});
        auto midi = project.addMidiOutput({s->noteOutput});
        project.start();
        if (playing)
            project.mProject.transport->transportReadyToStart();
        project.apply();
        project.run(16); // past the strips' fades
        EXPECT_NEAR(project.mDevice->mLast[2], in(2) + in(0), 1e-6) << label;
        EXPECT_NEAR(project.mDevice->mLast[4], in(0), 1e-6) << label;
        EXPECT_NEAR(project.mDevice->mLast[5], in(1), 1e-6) << label;

        TrackGroup* group = project.mProject.trackGroup;
        group->removeOwnedMainTrack(s->track.get(), 0, true);
        s.reset();
        project.apply();
        // The node goes with the model thread's tick after the batch came back; the blocks after it read what the
        // destinations still list.
        for (int32 round = 0; round < 3; ++round) {
            project.run(2);
            project.mEngine->nodeManager()->processReturns();
        }
        project.run(2);
        EXPECT_FLOAT_EQ(project.mDevice->mLast[2], in(2)) << label << ": only the other source";
        EXPECT_FLOAT_EQ(project.mDevice->mLast[3], in(3)) << label;
        EXPECT_FLOAT_EQ(project.mDevice->mLast[4], 0.0F) << label << ": W hears nothing of S";
        EXPECT_FLOAT_EQ(project.mDevice->mLast[5], 0.0F) << label;
        auto* wNode = static_cast<TrackNode*>(w.track->getNode());
        EXPECT_EQ(wNode->inputSelector()->selectedAudioSource(), nullptr) << label;
        EXPECT_EQ(static_cast<SourceSelector*>(w.track->getTrackSource())->getEngineSource(), nullptr) << label;
        // A route added before the application tidies up: the output looks at every entry it lists again.
        sOutput->insertSource(input.get(), sOutput->getSourcesCount());
        project.apply();
        project.run(2);
        EXPECT_FLOAT_EQ(project.mDevice->mLast[2], in(2) + in(0)) << label;

        // The application's next batch unroutes what went: the entries it names by index leave.
        removeSourceAt(*w.summation, 0);
        removeSourceAt(*w.notes, 0);
        removeSourceAt(*sOutput, 1);
        removeSourceAt(*midi, 0);
        project.apply();
        project.run(2);
        project.mEngine->nodeManager()->processReturns();
        project.run(2);
        EXPECT_EQ(w.summation->getSourcesCount(), 0) << label;
        ASSERT_EQ(sOutput->getSourcesCount(), 2) << label;
        EXPECT_EQ(sOutput->getSource(0), other.get()) << label;
        EXPECT_EQ(sOutput->getSource(1), input.get()) << label;
        auto* sOutputNode = static_cast<AudioDestinationNode*>(sOutput->getNode());
        ASSERT_EQ(sOutputNode->sourceCount(), 2) << label;
        EXPECT_EQ(sOutputNode->sourceAt(0), other->getNode()) << label;
        EXPECT_EQ(sOutputNode->sourceAt(1), input->getNode()) << label;
        EXPECT_EQ(static_cast<AudioDestinationNode*>(w.summation->getNode())->sourceCount(), 0) << label;
        EXPECT_EQ(static_cast<DestinationIoBusNode*>(midi->getNode())->sourceCount(), 0) << label;
        EXPECT_FLOAT_EQ(project.mDevice->mLast[2], in(2) + in(0)) << label;
        EXPECT_FLOAT_EQ(project.mDevice->mLast[4], 0.0F) << label;
    }
}

} // namespace
} // namespace vnl::core::test

namespace vnl::core::test {
namespace {

TEST(RoutingHardware, ATrackReferencedAgainWhileItsDeletionTravelsGoesOnce) {
    // The application's next batch names the deleted track (its routing, its place among prerequisites): a handle
    // taken and released while its node is on the way asks for its deletion a second time.
    RoutingProject project;
    SmartPtr<EngineHardwareAudioSource> input = project.addSource(kStereo, {0, 1});
    auto s = std::make_unique<SourceTrack>(project, input.get());
    SourceTrack w(project, nullptr);
    w.summation->insertSource(s->postFader, 0);
    auto sOutput = project.addDestination(kStereo, {2, 3}, {s->postFader});
    project.start();
    project.mProject.transport->transportReadyToStart();
    project.apply();
    project.run(16);

    engine::NodeManager* manager = project.mEngine->nodeManager();
    Track* track = s->track.get();
    project.mProject.trackGroup->removeOwnedMainTrack(track, 0, true);
    s.reset();
    SmartPtr<Track>{track}.reset();
    EXPECT_EQ(std::count(manager->pendingDeletions().begin(), manager->pendingDeletions().end(), track), 1);
    project.apply();
    for (int32 round = 0; round < 3; ++round) {
        project.run(2);
        manager->processReturns();
    }
    EXPECT_TRUE(manager->pendingDeletions().empty());
    removeSourceAt(*w.summation, 0);
    removeSourceAt(*sOutput, 0);
    project.apply();
    project.run(2);
    manager->processReturns();
    EXPECT_FLOAT_EQ(project.mDevice->mLast[2], 0.0F);
    EXPECT_EQ(w.summation->getSourcesCount(), 0);
}

} // namespace
} // namespace vnl::core::test

namespace vnl::core::test {
namespace {

TEST(RoutingHardware, ADeletedTrackLeavesThePrerequisitesThatStillListIt) {
    // W waits for S; S goes with deletion and W's list is tidied in a later batch, after S was freed.
    RoutingProject project;
    SmartPtr<EngineHardwareAudioSource> input = project.addSource(kStereo, {0, 1});
    auto s = std::make_unique<SourceTrack>(project, input.get());
    SourceTrack w(project, nullptr);
    project.start();
    project.apply();
    w.track->insertPrerequisiteTrack(s->track.get(), 0);
    project.apply();
    project.run(2);

    engine::NodeManager* manager = project.mEngine->nodeManager();
    project.mProject.trackGroup->removeOwnedMainTrack(s->track.get(), 0, true);
    fprintf(stderr, "PROBE refs track %d kept %zu\n", (int)s->track->getRefCount(), manager->removedNodes().size());
    s.reset();
    fprintf(stderr, "PROBE after reset kept %zu pending %zu\n", manager->removedNodes().size(), manager->pendingDeletions().size());
    project.apply();
    for (int32 round = 0; round < 3; ++round) {
        project.run(2);
        manager->processReturns();
    }
    ASSERT_TRUE(manager->pendingDeletions().empty());
    ASSERT_EQ(w.track->getPrerequisiteTracksCount(), 1);
    EXPECT_EQ(w.track->getPrerequisiteTrack(0), nullptr);
    SmartPtr<Track> item(w.track->getPrerequisiteTrack(0));
    w.track->removePrerequisiteTrack(item.get(), 0);
    project.apply();
    project.run(2);
    EXPECT_EQ(w.track->getPrerequisiteTracksCount(), 0);
}

} // namespace
} // namespace vnl::core::test

namespace vnl::core::test {
namespace {

TEST(RoutingHardware, ATrackASendStillTargetsGoesThroughTheNodeManagerWhenTheSendGoes) {
    // R is deleted while W's send still targets it: R lives on, its node kept by the manager. The send's deletion
    // comes back in a later batch and lets go of R, whose node is no part of the send's: R's deletion travels as
    // any other, and no new node (which looks at the nodes the manager keeps) meets R's node without its object.
    RoutingProject project;
    SmartPtr<EngineHardwareAudioSource> input = project.addSource(kStereo, {0, 1});
    auto r = std::make_unique<SourceTrack>(project, input.get());
    SourceTrack w(project, input.get());
    SmartPtr<SendModule> send = makeSend(0.5, false);
    storeMember(send->getChannelToSendToRelationship(), r->track.get());
    w.track->getMixer()->insertSend(send.get(), 0);
    project.addDestination(kStereo, {2, 3}, {w.postFader});
    project.start();
    project.mProject.transport->transportReadyToStart();
    project.apply();
    project.run(16);
    engine::NodeManager* manager = project.mEngine->nodeManager();
    DeletionRecorder recorder;
    manager->addDeleteListener(&recorder);
    const auto settle = [&] {
        for (int32 round = 0; round < 3; ++round) {
            project.run(2);
            manager->processReturns();
            project.apply();
        }
    };

    Track* track = r->track.get();
    EngineObjectNode* trackNode = track->getNode();
    project.mProject.trackGroup->removeOwnedMainTrack(track, 0, true);
    r.reset();
    project.apply();
    settle();
    ASSERT_TRUE(manager->keeps(trackNode)) << "the send keeps R";

    w.track->getMixer()->removeSend(send.get(), 0, true);
    send = nullptr;
    project.apply();
    settle();
    EXPECT_TRUE(recorder.heard(static_cast<engine::NodeOwner*>(track))) << "R goes through the manager";
    EXPECT_FALSE(manager->keeps(trackNode));
    EXPECT_TRUE(manager->pendingDeletions().empty());

    SourceTrack later(project, input.get(), true);
    project.addDestination(kStereo, {4, 5}, {later.postFader});
    project.apply();
    project.run(16);
    EXPECT_NEAR(project.mDevice->mLast[2], in(0), 1e-6) << "W plays on";
    EXPECT_NEAR(project.mDevice->mLast[4], in(0), 1e-6) << "a track added later plays";
    manager->removeDeleteListener(&recorder);
}

} // namespace
} // namespace vnl::core::test

namespace vnl::core::test {
namespace {

TEST(RoutingHardware, ATrackDeletedWithClipsInItsLauncherSlotsDeletesTheClipsNodesThroughTheNodeManager) {
    // S's launcher slot holds a clip when S goes with deletion. The slot's node only borrows the clip's node, which
    // no list owns: the clip's node must go through the node manager once S's node came back, not be left to no one
    // when the clip's object goes with S's.
    for (const bool playing : {false, true}) {
        const std::string label = playing ? "playing" : "standing";
        RoutingProject project;
        SmartPtr<EngineHardwareAudioSource> input = project.addSource(kStereo, {0, 1});
        auto s = std::make_unique<SourceTrack>(project, input.get());
        AudioNoteClipEvent* clip = nullptr;
        {
            SmartPtr<MatrixTrackSlots> slots = make<MatrixTrackSlots>();
            SmartPtr<MatrixSlot> slot = make<MatrixSlot>();
            SmartPtr<AudioNoteClipEvent> made = make<AudioNoteClipEvent>();
            clip = made.get();
            slot->MatrixSlotBase::setClip(made.get());
            slots->insertSlot(slot.get(), 0);
            storeMember(s->track->getMatrixSlotsRelationship(), slots.get());
        }
        project.start();
        if (playing)
            project.mProject.transport->transportReadyToStart();
        project.apply();
        project.run(4);
        ASSERT_NE(clip->getNode(), nullptr) << label;
        engine::NodeManager* manager = project.mEngine->nodeManager();
        DeletionRecorder recorder;
        manager->addDeleteListener(&recorder);
        project.mProject.trackGroup->removeOwnedMainTrack(s->track.get(), 0, true);
        s.reset();
        project.apply();
        for (int32 round = 0; round < 4; ++round) {
            project.run(2);
            manager->processReturns();
            project.apply();
        }
        manager->removeDeleteListener(&recorder);
        EXPECT_TRUE(recorder.heard(clip)) << label << ": the clip's node went with a batch";
        EXPECT_TRUE(manager->pendingDeletions().empty()) << label;
        EXPECT_TRUE(manager->removedNodes().empty()) << label << ": no node is kept for an object that went";
    }
}

} // namespace
} // namespace vnl::core::test
