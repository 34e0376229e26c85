// Note destinations on a real-time thread: a table of routing cases (which sources feed a destination, what they
// play, what the merged stream holds), the release of held notes when a source goes away, keys outside the MIDI
// range from a plug-in dropped at the merge, a device MIDI input's changed-channel mask, and a direct MIDI output
// that sends each source on its own channel.

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/routing/NoteDestinationNodes.h"
#include "engine/slave/model/routing/NoteDestinations.h"
#include "engine/slave/model/routing/NoteSourceNodes.h"
#include "engine/slave/model/routing/NoteSources.h"
#include "engine/slave/test/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::NoteEvent;
using engine::test::runRealtime;

// Feeds note sources into destination nodes and checks what each destination gives out for a block
// of 64 frames. Sources owns three source nodes and the streams they offer, insertSource and
// removeSource change a destination's list through argument records, and runBlock processes a
// block and reads the merged stream. A destination remembers held notes from block to block, so
// tests empty the streams before the next block and then look for releases alone. The two MIDI
// destinations are judged by their channel mask and per-channel buffers, or by the messages they
// send.
constexpr int32 kBlock = 64;

// The fields stand in the order frame, type, channel, key. In the expected lists type 0 is a note
// on and type 1 a note off. The note's value is not part of the comparison.
struct Note {
    int32 frame;
    int32 type;
    int32 channel;
    int32 key;
    bool operator==(const Note&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Note& n) {
    return out << "{@" << n.frame << " type " << n.type << " ch " << n.channel << " key " << n.key << "}";
}

std::vector<Note> notesOf(const engine::EventBufferBase* buffer) {
    std::vector<Note> notes;
    // A missing buffer counts as an empty one, because the null test comes before the count is
    // read.
    for (base::core::uint32 i = 0; buffer != nullptr && i < buffer->count(); ++i) {
        const auto& e = *static_cast<const NoteEvent*>(buffer->slot(i));
        // Takes the stored key, so that a key outside the MIDI range would show up in a failed
        // comparison. Dividing by 256 turns the event time into a frame.
        notes.push_back({e.getTime() / 256, e.getEventType(), e.getChannel(), e.getStoredKey()});
    }
    return notes;
}

engine::ProcessContext blockContext() {
    engine::ProcessContext context;
    context.mSampleRate = 48000.0;
    context.mFrames = kBlock;
    return context;
}

/// Three selectable sources (the outputs of three tracks, say), each offering a stream the test fills.
struct Sources {
    static constexpr int32 kCount = 3;
    std::array<std::unique_ptr<EngineObjectNode>, kCount> nodes;
    std::array<SmartPtr<SelectableNoteSource>, kCount> objects;
    std::array<std::unique_ptr<engine::EventOutport>, kCount> streams;

