/*
 * Loads the kit plug-in bundles, runs whole instances of them and checks each step from the host's
 * side and from the plug-in's. The plug-in's side is read through KitProbe, a record that the
 * loaded module exposes. A typical test creates an instance, fills the arrays of its native audio
 * context, calls start(), process() and stop() and then reads the outputs and the probe. What the
 * audio thread leaves for the main thread shows after flushDeferredMessages(), and notifications
 * reach the recording handler after flushNotifications(). Later tests use misbehaving plug-ins to
 * check what is reported and how often.
 */
#include "base/core/RealtimeAllocationTrap.h"
#include "pluginhost/lib/LocalPluginAudioContext.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/PluginHostProxyHandler.h"
#include "pluginhost/lib/test/TestSupport.h"
#include "pluginhost/lib/vst3/Vst3ParameterContextMenu.h"
#include "pluginhost/lib/vst3/Vst3Plugin.h"
#include "pluginhost/lib/vst3/Vst3PluginApi.h"
#include "pluginhost/lib/vst3/Vst3PluginInstance.h"
#include "testing/vst3-kit/Vst3KitPlugin.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace engine;
using base::core::SmartPtr;
using base::core::String;

namespace {

// TEST_VST3_DIR has to come from the build as a string literal. Making it a std::string first lets
// + join texts.
std::string bundle(const char* name) { return std::string(TEST_VST3_DIR) + "/" + name + ".vst3"; }

constexpr int32 kBlock = 64;

// Class ids are written as 32 hex digits, the form in which getPluginId() returns them.
const char* const kGainId = "6A17A100000000000000000000000001";
const char* const kSynthId = "0A0B0C0D01020304F0E0D0C000000001";

struct Vst3InstanceTest : ::testing::Test {
    Vst3InstanceTest() {
        // Set before any instance exists, since opening hands both values to the plug-in.
        host.setSampleRateAndBlockSize(48000, kBlock);
        host.setAudioDevice(4, String("Card In"), String("Card Out"));
    }
    // Taking the front instance each time works because destroying it removes it from the list;
    // otherwise the loop would not end. The body runs before the members are destroyed, so handler
    // is still there while the instances go.
    ~Vst3InstanceTest() override {
        while (!host.instances().empty()) {
            host.destroyPluginInstance(host.instances().front().get());
        }
        host.runDeferred();
    }
    /// The module of a kit bundle through the host, and its probe.
    SmartPtr<Plugin> module(const char* name) {
        SmartPtr<Plugin> plugin = host.loadPlugin(1, String(bundle(name)));
        if (plugin) {
            // Looked up in the module the host has loaded, so this is the probe its instances
            // write to. A module without the symbol leaves mProbe null. mProbe follows the latest
            // load: a test that uses two bundles must keep the earlier pointer itself.
            auto probe = reinterpret_cast<vst3kit::KitProbe* (*)()>(dlsym(plugin->moduleHandle(), "kitProbe"));
            mProbe = probe ? probe() : nullptr;
        }
        return plugin;
    }
    /// Creates, opens and finishes an instance as the create request does.
    Vst3PluginInstance& create(const char* name, const char* classId = "", int32 id = 1) {
        SmartPtr<PluginInstance> created = module(name)->createInstance(id, String(classId));
        {
            // The scope covers open() alone and has ended before the host learns of the instance.
            PluginCallScope call(*created);
            created->open();
        }
        host.registerInstance(created);
        // Notifications are held back through activation and until finishCreation() has been given
        // the handler. suppressNotifications() and resumeNotifications() form a pair, and
        // startNotifying() comes last.
        created->suppressNotifications();
        created->activate();
        created->finishCreation(handler);
        created->resumeNotifications();
        created->startNotifying();
        // The reference stays valid after created goes out of scope because the instance was
        // registered with the host, which holds it until it is destroyed.
        return static_cast<Vst3PluginInstance&>(*created);
    }
    // The cast is unchecked and relies on the host having made an in-process audio context.
    static LocalPluginAudioContext& contextOf(PluginInstance& instance) {
        return static_cast<LocalPluginAudioContext&>(*instance.ioState()->mAudioContext);
    }
    // Packs offset and flag into one 16-bit field: the offset in the low 15 bits, the flag in
    // 0x8000. Offset 32 with the flag becomes 0x8020, so offsets must stay below 32768. The caller
    // sets the change count itself.
    static void setChange(PluginNativeAudioContext& c, int32 i, int32 index, int32 offset, float value,
                          bool flag = false) {
        c.mParameterChanges[i] = PluginParameterChange{value, static_cast<std::uint16_t>(index),
                                                       static_cast<std::uint16_t>(offset | (flag ? 0x8000 : 0))};
    }

