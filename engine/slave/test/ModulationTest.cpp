// Sum atoms, modulation sources and modulation mappings: the sum and the pass-through processors with hand
// values, a polyphonic source in a device's contents (its mono mean of the active voices, once per block), and a
// mapping that moves a parameter by its amount, delayed by its relative delay. Every process call runs on a
// real-time thread with the allocation trap armed.

#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/modulation/DeviceModulationMapping.h"
#include "engine/slave/model/modulation/ModulationSourceAtom.h"
#include "engine/slave/model/modulation/SumAtom.h"
#include "engine/slave/model/parameter/DecimalValueAtom.h"
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"
#include "engine/slave/model/parameter/DecimalValueType.h"
#include "engine/slave/model/parameter/ValueAtomUserInputBuffer.h"
#include "engine/slave/test/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::test::Signal;

// Every construction record in these tests differs only in its port layouts; the two leading
// arguments stay fixed. One list entry makes one port, so the position in a list is the index
// later given to connectInput or getOutport.
engine::ProcessorConstructionRecord record(std::initializer_list<int32> inputs, std::initializer_list<int32> outputs) {
    return engine::ProcessorConstructionRecord(0, nullptr, engine::PortLayout(inputs), engine::PortLayout(outputs));
}

// For processors driven directly, without a TestWorld. The frame count matches the buffers that
// Signal and the voice processors are set up with.
engine::ProcessContext blockContext() {
    engine::ProcessContext context;
    context.setFrames(kFrames);
    context.setSampleRate(48000.0);
    return context;
}

// The cast is unchecked and the result is dereferenced at once, so the port must be a non-null
// audio outport.
const engine::AudioBuffer& bufferOf(engine::Outport* port) {
    return *static_cast<engine::AudioOutport*>(port)->chainEndAudioBuffer();
}

// ---- Sum

TEST(ModulationSumAtom, AddsTheConnectedInputsAndIsSilentWithoutAny) {
    // Three inputs, so that the middle one can stay unconnected between two connected ones and the
    // sum has to step over the gap.
    SumProcessor sum(record({engine::kStereoAudioCode, engine::kStereoAudioCode, engine::kStereoAudioCode},
                            {engine::kStereoAudioCode}));
    Signal ramp(2);
    // The channel number is added to the ramp so that swapped or merged channels would show: frame
    // 64 holds 0.64 on the left and 1.64 on the right.
    ramp.setFrames(kFrames, [](int32 f, int32 c) { return 0.01f * static_cast<float>(f) + static_cast<float>(c); });
    Signal constant(2);
    constant.setConstant({0.5f, -0.25f});
    engine::ProcessContext context = blockContext();

    EXPECT_TRUE(sum.isReady()) << "every input is optional";
    ASSERT_TRUE(engine::test::invokeRealtime(sum.getProcessCallback(), context));
    EXPECT_TRUE(bufferOf(sum.getOutport(0)).isConstantZero()) << "no input connected: silence";

    sum.connectInput(0, ramp.port());
    sum.connectInput(2, constant.port()); // input 1 stays unconnected
    ASSERT_TRUE(engine::test::invokeRealtime(sum.getProcessCallback(), context));
    const engine::AudioBuffer& out = bufferOf(sum.getOutport(0));
    // One varying input is enough to make the whole sum vary. Frame 64 comes to 0.64 + 0.5 = 1.14
    // on the left and 1.64 - 0.25 = 1.39 on the right.
    ASSERT_FALSE(out.isConstant());
    for (int32 f : {0, 1, 64, kFrames - 1}) {
        EXPECT_FLOAT_EQ(out.sample(f, 0), 0.01f * static_cast<float>(f) + 0.5f) << f;
        EXPECT_FLOAT_EQ(out.sample(f, 1), 0.01f * static_cast<float>(f) + 1.0f - 0.25f) << f;
    }

    // Two constants stay constant; a mono input is spread over both channels.
    Signal mono(1);
    mono.setConstant(2.0f);
    // With the ramp gone, only constants remain: the stereo one on input 2 and the mono one on
    // input 1. The sums are 2.0 + 0.5 = 2.5 and 2.0 - 0.25 = 1.75.
    sum.disconnectInput(0);
    sum.connectInput(1, mono.port());
    ASSERT_TRUE(engine::test::invokeRealtime(sum.getProcessCallback(), context));
    EXPECT_FLOAT_EQ(bufferOf(sum.getOutport(0)).sample(7, 0), 2.5f);
    EXPECT_FLOAT_EQ(bufferOf(sum.getOutport(0)).sample(7, 1), 1.75f);
}

