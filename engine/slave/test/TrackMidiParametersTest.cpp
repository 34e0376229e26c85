// The MIDI parameter container's block step: wrapped MIDI messages merged in time order with the incoming notes,
// delayed by the track's input delay across blocks, system messages on channel 0, refused non-status bytes and
// a full delay store that drops and counts instead of overwriting. Every step runs with the allocation trap armed.

#include "engine/slave/test/MixerTestSupport.h"

#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/slave/model/track/MidiParameterContainer.h"

#include <gtest/gtest.h>

#include <vector>

namespace vnl::core::test {
namespace {

constexpr int32 kBlock = 128;

struct Seen {
    int32 frame;
    int32 type;
    int32 channel;
    int32 message;
    bool operator==(const Seen&) const = default;
};

struct ContainerWorld {
    ContainerWorld() {
        ensureModules();
        TestWorld::initializePools();
        context.setFrames(kBlock);
        context.setSampleRate(kMixRate);
        container = make<MidiParameterContainer>();
        node = static_cast<MidiParameterContainerNode*>(container->getOrCreateNode());
        node->connectInput(0, &input);
    }
    ~ContainerWorld() {
        container = nullptr;
        delete node;
    }
    /// Runs `before` (the atoms' messages) and the block step on a real-time thread.
    template <typename F> void block(F before) {
        base::core::RealtimeScope realtime;
        before();
        node->process(context);
    }
    std::vector<Seen> output() const {
        std::vector<Seen> seen;
        const engine::EventBufferBase& out = *static_cast<engine::EventOutport*>(node->getOutport(0))->buffer();
        for (uint32 i = 0; i < out.count(); ++i) {
            const auto& e = *static_cast<const engine::NoteEvent*>(out.slot(i));
            seen.push_back({e.getTime() >> 8, e.getEventType(), e.getChannel(), e.getMidiMessage()});
        }
        return seen;
    }

    engine::ProcessContext context;
    SmartPtr<MidiParameterContainer> container;
    MidiParameterContainerNode* node = nullptr;
    engine::EventOutport input{engine::kNoteEventCode, 16};
};

TEST(TrackMidiParameters, WithoutDelayMessagesLeaveAtTheirFramesMergedWithTheNotes) {
    ContainerWorld w;
    w.input.clear();
    w.input.buffer()->pushNoteEvent(engine::NoteEvent(20 * 256, 0, 60, engine::NOTE_ON, 0.5F, 1));
    w.input.buffer()->pushNoteEvent(engine::NoteEvent(90 * 256, 0, 60, engine::NOTE_OFF, 0.0F, 1));
    w.block([&] {
        w.node->pushWrappedMidiEvent(50 * 256, 0x007F40B3); // controller on channel 3
        w.node->pushWrappedMidiEvent(5 * 256, 0x00003CE1);  // pitch bend on channel 1, earlier in the block
        w.node->pushWrappedMidiEvent(50 * 256, 0x000000F8); // clock: a system message
    });
    EXPECT_EQ(w.output(), (std::vector<Seen>{{5, 7, 1, 0x3CE1},
                                              {20, 0, 0, 0},
                                              {50, 7, 3, 0x7F40B3},
                                              {50, 7, 0, 0xF8},
                                              {90, 1, 0, 0}}));
}

TEST(TrackMidiParameters, DelayLongerThanTheBlockCarriesEventsAcrossBlocks) {
    ContainerWorld w;
    w.node->setInputDelay(300);
    w.input.clear();
    w.block([&] { w.node->pushWrappedMidiEvent(10 * 256, 0x00407BBB); });
    EXPECT_TRUE(w.output().empty());
    w.block([] {});
    EXPECT_TRUE(w.output().empty());
    EXPECT_EQ(w.node->pendingEvents(), 1);
    w.block([] {});
    // Frame 10 + 300 = 310 = two blocks of 128 and frame 54.
    EXPECT_EQ(w.output(), (std::vector<Seen>{{54, 7, 11, 0x407BBB}}));
    EXPECT_EQ(w.node->pendingEvents(), 0);
}

TEST(TrackMidiParameters, NonStatusBytesAreRefusedAndAFullStoreDropsAndCounts) {
    ContainerWorld w;
    w.node->setInputDelay(1 << 20); // nothing leaves during the test
    w.input.clear();
    w.block([&] { w.node->pushWrappedMidiEvent(0, 0x00000040); });
    EXPECT_EQ(w.node->refusedMessages(), 1u);
    EXPECT_EQ(w.node->pendingEvents(), 0);
    int32 sent = 0;
    while (sent < MidiParameterContainerNode::kDelayCapacity + 300) {
        w.block([&] {
            for (int32 i = 0; i < MidiParameterContainerNode::kMessageCapacity + 4; ++i, ++sent)
                w.node->pushWrappedMidiEvent(i % kBlock * 256, 0x000040B0);
        });
    }
    EXPECT_EQ(w.node->pendingEvents(), MidiParameterContainerNode::kDelayCapacity);
    EXPECT_EQ(w.node->droppedEvents(), static_cast<base::core::uint64>(sent - MidiParameterContainerNode::kDelayCapacity));
}

} // namespace
} // namespace vnl::core::test
