// The note sources where notes enter a project, run on a real-time thread: the two keyboard drains (order, the
// on-screen block limit and its expression ramps, keys outside the MIDI range dropped), a control script's MIDI
// input ring converted into notes, the all-inputs merge, a selectable source's channel and recording delay, and a
// control script whose latch and LED nodes are deleted before it.

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/midiserver/MidiInputRouting.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/routing/NoteSourceNodes.h"
#include "engine/slave/model/routing/NoteSources.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::NoteEvent;
using engine::test::runRealtime;
using KeyboardRing = engine::MidiSystem::KeyboardRing;

// Drives each note source node by hand, one block at a time, and checks what its outport holds
// afterwards. Notes go in through a keyboard ring, the shared MIDI input rings or a direct push
// into an outport; the processing call then runs inside `runRealtime`, with setup and checks
// outside it. `seen` turns the output into plain records, so whole blocks compare with one
// expected list. A node must be initialized before its first block, and state carries over between
// blocks, so the order of calls within a test matters.
constexpr double kRate = 48000.0;
constexpr int32 kBlock = 64;

// The block time is fixed and nonzero, and nothing here advances it. A test that needs a later
// block on the clock must move `mBlockTimeNanos` itself; the keyboard tests simply drain again
// with the same context.
engine::ProcessContext blockContext() {
    engine::ProcessContext context;
    context.mSampleRate = kRate;
    context.mInverseSampleRate = 1.0 / kRate;
    context.mFrames = kBlock;
    context.mBlockTimeNanos = 1000000000;
    return context;
}