    PluginHost host{false};
    test::RecordingHandler handler;
    vst3kit::KitProbe* mProbe = nullptr;
};

TEST_F(Vst3InstanceTest, AnEffectIsCreatedOpenedAndDescribed) {
    Vst3PluginInstance& gain = create("KitGain");
    EXPECT_TRUE(gain.isValid());
    EXPECT_FALSE(gain.hasSeparateController()); // the component is its own controller
    EXPECT_EQ(gain.getName(), "Kit Gain");
    EXPECT_EQ(gain.getVendor(), "Kit Vendor");
    EXPECT_EQ(gain.getPluginId(), kGainId);
    EXPECT_EQ(gain.getCategory(), "Dynamics");
    EXPECT_EQ(gain.getVersion(), "3.1");
    EXPECT_EQ(gain.getFormatVersion(), "3");
    std::vector<int32> kinds;
    gain.getDeviceKinds(kinds);
    // An effect is kind 0; the instrument in the next test is kind 1.
    EXPECT_EQ(kinds, std::vector<int32>{0});
    EXPECT_EQ(gain.state(), PluginInstance::kOpen);
    EXPECT_EQ(mProbe->setup.maxSamplesPerBlock, kBlock);
    EXPECT_EQ(mProbe->setup.sampleRate, 48000.0);
    EXPECT_EQ(mProbe->knobMode, vst3::kLinearMode);
    EXPECT_TRUE(mProbe->active);
    // Component and controller are one object here, so there is nothing to connect.
    EXPECT_FALSE(mProbe->connected);
    // Host kind 4 reaches the plug-in as 0, with the input device's name.
    EXPECT_EQ(mProbe->audioDeviceKind, 0);
    EXPECT_STREQ(mProbe->audioDeviceFirst, "Card In");
    EXPECT_TRUE(gain.supportsViewDpiScaling());
}

TEST_F(Vst3InstanceTest, AnInstrumentGetsItsSeparateControllerConnectedAndNamesItsKind) {
    Vst3PluginInstance& synth = create("KitSynth");
    EXPECT_TRUE(synth.hasSeparateController());
    EXPECT_TRUE(mProbe->connected);
    // The controller was given the component's state, so both halves start from the same values.
    EXPECT_TRUE(mProbe->componentStateToController);
    EXPECT_TRUE(synth.hasNoteInput());
    EXPECT_TRUE(synth.hasNoteOutput());
    std::vector<int32> kinds;
    synth.getDeviceKinds(kinds);
    EXPECT_EQ(kinds, std::vector<int32>{1});
    EXPECT_EQ(synth.getPluginId(), kSynthId);
    // Compared as a difference, since the probe may have counted other terminations before.
    const int32 terminated = mProbe->terminated;
    host.destroyPluginInstance(&synth);
    host.runDeferred();
    // Read after runDeferred(), so nothing is claimed about how much destroyPluginInstance() does
    // at once.
    EXPECT_EQ(mProbe->terminated, terminated + 2); // controller and component
    EXPECT_FALSE(mProbe->connected);
}

TEST_F(Vst3InstanceTest, BusesAreLaidOutArrangementsRestrictedAndOnlyTheMainInputActive) {
    Vst3PluginInstance& multi = create("KitMultiBus");
    std::vector<SmartPtr<PluginAudioBus>> inputs;
    std::vector<SmartPtr<PluginAudioBus>> outputs;
    multi.getInputBuses(inputs);
    multi.getOutputBuses(outputs);
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[1]->mName, "Side Chain");
    // Channels are numbered across the buses of one direction: the stereo main input takes 0 and
    // 1, so the mono side chain is channel 2. The second output is stereo and gets 2 and 3.
    EXPECT_EQ(inputs[1]->mChannels, std::vector<int32>{2});
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[1]->mChannels, (std::vector<int32>{2, 3}));
    EXPECT_EQ(mProbe->arrangementInputs, 2);
    EXPECT_EQ(mProbe->inputArrangements[1], vst3::SpeakerArr::kMono);
    EXPECT_EQ(mProbe->outputArrangements[0], vst3::SpeakerArr::kStereo); // 5.1 is not kept
    // A speaker arrangement has one bit per speaker; 0xC0 has two, which fits the two channels of
    // this bus.
    EXPECT_EQ(mProbe->outputArrangements[1], 0xC0u);
    // A bit mask with one bit per bus: 1 is the main input alone, and switching bus 1 on adds 2 to
    // give 3.
    EXPECT_EQ(mProbe->activeAudioInputs, 1);
    multi.setInputBusActive(1, true);
    EXPECT_EQ(mProbe->activeAudioInputs, 3);
    std::vector<int32> kinds;
    multi.getDeviceKinds(kinds); // no sub-category: from the main buses
    EXPECT_EQ(kinds, std::vector<int32>{0});

    // Silent input: one flag bit per channel of each bus.
    LocalPluginAudioContext& context = contextOf(multi);
    context.start();
    // The second argument tells whether the input carries sound, the third whether processing is
    // real-time. The call below turns both around: sound present, offline.
    context.process(kBlock, false, true);
    // Two channels give 0b11, the mono side chain 0b1.
    EXPECT_EQ(mProbe->inputSilence[0], 0x3u);
    EXPECT_EQ(mProbe->inputSilence[1], 0x1u);
    EXPECT_EQ(mProbe->numInputs, 2);
    EXPECT_EQ(mProbe->lastMode, vst3::kRealtime);
    context.process(kBlock, true, false);
    EXPECT_EQ(mProbe->inputSilence[0], 0u);
    EXPECT_EQ(mProbe->lastMode, vst3::kOffline);
    context.stop();
}