// An empty callback means the caller has nothing to invoke. A note output does not count as an
// audio output, and a layout with no ports at all must not break construction either.
TEST(ModulationSumAtom, WithoutAnAudioOutputThereIsNothingToRun) {
    EXPECT_TRUE(SumProcessor(record({engine::kStereoAudioCode}, {engine::kNoteEventCode})).getProcessCallback().isEmpty());
    EXPECT_TRUE(SumProcessor(record({}, {})).getProcessCallback().isEmpty());
}

// ---- The source's pass-through

TEST(ModulationSourceAtom, ProcessorPassesItsInputOnAndIsSilentUnconnected) {
    // The source does no work per block. It hands on the outport connected to it, which is why its
    // callback is empty and the checks below compare addresses instead of samples.
    ModulationSourceAtomProcessor source(record({engine::kMonoAudioCode}, {engine::kMonoAudioCode}));
    EXPECT_TRUE(source.getProcessCallback().isEmpty());
    // Unconnected, it returns the shared one-channel silence outport and not null, so a reader
    // needs no special case. Null is kept for an index beyond the layout.
    EXPECT_EQ(source.getOutport(0), &engine::AudioOutport::silence(1));
    EXPECT_EQ(source.getOutport(1), nullptr);
    Signal signal(1);
    source.connectInput(0, signal.port());
    EXPECT_EQ(source.getOutport(0), signal.port()) << "the source's own outport, no copy";
    source.disconnectInput(0);
    EXPECT_EQ(source.getOutport(0), &engine::AudioOutport::silence(1));
}

// ---- A polyphonic source in a device

/// Mono out: the constant `value` of its voice (voice + 1 unless changed).
class MonoVoiceProcessor : public engine::Processor {
public:
    // Adding 1 gives every voice a different value and keeps voice 0 apart from silence: voice 1
    // plays 2.0 and voice 3 plays 4.0.
    MonoVoiceProcessor(const engine::ProcessorConstructionRecord&, engine::ProcessorVoice voice)
        : mValue(static_cast<float>(voice.mVoiceIndex + 1)), mOutput(1, kFrames) {}
    engine::Outport* getOutport(uint32 index) override { return index == 0 ? &mOutput : nullptr; }
    engine::Inport* inport(uint32) override { return nullptr; }
    uint32 inportCount() const override { return 0; }
    uint32 outportCount() const override { return 1; }
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&MonoVoiceProcessor::process>(this);
    }
    // Public so that a test can rerun a single voice in the middle of a block and overwrite its
    // output buffer.
    void process(engine::ProcessContext&) {
        common_atoms::writeConstant(*mOutput.buffer(), mValue);
    }
    // Read on each process call, so a new value reaches the output buffer only when process runs
    // again.
    float mValue;

private:
    engine::AudioOutport mOutput;
};

// Supplies the creator through which the node gets its MonoVoiceProcessor instances, one for each
// voice when the settings ask for it.
class MonoVoiceAtom : public Atom {
public:
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override {
        return &engine::ProcessorCreatorSingleton<MonoVoiceProcessor>::instance();
    }
};

SmartPtr<AudioPort> monoPort() {
    SmartPtr<AudioPort> port = make<AudioPort>();
    port->setChannelCount(&ChannelCount::MONO);
    return port;
}

// The qualified calls go straight to the base class setters, whatever the derived class defines
// under the same names. Tests that change a mapping already in use call the unqualified setters
// inside a batch instead.
SmartPtr<DeviceModulationMapping> mappingOf(double amount, int32 delay = 0) {
    SmartPtr<DeviceModulationMapping> mapping = make<DeviceModulationMapping>();
    mapping->DeviceModulationMappingBase::setAmount(amount);
    mapping->DeviceModulationMappingBase::setRelativeDelay(delay);
    return mapping;
}

