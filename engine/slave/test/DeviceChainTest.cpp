// Device chains built through the model: devices run in playback order on the running audio, the input is
// latency-compensated, an idle chain sleeps and passes its input through, preview notes last one block, the
// loudest input note-on is reported, and device nodes stay their devices' own.

#include "engine/slave/model/device/DeviceChain.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/MusicalTime.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/slave/model/analysis/LedNodes.h"
#include "engine/slave/model/analysis/NoteLedAtom.h"
#include "engine/slave/model/analysis/VuMeterAtom.h"
#include "engine/slave/model/analysis/VuMeterNode.h"
#include "engine/slave/model/device/AuxiliaryDevice.h"
#include "engine/slave/model/device/DeviceChainMeter.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/device/DeviceChainPreviewSession.h"
#include "engine/slave/model/device/DeviceNode.h"
#include "engine/slave/model/device/NativeDevice.h"
#include "engine/slave/model/device/RootGenericModuleNode.h"
#include "engine/slave/model/transport/PreviewNotePlayer.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "schema/vantel_core/DeviceChainInsertPreviewSessionBase.h"
#include "schema/vantel_core/DeviceEnabledValueAtomBase.h"
#include "schema/vantel_core/ModulatorBase.h"
#include "schema/vantel_core/ModulatorGridBase.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"
#include "solvane/lib/core/PropertyException.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <utility>
#include <vector>

namespace vnl::core::test {
namespace {

/// A chain that records what it tells the application.
class RecordingChain : public DeviceChain {
public:
    // The velocities arrive through the world's tick, not during the block, so a test has to tick
    // before it reads the list.
    void eventPlayedOnEngine(float velocity) override { mPlayed.push_back(velocity); }
    std::vector<float> mPlayed;
};

/// A chain fed by a ramp and a note source, as a track feeds it.
struct ChainFixture {
    // Only the model object is made here. The node comes with install(), which leaves room to add
    // devices, a meter or a preview player to the chain first.
    ChainFixture() {
        ensureModules();
        chain = make<RecordingChain>();
    }
    // Puts the device at the end of both lists, the contained devices first, because the chain
    // refuses to play a device it does not contain. The one index serves both lists only while
    // every earlier device also plays: with one device parked, the playback list would be shorter
    // than the index.
    void add(FilterDevice& device) {
        const int32 index = chain->getDevicesCount();
        chain->insertDevice(device.device.get(), index);
        chain->insertPlaybackDevice(device.device.get(), index);
    }
    /// Makes the chain the world's root with its inputs connected.
    void install() {
        // Setting the root is what gives the chain its node, so node() and everything that goes
        // through it can be used only after this line. The callback is brought up to date last,
        // once both inputs are connected.
        world.setRoot(chain.get());
        world.mRootNode->attachSettingsNode();
        node()->connectInput(0, &source.port);
        node()->connectInput(1, &notes);
        world.mRootNode->updateProcessCallback();
    }
    DeviceChainNode* node() const { return static_cast<DeviceChainNode*>(chain->getNode()); }
    /// Compensates the input by `frames` (a line made on the model thread, and `noteRings` rings: without one
    /// the notes pass undelayed).
    void delayInput(int32 frames, int32 noteRings = 0) {
        // The delay line is allocated here, outside the block, and handed to the node manager; the
        // test neither keeps nor deletes it. Zero frames clear the delay again.
        world.change([&] {
            world.mManager.setArguments(node(), DeviceChainNode::kInputDelayKey,
                                        new engine::DelayLineArguments(frames, 2, 1, noteRings));
        });
    }
    // Reads the buffer at which the output port's chain ends. That may be a buffer the chain does
    // not own, such as its input's when nothing processes the audio. The end can be missing, so
    // expectOutput checks for null first.
    const engine::AudioBuffer* output() const {
        return static_cast<engine::AudioOutport*>(node()->getOutport(0))->chainEndAudioBuffer();
    }
    const engine::EventBufferBase* noteOutput() const {
        return static_cast<engine::EventOutport*>(node()->getOutport(1))->chainEndEventBuffer();
    }
    // An empty callback is what sleeping means here: the audio thread finds nothing to call.
    bool asleep() const { return world.mRootNode->processCallback().isEmpty(); }