// The defaulted equality lets a whole block be compared as a vector. In the expected lists type 0
// is a note on, 1 a note off and 6 a pressure event.
struct Seen {
    int32 frame;
    int32 type;
    int32 channel;
    int32 key;
    int32 ramp;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{@" << s.frame << " type " << s.type << " ch " << s.channel << " key " << s.key << " ramp "
               << s.ramp << "}";
}

// Copies the fields out, so a result stays valid after the next block rewrites the port. A null
// port or buffer gives an empty list, so an empty result alone does not prove that a port exists.
std::vector<Seen> seen(const engine::EventOutport* port) {
    std::vector<Seen> events;
    const engine::EventBufferBase* buffer = port != nullptr ? port->chainEndEventBuffer() : nullptr;
    for (base::core::uint32 i = 0; buffer != nullptr && i < buffer->count(); ++i) {
        const auto& e = *static_cast<const NoteEvent*>(buffer->slot(i));
        // The test relies on the expression types lying together between TRANSPOSE and PRESSURE.
        // Other events report ramp 0.
        const bool expression = e.getEventType() >= engine::TRANSPOSE && e.getEventType() <= engine::PRESSURE;
        // Event times count 1/256 of a frame, and the integer division drops the fraction: 3 * 256
        // gives frame 3, and so does 3 * 256 + 255.
        events.push_back({e.getTime() / 256, e.getEventType(), e.getChannel(), e.getStoredKey(),
                          expression ? e.getRampFrames() : 0});
    }
    return events;
}

// Overwrites four bytes at offset 12 of a copy, which puts in a key without passing it to the
// constructor. This depends on the layout of `NoteEvent`: if the key moves or changes size, the
// offset must follow.
NoteEvent withStoredKey(NoteEvent event, int32 key) {
    std::memcpy(reinterpret_cast<char*>(&event) + 12, &key, sizeof(key));
    return event;
}

// The node gets a raw source pointer, so callers declare the `SmartPtr` first; locals are
// destroyed in reverse order and the node goes before its source.
template <typename Node, typename Source> std::unique_ptr<Node> keyboardNode(Source* source) {
    auto node = std::make_unique<Node>(source, nullptr);
    node->initialize();
    return node;
}

TEST(NoteSourceNodesTest, TheComputerKeyboardDrainsInRingOrderAndDropsKeysOutsideTheMidiRange) {
    auto ring = std::make_unique<KeyboardRing>();
    SmartPtr<ComputerKeyboardSource> source = make<ComputerKeyboardSource>();
    auto node = keyboardNode<ComputerKeyboardSourceNode>(source.get());
    ring->push(NoteEvent(3 * 256, 2, 60, engine::NOTE_ON, 1.0F, 0));
    ring->push(withStoredKey(NoteEvent(4 * 256, 2, 0, engine::NOTE_ON, 1.0F, 0), 300));
    ring->push(NoteEvent(1 * 256, 2, 60, engine::NOTE_OFF, 0.0F, 0));
    engine::ProcessContext context = blockContext();
    runRealtime([&] { node->drainNoteRing(*ring, context); });
    EXPECT_TRUE(node->isLiveInput());
    EXPECT_EQ(node->recordingDelay(17), 17);
    // Frame 3 stays ahead of frame 1 because the drain keeps ring order and does not sort by time.
    // The event with key 300 between them is gone.
    EXPECT_EQ(seen(node->outport()), (std::vector<Seen>{{3, 0, 2, 60, 0}, {1, 1, 2, 60, 0}}));
    // The second drain finds an empty ring, which shows that the previous block's output is
    // cleared rather than offered again.
    runRealtime([&] { node->drainNoteRing(*ring, context); });
    EXPECT_TRUE(seen(node->outport()).empty());
}

TEST(NoteSourceNodesTest, TheOnscreenKeyboardTakesAtMost128EventsPerBlockInOrder) {
    auto ring = std::make_unique<KeyboardRing>();
    SmartPtr<OnscreenKeyboardSource> source = make<OnscreenKeyboardSource>();
    auto node = keyboardNode<OnscreenKeyboardSourceNode>(source.get());
    // The key encodes the position in the ring: event 127 has key 127, event 128 starts again at
    // key 0 and event 199 has key 71. The checks below use this to show that nothing is lost or
    // reordered at the block limit.
    for (int32 i = 0; i < 200; ++i)
        ring->push(NoteEvent(0, 5, i % 128, i % 2 == 0 ? engine::NOTE_ON : engine::NOTE_OFF, 1.0F, 0));
    engine::ProcessContext context = blockContext();
    runRealtime([&] { node->drainNoteRing(*ring, context); });
    std::vector<Seen> first = seen(node->outport());
    runRealtime([&] { node->drainNoteRing(*ring, context); });
    std::vector<Seen> second = seen(node->outport());
    ASSERT_EQ(first.size(), 128U);
    // The 200 - 128 = 72 events left over waited in the ring for this drain.
    ASSERT_EQ(second.size(), 72U);
    EXPECT_EQ(first[0].key, 0);
    EXPECT_EQ(first[127].key, 127);
    EXPECT_EQ(second[0].key, 0);
    EXPECT_EQ(second[71].key, 71);
    // The on-screen keyboard plays on channel 0 whatever the event says.
    EXPECT_EQ(first[1].channel, 0);
}

TEST(NoteSourceNodesTest, OnscreenPressureRampsUnlessItBelongsToItsNoteOn) {
    auto ring = std::make_unique<KeyboardRing>();
    SmartPtr<OnscreenKeyboardSource> source = make<OnscreenKeyboardSource>();
    auto node = keyboardNode<OnscreenKeyboardSourceNode>(source.get());
    ring->push(NoteEvent(2 * 256, 0, 64, engine::NOTE_ON, 0.8F, 0));
    // Same frame and key as the note on, so this pressure is expected without a ramp; the one at
    // frame 10 gets the ramp.
    ring->push(NoteEvent(2 * 256, 0, 64, engine::PRESSURE, 0.3F, 0));
    ring->push(NoteEvent(10 * 256, 0, 64, engine::PRESSURE, 0.6F, 0));
    engine::ProcessContext context = blockContext();
    runRealtime([&] { node->drainNoteRing(*ring, context); });
    // 48000 * 0.02 = 960 frames.
    const int32 ramp = static_cast<int32>(kRate * 0.02);
    EXPECT_EQ(seen(node->outport()), (std::vector<Seen>{{2, 0, 0, 64, 0}, {2, 6, 0, 64, 0}, {10, 6, 0, 64, ramp}}));
    // The exact value follows once the ramp (960 frames) has run: fifteen blocks of 64 frames later.
    std::vector<Seen> later;
    // The ring is empty by now, so whatever appears comes from state the node kept. The ramp
    // starts at frame 10 and ends at 970, inside the fifteenth block after the first; the limit of
    // 16 leaves one spare and stops the loop if nothing is sent.
    for (int32 block = 0; block < 16 && later.empty(); ++block) {
        runRealtime([&] { node->drainNoteRing(*ring, context); });
        later = seen(node->outport());
    }
    ASSERT_EQ(later.size(), 1U);
    EXPECT_EQ(later[0].type, engine::PRESSURE);
    EXPECT_EQ(later[0].ramp, 0);
}

TEST(NoteSourceNodesTest, AControlScriptReadsItsNoteInputRingAsNotes) {
    constexpr int32 kInput = 501;
    SmartPtr<ControlScriptNoteSource> source = make<ControlScriptNoteSource>();
    ControlScriptNoteSourceNode node(source.get(), kInput, true, nullptr, nullptr, nullptr);
    node.initialize();
    engine::ProcessContext context = blockContext();
    // The extra nanosecond makes up for the truncating cast. Frame 5 is 104166.67 ns, cut to
    // 104166, which lies just before the frame; 104167 lies just inside it. The lambda reads the
    // block time when called, so its results shift once the context moves on.
    auto at = [&](int32 frame) { return context.mBlockTimeNanos + static_cast<int64>(frame * 1e9 / kRate) + 1; };
    // The rings are reached through `MidiSystem`, not through the node, so the writes find it only
    // by using the same input number.
    engine::NoteInputRings& rings = engine::MidiSystem::midiInputRings();
    // The message is packed with the status in the low byte, then key, then velocity. 0x93 is a
    // note on and 0x83 a note off, both on zero-based channel 3.
    ASSERT_TRUE(rings.write(kInput, at(5), 0x93 | (60 << 8) | (127 << 16)));
    ASSERT_TRUE(rings.write(kInput, at(9), 0x83 | (60 << 8) | (0 << 16)));
    // Beyond this block: stays for the next one.
    ASSERT_TRUE(rings.write(kInput, at(kBlock + 3), 0x93 | (61 << 8) | (100 << 16)));
    runRealtime([&] { node.readMidiInputBlock(context); });
    EXPECT_EQ(seen(node.outport()), (std::vector<Seen>{{5, 0, 3, 60, 0}, {9, 1, 3, 60, 0}}));
    // Moves the context to frame 64. The waiting message was stamped for frame 67, 62500 ns later,
    // so it comes out at frame 3 of this block.
    context.mBlockTimeNanos = at(kBlock);
    runRealtime([&] { node.readMidiInputBlock(context); });
    EXPECT_EQ(seen(node.outport()), (std::vector<Seen>{{3, 0, 3, 61, 0}}));
}

TEST(NoteSourceNodesTest, AControlScriptWithoutInputOffersAnEmptyStreamAndStaysOutOfAllInputs) {
    SmartPtr<ControlScriptNoteSource> source = make<ControlScriptNoteSource>();
    ControlScriptNoteSourceNode node(source.get(), -1, true, nullptr, nullptr, nullptr);
    node.initialize();
    // Pushed beforehand so that the empty result below means the block cleared the script's notes,
    // not that there were none.
    node.scriptNotes().pushEvent(NoteEvent(0, 0, 1, engine::NOTE_ON, 1.0F, 0));
    engine::ProcessContext context = blockContext();
    runRealtime([&] { node.readMidiInputBlock(context); });
    EXPECT_TRUE(seen(node.outport()).empty());
    EXPECT_FALSE(node.isIncludedInAllInputs());
}

TEST(NoteSourceNodesTest, TheAllInputsMergeSortsTheLiveInputsByTime) {
    SmartPtr<OmniNoteSource> omniSource = make<OmniNoteSource>();
    SmartPtr<ComputerKeyboardSource> keyboardSource = make<ComputerKeyboardSource>();
    auto omni = keyboardNode<OmniNoteSourceNode>(omniSource.get());
    auto keyboard = keyboardNode<ComputerKeyboardSourceNode>(keyboardSource.get());
    engine::EventOutport script(engine::kNoteEventCode, 16);
    keyboard->output().pushEvent(NoteEvent(8 * 256, 0, 60, engine::NOTE_ON, 1.0F, 0));
    keyboard->output().pushEvent(NoteEvent(20 * 256, 0, 60, engine::NOTE_OFF, 1.0F, 0));
    script.pushEvent(NoteEvent(8 * 256, 1, 70, engine::NOTE_ON, 1.0F, 0));
    // Pushed after frame 8 although it is earlier, so the merge must also sort within one input.
    script.pushEvent(NoteEvent(2 * 256, 1, 71, engine::NOTE_ON, 1.0F, 0));
    engine::ProcessContext context = blockContext();
    runRealtime([&] {
        // The inputs are appended between `beginMerge` and `endMerge`. Their order decides ties:
        // at frame 8 the keyboard's key 60 comes before the script's key 70. A null input adds
        // nothing.
        omni->beginMerge();
        omni->appendFrom(&keyboard->output());
        omni->appendFrom(&script);
        omni->appendFrom(nullptr);
        omni->endMerge(context);
    });
    EXPECT_EQ(seen(omni->outport()),
              (std::vector<Seen>{{2, 0, 1, 71, 0}, {8, 0, 0, 60, 0}, {8, 0, 1, 70, 0}, {20, 1, 0, 60, 0}}));
}

TEST(NoteSourceNodesTest, ASelectableSourceOffersWhatItsOwnerHandsItAndTakesItsKeys) {
    std::unique_ptr<EngineObjectNode> owned;
    SmartPtr<SelectableNoteSource> source = make<SelectableNoteSource>();
    // Channel and delay are set before the node is created, and the node starts with both.
    source->setMidiChannel(4);
    source->setAbsoluteDelayForRecordingCompensation(32);
    owned.reset(source->getOrCreateNode());
    auto* node = dynamic_cast<SelectableNoteSourceNode*>(owned.get());
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->isLiveInput());
    EXPECT_EQ(node->channel(), 4);
    // The source's own delay replaces the value passed in, unlike the computer keyboard node,
    // which returned its argument.
    EXPECT_EQ(node->recordingDelay(0), 32);
    EXPECT_EQ(node->outport(), nullptr);
    engine::EventOutport pulled(engine::kNoteEventCode, 8);
    node->setPulledOutport(&pulled);
    EXPECT_EQ(node->outport(), &pulled);
    struct Case {
        int32 key;
        int32 value;
        int32 channel;
        int32 delay;
    };
    // The cases run on one node and build on each other. Key 0 sets the channel to 9, then 16 and
    // -1 are refused and leave 9 in place; key 1 changes only the delay, from 32 to 7.
    for (const Case& c : {Case{0, 9, 9, 32}, Case{0, 16, 9, 32}, Case{0, -1, 9, 32}, Case{1, 7, 9, 7}}) {
        std::unique_ptr<engine::Arguments> record(engine::Arguments::ofInt(c.value));
        node->setArguments(c.key, record.get());
        EXPECT_EQ(node->channel(), c.channel) << c.key << " " << c.value;
        EXPECT_EQ(node->recordingDelay(0), c.delay) << c.key << " " << c.value;
    }
}

