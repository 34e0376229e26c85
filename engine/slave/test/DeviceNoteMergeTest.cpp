// The note merge: time order, note-offs before note-ons at equal times, and a second note-on of a sounding key
// preceded by a note-off.

#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/device/NoteMergeProcessor.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vnl::core::test {
namespace {

using base::core::int32;
using base::core::uint32;
using engine::NoteEvent;

// `input` picks which source outport the note is pushed to. Notes go into the buffer in the order
// they are listed, so a list that gives one input several notes has to name them in rising time.
struct Note {
    int32 input;
    int32 time;
    int32 type;
    int32 key;
    int32 channel = 0;
};

// Holds time, type and key but no channel, so the defaulted comparison can't tell two channels
// apart. A test about channels has to show its point through the events themselves, such as a
// note-off that does not appear.
struct Seen {
    int32 time;
    int32 type;
    int32 key;
    bool operator==(const Seen&) const = default;
};

// All inputs get the note event code, since the merge refuses a layout with any other kind of
// input. The single output carries notes as well.
engine::ProcessorPortLayouts noteLayouts(int32 inputs) {
    engine::PortLayout codes(inputs);
    for (int32 i = 0; i < inputs; ++i) {
        codes.setCode(i, engine::kNoteEventCode);
    }
    return engine::ProcessorPortLayouts{0, std::move(codes), engine::PortLayout({engine::kNoteEventCode})};
}

/// A merge of `inputs` note inputs, fed from its own outports.
struct Merge {
    // The processor is given the raw address of each outport. Holding the ports by unique_ptr
    // keeps those addresses fixed while the vector grows. The process callback is updated once the
    // inputs are connected, and `run` then invokes it.
    explicit Merge(int32 inputs) : processor(noteLayouts(inputs)) {
        for (int32 i = 0; i < inputs; ++i) {
            sources.push_back(std::make_unique<engine::EventOutport>(engine::kNoteEventCode, 64));
            processor.connectInput(static_cast<uint32>(i), sources.back().get());
        }
        processor.updateProcessCallback();
        context.setFrames(128);
        context.setSampleRate(48000.0);
    }
    /// One block with `notes` on the inputs (each input's in time order); answers the merged output.
    std::vector<Seen> run(std::initializer_list<Note> notes) {
        // Without clearing, the events of the previous run would still be in the sources and would
        // be merged a second time.
        for (auto& source : sources) {
            source->clear();
        }
        for (const Note& note : notes) {
            sources[static_cast<size_t>(note.input)]->buffer()->pushNoteEvent(
                NoteEvent(note.time, note.channel, note.key, note.type, 0.5F, 0));
        }
        // The processor is kept between calls, so successive runs on one Merge behave as
        // consecutive blocks: keys left sounding by one run affect the next.
        processor.processCallback().invoke(context);
        std::vector<Seen> seen;
        const auto* out = static_cast<engine::EventOutport*>(processor.getOutport(0))->buffer();
        for (uint32 i = 0; i < out->count(); ++i) {
            const auto* event = static_cast<const NoteEvent*>(out->slot(i));
            seen.push_back({event->getTime(), event->getEventType(), event->getKey()});
            // Marker 1 is required on everything that leaves the merge: merged notes, the
            // note-offs it inserts itself, and the notes copied from a single input.
            EXPECT_EQ(event->getMarker(), 1);
        }
        return seen;
    }