TEST_F(Vst3InstanceTest, ParametersProgramsAndHiddenOnesAreDefined) {
    Vst3PluginInstance& gain = create("KitGain");
    // Gain and Mode are exposed; Meter (read only), Program, Hidden and the wheel's parameter are not.
    ASSERT_EQ(gain.parameters().size(), 2u);
    EXPECT_EQ(gain.parameters()[0]->mName, "Gain");
    EXPECT_EQ(gain.parameters()[1]->mName, "Mode");
    EXPECT_TRUE(gain.parameters()[1]->mStepped);
    std::vector<int32> hidden;
    for (const auto& entry : gain.notAutomatableParameters()) {
        hidden.push_back(entry.first);
    }
    // The positions missing from this list, 0 and 2, are those of Gain and Mode.
    EXPECT_EQ(hidden, (std::vector<int32>{1, 3, 4, 5}));
    EXPECT_EQ(gain.getProgramCount(), 8);
    // The first program reads as a generic name counted from 1, the third carries a name of the
    // kit's own.
    EXPECT_EQ(gain.getProgramName(0), "Program 1");
    EXPECT_EQ(gain.getProgramName(2), "Kit Program 2");
    PluginParameterInfo& first = *gain.parameters()[0];
    EXPECT_EQ(gain.getParameterText(first), "1.00");
    EXPECT_EQ(gain.computeParameterTextFromNormalizedValue(first, 0.25), "0.25");
    EXPECT_DOUBLE_EQ(gain.computeParameterNormalizedValueFromText(first, String("0.5")), 0.5);
    // 1.5 is a number but lies outside 0 to 1, and x is no number. Both are refused with the same
    // exception instead of being clamped or read as 0.
    EXPECT_THROW(gain.computeParameterNormalizedValueFromText(first, String("1.5")), PluginException);
    EXPECT_THROW(gain.computeParameterNormalizedValueFromText(first, String("x")), PluginException);
}

TEST_F(Vst3InstanceTest, SampleAccurateChangesLandOnTheirFramesAndReachTheController) {
    Vst3PluginInstance& gain = create("KitGain");
    LocalPluginAudioContext& context = contextOf(gain);
    PluginNativeAudioContext& c = *context.nativeContext();
    // With a constant input of 1.0, each output sample reads directly as the gain in force at its
    // frame.
    for (int32 f = 0; f < kBlock; ++f) {
        c.mInputs[0][f] = 1.0f;
        c.mInputs[1][f] = 1.0f;
    }
    setChange(c, 0, 0, 16, 0.5f);
    setChange(c, 1, 0, 16, 0.25f);  // same offset: replaces the point
    setChange(c, 2, 0, 32, 0.75f, true); // flagged: the controller does not follow it
    setChange(c, 3, 9, 5, 1.0f);   // no such parameter
    *c.mParameterChangeCount = 4;
    // Set before processing starts; it travels in the first block as a parameter point of its own.
    gain.setCurrentProgram(2);
    context.start();
    {
        // Heap use by the host inside this scope ends the test in builds with the allocation trap.
        // Only process() is covered, as start() and stop() lie outside the scope.
        base::core::RealtimeScope realtime;
        context.process(kBlock, true, true);
    }
    // Four changes and the program come down to three points: the two at frame 16 merge, and index
    // 9 is dropped.
    ASSERT_EQ(mProbe->pointCount, 3);
    EXPECT_EQ(mProbe->pointIds[0], 103u); // the program change comes first, at frame 0
    // Program index 2 of 8 arrives as 0.25.
    EXPECT_DOUBLE_EQ(mProbe->pointValues[0], 0.25);
    EXPECT_EQ(mProbe->pointOffsets[1], 16);
    EXPECT_DOUBLE_EQ(mProbe->pointValues[1], 0.25);
    EXPECT_EQ(mProbe->pointOffsets[2], 32);
    // Frame 15 still has the old gain and frame 16 already the new one, so a change holds from its
    // own frame on. 0.25 then lasts through frame 31.
    EXPECT_FLOAT_EQ(c.mOutputs[0][15], 1.0f);
    EXPECT_FLOAT_EQ(c.mOutputs[0][16], 0.25f);
    EXPECT_FLOAT_EQ(c.mOutputs[1][31], 0.25f);
    EXPECT_FLOAT_EQ(c.mOutputs[1][32], 0.75f);
    EXPECT_EQ(gain.inputParameterChanges().getParameterCount(), 0); // cleared for the next block
    context.stop();

    // The drain tells the controller the unflagged value and the meter's last output value.
    gain.flushDeferredMessages();
    // The last gain heard was 0.75, but that point was flagged, so the controller stays at 0.25.
    EXPECT_DOUBLE_EQ(gain.controller()->getParamNormalized(100), 0.25);
    EXPECT_DOUBLE_EQ(gain.controller()->getParamNormalized(101), 0.5);
}