    // The members are destroyed from the last to the first, so the chain's reference goes while
    // the ports and the world still exist.
    TestWorld world;
    StereoRamp source;
    engine::EventOutport notes{engine::kNoteEventCode, 64};
    SmartPtr<RecordingChain> chain;
};

// Compares four frames on both channels: the first two, one in the middle and frame 127. Frames 0
// and 1 matter with a delay of 3, because their samples come from the block before. The
// expectation is a plain function pointer, so only lambdas that capture nothing can be passed.
void expectOutput(const engine::AudioBuffer* out, float (*expected)(int32, int32)) {
    ASSERT_NE(out, nullptr);
    for (int32 f : {0, 1, 64, 127}) {
        for (int32 c : {0, 1}) {
            EXPECT_FLOAT_EQ(out->sample(f, c), expected(f, c)) << "frame " << f << " channel " << c;
        }
    }
}

TEST(DeviceChain, AnEmptyChainPassesItsInputAndSleepsWhenIdle) {
    ChainFixture fixture;
    fixture.install();
    // Nothing has run yet. The output is already right because the port leads to the input's own
    // buffer, without any copying by the chain.
    EXPECT_TRUE(fixture.asleep()) << "nothing to run";
    expectOutput(fixture.output(), StereoRamp::value);

    fixture.node()->setInputActive(0, true);
    EXPECT_FALSE(fixture.asleep()) << "input activity wakes the chain";
    fixture.world.runBlocks(2);
    expectOutput(fixture.output(), StereoRamp::value);

    fixture.node()->setInputActive(0, false);
    fixture.world.runBlocks(1);
    EXPECT_TRUE(fixture.asleep());
    expectOutput(fixture.output(), StereoRamp::value);
}

TEST(DeviceChain, TheInputIsDelayedByTheCompensation) {
    ChainFixture fixture;
    fixture.install();
    fixture.delayInput(3);
    fixture.node()->setInputActive(0, true);
    fixture.world.runBlocks(3);
    // The source shows the same ramp in every block, so a delay of 3 turns it round: frame 3 plays
    // input frame 0, and frame 0 plays frame kFrames - 3 of the block before. One block would not
    // be enough, since its first three frames have no earlier block to come from.
    expectOutput(fixture.output(), [](int32 f, int32 c) {
        return StereoRamp::value((f + kFrames - 3) % kFrames, c);
    });
}

TEST(DeviceChain, TheCompensationFollowsANewInputAndTheInputsActivity) {
    // The chain connects its delay and sets it running only after its input or the input's activity changed.
    ChainFixture fixture;
    fixture.install();
    fixture.delayInput(3);
    fixture.node()->setInputActive(0, true);
    fixture.world.runBlocks(3);
    const auto delayed = [](int32 f, int32 c) { return StereoRamp::value((f + kFrames - 3) % kFrames, c); };
    expectOutput(fixture.output(), delayed);

    // A new input: from the next block on the delay reads it (the ramp doubled).
    engine::AudioOutport doubled(2, kFrames);
    // The buffer is marked as varying so that all its frames are read; a constant buffer is read
    // from its first frame alone.
    doubled.buffer()->setConstant(false);
    for (int32 f = 0; f < kFrames; ++f) {
        for (int32 c : {0, 1})
            doubled.buffer()->samples()[f * 2 + c] = 2.0F * StereoRamp::value(f, c);
    }
    fixture.node()->connectInput(0, &doubled);
    // The second block is the first whose frames 0 to 2 come from the new input as well, carried
    // over from the end of the first. A single block would still begin with three samples of the
    // old ramp.
    fixture.world.runBlocks(2);
    const engine::AudioBuffer* out = fixture.output();
    ASSERT_NE(out, nullptr);
    for (int32 f : {0, 2, 3, 64, 127}) {
        for (int32 c : {0, 1})
            EXPECT_FLOAT_EQ(out->sample(f, c), 2.0F * delayed(f, c)) << "new input, frame " << f << " channel " << c;
    }

    // The input goes quiet: the delay runs out its tail and the chain sleeps, passing its input through.
    fixture.node()->setInputActive(0, false);
    fixture.world.runBlocks(2);
    EXPECT_TRUE(fixture.asleep()) << "the delay stopped running with its input";
    // Active again: delayed again.
    fixture.node()->setInputActive(0, true);
    // Only frames from 3 on are compared below. Their samples entered the delay in the same block,
    // so they do not depend on what the line held when it was started again.
    fixture.world.runBlocks(2);
    EXPECT_FALSE(fixture.asleep());
    out = fixture.output();
    ASSERT_NE(out, nullptr);
    for (int32 f : {3, 64, 127}) {
        for (int32 c : {0, 1})
            EXPECT_FLOAT_EQ(out->sample(f, c), 2.0F * delayed(f, c)) << "active again, frame " << f << " channel " << c;
    }
}

TEST(DeviceChain, WhereTheInputDelaysOutputEndsIsHeldThroughNewInputsDelaysAndDevices) {
    // The block aims the running audio at the input delay's output without the loop walk while the chain holds
    // that the output ends at a buffer one step on: the input itself, the delay's line or silence. Through new
    // inputs (owning a buffer, a proxy of one, none), delays set and cleared, the input falling quiet while delayed
    // and devices inserted before and after, what is held must be where the output ends after every block, and
    // the output must be what the unheld path makes.
    ChainFixture fixture;
    fixture.install();
    // A port without a buffer of its own: reading through it leads on to the ramp's port. It puts
    // one more step between the chain's input and the buffer, which is the case the held end has
    // to get right.
    engine::ProxyAudioOutport proxy;
    proxy.setTarget(&fixture.source.port);
    FilterDevice first;
    FilterDevice second;
    // The device enters both lists within one change, the contained devices first, so no block
    // runs between the two steps.
    const auto insert = [&](FilterDevice& device, int32 index) {
        fixture.world.change([&] {
            fixture.chain->insertDevice(device.device.get(), index);
            fixture.chain->insertPlaybackDevice(device.device.get(), index);
        });
    };
    const auto ramp = [](int32 f, int32 c) { return StereoRamp::value(f, c); };
    const auto delayed = [](int32 f, int32 c) { return StereoRamp::value((f + kFrames - 3) % kFrames, c); };
    const auto silent = [](int32, int32) { return 0.0F; };
    // Only the ramp's frame is shifted, not the one given to the filter. The delay stands before
    // the devices, so the filter works on output frame f with the sample that entered three frames
    // earlier.
    const auto delayedFilteredOnce = [](int32 f, int32 c) {
        return filtered(StereoRamp::value((f + kFrames - 3) % kFrames, c), f, c);
    };
    const auto delayedFilteredTwice = [](int32 f, int32 c) {
        return filtered(filtered(StereoRamp::value((f + kFrames - 3) % kFrames, c), f, c), f, c);
    };
    const auto filteredTwice = [](int32 f, int32 c) {
        return filtered(filtered(StereoRamp::value(f, c), f, c), f, c);
    };
    struct Row {
        const char* label;
        std::function<void()> change;
        float (*expected)(int32, int32);
    };
    // The rows build on one another: each starts from the input, delay and devices the rows before
    // it left. "The delay cleared with devices", for example, expects two filters because both
    // devices were inserted above it. Moving or removing a row therefore changes what the later
    // ones must expect.
    const Row rows[] = {
        {"the ramp heard", [&] { fixture.node()->setInputActive(0, true); }, ramp},
        {"delayed", [&] { fixture.delayInput(3); }, delayed},
        {"a proxy of the ramp connected while delayed", [&] { fixture.node()->connectInput(0, &proxy); }, delayed},
        {"the delay cleared: through the proxy", [&] { fixture.delayInput(0); }, ramp},
        {"the ramp connected again", [&] { fixture.node()->connectInput(0, &fixture.source.port); }, ramp},
        {"the input disconnected", [&] { fixture.node()->connectInput(0, nullptr); }, silent},
        {"the proxy connected", [&] { fixture.node()->connectInput(0, &proxy); }, ramp},
        {"delayed again", [&] { fixture.delayInput(3); }, delayed},
        // Quiet: the line's tail runs out and the delay refreshes itself back to its input, the proxy.
        {"the input quiet while delayed", [&] { fixture.node()->setInputActive(0, false); }, ramp},
        {"the ramp connected while quiet", [&] { fixture.node()->connectInput(0, &fixture.source.port); }, ramp},
        {"heard again", [&] { fixture.node()->setInputActive(0, true); }, delayed},
        {"a device", [&] { insert(second, 0); }, delayedFilteredOnce},
        {"a device before it", [&] { insert(first, 0); }, delayedFilteredTwice},
        {"the delay cleared with devices", [&] { fixture.delayInput(0); }, filteredTwice},
        {"the proxy connected with devices", [&] { fixture.node()->connectInput(0, &proxy); }, filteredTwice},
    };
    // Enough blocks for a delay's tail to run out and for a new device's switch to finish its
    // fade. The held state is checked after each of them, the audio only after the last.
    constexpr int32 kBlocks = 12;
    for (const Row& row : rows) {
        // Called directly and not inside a batch: the delay and device rows open their own change,
        // while the others act on the node at once.
        row.change();
        // A fixed array, because it is written on the audio thread, where nothing may allocate.
        // The expectations run afterwards on the test's thread.
        std::array<bool, kBlocks> held{};
        int32 block = 0;
        fixture.world.runBlocks(kBlocks, [&] {
            held[static_cast<std::size_t>(block++)] = fixture.node()->heldCallbacksCurrent();
        });
        fixture.world.tick();
        for (int32 b = 0; b < kBlocks; ++b)
            EXPECT_TRUE(held[static_cast<std::size_t>(b)]) << row.label << ", block " << b;
        SCOPED_TRACE(row.label);
        expectOutput(fixture.output(), row.expected);
    }
}

TEST(DeviceChain, DevicesRunInOrderAndADeviceWithoutAudioOutputIsSkippedByTheAudio) {
    ChainFixture fixture;
    FilterDevice first;
    // This device has no audio output. It still takes its place in the node's list, which
    // therefore holds three entries, but the audio passes it by: the expected output is filtered
    // twice, not three times.
    FilterDevice silent(false);
    FilterDevice third;
    fixture.add(first);
    fixture.add(silent);
    fixture.add(third);
    fixture.install();
    ASSERT_EQ(fixture.node()->devices().size(), 3);
    EXPECT_EQ(fixture.node()->devices().at(1), silent.node());
    fixture.node()->setInputActive(0, true);
    fixture.world.runBlocks(10); // past the switches' fades
    expectOutput(fixture.output(), [](int32 f, int32 c) {
        return filtered(filtered(StereoRamp::value(f, c), f, c), f, c);
    });
    EXPECT_GT(first.runs(), 0);
    EXPECT_GT(third.runs(), 0);
}

/// Stereo in, stereo out: out = in * 0.5, so silence in is silence out.
class HalfProcessor : public engine::Processor {
public:
    HalfProcessor(const engine::ProcessorConstructionRecord&, engine::ProcessorVoice) : mInput(2), mOutput(2, kFrames) {}
    engine::Outport* getOutport(uint32 index) override { return index == 0 ? &mOutput : nullptr; }
    engine::Inport* inport(uint32 index) override { return index == 0 ? &mInput : nullptr; }
    bool isInputOptional(uint32) const override { return true; }
    uint32 inportCount() const override { return 1; }
    uint32 outportCount() const override { return 1; }
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&HalfProcessor::process>(this);
    }
    void process(engine::ProcessContext& context) {
        const engine::AudioBuffer* in = mInput.buffer();
        engine::AudioBuffer* out = mOutput.buffer();
        // Every frame is written below, so the output must be marked as varying even when the
        // input is constant.
        out->setConstant(false);
        for (int32 f = 0; f < context.mFrames; ++f) {
            for (int32 c = 0; c < 2; ++c) {
                // A constant input holds its value in the first frame only, so that frame is read
                // for every f. A constant 0.4 on the left thus gives 0.2 in all frames of the
                // output.
                const float x = in->isConstant() ? in->samples()[c] : in->sample(f, c);
                out->samples()[f * out->frameStride() + c] = x * 0.5F;
            }
        }
    }

private:
    engine::AudioInport mInput;
    engine::AudioOutport mOutput;
};

class HalfAtom : public Atom {
public:
    // This is how the atom names its processor: the node gets its HalfProcessor from this shared
    // creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override {
        return &engine::ProcessorCreatorSingleton<HalfProcessor>::instance();
    }
};

