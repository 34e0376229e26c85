// The track recorder and its buffer: what a recording captures reaches the application as the recorder's
// operations, thinned (constant stretches, adjoining cleared ranges, collinear warp markers) and in a sound order;
// reports about notes that are not recording and automation of objects that left the track are ignored.

#include "engine/slave/model/recording/TrackRecorderBuffer.h"

#include "engine/slave/model/recording/TrackRecorder.h"

#include "engine/slave/model/launcher/MatrixSlots.h"
#include "engine/slave/model/parameter/DecimalValueAtom.h"
#include "engine/slave/model/track/Track.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "schema/vantel_core/Enums.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vnl::core::test {
namespace {

std::string text(double x) {
    std::string s = std::to_string(x);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

// The modes are compared by address, since the recorder is handed pointers to these constants.
// Another pointer, null included, becomes "?", which no expected call contains, so a wrong mode
// fails the comparison of the texts.
std::string modeName(RecordingMode* mode) {
    return mode == &RecordingMode::ARRANGEMENT ? "A" : mode == &RecordingMode::LAUNCHER ? "L" : "?";
}

/// A track recorder that writes down every call it would send to the application.
class ListeningRecorder : public TrackRecorder {
public:
    void startUndoableRecording() override { say("undo+"); }
    void stopUndoableRecording() override { say("undo-"); }
    void startRecording(double t) override { say("start " + text(t)); }
    void stopRecording(double t) override { say("stop " + text(t)); }
    void clearArrangementRange(double a, double b) override { say("clear " + text(a) + " " + text(b)); }
    void extendRecordingClip(double t) override { say("extend " + text(t)); }
    void startRecordingInstrumentClip(double t) override { say("clip+ " + text(t)); }
    void stopRecordingInstrumentClip() override { say("clip-"); }
    void insertAudioWarpMarker(double b, double s) override { say("marker " + text(b) + " " + text(s)); }
    // Only the id is written. The provider and the three numbers after it stay out of the text, so
    // the expected calls say nothing about them.
    void startRecordingAudioFile(int32 id, EngineRecordedFileNameProvider*, int32, int32, int32) override {
        say("file+ " + std::to_string(id));
    }
    void startInstrumentNote(RecordingMode* m, double t, int32 id, int32, int32 key, float) override {
        say("note+ " + modeName(m) + " " + std::to_string(id) + " " + text(t) + " key " + std::to_string(key));
    }
    void endInstrumentNote(RecordingMode* m, double t, int32 id, float) override {
        say("note- " + modeName(m) + " " + std::to_string(id) + " " + text(t));
    }
    void setNoteLength(RecordingMode* m, int32 id, double length) override {
        say("length " + modeName(m) + " " + std::to_string(id) + " " + text(length));
    }
    // Unlike the note calls, this one and the pressure call leave the mode out, so their text
    // starts with the note id.
    void setNoteTranspose(RecordingMode*, double t, int32 id, double v) override {
        say("transpose " + std::to_string(id) + " " + text(t) + " " + text(v));
    }
    void setNotePressure(RecordingMode*, double t, int32 id, double v) override {
        say("pressure " + std::to_string(id) + " " + text(t) + " " + text(v));
    }
    void beginTrackAutomationWrite(double t) override { say("write+ " + text(t)); }
    void endTrackAutomationWrite(double t) override { say("write- " + text(t)); }
    void beginTrackAutomationPointsForParam(ValueAtom*) override { say("points"); }
    void writeTrackAutomationPoint(double t, double v) override { say("point " + text(t) + " " + text(v)); }
    void finishedWriteTrackAutomationForParam(ValueAtom*) override { say("points done"); }

    void writeLauncherClipAutomationFromMidi(double t, int32 data) override {
        say("clip midi " + text(t) + " " + std::to_string(data));
    }
    // Counts the calls of newBuffer(), which tells a fresh buffer from one kept over from the
    // recording before.
    int buffersMade = 0;

    // The swap empties the log, so each take() returns the calls made since the previous one, in
    // order. The tests use this to tell what is reported at once from what waits for flush(), and
    // drop the result where the opening calls do not matter.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(mCalls);
        return out;
    }

protected:
    // No client in these tests: the buffer is not attached to one.
    SmartPtr<TrackRecorderBuffer> newBuffer() override {
        ++buffersMade;
        return SmartPtr<TrackRecorderBuffer>(new TrackRecorderBuffer(nullptr, *this));
    }

private:
    void say(std::string call) { mCalls.push_back(std::move(call)); }
    std::vector<std::string> mCalls;
};

using Calls = std::vector<std::string>;

// Drives a buffer directly, without node messages. The recorder is declared first because the
// buffer is constructed from a reference to it; members are destroyed in reverse, so the buffer's
// pointer also goes first. This buffer is not the one the recorder makes for itself in
// newBuffer().
struct TrackRecorderBufferTest : ::testing::Test {
    TrackRecorderBufferTest() : recorder(make<ListeningRecorder>()), buffer(new TrackRecorderBuffer(nullptr, *recorder)) {}