TEST_F(Vst3InstanceTest, TheMusicalContextFollowsTheTransportWithDefaultsForUnknownValues) {
    Vst3PluginInstance& gain = create("KitGain");
    LocalPluginAudioContext& context = contextOf(gain);
    context.start();
    context.process(kBlock, true, true);
    EXPECT_EQ(mProbe->context.tempo, 110.0);
    // The expression leaves 0x200. In VST3's context 0x400 and 0x2000 mark tempo and time
    // signature as valid; without a transport the defaults 110 and 4 are filled in but not marked.
    EXPECT_EQ(mProbe->context.state, 0x2600u & ~0x400u & ~0x2000u);
    EXPECT_EQ(mProbe->context.timeSigNumerator, 4);
    Vst3Transport transport;
    transport.mTempo = 128.0;
    transport.mNumerator = 6;
    transport.mDenominator = 8;
    transport.mFlags = 0x1 | 0x10;
    transport.mLoopStart = 4.0;
    transport.mLoopEnd = 8.0;
    transport.mSamplePosition = 4800;
    gain.setTransport(transport);
    context.process(kBlock, true, true);
    // The engine flags 0x1 and 0x10 come out as VST3's 0x2 for playing and 0x1004 for an active,
    // valid cycle. With tempo and time signature now known, the full 0x2600 is expected.
    EXPECT_EQ(mProbe->context.state, 0x2600u | 0x2u | 0x1004u);
    EXPECT_EQ(mProbe->context.tempo, 128.0);
    EXPECT_EQ(mProbe->context.timeSigDenominator, 8);
    EXPECT_EQ(mProbe->context.cycleEndMusic, 8.0);
    EXPECT_EQ(mProbe->context.projectTimeSamples, 4800);
    EXPECT_EQ(mProbe->context.sampleRate, 48000.0);
    // The transport-state listener hears each flag change once and the first value that is set.
    mProbe->transportFlagCalls = 0;
    transport.mFlags |= 0x100;
    transport.mSecondStateValue = 3;
    gain.setTransport(transport);
    context.process(kBlock, true, true);
    // The transport is unchanged in this second block, which must not lead to another call.
    context.process(kBlock, true, true);
    EXPECT_EQ(mProbe->transportFlagCalls, 1);
    EXPECT_TRUE(mProbe->transportFlags[0]);
    // The second state value arrives with its sign turned, 3 as -3.
    EXPECT_EQ(mProbe->transportPosition, -3);
    context.stop();
}

TEST_F(Vst3InstanceTest, SilenceAndTailDecideWhenThePluginMaySleep) {
    Vst3PluginInstance& gain = create("KitGain"); // tail 1,000 frames
    LocalPluginAudioContext& context = contextOf(gain);
    context.start();
    EXPECT_EQ(context.process(kBlock, true, true), PluginInstance::kKeepProcessing);
    int32 blocks = 0;
    // The input is silent from here on. The call that ends the loop is itself the sixteenth silent
    // block and is not counted; the check after the loop is the seventeenth and shows that the
    // plug-in remains silent.
    while (context.process(kBlock, false, true) == PluginInstance::kTail) {
        ++blocks;
    }
    EXPECT_EQ(blocks, 1000 / kBlock); // 15 blocks of 64 stay inside the tail, the 16th passes it
    EXPECT_EQ(context.process(kBlock, false, true), PluginInstance::kOutputSilent);
    context.stop();
}

TEST_F(Vst3InstanceTest, NoteEventsReachTheInstrumentAtTheirOffsetsAndComeBackClamped) {
    Vst3PluginInstance& synth = create("KitSynth");
    LocalPluginAudioContext& context = contextOf(synth);
    PluginNativeAudioContext& c = *context.nativeContext();
    // Builds a note-on for channel 0 at full velocity, as a kind 0 record.
    auto note = [](int32 offset, std::uint8_t pitch) {
        PluginAudioEvent e{};
        e.mKind = 0;
        e.mSampleOffset = static_cast<std::uint16_t>(offset);
        e.mData[0] = 0x90;
        e.mData[1] = pitch;
        e.mData[2] = 127;
        return e;
    };
    // The kit echoes notes three frames early: 1 - 3 = -2 falls before the block and is clamped to
    // 0, while 40 - 3 = 37 is kept as it is.
    c.mInputEvents[0] = note(1, 60);
    c.mInputEvents[1] = note(40, 64);
    *c.mInputEventCount = 2;
    setChange(c, 0, 1, 8, 0.3f);
    *c.mParameterChangeCount = 1;
    context.start();
    {
        base::core::RealtimeScope realtime;
        context.process(kBlock, true, true);
    }
    ASSERT_EQ(mProbe->eventCount, 2);
    EXPECT_EQ(mProbe->eventPitches[1], 64);
    EXPECT_EQ(mProbe->eventOffsets[1], 40);
    ASSERT_EQ(mProbe->pointCount, 1);
    // The change was given index 1 and reaches the plug-in as parameter id 11.
    EXPECT_EQ(mProbe->pointIds[0], 11u);
    EXPECT_EQ(mProbe->pointOffsets[0], 8);
    // The last frame before the second note starts at 40.
    EXPECT_FLOAT_EQ(c.mOutputs[0][39], 1.0f);
    // Two notes went in and four events come out; the echoes sit at positions 0 and 2.
    ASSERT_EQ(*c.mOutputEventCount, 4);
    EXPECT_EQ(int32{c.mOutputEvents[0].mKind}, 2);
    EXPECT_EQ(int32{c.mOutputEvents[0].mSampleOffset}, 0); // echoed three frames early: clamped to the block
    EXPECT_EQ(int32{c.mOutputEvents[2].mSampleOffset}, 37);
    EXPECT_EQ(c.mOutputEvents[2].mData[1], 64);
    // A pitch-bend controller message becomes a MIDI message at the block's last frame.
    EXPECT_EQ(int32{c.mOutputEvents[1].mKind}, 0);
    EXPECT_EQ(int32{c.mOutputEvents[1].mSampleOffset}, kBlock - 1);
    // 0xE2 is pitch bend on channel 2. Its data bytes come low half first: 0x11 + 0x40 * 128 =
    // 8209.
    EXPECT_EQ(c.mOutputEvents[1].mData[0], 0xE2);
    EXPECT_EQ(c.mOutputEvents[1].mData[1], 0x11);
    EXPECT_EQ(c.mOutputEvents[1].mData[2], 0x40);
    context.stop();
}