/// contents of 4 voices: voice tone (per voice) -> modulation source (per voice) with one mapping.
struct SourceDevice {
    SourceDevice() {
        // Has to come before the first make, since the objects are built from the registered
        // modules.
        ensureModules();
        contents = make<DeviceContents>();
        contents->setAllocatedVoices(4);
        contents->setSleepLevelThreshold(-200.0);
        tone = make<MonoVoiceAtom>();
        tone->insertOutPort(monoPort().get(), 0);
        source = make<ModulationSourceAtom>();
        source->insertInPort(monoPort().get(), 0);
        source->insertOutPort(monoPort().get(), 0);
        mapping = mappingOf(1.0);
        source->insertMapping(mapping.get(), 0);
        tone->setSettings(settingsOf({}, true).get());
        contents->insertChildComponent(tone.get(), 0);
        contents->insertChildComponent(source.get(), 1);
        // The source's settings name the tone as its input, which connects the two per voice.
        source->setSettings(settingsOf({tone.get()}, true).get());
        // The tone runs before the source, so a block's modulation is taken from values the voices
        // wrote in that same block.
        contents->insertComponentToExecute(tone.get(), 0);
        contents->insertComponentToExecute(source.get(), 1);
    }
    DeviceContentsNode* node() const { return static_cast<DeviceContentsNode*>(contents->getNode()); }
    ModulationSourceAtomNode* sourceNode() const { return static_cast<ModulationSourceAtomNode*>(source->getNode()); }
    DeviceModulationMappingNode* mappingNode() const {
        return static_cast<DeviceModulationMappingNode*>(mapping->getNode());
    }
    // Needs the tone's node and its processors to exist, so call it only after install. Neither
    // cast is checked.
    MonoVoiceProcessor& voice(int32 v) const {
        return *static_cast<MonoVoiceProcessor*>(static_cast<AbstractAtomNode*>(tone->getNode())->processorAt(v));
    }

    SmartPtr<DeviceContents> contents;
    SmartPtr<MonoVoiceAtom> tone;
    SmartPtr<ModulationSourceAtom> source;
    SmartPtr<DeviceModulationMapping> mapping;
};

// Makes the device the root of the world, then attaches the settings before the callback is
// updated, so that the callback is chosen with the settings in place.
void install(TestWorld& world, SourceDevice& device) {
    world.setRoot(device.contents.get());
    world.mRootNode->attachSettingsNode();
    world.mRootNode->updateProcessCallback();
}

TEST(ModulationSourceAtom, PolyphonicSourceOffersTheMeanOfItsActiveVoicesOncePerBlock) {
    TestWorld world;
    SourceDevice device;
    install(world, device);
    ASSERT_NE(device.sourceNode(), nullptr);
    ASSERT_EQ(device.sourceNode()->mappings().size(), 1);
    EXPECT_EQ(device.mappingNode()->sourceNode(), device.sourceNode());
    world.runBlocks(1);
    // Voices 1 and 3 are taken, leaving gaps at 0 and 2. A mean over the first two voices, or over
    // all four, would give a different result.
    device.node()->voiceState().take(1);
    device.node()->voiceState().take(3);

    // Results are stored here on the real-time thread and checked after runBlocks returns, because
    // a failing check would allocate while the trap is armed.
    std::array<float, 4> mean{};
    std::array<float, 2> perVoice{};
    bool constantMean = false;
    world.runBlocks(1, [&] {
        mean[0] = device.mappingNode()->modulationSignal(world.mContext)->sample(0, 0);
        constantMean = device.mappingNode()->modulationSignal(world.mContext)->isConstant();
        // Reading one voice bypasses the mean and gives that voice's own value, so no context is
        // passed.
        perVoice[0] = device.mappingNode()->voiceModulationSignal(1)->sample(0, 0);
        perVoice[1] = device.mappingNode()->voiceModulationSignal(3)->sample(0, 0);
        // A change within the block is not seen: the mean is computed once per block.
        device.voice(1).mValue = 10.0f;
        // Voice 1's buffer now holds 10, yet the next read must still give the stored mean of 3.
        device.voice(1).process(world.mContext);
        mean[1] = device.mappingNode()->modulationSignal(world.mContext)->sample(5, 0);
        // The block counter is what marks a stored mean as out of date. Advancing it by hand
        // stands for the next block, and the mean becomes (10 + 4) / 2 = 7.
        ++world.mContext.mBlockCounter;
        mean[2] = device.mappingNode()->modulationSignal(world.mContext)->sample(5, 0);
    });
    EXPECT_FLOAT_EQ(mean[0], (2.0f + 4.0f) / 2.0f) << "voices 1 and 3 of 4 play";
    EXPECT_TRUE(constantMean);
    EXPECT_FLOAT_EQ(perVoice[0], 2.0f);
    EXPECT_FLOAT_EQ(perVoice[1], 4.0f);
    EXPECT_FLOAT_EQ(mean[1], 3.0f);
    EXPECT_FLOAT_EQ(mean[2], (10.0f + 4.0f) / 2.0f);

    // One active voice: its signal unscaled; none: silence.
    device.node()->voiceState().free(1);
    world.runBlocks(1, [&] {
        // Forces a new mean even if one has already been computed for this block.
        ++world.mContext.mBlockCounter;
        mean[3] = device.mappingNode()->modulationSignal(world.mContext)->sample(0, 0);
    });
    // Only voice 3 is left, so the sum is divided by 1. Voice 1 still has 10 in its buffer but no
    // longer counts.
    EXPECT_FLOAT_EQ(mean[3], 4.0f);
    device.node()->voiceState().free(3);
    bool silent = false;
    world.runBlocks(1, [&] {
        ++world.mContext.mBlockCounter;
        silent = device.mappingNode()->modulationSignal(world.mContext)->isConstantZero();
    });
    EXPECT_TRUE(silent);
}