/// A native device whose contents halve their audio input: silent when the input is.
struct HalvingDevice {
    // Builds contents that run from an input proxy through the halving atom to an output proxy.
    // The ports come before the settings that wire them, and the device receives the contents once
    // they are complete. The level threshold and the timeout let the contents suspend themselves:
    // 0.05 seconds are 2,400 frames at 48,000 a second.
    HalvingDevice() {
        ensureModules();
        contents = make<DeviceContents>();
        contents->setSleepLevelThreshold(-96.0);
        contents->setSleepLevelTimeout(0.05);
        in = make<ProxyInPortComponent>();
        in->setPort(stereoPort().get());
        half = make<HalfAtom>();
        half->insertInPort(stereoPort().get(), 0);
        half->insertOutPort(stereoPort().get(), 0);
        out = make<ProxyOutPortComponent>();
        out->setPort(stereoPort().get());
        contents->insertProxyInPort(in.get(), 0);
        contents->insertChildComponent(half.get(), 0);
        contents->insertProxyOutPort(out.get(), 0);
        half->setSettings(settingsOf({in.get()}, false).get());
        out->setSettings(settingsOf({half.get()}, false).get());
        // The execution order follows the wiring. If the halving atom ran before the input proxy,
        // or the output proxy before the atom, it would work on audio that is not yet from the
        // current block.
        contents->insertComponentToExecute(in.get(), 0);
        contents->insertComponentToExecute(half.get(), 1);
        contents->insertComponentToExecute(out.get(), 2);
        device = make<NativeDevice>();
        device->setHasAudioOutput(true);
        device->setEffectiveActive(true);
        device->setDeviceContents(contents.get());
    }
    // The contents have a node only after the chain that contains the device was installed.
    RootGenericModuleNode* contentsNode() const { return static_cast<RootGenericModuleNode*>(contents->getNode()); }

    SmartPtr<DeviceContents> contents;
    SmartPtr<ProxyInPortComponent> in;
    SmartPtr<HalfAtom> half;
    SmartPtr<ProxyOutPortComponent> out;
    SmartPtr<NativeDevice> device;
};