TEST_F(Vst3InstanceTest, StateRoundTripsThroughPresetFiles) {
    // The process id in the name keeps two runs at the same time out of each other's files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vst3i-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const String path((dir / "state.vstpreset").string());
    Vst3PluginInstance& gain = create("KitGain");
    // Creating the synth below points mProbe at the other module, and the container checks need
    // this one.
    vst3kit::KitProbe* gainProbe = mProbe;
    gain.controller()->setParamNormalized(100, 0.375);
    gain.savePreset(path);
    // Moves the value away, so that only the loaded file can bring 0.375 back.
    gain.controller()->setParamNormalized(100, 0.0);
    gain.loadPreset(path);
    EXPECT_DOUBLE_EQ(gain.controller()->getParamNormalized(100), 0.375);

    // A corrupt file is refused, as is a preset of another class.
    {
        // The text begins with the four characters of a genuine preset file, so the refusal has to
        // come from what follows. The stream is closed at the end of this block, which puts the
        // data on disk before it is read.
        std::ofstream corrupt((dir / "bad.vstpreset").string(), std::ios::binary);
        corrupt << "VST3 but then nothing useful";
    }
    EXPECT_THROW(gain.loadPreset(String((dir / "bad.vstpreset").string())), base::core::IOException);
    Vst3PluginInstance& synth = create("KitSynth", "", 2);
    // The file is intact and was loaded a moment ago; it is refused here because it belongs to
    // KitGain.
    EXPECT_THROW(synth.loadPreset(path), base::core::IOException);
    try {
        // The folder "missing" does not exist and must not be created on the way; the message
        // names it.
        gain.savePreset(String((dir / "missing" / "x.vstpreset").string()));
        FAIL();
    } catch (const base::core::IOException& e) {
        EXPECT_EQ(e.getMessage().toStdString().rfind("Could not open " + (dir / "missing").string(), 0), 0u);
    }
    // Other paths go to the plug-in's own loading: a container entry, or a file.
    gain.loadPreset(String((dir / "bank.kit").string() + "\nLead"));
    // The line break separates the container's path from the entry, and the entry's name alone
    // arrives here.
    EXPECT_EQ(String(gainProbe->containerName), "Lead");
    try {
        gain.loadPreset(String((dir / "bank.kit").string() + "\n!missing"));
        FAIL();
    } catch (const base::core::IOException& e) {
        EXPECT_EQ(e.getMessage(), "no such preset in the container");
    }
    // No such file is ever written, so the host has to pass the path on without opening it first.
    gain.loadPreset(String((dir / "plain.KITPRESET").string()));
    EXPECT_EQ(String(gainProbe->presetPath), String((dir / "plain.KITPRESET").string()));
    // Without the container interface a container entry cannot be loaded.
    EXPECT_THROW(synth.loadPreset(String("bank\nLead")), base::core::IOException);
    std::filesystem::remove_all(dir);
}

TEST_F(Vst3InstanceTest, TheContextMenuCarriesTheEngineItemsAndReportsChoices) {
    Vst3PluginInstance& gain = create("KitGain");
    SmartPtr<ContextMenuInfo> info(new ContextMenuInfo());
    // One item of each sort. The toggle's name of 200 characters is longer than the menu item's
    // field.
    info->mItems.push_back(SmartPtr<ContextMenuItemInfo>(new TitleContextMenuItemInfo(String("Gain"))));
    info->mItems.push_back(SmartPtr<ContextMenuItemInfo>(new ActionContextMenuItemInfo(String("Learn"), true, 7)));
    info->mItems.push_back(
        SmartPtr<ContextMenuItemInfo>(new ToggleContextMenuItemInfo(String(std::string(200, 'x')), false, 8, true)));
    info->mItems.push_back(SmartPtr<ContextMenuItemInfo>(new SeparatorContextMenuItemInfo()));
    host.setCreatedContextMenu(info); // the engine's answer, already waiting
    Vst3ParameterContextMenu* menu = gain.buildParameterContextMenu(100);
    ASSERT_EQ(menu->getItemCount(), 4);
    // The toggle is disabled and checked, 2 + 4 = 6. Title and separator both carry 1 and, having
    // nothing to run, come without a target.
    const int32 flags[] = {1, 0, 6, 1};
    for (int32 i = 0; i < 4; ++i) {
        vst3::IContextMenuItem item{};
        vst3::IContextMenuTarget* target = nullptr;
        ASSERT_EQ(menu->getItem(i, item, &target), vst3::kResultOk);
        EXPECT_EQ(item.flags, flags[i]);
        EXPECT_EQ(target != nullptr, i == 1 || i == 2);
        if (i == 2) {
            // The name is cut to 127 characters, which leaves the last of 128 places for the
            // terminating zero.
            EXPECT_EQ(std::u16string(item.name).size(), 127u);
        }
        if (i == 1) {
            // The argument is 0, yet the recorded text must contain 7: the target reports the
            // engine's id for its item, not the number it is called with.
            target->executeMenuItem(0);
        }
    }
    vst3::IContextMenuItem item{};
    // Valid positions end at 3, so the count itself is the first one refused.
    EXPECT_EQ(menu->getItem(4, item, nullptr), vst3::kInvalidArgument);
    menu->popup(10, 20);
    menu->release();
    gain.flushNotifications();
    const std::vector<std::string> texts = handler.mRecorder.texts();
    // Guards the subtractions below, which would wrap around on a shorter list. The texts are read
    // from the end because creation may have recorded others before them; the last four follow the
    // order of the calls above.
    ASSERT_GE(texts.size(), 4u);
    EXPECT_NE(texts[texts.size() - 4].find("CreateParameterContextMenu"), std::string::npos);
    EXPECT_NE(texts[texts.size() - 3].find("7"), std::string::npos);
    EXPECT_NE(texts[texts.size() - 2].find("20"), std::string::npos);
    EXPECT_NE(texts.back().find("-1"), std::string::npos);

    // An unknown parameter gets an empty menu without asking the engine.
    Vst3ParameterContextMenu* empty = gain.buildParameterContextMenu(4711);
    EXPECT_EQ(empty->getItemCount(), 0);
    // The caller owns a reference to the returned menu, an empty one included, and has to release
    // it.
    empty->release();
}

