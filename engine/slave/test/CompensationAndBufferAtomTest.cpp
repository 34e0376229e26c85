// The delay-compensation and buffer atoms through a local node manager, as the application drives them: what the
// audio thread needs (delay lines, shared rings) is made on the model thread and only swapped in on the audio
// thread, which runs every block with the allocation trap armed.

#include "engine/core/port/Outport.h"
#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/slave/model/AbstractAtomNode.h"
#include "engine/slave/model/SignalPort.h"
#include "engine/slave/model/atoms/BufferAtoms.h"
#include "engine/slave/model/atoms/BufferProcessors.h"
#include "engine/slave/model/atoms/DelayAtoms.h"
#include "engine/slave/test/AtomPortsTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/RegisteredModelSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vnl::core::test {
namespace {

TEST(CompensationAndBufferAtomTest, AudioCompensationLineFollowsTheDelayTheAtomLearns) {
    TestWorld world;
    auto atom = atomWithPorts<common_atoms::DelayCompensationAtom>("delay_compensation_atom", {&ChannelCount::STEREO},
                                                                   {&ChannelCount::STEREO});
    atom->setCompensationDelay(200); // no node yet: nothing is sent
    world.setRoot(atom.get());
    auto* node = static_cast<AbstractAtomNode*>(world.mRootNode);
    ASSERT_EQ(node->processorCount(), 1);
    auto* delay = static_cast<engine::FixedDelayProcessor*>(node->processorAt(0));
    EXPECT_EQ(delay->delay(), 200); // handed over before the node was published
    EXPECT_EQ(delay->maxDelay(), 256);

    engine::AudioOutport source(2, 128);
    node->connectInput(0, &source);
    node->updateProcessCallback();
    std::vector<float> seen(3 * 128, -1.0f);
    int block = 0;
    std::fill(source.buffer()->samples(), source.buffer()->samples() + 2 * 128, 0.0f);
    source.buffer()->samples()[0] = 1.0f;
    source.buffer()->samples()[1] = 0.5f;
    source.buffer()->setConstant(false);
    world.runBlocks(3, [&] {
        const engine::AudioBuffer& out = *static_cast<engine::AudioOutport*>(node->getOutport(0))->chainEndAudioBuffer();
        for (int f = 0; f < 128; ++f) {
            seen[static_cast<std::size_t>(block * 128 + f)] = out.sample(f, 1);
        }
        if (block++ == 0) {
            source.buffer()->clear();
        }
    });
    for (int f = 0; f < 3 * 128; ++f) {
        ASSERT_EQ(seen[static_cast<std::size_t>(f)], f == 200 ? 0.5f : 0.0f) << f;
    }

    // Longer and shorter delays bring lines of their own; nothing is cut at the old length.
    struct Step {
        int32 delay;
        int32 line;
    };
    for (const Step& step : {Step{300000, 524288}, Step{10, 16}, Step{0, 0}}) {
        world.change([&] { atom->setCompensationDelay(step.delay); });
        world.runBlocks(1);
        world.tick(); // the line given up is freed here, with its record
        EXPECT_EQ(delay->delay(), step.delay);
        EXPECT_EQ(delay->maxDelay(), step.line) << step.delay;
    }
}

TEST(CompensationAndBufferAtomTest, ReaderGetsItsWritersRingFromTheModelThread) {
    TestWorld world;
    auto writer = atomWithPorts<common_atoms::BufferWriterAtom>("buffer_writer_atom", {&ChannelCount::STEREO}, {});
    auto reader = atomWithPorts<common_atoms::BufferReaderAtom>("buffer_reader_atom", {&ChannelCount::MONO},
                                                                {&ChannelCount::STEREO});
    world.setRoot(reader.get());
    auto* node = static_cast<AbstractAtomNode*>(world.mRootNode);
    ASSERT_EQ(node->processorCount(), 1);
    auto* processor = static_cast<common_atoms::BufferReaderAtomProcessor*>(node->processorAt(0));
    EXPECT_EQ(processor->buffer(), nullptr);

    world.change([&] { reader->setBuffer(writer.get()); });
    common_atoms::SharedAudioBuffer* ring = writer->sharedBuffer(0); // made by the change, not by the audio thread
    EXPECT_EQ(ring->channels(), 2);
    world.runBlocks(1);
    EXPECT_EQ(processor->buffer(), ring);

    world.change([&] { reader->setBuffer(nullptr); });
    world.runBlocks(1);
    world.tick();
    EXPECT_EQ(processor->buffer(), nullptr);
    EXPECT_EQ(reader->getBuffer(), nullptr);
}

} // namespace
} // namespace vnl::core::test