TEST(NoteSourceNodesTest, AControlScriptForgetsItsLatchAndLedWhenTheyAreDeletedFirst) {
    SmartPtr<ControlScriptNoteSource> source = make<ControlScriptNoteSource>();
    auto latch = allocateSchemaObject("vantel_core", "note_latch_component");
    auto led = allocateSchemaObject("vantel_core", "note_led_atom");
    auto node = std::make_unique<ControlScriptNoteSourceNode>(source.get(), -1, false, dynamic_cast<EngineObject*>(latch.get()),
                                                              nullptr, dynamic_cast<EngineObject*>(led.get()));
    node->initialize();
    EngineObjectNode* latchNode = dynamic_cast<EngineObject*>(latch.get())->getNode();
    EngineObjectNode* ledNode = dynamic_cast<EngineObject*>(led.get())->getNode();
    ASSERT_NE(latchNode, nullptr);
    ASSERT_NE(ledNode, nullptr);
    EXPECT_NE(node->outport(), &node->scriptNotes()) << "the latch's output is offered";
    // As the node manager deletes a node whose object went first: out of its owner, then freed.
    latchNode->detach();
    delete latchNode;
    // The node must drop its pointer to the latch when that is deleted; otherwise this call would
    // still follow it.
    EXPECT_EQ(node->outport(), &node->scriptNotes()) << "the script's own notes once the latch is gone";
    ledNode->detach();
    delete ledNode;
    engine::ProcessContext context = blockContext();
    // Runs a block with both helper nodes gone, to exercise the processing path as well as the
    // outport lookup.
    runRealtime([&] { node->readMidiInputBlock(context); });
    EXPECT_TRUE(seen(node->outport()).empty());
}

} // namespace
} // namespace vnl::core::test