TEST_F(Vst3InstanceTest, TheEditorViewIsSizedKeyedAndClosed) {
    Vst3PluginInstance& gain = create("KitGain");
    EXPECT_TRUE(gain.hasEditor());
    EXPECT_TRUE(gain.isEditorResizable());
    int32 width = 0;
    int32 height = 0;
    ASSERT_TRUE(gain.getPluginSize(width, height)); // (100, 100, 500, 400)
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 300);
    width = 457;
    height = 333;
    // Width and height are passed in and overwritten with what the plug-in accepts: 457 becomes
    // 450, 333 stays.
    ASSERT_TRUE(gain.checkEditorSizeConstraint(width, height));
    EXPECT_EQ(width, 450); // right and bottom, though the plug-in moved the origin
    EXPECT_EQ(height, 333);
    // The engine's modifier bits are translated: 1 stays 1, 2 becomes 4, and 8 becomes 2 in the
    // key-up below. The results also differ, as the kit takes the key-down and declines the
    // key-up.
    EXPECT_TRUE(gain.editorKeyDown('a', 65, 1 | 2));
    EXPECT_EQ(mProbe->lastModifiers, 1 + 4);
    EXPECT_FALSE(gain.editorKeyUp('a', 65, 8));
    EXPECT_EQ(mProbe->lastModifiers, 2);
    gain.setContentScaleFactor(1.5);
    EXPECT_FLOAT_EQ(mProbe->contentScale, 1.5f);
    gain.closeEditor();
    // Closing drops the view, and asking for the size does not make another. The DPI query does,
    // which is why the size is available again after it.
    EXPECT_FALSE(gain.getPluginSize(width, height));
    EXPECT_TRUE(gain.supportsViewDpiScaling()); // a fresh view
    EXPECT_TRUE(gain.getPluginSize(width, height));
}

TEST_F(Vst3InstanceTest, TrackInfoAndChannelMappingReachThePlugin) {
    Vst3PluginInstance& gain = create("KitGain");
    gain.updateTrackInfo(String("Drums"), 0xFF0000, 0, String("uid-1"));
    // The third argument of the update, 0, arrives here as 1.
    EXPECT_EQ(mProbe->channelIndex, 1);
    EXPECT_EQ(String(mProbe->channelName), "Drums");
    gain.updateHardwareChannelMapping(3, 4);
    EXPECT_EQ(mProbe->channelInputs[0], 3);
    EXPECT_EQ(mProbe->channelInputs[1], 4);
}

TEST_F(Vst3InstanceTest, AnUnknownAudioDeviceKindIsNotPassedOn) {
    // Kind 12 is the unknown one; the fixture's kind 4 is passed on as 0.
    host.setAudioDevice(12, String("Odd"), String("Odd"));
    // Loaded ahead of any instance just to get at the probe, so that the marker can be set before
    // creation.
    module("KitGain");
    // A marker that creation would overwrite if it passed the device on.
    mProbe->audioDeviceKind = -1;
    create("KitGain");
    EXPECT_EQ(mProbe->audioDeviceKind, -1);
}

struct FailureCase {
    const char* classId;
    const char* message;
};

TEST_F(Vst3InstanceTest, CreationAndOpeningFailuresAreReported) {
    const FailureCase cases[] = {
        {"BAD00000000000000000000000000007",
         "Could not create VST3 instance for class id BAD00000000000000000000000000007: A null component was returned"},
        {"BAD00000000000000000000000000002", "Could not initialize component: kInternalError"},
        {"BAD00000000000000000000000000004",
         "Could not query component for the  IAudioProcessor interface: kNoInterface"},
        {"1234", "Could not create VST3 instance for class id 1234: A null component was returned"},
    };
    // Held for the whole test, as all the instances below are made from it.
    SmartPtr<Plugin> plugin = module("KitMisbehaving");
    for (const FailureCase& c : cases) {
        try {
            plugin->createInstance(1, String(c.classId));
            // Reached only when nothing was thrown. ADD_FAILURE() records that and lets the
            // remaining cases run, where FAIL() would leave the test.
            ADD_FAILURE() << c.classId;
        } catch (const PluginException& e) {
            // The message is compared whole, the double space before IAudioProcessor included.
            EXPECT_EQ(e.getMessage(), c.message);
        }
    }
    // This class survives creation and fails in open(), so the error is an IOException that names
    // the call instead of a PluginException.
    SmartPtr<PluginInstance> setupFails = plugin->createInstance(1, String("BAD00000000000000000000000000001"));
    try {
        setupFails->open();
        FAIL();
    } catch (const base::core::IOException& e) {
        // Only the beginning is compared; the source file's name and line that follow may change.
        EXPECT_EQ(e.getMessage().toStdString().rfind("\"Vst3PluginInstance::open()#setupProcessing\" returned error "
                                                     "code: 4 (kInternalError)\n in pluginhost/lib/vst3/",
                                                     0),
                  0u);
    }
    // Never registered with the host, so the fixture's destructor will not see this instance and
    // the test closes it.
    setupFails->close();
}

