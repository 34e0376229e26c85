// The source selector's node on a real-time thread: what it offers for each kind of selection (a table of cases),
// delay compensation of the note stream, and the notes it captures for its track (filtered and remapped by the
// track's settings, released on a settings change, cleared on a new selection, never for another track's output).

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/routing/IoBusSelectors.h"
#include "engine/slave/model/routing/NoteSourceNodes.h"
#include "engine/slave/model/routing/NoteSources.h"
#include "engine/slave/model/routing/SourceSelectorNode.h"
#include "engine/slave/test/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::NoteEvent;
using engine::test::runRealtime;

// Drives a selector node by hand: a World builds the model objects and their nodes, a test pushes
// notes into a source's outport, steps the selector for one block, then reads what it offers
// downstream and what it recorded. World never empties the source streams, so a test that steps
// twice clears them itself or the same note is read again. Notes are compared as plain records
// with times in whole frames, so a failed comparison prints every field.
constexpr int32 kBlock = 64;

// The types that occur in the expectations below are 0, a note-on, and 1, the release of a held
// note.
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

// Reads the buffer at the end of the port's chain, which is where a forwarded stream really lies.
// A null port or a port without a buffer gives an empty list, so an empty result alone does not
// prove that a stream is offered.
std::vector<Note> notesOf(const engine::EventOutport* port) {
    std::vector<Note> notes;
    const engine::EventBufferBase* buffer = port != nullptr ? port->chainEndEventBuffer() : nullptr;
    for (base::core::uint32 i = 0; buffer != nullptr && i < buffer->count(); ++i) {
        const auto& e = *static_cast<const NoteEvent*>(buffer->slot(i));
        // Event times count 1/256 of a frame: time 2560 is frame 10. The division drops any
        // fraction, and play() multiplies by the same 256.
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

// The settings are handed out by value on each query and a change to them is not announced, so the
// selector has to notice a change on its own while it steps. The counter shows how often a
// selection was reported to the track.
class FakeTrack final : public SourceSelectorTrack {
public:
    engine::NoteInputSettings captureSettings() const noexcept override { return settings; }
    void inputSelectionChanged() noexcept override { ++selectionChanges; }
    engine::NoteInputSettings settings;
    int32 selectionChanges = 0;
};

/// A selector with a live source (the computer keyboard) and a source that is not live (another track's output).
struct World {
    SmartPtr<ComputerKeyboardSource> keyboardObject = make<ComputerKeyboardSource>();
    SmartPtr<SelectableNoteSource> trackOutputObject = make<SelectableNoteSource>();
    SmartPtr<SourceSelector> selectorObject = make<SourceSelector>();
    std::unique_ptr<ComputerKeyboardSourceNode> keyboard;
    std::unique_ptr<EngineObjectNode> trackOutputNode;
    std::unique_ptr<EngineObjectNode> selectorNode;
    engine::EventOutport trackStream{engine::kNoteEventCode, 16};

    // The delay and the compensation flag are set on the model object before its node is created,
    // so the node starts out with them and no argument record has to be sent.
    explicit World(int32 delay = 0, bool compensate = true) {
        keyboard = std::make_unique<ComputerKeyboardSourceNode>(keyboardObject.get(), nullptr);
        keyboard->initialize();
        trackOutputNode.reset(trackOutputObject->getOrCreateNode());
        // The other track's node has no stream of its own here; the test pushes notes into
        // trackStream and the node offers that port.
        trackOutput().setPulledOutport(&trackStream);
        selectorObject->setCompensationDelay(delay);
        selectorObject->setShouldCompensateDelay(compensate);
        selectorNode.reset(selectorObject->getOrCreateNode());
    }
    // Drops the model objects while their nodes still exist. Without this body, members would be
    // destroyed in reverse order of declaration and the nodes would go first.
    ~World() {
        keyboardObject = nullptr;
        trackOutputObject = nullptr;
        selectorObject = nullptr;
    }
    SelectableNoteSourceNode& trackOutput() { return *static_cast<SelectableNoteSourceNode*>(trackOutputNode.get()); }
    SourceSelectorNode& selector() { return *static_cast<SourceSelectorNode*>(selectorNode.get()); }
    void play(Note note) {
        keyboard->output().pushEvent(NoteEvent(note.frame * 256, note.channel, note.key, note.type, 1.0F, 0));
    }
    // Steps the selector alone. The keyboard's node is not run, so its outport holds just what
    // play() pushed.
    void step() {
        engine::ProcessContext context = blockContext();
        runRealtime([&] { selector().blockStep(context); });
    }
};

TEST(SourceSelectorNodeTest, ASelectorOffersTheStreamOfWhatItSelected) {
    struct Case {
        std::string name;
        int32 selection; // 0 none, 1 keyboard, 2 another track's output, 3 a node that is no source
        bool noteOutput;
        bool live;
    };
    for (const Case& c : {Case{"nothing selected", 0, false, false}, Case{"the computer keyboard", 1, true, true},
                          Case{"another track's output", 2, true, false},
                          Case{"not a source bus", 3, false, false}}) {
        World w;
        // Indexed by Case::selection. Entry 3 is the selector's own node: a valid engine node, but
        // no note source, so selecting it must offer as little as selecting nothing.
        EngineObjectNode* nodes[] = {nullptr, w.keyboard.get(), w.trackOutputNode.get(), w.selectorNode.get()};
        w.selector().select(nodes[c.selection], true);
        EngineObjectNode* selected = nodes[c.selection];
        EXPECT_EQ(w.selector().noteOutput() != nullptr, c.noteOutput) << c.name;
        if (c.noteOutput) {
            // The cast is valid only for entries 1 and 2, which is why it stands behind the
            // noteOutput check.
            EXPECT_EQ(w.selector().noteOutput(), static_cast<NoteSourceNode*>(selected)->outport()) << c.name;
        }
        EXPECT_EQ(w.selector().isNoteInputLive(), c.live) << c.name;
        EXPECT_EQ(w.selector().audioOutput(), nullptr) << c.name;
        EXPECT_EQ(w.selector().selectedAudioSource(), nullptr) << c.name;
        EXPECT_EQ(w.selector().recordedNotes() != nullptr, c.noteOutput) << c.name;
    }
}

TEST(SourceSelectorNodeTest, TheModelsSelectionReachesTheNode) {
    World w;
    std::unique_ptr<engine::Arguments> record(engine::Arguments::ofPointer(w.keyboard.get()));
    // Takes the path of a model change, a pointer record under the source key, instead of calling
    // select(). A record with a null pointer then undoes the selection.
    w.selector().setArguments(SourceSelectorNode::kSourceKey, record.get());
    EXPECT_EQ(w.selector().selectedNoteSource(), w.keyboard.get());
    std::unique_ptr<engine::Arguments> cleared(engine::Arguments::ofPointer(nullptr));
    w.selector().setArguments(SourceSelectorNode::kSourceKey, cleared.get());
    EXPECT_EQ(w.selector().noteOutput(), nullptr);
    EXPECT_EQ(w.selector().selectedNoteSource(), nullptr);
}

TEST(SourceSelectorNodeTest, WithoutADelayTheSourcesOwnStreamPassesEvenWhenCompensating) {
    World w(0, true);
    w.selector().select(w.keyboard.get(), false);
    EXPECT_EQ(w.selector().effectiveDelay(), 0);
    EXPECT_EQ(w.selector().noteOutput(), &w.keyboard->output());
}

TEST(SourceSelectorNodeTest, ACompensatedSelectorDelaysTheNoteStream) {
    World w(100, true);
    w.selector().select(w.keyboard.get(), false);
    EXPECT_EQ(w.selector().effectiveDelay(), 100);
    // With a delay in effect the selector must offer a port of its own, as the keyboard's port
    // carries the undelayed notes.
    EXPECT_NE(w.selector().noteOutput(), &w.keyboard->output());
    w.play({10, engine::NOTE_ON, 0, 60});
    w.step();
    EXPECT_TRUE(notesOf(w.selector().noteOutput()).empty());
    // Without this the second block would read the note at frame 10 again and put a second copy
    // into the delay line.
    w.keyboard->output().clear();
    w.step();
    // Frame 10 plus a delay of 100 is frame 110. The first block covers frames 0 to 63, so the
    // note falls into the second one at 110 - 64 = 46.
    EXPECT_EQ(notesOf(w.selector().noteOutput()), (std::vector<Note>{{110 - kBlock, 0, 0, 60}}));
    // Compensation switched off: the key-2 record carries the new effective delay with its line.
    std::unique_ptr<engine::DelayLineArguments> off(new engine::DelayLineArguments(0, 2, 1));
    // The record is read by position: first the delay, then the flag. The delay stays 100, yet the
    // effective delay becomes 0 because the flag is off.
    off->pushInt(100);
    off->pushBool(false);
    w.selector().setArguments(SourceSelectorNode::kShouldCompensateKey, off.get());
    EXPECT_EQ(w.selector().effectiveDelay(), 0);
    EXPECT_EQ(w.selector().noteOutput(), &w.keyboard->output());
}

TEST(SourceSelectorNodeTest, TheCaptureForItsTrackFollowsTheTracksNoteSettings) {
    World w;
    FakeTrack track;
    track.settings.mInputChannel = 2;
    track.settings.mOutputChannel = 5;
    w.selector().setTrack(&track);
    w.selector().select(w.keyboard.get(), true);
    EXPECT_EQ(track.selectionChanges, 1);
    w.play({1, engine::NOTE_ON, 2, 60});
    w.play({2, engine::NOTE_ON, 3, 61});
    w.step();
    // The note on channel 2 passes the input filter and is rewritten to channel 5; the note on
    // channel 3 is dropped. The capture then tracks the held key under the rewritten channel.
    EXPECT_EQ(notesOf(w.selector().recordedNotes()), (std::vector<Note>{{1, 0, 5, 60}}));
    EXPECT_TRUE(w.selector().isCaptureHolding(5, 60));
    // A change of the settings releases what the capture holds before anything new passes.
    w.keyboard->output().clear();
    track.settings.mOutputChannel = -1;
    w.step();
    // The release goes out at frame 0 on channel 5, the channel the note-on was recorded with.
    // Sent with the new settings it could miss that note and leave it sounding.
    EXPECT_EQ(notesOf(w.selector().recordedNotes()), (std::vector<Note>{{0, 1, 5, 60}}));
    EXPECT_FALSE(w.selector().isCaptureHolding(5, 60));
}

TEST(SourceSelectorNodeTest, ANewSelectionClearsTheCaptureAndAnotherTracksOutputIsLeftToTheRecorder) {
    World w;
    FakeTrack track;
    w.selector().setTrack(&track);
    w.selector().select(w.keyboard.get(), true);
    w.play({0, engine::NOTE_ON, 0, 64});
    w.step();
    ASSERT_TRUE(w.selector().isCaptureHolding(0, 64));
    // The keyboard note is still held at this point. The new selection must forget it at once,
    // before another block runs.
    w.selector().select(w.trackOutputNode.get(), true);
    EXPECT_EQ(track.selectionChanges, 2);
    EXPECT_FALSE(w.selector().isCaptureHolding(0, 64));
    EXPECT_TRUE(w.selector().needsRecorderCapture());
    w.trackStream.pushEvent(NoteEvent(0, 0, 65, engine::NOTE_ON, 1.0F, 0));
    w.step();
    EXPECT_TRUE(notesOf(w.selector().recordedNotes()).empty()) << "the block step leaves it to the recorder";
    engine::ProcessContext context = blockContext();
    // The note is still in trackStream, so the same input that the block step passed over is now
    // captured by the explicit call.
    runRealtime([&] { w.selector().captureInputs(context); });
    EXPECT_EQ(notesOf(w.selector().recordedNotes()), (std::vector<Note>{{0, 0, 0, 65}}));
}

} // namespace
} // namespace vnl::core::test