    // Source i starts on channel i. Its node has to exist before node(i) is used, and it gets a
    // plain pointer to its stream, which therefore has to stay alive as long as the node may read
    // it.
    Sources() {
        for (int32 i = 0; i < kCount; ++i) {
            objects[i] = make<SelectableNoteSource>();
            objects[i]->setMidiChannel(i);
            nodes[i].reset(objects[i]->getOrCreateNode());
            streams[i] = std::make_unique<engine::EventOutport>(engine::kNoteEventCode, 32);
            node(i)->setPulledOutport(streams[i].get());
        }
    }
    // Lets go of the model objects while their nodes and streams still exist. Without this,
    // members would be destroyed in reverse order, streams first.
    ~Sources() {
        for (auto& object : objects)
            object = nullptr;
    }
    SelectableNoteSourceNode* node(int32 i) { return static_cast<SelectableNoteSourceNode*>(nodes[i].get()); }
    void play(int32 source, Note note) {
        // The channel comes from the note, not from the source, so tests can make the two differ.
        // The fixed value 0.7 is the source of velocity 89 in the direct MIDI test.
        streams[source]->pushEvent(NoteEvent(note.frame * 256, note.channel, note.key, note.type, 0.7F, 0));
    }
    void clear() {
        for (auto& stream : streams)
            stream->clear();
    }
};

/// Sends a source-list record to `node` as the model's list changes do.
void insertSource(DestinationIoBusNode& node, int32 index, EngineObjectNode* source) {
    std::unique_ptr<engine::Arguments> record(new engine::Arguments());
    // The index goes in before the pointer, and key 0 marks an insertion. The record is freed on
    // return. A null source is allowed and takes up a place in the list.
    record->pushInt(index);
    record->pushPointer(source);
    node.setArguments(0, record.get());
}

void removeSource(DestinationIoBusNode& node, int32 index) {
    std::unique_ptr<engine::Arguments> record(engine::Arguments::ofInt(index));
    // Key 1 marks a removal and needs just the index. Later entries move down, so removing index 0
    // twice takes out the first two sources.
    node.setArguments(1, record.get());
}

// Pairs a destination object with its node and owns both. The object is declared first, so it
// exists when the constructor asks it for the node.
template <typename Node, typename Object> struct Destination {
    explicit Destination(void (*setUp)(Object&) = nullptr) {
        // The set-up has to run before the node is created if the node is to start from the
        // prepared values.
        if (setUp != nullptr)
            setUp(*object);
        owned.reset(object->getOrCreateNode());
    }
    SmartPtr<Object> object = make<Object>();
    std::unique_ptr<EngineObjectNode> owned;
    Node& node() { return *static_cast<Node*>(owned.get()); }
    // Releases the object before the node is deleted; by member order alone the node would go
    // first.
    ~Destination() { object = nullptr; }
};

std::vector<Note> runBlock(NoteDestinationNode& node) {
    engine::ProcessContext context = blockContext();
    // The context is built before and the notes are copied after the real-time scope, because the
    // copy allocates.
    runRealtime([&] { node.process(context); });
    return notesOf(node.outputPort().buffer());
}

TEST(NoteDestinationRoutingTest, TheMergedStreamHoldsExactlyTheNotesOfTheConnectedSources) {
    struct Case {
        std::string name;
        std::vector<int32> connected;
        std::vector<std::pair<int32, Note>> played;
        std::vector<Note> expected;
    };
    // A single source keeps its order even when the times run backwards, 5 before 1. Two sources
    // are sorted: frames 9 and 3 from source 0 with 3 and 1 from source 2 give 1, 3, 3, 9, and at
    // frame 3 the note of source 0 comes first.
    const std::vector<Case> cases = {
        {"no source", {}, {{0, {1, 0, 0, 60}}}, {}},
        {"one source passes its notes in order", {0}, {{0, {5, 0, 0, 60}}, {0, {1, 1, 0, 59}}},
         {{5, 0, 0, 60}, {1, 1, 0, 59}}},
        {"an unconnected source is not heard", {1}, {{0, {1, 0, 0, 60}}, {1, {2, 0, 1, 61}}}, {{2, 0, 1, 61}}},
        {"two sources sorted by time, equal times in source order", {0, 2},
         {{0, {9, 0, 0, 60}}, {0, {3, 0, 0, 62}}, {2, {3, 0, 2, 70}}, {2, {1, 1, 2, 71}}},
         {{1, 1, 2, 71}, {3, 0, 0, 62}, {3, 0, 2, 70}, {9, 0, 0, 60}}},
        {"channels are kept", {1, 2}, {{1, {0, 0, 15, 1}}, {2, {0, 0, 7, 2}}}, {{0, 0, 15, 1}, {0, 0, 7, 2}}},
    };
    for (const Case& c : cases) {
        // Fresh objects for each case, so no held note leaks into the next. The sources are
        // declared before the destination and so outlive it.
        Sources sources;
        Destination<NoteDestinationNode, TrackNoteDestination> destination;
        for (int32 i = 0; i < static_cast<int32>(c.connected.size()); ++i)
            insertSource(destination.node(), i, sources.nodes[c.connected[i]].get());
        for (const auto& [source, note] : c.played)
            sources.play(source, note);
        EXPECT_EQ(runBlock(destination.node()), c.expected) << c.name;
    }
}

TEST(NoteDestinationRoutingTest, ARemovedSourceReleasesTheHeldNotesOnceAtMostOneSourceIsLeft) {
    Sources sources;
    Destination<NoteDestinationNode, TrackNoteDestination> destination;
    insertSource(destination.node(), 0, sources.nodes[0].get());
    insertSource(destination.node(), 1, sources.nodes[1].get());
    insertSource(destination.node(), 2, sources.nodes[2].get());
    sources.play(0, {0, engine::NOTE_ON, 3, 64});
    sources.play(1, {0, engine::NOTE_ON, 1, 10});
    sources.play(1, {2, engine::NOTE_ON, 1, 5});
    runBlock(destination.node());
    sources.clear();
    // Removes source 0, which holds channel 3 key 64. With two sources left, that note goes on
    // sounding for now.
    removeSource(destination.node(), 0);
    EXPECT_TRUE(runBlock(destination.node()).empty()) << "two sources left: the release waits";
    removeSource(destination.node(), 0);
    // All held notes end at frame 0, whichever source played them. They come by channel and then
    // by key, so key 5 precedes key 10 although it was played later.
    EXPECT_EQ(runBlock(destination.node()),
              (std::vector<Note>{{0, 1, 1, 5}, {0, 1, 1, 10}, {0, 1, 3, 64}}));
    EXPECT_TRUE(destination.node().heldNotes().isEmpty());
    EXPECT_TRUE(runBlock(destination.node()).empty());
}

TEST(NoteDestinationRoutingTest, WithoutSourcesTheLastReleaseGoesOutAndALaterSourceIsHeard) {
    Sources sources;
    Destination<NoteDestinationNode, TrackNoteDestination> destination;
    insertSource(destination.node(), 0, sources.nodes[0].get());
    sources.play(0, {0, engine::NOTE_ON, 2, 40});
    EXPECT_EQ(runBlock(destination.node()), (std::vector<Note>{{0, engine::NOTE_ON, 2, 40}}));
    sources.clear();
    removeSource(destination.node(), 0);
    EXPECT_EQ(runBlock(destination.node()), (std::vector<Note>{{0, engine::NOTE_OFF, 2, 40}}))
        << "the last source gone: what it held ends";
    // The release must go out once and not be repeated in the blocks that follow.
    EXPECT_TRUE(runBlock(destination.node()).empty());
    EXPECT_TRUE(runBlock(destination.node()).empty());
    insertSource(destination.node(), 0, sources.nodes[1].get());
    sources.play(1, {3, engine::NOTE_ON, 5, 70});
    // The note keeps its channel 5, though source 1 itself is set to channel 1: this destination
    // does not rewrite channels.
    EXPECT_EQ(runBlock(destination.node()), (std::vector<Note>{{3, engine::NOTE_ON, 5, 70}}));
}

TEST(NoteDestinationRoutingTest, ASourceThatStopsOfferingItsStreamEndsTheNotesItHeld) {
    // A track that stops offers no notes any more: what it was holding at a reader ends there, and only that.
    Sources sources;
    Destination<NoteDestinationNode, TrackNoteDestination> destination;
    insertSource(destination.node(), 0, sources.nodes[0].get());
    insertSource(destination.node(), 1, sources.nodes[1].get());
    sources.play(0, {0, engine::NOTE_ON, 3, 64});
    sources.play(0, {1, engine::NOTE_ON, 3, 65});
    // Key 65 ends within the same block, so of source 0 just key 64 is still held later.
    sources.play(0, {2, engine::NOTE_OFF, 3, 65});
    sources.play(1, {0, engine::NOTE_ON, 1, 10});
    runBlock(destination.node());
    sources.clear();
    // An empty stream is not the end of a source: held notes go on.
    EXPECT_TRUE(runBlock(destination.node()).empty());
    // The source stays in the list but now offers the null port. That ends channel 3 key 64 and
    // leaves channel 1 key 10 of the other source held.
    sources.node(0)->setPulledOutport(&engine::nullOutport());
    EXPECT_EQ(runBlock(destination.node()), (std::vector<Note>{{0, engine::NOTE_OFF, 3, 64}}));
    EXPECT_TRUE(runBlock(destination.node()).empty());
    EXPECT_TRUE(destination.node().heldNotes().isHeld(1, 10));
    EXPECT_FALSE(destination.node().heldNotes().isHeld(3, 64));
}

TEST(NoteDestinationRoutingTest, NotesWithKeysOutsideTheMidiRangeAreDroppedAtTheMerge) {
    Sources sources;
    Destination<NoteDestinationNode, TrackNoteDestination> destination;
    insertSource(destination.node(), 0, sources.nodes[0].get());
    // A plug-in's note output written byte by byte: the key field holds 200.
    NoteEvent bad(0, 0, 0, engine::NOTE_ON, 1.0F, 0);
    const int32 key = 200;
    // Overwrites the key at byte offset 12, past the constructor, which was given key 0.
    std::memcpy(reinterpret_cast<char*>(&bad) + 12, &key, sizeof(key));
    sources.streams[0]->pushEvent(bad);
    sources.play(0, {1, engine::NOTE_ON, 0, 61});
    EXPECT_EQ(runBlock(destination.node()), (std::vector<Note>{{1, 0, 0, 61}}));
    // 200 & 127 is 72. If the dropped note were remembered under that key, a release for a note
    // nobody heard would follow later.
    EXPECT_FALSE(destination.node().heldNotes().isHeld(0, 200 & 127));
    EXPECT_TRUE(destination.node().heldNotes().isHeld(0, 61));
}

TEST(NoteDestinationRoutingTest, ADeviceMidiInputMarksTheChannelsWhoseSourcesChanged) {
    Sources sources;
    Destination<EngineDeviceMidiNoteDestinationNode, EngineDeviceMidiNoteDestination> destination;
    auto& node = destination.node();
    sources.objects[1]->setMidiChannel(2);
    std::unique_ptr<engine::Arguments> channel(engine::Arguments::ofInt(2));
    // The node gets channel 2 before it is inserted, so the insertion marks channel 2 and not the
    // channel 1 it had from Sources.
    sources.node(1)->setArguments(SelectableNoteSourceNode::kChannelKey, channel.get());
    insertSource(node, 0, sources.nodes[1].get());
    EXPECT_EQ(node.changedChannels(), 1 << 2);
    EXPECT_EQ(sources.node(1)->destination(), &node);
    node.clearChangedChannels();
    std::unique_ptr<engine::Arguments> nine(engine::Arguments::ofInt(9));
    sources.node(1)->setArguments(SelectableNoteSourceNode::kChannelKey, nine.get());
    // Moving from channel 2 to 9 marks both, 4 | 512, since the old channel loses its source and
    // the new one gains it.
    EXPECT_EQ(node.changedChannels(), (1 << 2) | (1 << 9));
    EXPECT_TRUE(node.isChannelChanged(9));
    // Channels run from 0 to 15, so 16 has to give false.
    EXPECT_FALSE(node.isChannelChanged(16));
    sources.play(1, {4, engine::NOTE_ON, 0, 50});
    // The buffer is chosen by the source's channel, 9, while the event inside keeps its own
    // channel 0. A channel without a source gives null, as the next check shows.
    EXPECT_EQ(notesOf(node.bufferForChannel(9)), (std::vector<Note>{{4, 0, 0, 50}}));
    EXPECT_EQ(node.bufferForChannel(2), nullptr);
    node.clearChangedChannels();
    removeSource(node, 0);
    EXPECT_EQ(node.changedChannels(), 1 << 9);
    // The source's link back to the device has to be cleared, since it is through this link that a
    // channel change reaches the mask.
    EXPECT_EQ(sources.node(1)->destination(), nullptr);
    // Not feeding the device any more: a channel change marks nothing.
    node.clearChangedChannels();
    sources.node(1)->setArguments(SelectableNoteSourceNode::kChannelKey, channel.get());
    EXPECT_EQ(node.changedChannels(), 0);
}

class Recorder final : public NoteMidiOutput {
public:
    Recorder() { mSent.reserve(64); }
    void sendShortMessage(int32 message, int32 frame) noexcept override {
        // Stays within the reserved room, so nothing is allocated in the real-time scope. The
        // message is kept whole, not split into bytes.
        if (mSent.size() < mSent.capacity())
            mSent.push_back({message, frame});
    }
    std::vector<std::pair<int32, int32>> mSent;
};

TEST(NoteDestinationRoutingTest, ADirectMidiOutputSendsEachSelectableSourceOnItsChannel) {
    Sources sources;
    Destination<DirectMidiNoteDestinationNode, DirectMidiNoteDestination> destination(
        [](DirectMidiNoteDestination& object) {
            // Set before the node is created, so that no real device is opened and the recorder
            // can take its place.
            object.getClassDefinition()->getMidiDeviceIndexDefinition()->set(&object, -1);
        });
    auto& node = destination.node();
    EXPECT_FALSE(node.isOutputOpen()) << "no device index, no output";
    Recorder recorder;
    node.setOutputForTest(&recorder);
    insertSource(node, 0, sources.nodes[2].get());
    // An empty place in the list must be stepped over without stopping the sources after it.
    insertSource(node, 1, nullptr);
    insertSource(node, 2, sources.nodes[1].get());
    sources.play(2, {3, engine::NOTE_ON, 9, 60});
    sources.play(1, {1, engine::NOTE_ON, 9, 61});
    engine::ProcessContext context = blockContext();
    runRealtime([&] { node.sendBlock(context); });
    // Velocity 89 comes from the value 0.7: 1 + 126 × 0.7 is 89.2. on(2, 60) is 0x593C92.
    const auto on = [](int32 channel, int32 key) { return 0x90 | channel | (key << 8) | (89 << 16); };
    // The events say channel 9 but leave on channels 2 and 1, those of their sources. The messages
    // come source by source, not by time: frame 3 before frame 1.
    EXPECT_EQ(recorder.mSent, (std::vector<std::pair<int32, int32>>{{on(2, 60), 3}, {on(1, 61), 1}}));
}

} // namespace
} // namespace vnl::core::test