TEST_F(Vst3InstanceTest, AMisbehavingPluginIsReportedOnceAndKeepsWorking) {
    Vst3PluginInstance& bad = create("KitMisbehaving", "BAD00000000000000000000000000003");
    // getParameterInfo(1) fails, id 7 is defined twice, 9 is on the mod wheel and automatable.
    ASSERT_EQ(bad.parameters().size(), 2u);
    // The list closes the gaps left by refused entries, while mNativeIndex keeps the plug-in's own
    // position: 1 and 2 are gone, so 0 is followed by 3.
    EXPECT_EQ(bad.parameters()[0]->mNativeIndex, 0);
    EXPECT_EQ(bad.parameters()[1]->mNativeIndex, 3);
    EXPECT_TRUE(bad.notAutomatableParameters().empty());
    // The latency change during activation asks for a restart; the bad view size is refused.
    int32 width = 0;
    int32 height = 0;
    EXPECT_FALSE(bad.getPluginSize(width, height));
    EXPECT_GE(bad.getLatency(), 64); // raised again by the restart that creation runs for it
    bad.defineParameters(); // again: nothing is reported twice
    bad.flushNotifications();
    int32 misbehaving = 0;
    for (const std::string& text : handler.mRecorder.texts()) {
        // The comparison adds 1 or 0, so each text counts once however often the word occurs in
        // it.
        misbehaving += text.find("PluginMisbehaving") != std::string::npos;
    }
    EXPECT_EQ(misbehaving, 4); // parameter info, duplicate id, MIDI parameter, invalid bus

    // A process call that throws is reported; the host goes on.
    Vst3PluginInstance& throwing = create("KitMisbehaving", "BAD00000000000000000000000000006", 2);
    LocalPluginAudioContext& context = contextOf(throwing);
    context.start();
    // The exception does not leave process(). The result is kKeepProcessing, so a failed block
    // does not put the plug-in to sleep.
    EXPECT_EQ(context.process(kBlock, true, true), PluginInstance::kKeepProcessing);
    context.stop();
    // A processor that refuses 32-bit samples is never asked to process.
    Vst3PluginInstance& refusing = create("KitMisbehaving", "BAD00000000000000000000000000005", 3);
    // Both instances come from the same bundle and share its probe, so the count already holds
    // calls of the throwing one.
    const int32 calls = mProbe->processCalls;
    contextOf(refusing).start();
    contextOf(refusing).process(kBlock, true, true);
    contextOf(refusing).stop();
    EXPECT_EQ(mProbe->processCalls, calls);
}

/// The lines of `log` and the recorded notification texts that contain `text`.
int32 countContaining(const std::string& log, const std::vector<std::string>& notifications, const std::string& text) {
    int32 count = 0;
    // The search goes on one character after a hit, so several hits in one line of the log are all
    // counted. A notification counts once at most. An empty log adds nothing.
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++count;
    }
    for (const std::string& notification : notifications) {
        count += notification.find(text) != std::string::npos;
    }
    return count;
}

TEST_F(Vst3InstanceTest, HeapUseInsideAPluginsCallsOnTheAudioThreadIsCountedAndReportedOncePerKindByTheMainThread) {
    if (!base::core::kRealtimeMallocTrapEnabled) {
        GTEST_SKIP() << "heap use is counted only in builds with the allocation trap";
    }
    Vst3PluginInstance& allocating = create("KitMisbehaving", "BAD00000000000000000000000000008");
    // The well-behaved counterpart: it goes through the same steps and must end with zero counts.
    Vst3PluginInstance& quiet = create("KitGain", "", 2);
    constexpr int32 kBlocks = 8;
    // Capturing starts after both creations, which keeps their output out of the counts below. It
    // must be ended by GetCapturedStderr().
    testing::internal::CaptureStderr();
    for (Vst3PluginInstance* instance : {&allocating, &quiet}) {
        LocalPluginAudioContext& context = contextOf(*instance);
        context.start();
        {
            // Our own code on both sides of the call stays trapped: any heap use of ours ends the test.
            base::core::RealtimeScope audioThread;
            for (int32 block = 0; block < kBlocks; ++block) {
                context.process(kBlock, true, true);
            }
        }
        context.stop();
    }
    // The first pass turns the counts into reports; the second must add nothing, which the exact
    // counts below depend on.
    for (int32 tick = 0; tick < 2; ++tick) {
        allocating.flushDeferredMessages();
        quiet.flushDeferredMessages();
    }
    host.runDeferred();
    allocating.flushNotifications();
    quiet.flushNotifications();
    const std::string log = testing::internal::GetCapturedStderr();

    // One allocation in each process call, so 8 blocks give 8.
    EXPECT_EQ(allocating.audioThreadAllocations(PluginInstance::kProcessCall), static_cast<uint64>(kBlocks));
    // The sample-size query before each block is the plug-in's call too.
    EXPECT_EQ(allocating.audioThreadAllocations(PluginInstance::kControlCall), static_cast<uint64>(kBlocks));
    for (PluginInstance::AudioThreadCall call :
         {PluginInstance::kProcessCall, PluginInstance::kParameterCall, PluginInstance::kControlCall}) {
        EXPECT_EQ(quiet.audioThreadAllocations(call), 0u) << call;
    }
    // The first two checks pass an empty list and count the log alone. The last one takes both:
    // two kinds, each with a log line and a notification, make 4.
    const std::vector<std::string> notifications = handler.mRecorder.texts();
    EXPECT_EQ(countContaining(log, {},
                              "Kit Allocating Process is misbehaving: Allocates heap memory on the audio "
                              "thread while processing"),
              1)
        << log;
    EXPECT_EQ(countContaining(log, {},
                              "Kit Allocating Process is misbehaving: Allocates heap memory on the audio "
                              "thread in its calls to start, stop or set up processing"),
              1)
        << log;
    // Each kind's line and notification.
    EXPECT_EQ(countContaining(log, notifications, "Allocates heap memory"), 4) << log;
}