    engine::NoteMergeProcessor<NoteEvent> processor;
    std::vector<std::unique_ptr<engine::EventOutport>> sources;
    engine::ProcessContext context;
};

constexpr int32 kOn = engine::NOTE_ON;
constexpr int32 kOff = engine::NOTE_OFF;

TEST(DeviceNoteMerge, ABlockChangesNothingOnlyWhileTheOutputIsEmptyAndNoInputHoldsANote) {
    // Each row is one block: the notes on the inputs, whether the block would change nothing as they stand, and
    // what the block sends. Before the first block the output counts as not empty.
    struct Row {
        const char* what;
        std::initializer_list<Note> notes;
        bool changesNothing;
        std::vector<Seen> sent;
    };
    const Row rows[] = {
        {"the first block", {}, false, {}},
        {"quiet", {}, true, {}},
        {"a note on input 1", {{1, 30, kOn, 60}}, false, {{30, kOn, 60}}},
        {"quiet after it: the output is emptied", {}, false, {}},
        {"quiet again", {}, true, {}},
        {"its note-off on input 0", {{0, 7, kOff, 60}}, false, {{7, kOff, 60}}},
        {"quiet at the end", {}, false, {}},
    };
    // One merge serves all rows, so their order matters. The row after the note on input 1 has no
    // input, yet must answer false, because the output still holds the note-on at time 30 and has
    // to be emptied.
    Merge merge(2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (auto& source : merge.sources) {
            source->clear();
        }
        // The notes are already on the inputs when the question is asked. `run` then clears the
        // sources and pushes the same notes again, so the answer and the block are about identical
        // input.
        for (const Note& note : row.notes) {
            merge.sources[static_cast<size_t>(note.input)]->buffer()->pushNoteEvent(
                NoteEvent(note.time, note.channel, note.key, note.type, 0.5F, 0));
        }
        // Has to be asked before the run, since processing the block changes the output that the
        // answer depends on.
        EXPECT_EQ(merge.processor.blockChangesNothing(), row.changesNothing);
        EXPECT_EQ(merge.run(row.notes), row.sent);
    }
}

TEST(DeviceNoteMerge, MergesInTimeOrderAndKeepsEveryKeyPaired) {
    struct Case {
        const char* what;
        std::initializer_list<Note> notes;
        std::vector<Seen> expected;
    };
    // In the first case both note-ons fall at 100: input 0 goes first, key 60 then sounds, and the
    // one from input 1 gets a note-off at 100 ahead of it. In the last case the channels differ,
    // so exactly two events come out with no note-off between them.
    const Case cases[] = {
        {"the same key started twice: a note-off in between",
         {{0, 100, kOn, 60}, {1, 100, kOn, 60}},
         {{100, kOn, 60}, {100, kOff, 60}, {100, kOn, 60}}},
        {"a note-off on input 1 before a note-on of input 0 at the same time",
         {{0, 50, kOn, 61}, {1, 50, kOff, 62}},
         {{50, kOff, 62}, {50, kOn, 61}}},
        {"equal times of two note-ons: input 0 first",
         {{1, 20, kOn, 64}, {0, 20, kOn, 63}},
         {{20, kOn, 63}, {20, kOn, 64}}},
        {"time order across inputs",
         {{0, 10, kOn, 65}, {0, 90, kOff, 65}, {1, 40, kOn, 66}},
         {{10, kOn, 65}, {40, kOn, 66}, {90, kOff, 65}}},
        {"the same key on another channel is another note", {{0, 5, kOn, 67, 0}, {1, 5, kOn, 67, 1}},
         {{5, kOn, 67}, {5, kOn, 67}}},
    };
    for (const Case& c : cases) {
        // A fresh merge for each case, so that no key left sounding by one case adds a note-off to
        // the next.
        Merge merge(2);
        EXPECT_EQ(merge.run(c.notes), c.expected) << c.what;
    }
}

// What sounds is remembered by key and not by the input that started it. Input 0 starts key 60,
// input 1 starts it again at 30 and so gets a note-off at 30 first, and a note-off from input 1
// then ends it.
TEST(DeviceNoteMerge, AKeyStillSoundingFromAnEarlierBlockIsClosedFirst) {
    Merge merge(2);
    merge.run({{0, 0, kOn, 60}});
    EXPECT_TRUE(merge.processor.isSounding(0, 60));
    EXPECT_EQ(merge.run({{1, 30, kOn, 60}}), (std::vector<Seen>{{30, kOff, 60}, {30, kOn, 60}}));
    merge.run({{1, 0, kOff, 60}});
    EXPECT_FALSE(merge.processor.isSounding(0, 60));
    EXPECT_EQ(merge.run({{0, 0, kOn, 60}}), (std::vector<Seen>{{0, kOn, 60}})) << "ended: no note-off needed";
}

TEST(DeviceNoteMerge, QuietBlocksEmptyTheOutputAndKeepWhatSounds) {
    struct Case {
        int32 inputs;
        std::vector<Seen> afterQuiet;
    };
    const Case cases[] = {
        {1, {{8, kOn, 60}}},
        {2, {{8, kOff, 60}, {8, kOn, 60}}},
    };
    for (const Case& c : cases) {
        Merge merge(c.inputs);
        EXPECT_EQ(merge.run({{0, 0, kOn, 60}}), (std::vector<Seen>{{0, kOn, 60}}));
        // Two quiet blocks cover both starting points: the first finds the old note still in the
        // output, the second finds the output already empty.
        for (int block = 0; block < 2; ++block) {
            EXPECT_TRUE(merge.run({}).empty()) << c.inputs << " inputs: the last block's notes are gone";
        }
        // The last input is 0 for a single input and 1 for two. With two inputs the key from
        // before the quiet blocks is closed at time 8. With one input the note-on passes alone.
        EXPECT_EQ(merge.run({{c.inputs - 1, 8, kOn, 60}}), c.afterQuiet)
            << c.inputs << " inputs: what sounded before the quiet blocks";
    }
}

TEST(DeviceNoteMerge, UnconnectedInputsContributeNothingAndOneInputIsCopied) {
    Merge merge(3);
    // The gap lies between two connected inputs, so the merge has to step over it and still order
    // the rest: time 3 from input 2 comes before time 7 from input 0.
    merge.processor.disconnectInput(1);
    EXPECT_EQ(merge.run({{0, 7, kOn, 70}, {2, 3, kOn, 71}}), (std::vector<Seen>{{3, kOn, 71}, {7, kOn, 70}}));

    Merge single(1);
    EXPECT_EQ(single.run({{0, 4, kOn, 72}, {0, 4, kOn, 72}}), (std::vector<Seen>{{4, kOn, 72}, {4, kOn, 72}}))
        << "a single input is copied as it is";
    EXPECT_TRUE(single.run({}).empty());
}

TEST(DeviceNoteMerge, RejectsALayoutWithoutNotes) {
    // One input that does not carry notes is enough for the constructor to throw, even when the
    // other input and the output are valid.
    EXPECT_THROW(engine::NoteMergeProcessor<NoteEvent>(engine::ProcessorPortLayouts{
                     0, engine::PortLayout({engine::kNoteEventCode, engine::kStereoAudioCode}),
                     engine::PortLayout({engine::kNoteEventCode})}),
                 std::invalid_argument);
}

} // namespace
} // namespace vnl::core::test