    SmartPtr<ListeningRecorder> recorder;
    SmartPtr<TrackRecorderBuffer> buffer;
};

TEST(TrackRecorderBufferPoints, ConstantStretchesKeepTheirEnds) {
    struct Case {
        std::vector<TrackRecorderBuffer::Point> in;
        std::vector<TrackRecorderBuffer::Point> out;
    };
    // In the first case the point at beat 1 lies between two of the same value and goes, while (2,
    // 1.0) stays: without it the list would not tell that the value held until beat 2 before it
    // moved to 0.5. In the last case no value repeats, so nothing is thinned.
    const Case cases[] = {
        {{{0, 1.0}, {1, 1.0}, {2, 1.0}, {3, 0.5}}, {{0, 1.0}, {2, 1.0}, {3, 0.5}}},
        // A change followed by a repeat keeps the change where it was.
        {{{0, 0.0}, {1, 1.0}, {2, 1.0}, {3, 1.0}}, {{0, 0.0}, {1, 1.0}, {3, 1.0}}},
        {{{0, 0.2}, {1, 0.4}, {2, 0.6}}, {{0, 0.2}, {1, 0.4}, {2, 0.6}}},
    };
    for (const Case& c : cases) {
        std::vector<TrackRecorderBuffer::Point> points;
        // The points go in one at a time, so the thinning has to be decided from what the list
        // already holds.
        for (const auto& p : c.in)
            TrackRecorderBuffer::appendPoint(points, p.mBeat, p.mValue);
        EXPECT_EQ(points, c.out);
    }
}

TEST_F(TrackRecorderBufferTest, ANoteBetweenTwoFlushesIsReportedStartUpdatesEnd) {
    buffer->startRecording(0.0);
    EXPECT_EQ(recorder->take(), (Calls{"undo+", "start 0"}));
    buffer->startNote(TrackRecorderBuffer::kArrangement, 1.0, 7, 0, 60, 0.8F);
    buffer->setNoteLength(TrackRecorderBuffer::kArrangement, 7, 0.5);
    buffer->addNoteExpression(TrackRecorderBuffer::kArrangement, TrackRecorderBuffer::kPressure, 1.25, 7, 0.3);
    buffer->addNoteExpression(TrackRecorderBuffer::kArrangement, TrackRecorderBuffer::kTranspose, 1.1, 7, 2.0);
    buffer->endNote(TrackRecorderBuffer::kArrangement, 1.5, 7, 0.0F);
    buffer->flush();
    EXPECT_EQ(recorder->take(), (Calls{"note+ A 7 1 key 60", "length A 7 0.5", "transpose 7 1.1 2", "pressure 7 1.25 0.3",
                                       "note- A 7 1.5"}));
    buffer->flush();
    EXPECT_TRUE(recorder->take().empty()) << "a reported note is not reported again";
}

// Note 1 runs from beat 0 to beat 1 in launcher mode and is the only one that may show. The calls
// after its end reuse its id on purpose: an id counts as recording only between its start and its
// end.
TEST_F(TrackRecorderBufferTest, ReportsAboutANoteThatIsNotRecordingAreIgnored) {
    buffer->startNote(TrackRecorderBuffer::kLauncher, 0.0, 1, 0, 64, 1.0F);
    buffer->endNote(TrackRecorderBuffer::kLauncher, 1.0, 1, 0.0F);
    // After its end, and for an id never started: a length, an expression and an end change nothing.
    buffer->setNoteLength(TrackRecorderBuffer::kLauncher, 1, 2.0);
    buffer->addNoteExpression(TrackRecorderBuffer::kLauncher, TrackRecorderBuffer::kGain, 0.5, 1, 0.7);
    buffer->setNoteLength(TrackRecorderBuffer::kLauncher, 99, 2.0);
    buffer->addNoteExpression(TrackRecorderBuffer::kLauncher, TrackRecorderBuffer::kPan, 0.5, 99, 0.1);
    buffer->endNote(TrackRecorderBuffer::kLauncher, 1.0, 99, 0.0F);
    // An unknown mode or expression kind likewise.
    buffer->startNote(5, 0.0, 2, 0, 60, 1.0F);
    buffer->addNoteExpression(TrackRecorderBuffer::kLauncher, 17, 0.5, 1, 0.1);
    buffer->flush();
    EXPECT_EQ(recorder->take(), (Calls{"note+ L 1 0 key 64", "note- L 1 1"}));
}

// One cleared range is held back at a time. 4 to 8 and 8 to 12 meet at 8 and grow into 4 to 12,
// which goes out with the flush. In the second half 10 does not meet 8, so the arrival of the new
// range pushes out 4 to 8 without a flush, and 10 to 12 waits in its place.
TEST_F(TrackRecorderBufferTest, AdjoiningClearedRangesAreReportedAsOne) {
    buffer->clearArrangementRange(4.0, 8.0);
    buffer->clearArrangementRange(8.0, 12.0);
    EXPECT_TRUE(recorder->take().empty());
    buffer->flush();
    EXPECT_EQ(recorder->take(), (Calls{"clear 4 12"}));
    buffer->clearArrangementRange(4.0, 8.0);
    buffer->clearArrangementRange(10.0, 12.0);
    EXPECT_EQ(recorder->take(), (Calls{"clear 4 8"}));
    buffer->flush();
    EXPECT_EQ(recorder->take(), (Calls{"clear 10 12"}));
}

// The file's start is reported at once and brings a marker at (0, 0) that the test never adds. A
// marker must lie later in beats than the one before it, so (3, 5) after (4, 2) is dropped
// although its seconds are later.
TEST_F(TrackRecorderBufferTest, WarpMarkersAreReportedOnceEachAndTheLastIsKept) {
    buffer->startAudioFile(3, nullptr, 1, 48000, 2);
    EXPECT_EQ(recorder->take(), (Calls{"file+ 3"}));
    buffer->addWarpMarker(4.0, 2.0);
    buffer->addWarpMarker(3.0, 5.0); // not later in beats: ignored
    buffer->flush();
    EXPECT_EQ(recorder->take(), (Calls{"marker 0 0", "marker 4 2"}));
    buffer->addWarpMarker(6.0, 3.0);
    buffer->addWarpMarker(8.0, 4.5); // (6, 3) is off the line from (4, 2) to (8, 4.5): it stays
    buffer->addWarpMarker(10.0, 6.0); // (8, 4.5) is on the line from (6, 3) to (10, 6): replaced
    buffer->flush();
    // The last marker of the first flush, (4, 2), still serves as the start of the next line. From
    // there to (8, 4.5) beat 6 would be at 3.25 seconds, not 3, so (6, 3) carries information.
    // From (6, 3) to (10, 6) beat 8 is at exactly 4.5, so that marker adds nothing.
    EXPECT_EQ(recorder->take(), (Calls{"marker 6 3", "marker 10 6"}));
}

// The nesting count goes 1, 2, 1, 0 over these four calls. The undoable recording opens when it
// leaves 0 and closes when it is back at 0, so stopping the recording at beat 4 must not close it
// while the automation write is still open.
TEST_F(TrackRecorderBufferTest, OverlappingRecordingsOpenOneUndoableRecording) {
    buffer->startRecording(0.0);
    buffer->beginTrackAutomationWrite(1.0);
    buffer->stopRecording(4.0);
    buffer->endTrackAutomationWrite(5.0);
    EXPECT_EQ(recorder->take(), (Calls{"undo+", "start 0", "write+ 1", "stop 4", "write- 5", "undo-"}));
    EXPECT_EQ(buffer->nestingCount(), 0);
}

TEST_F(TrackRecorderBufferTest, TrackAutomationPointsComeAfterTheirBeginAndEndWithTheirFinish) {
    auto volume = make<DecimalValueAtom>();
    buffer->beginTrackAutomationWrite(0.0);
    buffer->addTrackAutomationPoint(volume.get(), 0.0, 1.0);
    buffer->addTrackAutomationPoint(volume.get(), 1.0, 1.0);
    buffer->addTrackAutomationPoint(volume.get(), 2.0, 1.0);
    buffer->addTrackAutomationPoint(volume.get(), 3.0, 0.5);
    buffer->flush();
    EXPECT_EQ(recorder->take(), (Calls{"undo+", "write+ 0", "points", "point 0 1", "point 2 1", "point 3 0.5"}));
    buffer->endTrackAutomationWrite(4.0);
    // Ending the write at beat 4 adds a closing point there with the last value, 0.5. Points
    // already flushed are not repeated, so the new one gets a "points" heading of its own before
    // the parameter is finished.
    EXPECT_EQ(recorder->take(), (Calls{"points", "point 4 0.5", "points done", "write- 4", "undo-"}));
}

// The first take() discards the opening calls of the write. The point is still waiting when the
// parameter is forgotten, so the flush must not even send the heading for it.
TEST_F(TrackRecorderBufferTest, AForgottenParameterIsDroppedUnreported) {
    auto volume = make<DecimalValueAtom>();
    buffer->beginTrackAutomationWrite(0.0);
    recorder->take();
    buffer->addTrackAutomationPoint(volume.get(), 0.5, 0.25);
    buffer->forgetObject(volume.get());
    buffer->flush();
    EXPECT_TRUE(recorder->take().empty());
}

// Both ends are passed on, first the one set at beat 3, then the one of the stop at beat 4. The
// closing call has no time of its own, so the clip's end has to be reported before it.
TEST_F(TrackRecorderBufferTest, AStoppedInstrumentClipReportsItsEndBeforeItsStop) {
    buffer->startInstrumentClip(2.0);
    buffer->setClipEnd(3.0);
    buffer->stopInstrumentClip(4.0);
    EXPECT_EQ(recorder->take(), (Calls{"clip+ 2", "extend 3", "extend 4", "clip-"}));
}

/// Delivers node message `id` with `values` (and `object`) to `recorder`, as the node manager does.
void deliver(TrackRecorder& recorder, int32 id, std::initializer_list<double> values,
             solvane::core::ModelObject* object = nullptr) {
    // The values fill the front of the message's array, and the rest keeps what the message was
    // built with. The copy checks no bound, so a list must not be longer than that array; six
    // values are the most used here.
    auto* message = new TrackRecorderMessage();
    std::copy(values.begin(), values.end(), message->mValues.begin());
    message->mObject = object;
    // The message is freed when this helper returns, so the recorder gets a borrowed pointer and
    // has to copy what it wants to keep.
    std::unique_ptr<engine::NodeMessagePayload> owned(message);
    recorder.receiveNodeMessage(id, owned.get());
}

// The values of a note start are mode, beat, id, channel, key and velocity; 572 is channel 2 times
// 256 plus key 60. Stopping the recording brings the nesting back to 0, and with that the recorder
// lets go of its buffer.
TEST(TrackRecorder, NodeMessagesBecomeTheRecordersCallsAndTheBufferLastsOneRecording) {
    auto recorder = make<ListeningRecorder>();
    deliver(*recorder, TrackRecorder::kStartRecording, {2.0});
    deliver(*recorder, TrackRecorder::kStartInstrumentClip, {2.0});
    deliver(*recorder, TrackRecorder::kStartNote, {TrackRecorderBuffer::kArrangement, 0.0, 572, 2, 60, 0.5});
    deliver(*recorder, TrackRecorder::kFirstExpression, {TrackRecorderBuffer::kArrangement, 0.25, 572, 1.0});
    deliver(*recorder, TrackRecorder::kEndNote, {TrackRecorderBuffer::kArrangement, 0.5, 572, 0.0});
    deliver(*recorder, TrackRecorder::kStopInstrumentClip, {3.0});
    deliver(*recorder, TrackRecorder::kStopRecording, {3.0});
    EXPECT_EQ(recorder->take(), (Calls{"undo+", "start 2", "clip+ 2", "note+ A 572 0 key 60", "transpose 572 0.25 1",
                                       "note- A 572 0.5", "extend 3", "clip-", "stop 3", "undo-"}));
    EXPECT_EQ(recorder->currentBuffer(), nullptr) << "released after the recording";
    deliver(*recorder, TrackRecorder::kStartRecording, {8.0});
    EXPECT_EQ(recorder->buffersMade, 2) << "a new recording starts with a fresh buffer";
    // Messages the buffer does not take go out at once; unknown ids are ignored.
    deliver(*recorder, TrackRecorder::kClipAutomationFromMidi, {8.5, 0x7F0AB0});
    deliver(*recorder, 18, {1.0});
    deliver(*recorder, 99, {1.0});
    // The MIDI data travels as a double and comes back as an integer: 8325808 is 0x7F0AB0. The
    // recording that began at beat 8 is still open, so no closing calls are expected.
    EXPECT_EQ(recorder->take(), (Calls{"undo+", "start 8", "clip midi 8.5 8325808"}));
}

// The point at beat 0 is still waiting when the parameter leaves, so it is dropped along with the
// two messages that come later. That is why the flush adds nothing to the opening of the write.
TEST(TrackRecorder, AutomationOfAnObjectThatLeftTheTrackIsIgnored) {
    auto recorder = make<ListeningRecorder>();
    auto volume = make<DecimalValueAtom>();
    deliver(*recorder, TrackRecorder::kBeginTrackAutomation, {0.0});
    deliver(*recorder, TrackRecorder::kTrackAutomationPoint, {0.0, 0.5}, volume.get());
    recorder->objectRemoved(volume.get());
    deliver(*recorder, TrackRecorder::kTrackAutomationPoint, {1.0, 0.7}, volume.get());
    deliver(*recorder, TrackRecorder::kStartTrackAutomationForParam, {0.2}, volume.get());
    ASSERT_NE(recorder->currentBuffer(), nullptr);
    recorder->currentBuffer()->flush();
    EXPECT_EQ(recorder->take(), (Calls{"undo+", "write+ 0"}));
    // Once deleted it is forgotten: a new object at that place records again.
    recorder->forgetRemoved(volume.get());
    deliver(*recorder, TrackRecorder::kTrackAutomationPoint, {2.0, 0.9}, volume.get());
    deliver(*recorder, TrackRecorder::kEndTrackAutomation, {3.0});
    EXPECT_EQ(recorder->take(), (Calls{"points", "point 2 0.9", "point 3 0.9", "points done", "write- 3", "undo-"}));
}

TEST(TrackRecorder, ARemovedObjectIsIgnoredUntilTheNodeManagerDestroysIt) {
    TestWorld world;
    auto recorder = make<ListeningRecorder>();
    deliver(*recorder, TrackRecorder::kBeginTrackAutomation, {0.0});
    auto volume = make<DecimalValueAtom>();
    // The parameter gets a node so that its destruction takes the long way, through the node
    // manager. The raw pointer below is used only as an address to ask about; it is never
    // dereferenced once the object may be gone.
    volume->getOrCreateNode();
    const solvane::core::ModelObject* removed = volume.get();
    world.change([&] { recorder->objectRemoved(volume.get()); });
    EXPECT_TRUE(recorder->isRemoved(removed));
    // The last reference goes while a change set is open: the node is queued for deletion, the object waits.
    world.change([&] { volume = nullptr; });
    EXPECT_TRUE(recorder->isRemoved(removed));
    // The batch runs on a real-time thread first, then tick() on the model thread lets the object
    // go. Only then may its address drop out of the recorder's list.
    engine::test::runRealtime([&] { world.mManager.applyBatches(); });
    world.tick();
    // Destroyed: an object made later at the same address is not taken for it.
    EXPECT_FALSE(recorder->isRemoved(removed));
}

TEST(TrackRecorder, WhatLeavesATrackWhileItRecordsIsHeldAgainstItsAutomation) {
    // With no recording open there is no automation to guard, so the recorder does not note what
    // leaves.
    struct Case {
        bool recording;
        bool removed;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.recording ? "recording" : "not recording");
        auto track = make<Track>();
        auto recorder = make<ListeningRecorder>();
        storeMember(track->getTrackRecorderRelationship(), recorder.get());
        auto slots = make<MatrixTrackSlots>();
        storeMember(track->getMatrixSlotsRelationship(), slots.get());
        auto slot = make<MatrixSlot>();
        slots->insertSlot(slot.get(), 0);
        if (c.recording)
            deliver(*recorder, TrackRecorder::kBeginTrackAutomation, {0.0});
        // Deep below the track: the slot leaves its column.
        slots->removeSlot(slot.get(), 0, false);
        EXPECT_EQ(recorder->isRemoved(slot.get()), c.removed);
        storeMember(track->getTrackRecorderRelationship(), nullptr);
    }
}