TEST_F(Vst3InstanceTest, APluginCallingTheHostDuringProcessMeetsAllocationFreeHostCode) {
    Vst3PluginInstance& calling = create("KitMisbehaving", "BAD00000000000000000000000000009");
    LocalPluginAudioContext& context = contextOf(calling);
    context.start();
    {
        // The edits and the restart are refused and reported; the trap ends the test if that takes the heap.
        base::core::RealtimeScope audioThread;
        // Several blocks repeat the same forbidden calls, yet one report per call is expected
        // below.
        for (int32 block = 0; block < 4; ++block) {
            context.process(kBlock, true, true);
        }
    }
    context.stop();
    // Heap use of the host's callbacks would be counted as the plug-in's if they ran under its allowance.
    EXPECT_EQ(calling.audioThreadAllocations(PluginInstance::kProcessCall), 0u);
    // Reports made on the audio thread are first taken over here and reach the handler with
    // flushNotifications(). The second pass must not repeat them.
    calling.flushDeferredMessages();
    calling.flushDeferredMessages();
    calling.flushNotifications();
    const std::vector<std::string> notifications = handler.mRecorder.texts();
    for (const char* call : {"beginEdit", "performEdit", "endEdit", "restartComponent"}) {
        EXPECT_EQ(countContaining("", notifications,
                                  std::string("IComponentHandler::") + call + "() must be called from the UI-Thread!"),
                  1)
            << call;
    }
}

TEST_F(Vst3InstanceTest, ChangesMarkedFromTheProcessingThreadReachTheMainThreadThatHandlesThem) {
    // The plug-in marks its parameter values changed and sends output values from every process call on an audio
    // thread of its own while the main thread takes them: shared between the two (ThreadSanitizer tells a plain
    // flag or value).
    Vst3PluginInstance& calling = create("KitMisbehaving", "BAD00000000000000000000000000009");
    LocalPluginAudioContext& context = contextOf(calling);
    // start() runs before the thread exists and stop() after it has been joined, so neither
    // overlaps a process call.
    context.start();
    // Atomic because the audio thread writes it while the main thread polls it.
    std::atomic<bool> processed{false};
    std::thread audio([&] {
        // Opened on the audio thread itself, since the main thread needs the heap while it drains.
        base::core::RealtimeScope audioThread;
        for (int32 block = 0; block < 200; ++block) {
            context.process(kBlock, true, true);
        }
        processed = true;
    });
    // Drains without waiting, so the two threads keep meeting for as long as blocks are processed.
    while (!processed) {
        calling.flushDeferredMessages();
    }
    audio.join();
    context.stop();
    // Picks up what the last blocks marked after the loop's final pass.
    calling.flushDeferredMessages();
    calling.flushNotifications();
    const std::vector<std::string> notifications = handler.mRecorder.texts();
    // Changes marked between two drains are handled together, so their number depends on timing
    // and only a lower bound holds. The complaint below is raised by many blocks but must appear
    // exactly once.
    EXPECT_GE(countContaining("", notifications, "UpdateAllParameterNotification"), 1);
    EXPECT_EQ(
        countContaining("", notifications, "IComponentHandler::restartComponent() must be called from the UI-Thread!"),
        1);
}

TEST(Vst3ResultTextTest, ResultsBecomeTheirTexts) {
    // Success gives an empty text, whatever call, file and line are passed along.
    EXPECT_EQ(vst3ResultToString(vst3::kResultOk, "x", "f", 1), "");
    EXPECT_EQ(vst3ResultToString(vst3::kNotImplemented, "Call", "file.cpp", 12),
              "\"Call\" returned error code: 3 (kNotImplemented)\n in file.cpp : 12");
    // The two functions treat an unknown code differently: this one keeps the number and adds
    // "Unknown result!", while vst3ResultName() builds a name from the number.
    EXPECT_EQ(vst3ResultToString(77, "Call", "file.cpp", 12),
              "\"Call\" returned error code: 77 (Unknown result!)\n in file.cpp : 12");
    EXPECT_EQ(vst3ResultName(vst3::kInvalidArgument), "kInvalidArgument");
    EXPECT_EQ(vst3ResultName(-9), "Error code -9");
    // 1 stays 1, 2 becomes 4 and 8 becomes 2, together 7. 16 has no counterpart and is dropped.
    EXPECT_EQ(Vst3PluginInstance::translateModifiers(1 | 2 | 8 | 16), 1 | 4 | 2);
}

} // namespace