// Follows the node list through insertion, removal and clearing. Each change is made in a batch
// and checked after a block has run, since the node side follows only once the batch is applied.
TEST(ModulationSourceAtom, RemovingAndClearingMappingsLeaveTheSourceNodeList) {
    TestWorld world;
    SourceDevice device;
    install(world, device);
    SmartPtr<DeviceModulationMapping> second = mappingOf(0.5);
    world.change([&] { device.source->insertMapping(second.get(), 0); });
    world.runBlocks(1);
    ASSERT_EQ(device.sourceNode()->mappings().size(), 2);
    auto* secondNode = static_cast<DeviceModulationMappingNode*>(second->getNode());
    EXPECT_EQ(device.sourceNode()->mappings().at(0), secondNode) << "inserted at index 0";
    EXPECT_EQ(secondNode->sourceNode(), device.sourceNode());

    world.change([&] { device.source->removeMapping(second.get(), 0, false); });
    world.runBlocks(1);
    ASSERT_EQ(device.sourceNode()->mappings().size(), 1);
    // The link is cut on both sides: the list no longer holds the node, and the node no longer
    // points to the source.
    EXPECT_EQ(secondNode->sourceNode(), nullptr);
    EXPECT_TRUE(world.keepsRemovedNode(secondNode)) << "its object lives on: the node manager keeps it";
    world.change([&] { device.source->clearMappings(); });
    world.runBlocks(1);
    EXPECT_EQ(device.sourceNode()->mappings().size(), 0);
    EXPECT_TRUE(world.keepsRemovedNode(device.mapping->getNode())) << "a mapping the clear left alive";
    // Released inside a batch, as the model thread does: the detached nodes go back and are deleted.
    world.change([&] {
        // These are the last references the test holds to the two mappings; until now they kept
        // the removed nodes from being deleted.
        second = nullptr;
        device.mapping = nullptr;
    });
    world.runBlocks(1);
    world.tick();
}

// ---- A mapping moving a parameter

template <typename A, typename T> void giveType(A& atom, T& type) {
    atom.getClassDefinition()->getValueTypeDefinition()->storeTarget(&atom, &type);
}

/// The parent of the parameter node: the user-input buffer every value node reads.
class ParameterHost final : public ComponentNode, public ValueAtomUserInputHost {
public:
    // No component stands behind this node; it exists only to be a parent.
    ParameterHost() : ComponentNode(nullptr) {}
    ValueAtomUserInputBuffer& valueAtomUserInputBuffer() noexcept override { return mInput; }
    // Public because ParameterRig::block applies and ends the input itself around the callback.
    ValueAtomUserInputBuffer mInput;
};