TEST(DeviceChain, ADeviceThatSuspendedItselfWakesAgainWhenInputReturns) {
    ChainFixture fixture;
    HalvingDevice device;
    fixture.chain->insertDevice(device.device.get(), 0);
    fixture.chain->insertPlaybackDevice(device.device.get(), 0);
    fixture.install();
    // New contents start asleep, so the first round below wakes them from that state. Only the
    // second and third rounds wake contents that had suspended themselves, which is why the test
    // needs more than one.
    EXPECT_EQ(device.contentsNode()->suspendState(), RootGenericModuleNode::kAsleep);
    engine::AudioOutport silence(2, kFrames);
    silence.buffer()->setConstant(true);
    for (int round = 0; round < 3; ++round) {
        fixture.node()->connectInput(0, &fixture.source.port);
        fixture.node()->setInputActive(0, true);
        fixture.world.runBlocks(10); // past the enabled switch's fade
        EXPECT_EQ(device.contentsNode()->suspendState(), RootGenericModuleNode::kAwake) << "round " << round;
        expectOutput(fixture.output(), [](int32 f, int32 c) { return StereoRamp::value(f, c) * 0.5F; });

        // Silent and idle past the 2,400-frame hold: the contents suspend themselves and stop running.
        fixture.node()->connectInput(0, &silence);
        // The silent port alone does not stop the chain; the input must also be reported inactive.
        // Both are undone together at the start of the next round.
        fixture.node()->setInputActive(0, false);
        // Frame 127 is read in these tests, so a block has at least 128 frames, and 25 blocks are
        // 3,200 or more: beyond the hold of 2,400.
        fixture.world.runBlocks(25);
        EXPECT_EQ(device.contentsNode()->suspendState(), RootGenericModuleNode::kAsleep) << "round " << round;
        EXPECT_FALSE(device.contentsNode()->isActive()) << "round " << round;
        EXPECT_TRUE(fixture.asleep()) << "round " << round;
    }
}

TEST(DeviceChain, RemovingAndInsertingDevicesChangesWhatRuns) {
    ChainFixture fixture;
    FilterDevice first;
    FilterDevice second;
    fixture.add(first);
    fixture.install();
    fixture.node()->setInputActive(0, true);
    fixture.world.change([&] {
        fixture.chain->insertDevice(second.device.get(), 1);
        fixture.chain->insertPlaybackDevice(second.device.get(), 1);
    });
    fixture.world.runBlocks(10);
    expectOutput(fixture.output(), [](int32 f, int32 c) {
        return filtered(filtered(StereoRamp::value(f, c), f, c), f, c);
    });

    // The first device leaves only the playback list and stays one of the chain's devices. It
    // keeps its node, so its run count can still be read after it has stopped.
    fixture.world.change([&] { fixture.chain->removePlaybackDevice(first.device.get(), 0); });
    fixture.world.runBlocks(10);
    ASSERT_EQ(fixture.node()->devices().size(), 1);
    // The count is taken after ten blocks, by which time the removal has taken effect. Any run
    // after that would show as a difference over the next two blocks.
    const int firstRuns = first.runs();
    fixture.world.runBlocks(2);
    EXPECT_EQ(first.runs(), firstRuns) << "a removed device does not run";
    expectOutput(fixture.output(),
                 [](int32 f, int32 c) { return filtered(StereoRamp::value(f, c), f, c); });

    fixture.world.change([&] { fixture.chain->clearPlaybackDevices(); });
    fixture.world.runBlocks(2);
    EXPECT_TRUE(fixture.node()->devices().empty());
    expectOutput(fixture.output(), StereoRamp::value);
    // The device nodes stay their devices': the chain let them go without deleting them.
    EXPECT_EQ(first.node()->getParent(), nullptr);
    EXPECT_EQ(second.node()->getParent(), nullptr);
}

TEST(DeviceChain, AnInactiveDeviceIsSkipped) {
    ChainFixture fixture;
    FilterDevice first;
    FilterDevice second;
    fixture.add(first);
    fixture.add(second);
    fixture.install();
    fixture.node()->setInputActive(0, true);
    // The device is made inactive before the first block has run, so its count must be exactly
    // zero and no earlier runs have to be subtracted.
    fixture.world.change([&] { first.device->setEffectiveActive(false); });
    fixture.world.runBlocks(10);
    EXPECT_EQ(first.runs(), 0);
    expectOutput(fixture.output(),
                 [](int32 f, int32 c) { return filtered(StereoRamp::value(f, c), f, c); });
}

TEST(DeviceChain, ADeviceSwitchedOffAndOnRunsAgain) {
    for (const bool inputActive : {true, false}) {
        ChainFixture fixture;
        FilterDevice device;
        fixture.add(device);
        fixture.install();
        fixture.node()->setInputActive(0, inputActive);
        // With a quiet input nothing else would start the contents. Waking them by hand lets both
        // rounds begin with a sounding device, so that the round with the quiet input tests the
        // switching and not the first wake.
        fixture.world.change([&] { device.contents->doWakeUp(); });
        fixture.world.runBlocks(10);
        const auto through = [](int32 f, int32 c) { return filtered(StereoRamp::value(f, c), f, c); };
        expectOutput(fixture.output(), through);
        fixture.world.change([&] { device.device->setEffectiveActive(false); });
        // Ten blocks with the device off let the change settle completely, so switching it on
        // again starts from a chain that has really stopped running it.
        fixture.world.runBlocks(10);
        fixture.world.change([&] { device.device->setEffectiveActive(true); });
        fixture.world.runBlocks(10);
        SCOPED_TRACE(inputActive ? "input active" : "input quiet");
        EXPECT_FALSE(fixture.asleep());
        expectOutput(fixture.output(), through);
    }
}

TEST(DeviceChain, APreviewNoteLastsOneBlockAndWakesTheChain) {
    ChainFixture fixture;
    SmartPtr<PreviewNotePlayer> player = make<PreviewNotePlayer>();
    fixture.chain->setPreviewNotePlayer(player.get());
    fixture.install();
    EXPECT_TRUE(fixture.asleep());
    fixture.world.change([&] { player->doStartPlayingNote(0, 60, 0.5F); });
    std::vector<uint32> counts;
    counts.reserve(3); // filled on the audio thread
    // The count is read inside the callback after every block, because the note lasts for one
    // block and would be gone by the time runBlocks returns.
    fixture.world.runBlocks(3, [&] { counts.push_back(fixture.noteOutput()->count()); });
    EXPECT_EQ(counts, (std::vector<uint32>{1, 0, 0})) << "the sleeping chain woke for the note, for one block";
    // The note's event leaves in one block, but the tracker goes on holding key 60 because no
    // note-off followed it. What is tracked is which notes still sound, not which events the last
    // block carried.
    EXPECT_TRUE(fixture.node()->outputNoteMute().tracker().isActive(0, 60)) << "the chain tracks what left it";

    // After quiet blocks, with a quiet note input, the next note is played as the first was.
    fixture.world.change([&] { player->doStartPlayingNote(0, 62, 0.5F); });
    // Clearing keeps the memory reserved above, so the callback can add two counts on the audio
    // thread without allocating.
    counts.clear();
    fixture.world.runBlocks(2, [&] { counts.push_back(fixture.noteOutput()->count()); });
    EXPECT_EQ(counts, (std::vector<uint32>{1, 0})) << "a note after quiet blocks";
    EXPECT_TRUE(fixture.node()->outputNoteMute().tracker().isActive(0, 62));
}

