// Atoms whose port shapes, as the application set them, are refused by their processor's constructor: the node is
// built without processors (silent, nothing to connect), one line names the atom, and the change goes through.

#include "engine/slave/model/AbstractAtomNode.h"
#include "engine/slave/model/SignalPort.h"
#include "engine/slave/model/oscillator/OscillatorAtoms.h"
#include "engine/slave/test/AtomPortsTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/RegisteredModelSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace vnl::core::test {
namespace {

/// The line an atom of `name` with `id` logs when `reason` refused its processors.
std::string refusal(const char* name, int32 id, const char* reason) {
    return std::string("Atom ") + name + " " + std::to_string(id) + " has no processor: " + reason + "\n";
}

TEST(AtomProcessorRefusalTest, RefusedPortShapesLeaveTheNodeSilentWithOneLine) {
    struct Case {
        const char* name;
        std::initializer_list<ChannelCount*> inputs;
        std::initializer_list<ChannelCount*> outputs;
        const char* reason;
    };
    const Case cases[] = {
        {"phasemod_oscillator_atom",
         {&ChannelCount::STEREO, &ChannelCount::STEREO},
         {&ChannelCount::STEREO},
         "PhasemodOscillatorAtomProcessor: mono audio ports"},
        {"mute_atom",
         {&ChannelCount::STEREO},
         {&ChannelCount::MONO},
         "MuteProcessor: the signal and the output must have the same channel count"},
        {"stereo_width_atom",
         {&ChannelCount::QUAD},
         {&ChannelCount::QUAD},
         "StereoWidthAtomProcessor: one or two channels"},
        {"deinterleave_atom",
         {&ChannelCount::STEREO},
         {&ChannelCount::STEREO, &ChannelCount::STEREO},
         "DeinterleaveProcessor: every output is mono"},
        {"delay_compensation_atom",
         {&ChannelCount::SURROUND_5_1},
         {&ChannelCount::SURROUND_5_1},
         "FixedDelayProcessor: port 0 of the layout is no audio port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestWorld world;
        auto atom = atomWithPorts<Atom>(c.name, c.inputs, c.outputs);
        ::testing::internal::CaptureStderr();
        world.setRoot(atom.get());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), refusal(c.name, atom->getObjectId(), c.reason));
        auto* node = static_cast<AbstractAtomNode*>(world.mRootNode);
        EXPECT_EQ(node->processorCount(), 0);
        EXPECT_EQ(node->getOutport(0), nullptr);
        engine::AudioOutport source(2, 128);
        EXPECT_FALSE(node->connectInput(0, &source));
        EXPECT_TRUE(node->getProcessCallback().isEmpty());
        world.runBlocks(2);
    }
}

TEST(AtomProcessorRefusalTest, AReconfigurationTheProcessorRefusesReplacesLiveProcessorsByNoneUntilItIsUndone) {
    TestWorld world;
    auto atom = atomWithPorts<common_atoms::PhasemodOscillatorAtom>(
        "phasemod_oscillator_atom", {&ChannelCount::MONO, &ChannelCount::MONO}, {&ChannelCount::MONO});
    world.setRoot(atom.get());
    auto* node = static_cast<AbstractAtomNode*>(world.mRootNode);
    ASSERT_EQ(node->processorCount(), 1);
    auto* frequency = dynamic_cast<SignalPort*>(atom->getInPort(0));

    // The application widens a port; the next configuration the atom sends is refused by the processor.
    ::testing::internal::CaptureStderr();
    world.change([&] {
        frequency->setChannelCount(&ChannelCount::STEREO);
        atom->sendConfigurationToNode();
    });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), refusal("phasemod_oscillator_atom", atom->getObjectId(),
                                                                "PhasemodOscillatorAtomProcessor: mono audio ports"));
    world.runBlocks(2); // the empty array replaces the running processor on the audio thread
    world.tick();
    EXPECT_EQ(node->processorCount(), 0);
    EXPECT_EQ(node->getOutport(0), nullptr);
    EXPECT_TRUE(node->getProcessCallback().isEmpty());

    world.change([&] {
        frequency->setChannelCount(&ChannelCount::MONO);
        atom->sendConfigurationToNode();
    });
    world.runBlocks(2);
    world.tick();
    ASSERT_EQ(node->processorCount(), 1);
    EXPECT_NE(node->getOutport(0), nullptr);
}

} // namespace
} // namespace vnl::core::test