/// A monophonic modulation source fed by `signal`, with its processor, outside any device.
struct LoneSource {
    LoneSource() {
        ensureModules();
        atom = make<ModulationSourceAtom>();
        atom->insertInPort(monoPort().get(), 0);
        atom->insertOutPort(monoPort().get(), 0);
        // No world creates or owns this node, so the struct makes it and must delete it.
        node = static_cast<ModulationSourceAtomNode*>(atom->getOrCreateNode());
        node->connectInput(0, signal.port());
    }
    // The destructor body runs before the members are destroyed, so the node goes while the atom
    // and the signal connected to it still exist.
    ~LoneSource() { delete node; }
    SmartPtr<ModulationSourceAtom> atom;
    ModulationSourceAtomNode* node = nullptr;
    Signal signal{1};
};

// A single parameter with value 1.0, run by hand without a device. The rig owns the node; the host
// acts as its parent and supplies the user input.
struct ParameterRig {
    ParameterRig() {
        type = make<DecimalValueType>();
        // Wide enough that no expected result reaches a limit. The largest is about 1 + 2 * 0.01 *
        // kFrames.
        type->DecimalValueTypeBase::setMin(-10.0);
        type->DecimalValueTypeBase::setMax(10.0);
        // With smoothing on, the output would glide towards a value and the exact comparisons per
        // frame would fail.
        type->DecimalValueTypeBase::setParameterSmoothing(false);
        parameter = make<DecimalValueAtom>();
        giveType(*parameter, *type);
        parameter->DecimalValueAtomBase::setValue(1.0);
        node = static_cast<DecimalValueAtomNode*>(parameter->getOrCreateNode());
        // The parent comes first, because the node reads its user input through it.
        node->setParent(&host);
        node->updateProcessCallback();
    }
    // Deleted in the destructor body, while the host it has as parent is still alive.
    ~ParameterRig() { delete node; }
    /// One block: batches applied, the parameter's callback run; the output's first `frames` samples kept.
    std::vector<float> block(TestWorld& world) {
        // Allocated here, outside the real-time scope, where allocating is allowed.
        std::vector<float> out(kFrames);
        std::thread audio([&] {
            base::core::RealtimeScope realtime;
            // Batches go first, so a change made before this call already shows in the block it
            // returns.
            world.mManager.applyBatches();
            host.mInput.applyUserInput();
            node->processCallback().invoke(world.mContext);
            host.mInput.endBlock();
        });
        // Joining ends all access from the audio thread, so the tick and the reads below need no
        // locking.
        audio.join();
        // Without this step the next call would count as the same block, and values kept per block
        // would not be renewed.
        ++world.mContext.mBlockCounter;
        world.tick();
        for (int32 f = 0; f < kFrames; ++f) {
            // A constant buffer is read at frame 0 for every output frame.
            out[static_cast<size_t>(f)] = node->output().sample(node->output().isConstant() ? 0 : f, 0);
        }
        return out;
    }
    ParameterHost host;
    SmartPtr<DecimalValueType> type;
    SmartPtr<DecimalValueAtom> parameter;
    DecimalValueAtomNode* node = nullptr;
};