TEST(DeviceChain, EachBlockPassesExactlyItsOwnInputNotesThroughQuietBlocksAndADisconnect) {
    using engine::NoteEvent;
    // Each entry is one block's input; quiet blocks between notes must neither hold the last notes nor drop new ones.
    const std::vector<std::vector<NoteEvent>> blocks = {
        {NoteEvent(0, 0, 60, engine::NOTE_ON, 0.5F, 0)},
        {},
        {},
        {NoteEvent(3, 0, 60, engine::NOTE_OFF, 0.0F, 0)},
        {},
        {NoteEvent(0, 0, 62, engine::NOTE_ON, 0.5F, 0), NoteEvent(7, 0, 64, engine::NOTE_ON, 0.5F, 0)},
        {},
        {NoteEvent(0, 0, 62, engine::NOTE_OFF, 0.0F, 0), NoteEvent(0, 0, 64, engine::NOTE_OFF, 0.0F, 0)},
        {NoteEvent(1, 0, 65, engine::NOTE_ON, 0.5F, 0)},
    };
    ChainFixture fixture;
    fixture.install();
    fixture.node()->setInputActive(1, true);
    std::vector<uint32> counts;
    std::vector<int32> keys;
    counts.reserve(blocks.size() + 1); // filled on the audio thread
    keys.reserve(16);
    size_t next = 0;
    // Replaces the note input with the entry at `next` and moves on. Past the last entry the input
    // is simply left empty, which happens when the callback of the last block calls it.
    const auto feed = [&] {
        fixture.notes.clear();
        if (next < blocks.size()) {
            for (const NoteEvent& event : blocks[next]) {
                fixture.notes.pushEvent(event);
            }
        }
        ++next;
    };
    const auto record = [&] {
        const engine::EventBufferBase* out = fixture.noteOutput();
        counts.push_back(out->count());
        for (uint32 i = 0; i < out->count(); ++i) {
            keys.push_back(static_cast<const NoteEvent*>(out->slot(i))->getStoredKey());
        }
    };
    // The first entry must be in place before the first block starts. From then on each block's
    // callback supplies the input of the one after it.
    feed();
    fixture.world.runBlocks(static_cast<int>(blocks.size()), [&] {
        // The output is recorded before the input is replaced, so what is read still belongs to
        // the block that has just run.
        record();
        feed();
    });
    // One count for each entry above, in the same order. Key 60 appears twice in the list below
    // because its note-on and its note-off both pass, as do those of 62 and 64.
    EXPECT_EQ(counts, (std::vector<uint32>{1, 0, 0, 1, 0, 2, 0, 2, 1}));
    EXPECT_EQ(keys, (std::vector<int32>{60, 60, 62, 64, 62, 64, 65}));

    // The block after a disconnect has no input at all: the last block's note must not stay.
    fixture.node()->connectInput(1, nullptr);
    // The ninth block carried a note-on for key 65, so an output that was not refreshed would
    // count 1 here instead of 0.
    fixture.world.runBlocks(1, record);
    ASSERT_EQ(counts.size(), blocks.size() + 1);
    EXPECT_EQ(counts.back(), 0U) << "the note of the block before the disconnect stayed";
}

TEST(DeviceChain, TheChainAndItsDevicesSkipTheirNoteMutesByTheRestEachMuteReportsAfterEveryBlock) {
    // The chain's output mute and each device's mute report whether they rest; their owners skip them by that and
    // the running notes' emptiness, not by the mute's own flags. Through notes that come, sound, are muted, are
    // delayed and end, and through reconnections, what the owners hold must be what the mutes are after every block.
    using engine::NoteEvent;
    const NoteEvent on60(0, 0, 60, engine::NOTE_ON, 0.5F, 0);
    const NoteEvent off60(2, 0, 60, engine::NOTE_OFF, 0.0F, 0);
    const NoteEvent on62(1, 0, 62, engine::NOTE_ON, 0.5F, 0);
    const NoteEvent off62(0, 0, 62, engine::NOTE_OFF, 0.0F, 0);
    ChainFixture fixture;
    FilterDevice first;
    FilterDevice second;
    fixture.add(first);
    fixture.install();
    fixture.node()->setInputActive(0, true);
    fixture.node()->setInputActive(1, true);
    struct Row {
        const char* what;
        std::function<void()> change;
        std::vector<std::vector<NoteEvent>> blocks; // the note input of each block
    };
    // The rows share one running history. A note that comes in under one row can end under a later
    // one, as 60 does across the disabling and enabling of the first device, so their order
    // matters.
    const Row rows[] = {
        {"quiet", [] {}, {{}, {}}},
        {"a note comes in and sounds", [] {}, {{on60}, {}, {}}},
        {"the device disabled while it sounds", [&] { first.enabled->setValue(false); }, {{}, {}}},
        {"enabled, the note ends", [&] { first.enabled->setValue(true); }, {{off60}, {}, {}}},
        {"a note and its note-off in one block", [] {}, {{on62, off62}, {}}},
        {"a second device while a note sounds", [&] {
             fixture.chain->insertDevice(second.device.get(), 1);
             fixture.chain->insertPlaybackDevice(second.device.get(), 1);
         }, {{on60}, {}, {}}},
        {"the devices told to end their notes", [&] { fixture.node()->invalidateDevices(); }, {{}, {}, {}}},
        {"the note ends", [] {}, {{off60}, {}}},
        {"told again while nothing sounds", [&] { fixture.node()->invalidateDevices(); }, {{}, {}}},
        {"the first removed", [&] { fixture.chain->removePlaybackDevice(first.device.get(), 0); },
         {{on62}, {}}},
        {"the chain's note input disconnected", [&] { fixture.node()->connectInput(1, nullptr); }, {{}, {}}},
        {"and connected again", [&] { fixture.node()->connectInput(1, &fixture.notes); }, {{off62}, {on60}, {}}},
        {"the second device passes notes on", [&] { second.device->setHasNoteOutput(true); },
         {{off60}, {on62}, {}}},
        {"no longer", [&] { second.device->setHasNoteOutput(false); }, {{off62}, {}}},
        {"the input delayed", [&] { fixture.delayInput(3); }, {{on60}, {off60}, {}, {}}},
        {"the first back", [&] { fixture.chain->insertPlaybackDevice(first.device.get(), 0); }, {{on62}, {off62}, {}}},
    };
    // Index 0 records that a mute was seen running, index 1 that it was seen resting. Without
    // both, the comparison after every block could pass while one of the two states never
    // occurred.
    bool chainRested[2] = {false, false};
    bool deviceRested[2] = {false, false};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fixture.world.change(row.change);
        // One byte for each block, sized before the blocks run so that the audio thread only
        // writes into memory that is already there.
        std::vector<char> held(row.blocks.size(), 0);
        size_t next = 0;
        const auto feed = [&] {
            fixture.notes.clear();
            if (next < row.blocks.size())
                for (const NoteEvent& event : row.blocks[next])
                    fixture.notes.pushEvent(event);
        };
        feed();
        fixture.world.runBlocks(static_cast<int>(row.blocks.size()), [&] {
            bool current = fixture.node()->heldCallbacksCurrent();
            chainRested[fixture.node()->outputNoteMute().rests() ? 1 : 0] = true;
            // The second device has no node until its row inserts it, so it is passed over before
            // that. The first is still checked after its removal: it left only the playback list
            // and keeps its node.
            for (const FilterDevice* device : {&first, &second}) {
                if (const DeviceNode* node = device->node()) {
                    current = current && node->heldCallbacksCurrent();
                    deviceRested[node->noteMute().rests() ? 1 : 0] = true;
                }
            }
            // `next` must move on before feed() runs. After block 0 it is 1, so the entry fed is
            // that of block 1; fed the other way round, block 0's notes would come in twice.
            held[next++] = current ? 1 : 0;
            feed();
        });
        for (size_t b = 0; b < held.size(); ++b)
            EXPECT_TRUE(held[b]) << "block " << b;
    }
    EXPECT_TRUE(chainRested[0] && chainRested[1]) << "the chain's mute both rested and ran";
    EXPECT_TRUE(deviceRested[0] && deviceRested[1]) << "the devices' mutes both rested and ran";
}