TEST(TrackRecorder, AnObjectPlacedBackInTheTrackWhileItRecordsRecordsAgain) {
    auto track = make<Track>();
    auto recorder = make<ListeningRecorder>();
    storeMember(track->getTrackRecorderRelationship(), recorder.get());
    auto slots = make<MatrixTrackSlots>();
    storeMember(track->getMatrixSlotsRelationship(), slots.get());
    auto slot = make<MatrixSlot>();
    slots->insertSlot(slot.get(), 0);
    // The relationship's definition is needed to take the column off the track and set it again
    // with an announcement, which is how the recorder hears of it. The slot is checked too,
    // because leaving and coming back apply to everything the column holds.
    const auto* slotsDefinition = static_cast<const solvane::core::OneToOneRelationshipDefinition*>(
        track->getMatrixSlotsRelationship()->getDefinition());
    deliver(*recorder, TrackRecorder::kBeginTrackAutomation, {0.0});

    // Moved within its column: out, and back in at another place.
    slots->removeSlot(slot.get(), 0, false);
    ASSERT_TRUE(recorder->isRemoved(slot.get()));
    slots->insertSlot(slot.get(), 0);
    EXPECT_FALSE(recorder->isRemoved(slot.get()));

    // The column itself taken from the track and set again: it and what it holds record again.
    slotsDefinition->changeAndAnnounce(track.get(), nullptr, false);
    ASSERT_TRUE(recorder->isRemoved(slot.get()));
    slotsDefinition->changeAndAnnounce(track.get(), slots.get(), false);
    EXPECT_FALSE(recorder->isRemoved(slots.get()));
    EXPECT_FALSE(recorder->isRemoved(slot.get()));
    storeMember(track->getTrackRecorderRelationship(), nullptr);
}

TEST(TrackRecorder, TheErrorSimulationKeepsOnlyKnownModes) {
    auto recorder = make<ListeningRecorder>();
    // 7 is asked right after 3 was kept, so the expected 0 shows that an unknown mode resets the
    // setting instead of leaving the old one in place.
    for (auto [asked, kept] : {std::pair{2, 2}, std::pair{3, 3}, std::pair{7, 0}, std::pair{-1, 0}, std::pair{1, 1}}) {
        recorder->simulateErrorOnRecordingAudio(asked);
        EXPECT_EQ(recorder->errorSimulation(), kept) << asked;
    }
}

} // namespace
} // namespace vnl::core::test