TEST(ModulationMapping, MovesItsParameterByAmountTimesTheDelayedSourceSignal) {
    TestWorld world;
    LoneSource source;
    ParameterRig rig;
    // Starts at 0.01 and not at 0, so that even frame 0 shows the modulation.
    source.signal.setFrames(kFrames, [](int32 f, int32) { return 0.01f * static_cast<float>(f + 1); });
    SmartPtr<DeviceModulationMapping> mapping = mappingOf(2.0);
    // A mapping has to be inserted on both sides: the source gives it its signal, the parameter
    // becomes its parent. One batch makes both take effect in the same block.
    world.change([&] {
        source.atom->insertMapping(mapping.get(), 0);
        rig.parameter->insertModulationMapping(mapping.get(), 0);
    });
    auto* mappingNode = static_cast<DeviceModulationMappingNode*>(mapping->getNode());

    std::vector<float> out = rig.block(world);
    ASSERT_EQ(mappingNode->getParent(), rig.node);
    ASSERT_EQ(mappingNode->sourceNode(), source.node);
    EXPECT_TRUE(rig.node->hasModulation());
    for (int32 f : {0, 1, 63, kFrames - 1}) {
        // Frame 63, for example: the source is at 0.64, so the parameter reads 1 + 2 * 0.64 =
        // 2.28.
        EXPECT_FLOAT_EQ(out[static_cast<size_t>(f)], 1.0f + 2.0f * 0.01f * static_cast<float>(f + 1)) << f;
    }
    const engine::AudioBuffer* direct = nullptr;
    world.runBlocks(1, [&] { direct = mappingNode->modulationSignal(world.mContext); });
    EXPECT_EQ(direct, source.signal.port()->buffer()) << "no delay: the source's buffer itself";

    // Amount -0.5 and a delay of 64 samples: the first 64 frames carry the previous block's last 64.
    world.change([&] {
        mapping->setAmount(-0.5);
        mapping->setRelativeDelay(64);
    });
    out = rig.block(world);
    EXPECT_EQ(mappingNode->delay(), 64);
    for (int32 f : {0, 63}) {
        EXPECT_FLOAT_EQ(out[static_cast<size_t>(f)], 1.0f) << "a fresh line starts silent, frame " << f;
    }
    for (int32 f : {64, 100, kFrames - 1}) {
        // Frame 100 gets the source's frame 36, which holds 0.37: 1 - 0.5 * 0.37 = 0.815.
        EXPECT_FLOAT_EQ(out[static_cast<size_t>(f)], 1.0f - 0.5f * 0.01f * static_cast<float>(f - 64 + 1)) << f;
    }
    out = rig.block(world);
    for (int32 f : {0, 10, 63}) {
        // The delayed start continues from source frame kFrames - 64. Writing that as f + 64
        // relies on a block of 128 frames. Frame 10 reads source frame 74, or 0.75, and gives
        // 0.625.
        EXPECT_FLOAT_EQ(out[static_cast<size_t>(f)], 1.0f - 0.5f * 0.01f * static_cast<float>(f + 64 + 1)) << f;
    }

    // A negative delay counts as none.
    world.change([&] { mapping->setRelativeDelay(-20); });
    out = rig.block(world);
    EXPECT_EQ(mappingNode->delay(), 0);
    // The amount is still -0.5, and frame 9 of the undelayed ramp is 0.1, so the result is 0.95.
    EXPECT_FLOAT_EQ(out[9], 1.0f - 0.5f * 0.1f);

    // The polyphony flag makes the parameter re-evaluate its modulation at once.
    EXPECT_FALSE(rig.node->hasPolyphonicModulation());
    world.change([&] { mapping->setIsPolyphonic(true); });
    rig.block(world);
    EXPECT_TRUE(mappingNode->isPolyphonicModulation());
    EXPECT_TRUE(rig.node->hasPolyphonicModulation());

    world.change([&] {
        // Taken out of both lists, so neither the parameter nor the source still refers to the
        // mapping when its last reference is dropped below.
        rig.parameter->removeModulationMapping(mapping.get(), 0);
        source.atom->removeMapping(mapping.get(), 0, false);
    });
    out = rig.block(world);
    EXPECT_FALSE(rig.node->hasModulation());
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    world.change([&] { mapping = nullptr; }); // released inside a batch: its detached node is deleted
    rig.block(world);
}

TEST(ModulationMapping, ASourceNodeLeavingTheGraphTakesItsMappingsOutOfTheirParameters) {
    TestWorld world;
    // On the heap, so that the test can end the source's life while the rig and the world are
    // still there.
    auto* source = new LoneSource();
    ParameterRig rig;
    source->signal.setConstant(0.25f);
    SmartPtr<DeviceModulationMapping> mapping = mappingOf(1.0);
    world.change([&] {
        source->atom->insertMapping(mapping.get(), 0);
        rig.parameter->insertModulationMapping(mapping.get(), 0);
    });
    EXPECT_FLOAT_EQ(rig.block(world)[0], 1.25f);
    auto* mappingNode = static_cast<DeviceModulationMappingNode*>(mapping->getNode());
    // Called within a block, on the real-time thread, so detaching the mappings from their
    // parameters must not allocate.
    world.runBlocks(1, [&] { source->node->removedFromGraph(); });
    EXPECT_EQ(mappingNode->getParent(), nullptr);
    EXPECT_EQ(rig.node->modulations().size(), 0);
    // The parameter falls back to its own value of 1.0 although the mapping object still exists
    // and was never removed on the model side.
    EXPECT_FLOAT_EQ(rig.block(world)[0], 1.0f);
    // The mapping node still belongs to the source node, which deletes it.
    delete source;
}

} // namespace
} // namespace vnl::core::test