TEST(DeviceChain, NotesReachTheDevicesAndTheOutputInTheirBlockWhileTheChainHoldsTheMergesEmptiness) {
    // While the input note delay delays nothing, the chain takes whether notes run from the merge's held emptiness,
    // and its devices and output mute take the chain's answer instead of reading the running notes. Through delays
    // set and cleared (a note late in a block then leaves in the next, when the merge is already empty) and a note
    // input disconnected and connected again, every block's output must be its delayed input and the device's mute
    // must track exactly the notes that reached it.
    using engine::NoteEvent;
    // Times are given in frames here because the delay rows depend on where in the block a note
    // falls. A note-on gets velocity 0.5, a note-off zero.
    const auto at = [](int32 frame, int32 key, engine::NoteEventType type) {
        return NoteEvent(engine::frameToEventTime(frame), 0, key, type, type == engine::NOTE_ON ? 0.5F : 0.0F, 0);
    };
    ChainFixture fixture;
    FilterDevice device;
    fixture.add(device);
    fixture.install();
    fixture.node()->setInputActive(0, true);
    fixture.node()->setInputActive(1, true);
    struct Block {
        std::vector<NoteEvent> in;
        std::vector<int32> out;      // the keys leaving the chain, note-ons positive, note-offs negative
        std::vector<int32> sounding; // the keys the device's mute tracks after the block
    };
    struct Row {
        const char* what;
        std::function<void()> change;
        std::vector<Block> blocks;
    };
    // With blocks of 128 frames and a delay of 3, a note-on at frame 126 falls on 129, which is
    // frame 1 of the next block. Its own block therefore puts out nothing and the next one puts
    // out 62. The note-off at frame 127 is likewise a block late, so the device still tracks 62 in
    // the block where it came in.
    const Row rows[] = {
        {"undelayed",
         [] {},
         {{{at(0, 60, engine::NOTE_ON)}, {60}, {60}}, {{}, {}, {60}}, {{at(5, 60, engine::NOTE_OFF)}, {-60}, {}}}},
        {"delayed: a late note leaves in the next block",
         [&] { fixture.delayInput(3, 1); },
         {{{at(126, 62, engine::NOTE_ON)}, {}, {}},
          {{}, {62}, {62}},
          {{at(127, 62, engine::NOTE_OFF)}, {}, {62}},
          {{}, {-62}, {}},
          {{}, {}, {}}}},
        {"the delay cleared",
         [&] { fixture.delayInput(0); },
         {{{at(126, 64, engine::NOTE_ON)}, {64}, {64}}, {{at(0, 64, engine::NOTE_OFF)}, {-64}, {}}, {{}, {}, {}}}},
        {"the note input disconnected",
         [&] { fixture.node()->connectInput(1, nullptr); },
         {{{at(0, 65, engine::NOTE_ON)}, {}, {}}, {{}, {}, {}}}},
        {"connected again while delayed",
         [&] {
             // With a delay of 2 the note-on at frame 127 falls on frame 1 of the next block, and
             // the note-off at frame 0 of that block falls on frame 2. Both leave in the same
             // block, in that order, and nothing is left sounding after it.
             fixture.node()->connectInput(1, &fixture.notes);
             fixture.delayInput(2, 1);
         },
         {{{at(127, 67, engine::NOTE_ON)}, {}, {}}, {{at(0, 67, engine::NOTE_OFF)}, {67, -67}, {}}, {{}, {}, {}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fixture.world.change(row.change);
        std::vector<std::vector<int32>> out(row.blocks.size());
        std::vector<std::vector<int32>> sounding(row.blocks.size());
        // Every inner list gets its room here, before the blocks run. The rows expect at most two
        // events in a block and one sounding key, so four places are enough.
        for (std::size_t b = 0; b < row.blocks.size(); ++b) {
            out[b].reserve(4); // filled on the audio thread
            sounding[b].reserve(4);
        }
        std::size_t next = 0;
        const auto feed = [&] {
            fixture.notes.clear();
            if (next < row.blocks.size())
                for (const NoteEvent& event : row.blocks[next].in)
                    fixture.notes.pushEvent(event);
        };
        feed();
        fixture.world.runBlocks(static_cast<int>(row.blocks.size()), [&] {
            const engine::EventBufferBase* notes = fixture.noteOutput();
            for (uint32 i = 0; i < notes->count(); ++i) {
                const auto* event = static_cast<const NoteEvent*>(notes->slot(i));
                // The sign tells the two kinds of event apart, which works because none of the
                // keys used is 0. A note that starts and ends in one block reads as 67, -67, so
                // the order is checked too.
                out[next].push_back(event->getEventType() == engine::NOTE_ON ? event->getStoredKey()
                                                                             : -event->getStoredKey());
            }
            // These are the keys the rows use. Key 65 is among them although it must never sound:
            // it is pushed while the chain's note input is disconnected.
            for (int32 key : {60, 62, 64, 65, 67})
                if (device.node()->noteMute().tracker().isActive(0, key))
                    sounding[next].push_back(key);
            // Moves on to the next entry before feeding it; both lists above are written for the
            // block that has just run.
            ++next;
            feed();
        });
        for (std::size_t b = 0; b < row.blocks.size(); ++b) {
            EXPECT_EQ(out[b], row.blocks[b].out) << "the notes leaving the chain, block " << b;
            EXPECT_EQ(sounding[b], row.blocks[b].sounding) << "the notes the device took in, block " << b;
        }
    }
}

TEST(DeviceChain, ObservedInputReportsTheLoudestNoteOnOncePerBlock) {
    ChainFixture fixture;
    fixture.chain->setObserveInputEvents(true);
    fixture.install();
    fixture.node()->setInputActive(1, true);
    // Counts the callbacks, each of which runs after its block. The first puts a note-off at
    // velocity 0.9 in front of the second block; the second only clears the input. A chain that
    // looked at velocity without the event type would report 0.9.
    int block = 0;
    fixture.world.runBlocks(2, [&] {
        // Notes for the next block; the second block's input holds only a note-off.
        fixture.notes.clear();
        if (block++ == 0) {
            fixture.notes.pushEvent(engine::NoteEvent(0, 0, 60, engine::NOTE_OFF, 0.9F, 0));
        }
    });
    fixture.world.tick();
    EXPECT_TRUE(fixture.chain->mPlayed.empty());

    fixture.notes.clear();
    fixture.notes.pushEvent(engine::NoteEvent(0, 0, 60, engine::NOTE_ON, 0.25F, 0));
    fixture.notes.pushEvent(engine::NoteEvent(5, 0, 62, engine::NOTE_ON, 0.8F, 0));
    fixture.world.runBlocks(1);
    fixture.world.tick();
    // Two note-ons at 0.25 and 0.8 in one block give a single report, the louder one. The report
    // becomes visible only through the tick after the block.
    EXPECT_EQ(fixture.chain->mPlayed, (std::vector<float>{0.8F}));
}

TEST(DeviceChainMeter, TheInputMeterReadsTheChainInput) {
    ChainFixture fixture;
    SmartPtr<DeviceChainMeter> meter = make<DeviceChainMeter>();
    SmartPtr<VuMeterAtom> vu = make<VuMeterAtom>();
    SmartPtr<NoteLedAtom> led = make<NoteLedAtom>();
    // The meter gets its level meter and its note light before the chain is installed, so the
    // chain's node finds a complete meter when it builds the meter's node.
    storeFixedTarget(meter->getVuMeterRelationship(), meter.get(), vu.get());
    storeFixedTarget(meter->getNoteTriggerLedRelationship(), meter.get(), led.get());
    fixture.chain->setInputMeter(meter.get());
    fixture.install();
    DeviceChainMeterNode* meterNode = fixture.node()->inputMeterNode();
    ASSERT_NE(meterNode, nullptr);
    ASSERT_NE(meterNode->vuNode(), nullptr);
    ASSERT_NE(meterNode->ledNode(), nullptr);
    EXPECT_EQ(meterNode->getParentNode(), fixture.node());
    EXPECT_EQ(meterNode->vuNode()->getParentNode(), meterNode);
    // Stopping the chain's node must reach two levels down, through the meter's node to the nodes
    // of the level meter and the light. Starting it again must come back the same way.
    fixture.node()->deactivate();
    EXPECT_FALSE(meterNode->vuNode()->isActive());
    EXPECT_FALSE(meterNode->ledNode()->isActive());
    fixture.node()->activate();
    EXPECT_TRUE(meterNode->vuNode()->isActive());
}

TEST(DeviceChain, TheChainOwnsTheNodesOfAllItsDevicesAndPlaysOnlyThePlaybackList) {
    ChainFixture fixture;
    FilterDevice playing;
    FilterDevice parked;
    fixture.add(playing);
    // Contained but not in the playback list. Such a device gets a node like any other and is
    // never run.
    fixture.chain->insertDevice(parked.device.get(), 1);
    fixture.install();
    ASSERT_NE(parked.node(), nullptr) << "every device of the chain has a node";
    EXPECT_EQ(fixture.node()->ownedDevices().size(), 2);
    EXPECT_EQ(fixture.node()->devices().size(), 1);
    fixture.node()->setInputActive(0, true);
    fixture.world.runBlocks(10);
    EXPECT_EQ(parked.runs(), 0);
    EXPECT_GT(playing.runs(), 0);

    // A device removed from the chain leaves both lists; the node manager, not the chain, deletes its node.
    fixture.world.change([&] {
        // The playback list has to be left first: the chain refuses to give up a device that still
        // plays.
        fixture.chain->removePlaybackDevice(playing.device.get(), 0);
        fixture.chain->removeDevice(playing.device.get(), 0, false);
    });
    fixture.world.runBlocks(1);
    EXPECT_EQ(fixture.node()->ownedDevices().size(), 1);
    EXPECT_TRUE(fixture.node()->devices().empty());
    EXPECT_TRUE(fixture.world.keepsRemovedNode(playing.node())) << "until whoever takes it next";
}

TEST(DeviceChain, OnlyDevicesTheChainContainsArePlayedAndAPlayingDeviceStaysContained) {
    ChainFixture fixture;
    FilterDevice own;
    fixture.add(own);
    fixture.install();
    // This second chain is never installed and has no part in the audio; it serves as the owner of
    // a device that the first chain must refuse.
    ChainFixture other;
    FilterDevice foreign;
    other.add(foreign);
    FilterDevice loose;
    // Another chain's device, or one in no chain: refused, and neither chain's lists change.
    for (Device* device : {foreign.device.get(), loose.device.get()}) {
        fixture.world.change([&] {
            // Index 1 is the end of a playback list with one entry and so a valid place. The
            // refusal is due to the device, not the index. The exception is caught inside the
            // change and does not pass through the batch.
            EXPECT_THROW(fixture.chain->insertPlaybackDevice(device, 1), solvane::core::PropertyException);
        });
        EXPECT_EQ(fixture.chain->getPlaybackDevicesCount(), 1);
    }
    fixture.world.runBlocks(1);
    EXPECT_EQ(fixture.node()->devices().size(), 1);
    EXPECT_EQ(other.chain->getPlaybackDevicesCount(), 1);

    // A device that still plays cannot leave the chain's devices, removed, deleted or cleared with the rest.
    const std::pair<const char*, std::function<void()>> leaving[] = {
        {"removed", [&] { fixture.chain->removeDevice(own.device.get(), 0, false); }},
        {"deleted", [&] { fixture.chain->removeDevice(own.device.get(), 0, true); }},
        {"cleared", [&] { fixture.chain->clearDevices(); }},
    };
    // After each refused attempt a block runs before the lists are compared, so a change that had
    // reached the node in spite of the exception would show there and not just in the model.
    for (const auto& entry : leaving) {
        const char* how = entry.first;
        fixture.world.change([&] { EXPECT_THROW(entry.second(), solvane::core::PropertyException) << how; });
        fixture.world.runBlocks(1);
        EXPECT_EQ(fixture.chain->getDevicesCount(), 1) << how;
        EXPECT_EQ(fixture.node()->ownedDevices().size(), 1) << how;
        EXPECT_EQ(fixture.node()->devices().size(), 1) << how;
    }
    // Once it no longer plays, it goes.
    fixture.world.change([&] {
        fixture.chain->removePlaybackDevice(own.device.get(), 0);
        fixture.chain->removeDevice(own.device.get(), 0, false);
    });
    EXPECT_EQ(fixture.chain->getDevicesCount(), 0);
}

TEST(DeviceChain, TheSwitchAfterTheFirstInstrumentPicksTheAlternativeAudio) {
    ChainFixture fixture;
    FilterDevice instrument;
    fixture.add(instrument);
    // The position counts in the chain's devices, so 0 names the one just added. The switch sits
    // directly behind it.
    fixture.chain->setPositionOfFirstInstrument(0);
    fixture.install();
    engine::AudioOutport alternative(2, kFrames);
    // A constant buffer needs its first frame only: 0.5 on the left and -0.5 on the right stand
    // for the whole block.
    alternative.buffer()->setConstant(true);
    alternative.buffer()->samples()[0] = 0.5F;
    alternative.buffer()->samples()[1] = -0.5F;
    engine::DiscreteParameterOutport selector(engine::kBoolParameterCode, 4);
    selector.buffer()->pushBoolEvent(0, false);
    // Keeps the false event as the selector's standing value, so the blocks that follow still read
    // "not selected" without a new event.
    selector.keepLastEvent();
    fixture.node()->connectInput(3, &alternative);
    fixture.node()->connectInput(2, &selector);
    fixture.node()->setInputActive(0, true);
    fixture.world.runBlocks(10);
    const auto processed = [](int32 f, int32 c) { return filtered(StereoRamp::value(f, c), f, c); };
    expectOutput(fixture.output(), processed);
    expectOutput(fixture.node()->preFxOutport().chainEndAudioBuffer(), processed);

    // Selected: the alternative audio replaces the instrument's output from there on.
    fixture.world.runBlocks(1, [&] {
        selector.clear();
        selector.buffer()->pushBoolEvent(0, true);
    });
    fixture.world.runBlocks(2);
    expectOutput(fixture.output(), [](int32, int32 c) { return c == 0 ? 0.5F : -0.5F; });

    // The instrument inactive: the switch is not applied and the pre-effects audio is the chain's input.
    fixture.world.change([&] { instrument.device->setEffectiveActive(false); });
    fixture.world.runBlocks(2);
    expectOutput(fixture.output(), StereoRamp::value);
    expectOutput(fixture.node()->preFxOutport().chainEndAudioBuffer(), StereoRamp::value);
}

TEST(DeviceChainPreviewSession, APreviewedDeviceGetsItsNodeAtOnce) {
    ensureModules();
    SmartPtr<DeviceChainInsertPreviewSession> session = make<DeviceChainInsertPreviewSession>();
    FilterDevice device;
    ASSERT_EQ(device.device->getNode(), nullptr);
    // The session creates the node as soon as the device is set. There is no world or node manager
    // in this test, so nothing else could have made it.
    session->setPreviewPlaybackDevice(device.device.get());
    EngineObjectNode* node = device.device->getNode();
    ASSERT_NE(node, nullptr);
    EXPECT_NE(device.node()->contentsNode(), nullptr);
    EXPECT_TRUE(session->observesDescendants());
    // A device that has its node keeps it; none sets nothing more.
    session->setPreviewPlaybackDevice(device.device.get());
    EXPECT_EQ(device.device->getNode(), node);
    session->setPreviewPlaybackDevice(nullptr);
    EXPECT_EQ(device.device->getNode(), node);
    delete node; // never published: the test owns it
}

TEST(AuxiliaryDeviceGrid, OnlyPlayingAuxiliaryDevicesGetNodesThroughTheGrid) {
    TestWorld world;
    ensureModules();
    SmartPtr<ModulatorGrid> grid = make<ModulatorGrid>();
    SmartPtr<Modulator> playing = make<Modulator>();
    SmartPtr<Modulator> parked = make<Modulator>();
    grid->insertAuxiliaryDevice(playing.get(), 0);
    grid->insertAuxiliaryDevice(parked.get(), 1);
    // Before the grid has a node, inserting for playback changes only the model. The nodes follow
    // when the grid becomes the root, and then only for what the playback list holds.
    grid->insertPlaybackAuxiliaryDevice(playing.get(), 0); // no node yet: the model lists only
    EXPECT_EQ(playing->getNode(), nullptr);
    world.setRoot(grid.get());
    auto* gridNode = static_cast<AuxiliaryDeviceGridNode*>(world.mRootNode);
    ASSERT_EQ(gridNode->devices().size(), 1);
    EXPECT_EQ(gridNode->devices()[0], playing->getNode());
    EXPECT_EQ(parked->getNode(), nullptr);
    EXPECT_TRUE(gridNode->processCallback().isEmpty()) << "the owning root module runs the atoms";

    // Once the grid is live, adding to the playback list inside a change also creates the node.
    // The block that follows applies the batch, and only then does the grid's node list the new
    // device.
    world.change([&] { grid->insertPlaybackAuxiliaryDevice(parked.get(), 1); });
    world.runBlocks(1);
    ASSERT_EQ(gridNode->devices().size(), 2);
    EXPECT_EQ(gridNode->devices()[1], parked->getNode());
    world.change([&] { grid->removePlaybackAuxiliaryDevice(playing.get(), 0); });
    world.runBlocks(1);
    ASSERT_EQ(gridNode->devices().size(), 1);
    // The list closes up after the removal: the device that was second is now at index 0.
    EXPECT_EQ(gridNode->devices()[0], parked->getNode());
    EXPECT_TRUE(world.keepsRemovedNode(playing->getNode())) << "left the grid's list, still in the grid's model";
}

} // namespace
} // namespace vnl::core::test
