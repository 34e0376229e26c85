// The named views of node messages: each packs, under the same key, the record the model objects wrote entry by
// entry before (same count, tags and bits), reads back what it packed, and refuses what the nodes refused.

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ArgumentsMessage.h"
#include "engine/slave/model/mixer/MixerMessages.h"
#include "engine/slave/model/parameter/IndexedValueAtom.h"
#include "engine/slave/model/parameter/ValueAtomMessages.h"
#include "engine/slave/model/track/TrackMessages.h"
#include "engine/slave/model/transport/TransportMessages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::Arguments;
using Record = std::unique_ptr<Arguments>;

// Message views are checked in both directions: pack() must give the same entries as a record
// built by hand or by an Arguments factory, and read() must recover the values or return false.
// expectSameRecord() does the comparison for packing, and handRecord() builds the expected records
// that have more than one entry. Refusal tests preload the output variable with a known value and
// check that a failed read leaves it alone. Records are held in unique_ptr throughout, often as
// temporaries that live only until the end of the statement, so a value read from one has to be
// copied out.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

/// Fails unless `actual` holds `expected`'s entries: the same count, and per entry the same tag and 64 bits.
void expectSameRecord(const Arguments& actual, const Arguments& expected) {
    // A count mismatch ends this helper before the loop, which would otherwise index entries that
    // one of the records lacks. It does not end the calling test.
    ASSERT_EQ(actual.count(), expected.count());
    for (int32 i = 0; i < expected.count(); ++i) {
        EXPECT_EQ(actual.tagAt(i), expected.tagAt(i)) << "entry " << i;
        // Entries are compared as raw 64-bit values whatever their tag, so doubles must match bit
        // for bit and not just numerically.
        EXPECT_EQ(actual.int64At(i), expected.int64At(i)) << "entry " << i;
    }
}

/// A record whose entries `push` writes by hand, as the model objects did.
template <typename Push> Record handRecord(Push push) {
    Record record(new Arguments());
    push(*record);
    return record;
}

TEST(NodeMessageViewTest, EveryViewTravelsUnderItsNodesKey) {
    struct Case {
        const char* name;
        int32 viewKey;
        int32 wireKey;
    };
    // The wire keys are spelled out as literals, so renumbering a view's constant fails here. A
    // key is not unique across the table: 2 serves the decimal, integer and boolean values as well
    // as stop-after, and 6 serves both the decimal engine domain and the active track arrangement.
    // A number therefore means something only together with the kind of node that receives it.
    const Case cases[] = {
        {"decimal value", DecimalValueMessage::kKey, 2},
        {"integer value", IntegerValueMessage::kKey, 2},
        {"boolean value", BooleanValueMessage::kKey, 2},
        {"decimal min", DecimalMinMessage::kKey, 3},
        {"decimal max", DecimalMaxMessage::kKey, 4},
        {"decimal domain", DecimalDomainMessage::kKey, 5},
        {"decimal engine domain", DecimalEngineDomainMessage::kKey, 6},
        {"decimal value origin", DecimalValueOriginMessage::kKey, 7},
        {"decimal default", DecimalDefaultValueMessage::kKey, 8},
        {"track automation", TrackAutomationMessage::kKey, 9},
        {"restore automation", RestoreAutomationMessage::kKey, 12},
        {"started adjusting", StartedAdjustingMessage::kKey, 15},
        {"finished adjusting", FinishedAdjustingMessage::kKey, 16},
        {"value alignment delay", ValueAlignmentDelayMessage::kKey, 17},
        {"observed", ObservedMessage::kKey, 18},
        {"recording track node", RecordingTrackNodeMessage::kKey, 19},
        {"allow automation", AllowAutomationMessage::kKey, 21},
        {"MIDI parameter channel", MidiParameterChannelMessage::kKey, 22},
        {"MIDI parameter kind", MidiParameterKindMessage::kKey, 23},
        {"MIDI parameter controller", MidiParameterControllerMessage::kKey, 24},
        {"track arrangement active", TrackArrangementActiveMessage::kKey, 6},
        {"track convert pitch bend", TrackConvertPitchBendMessage::kKey, 12},
        {"track pitch bend up", TrackPitchBendUpMessage::kKey, 13},
        {"track pitch bend down", TrackPitchBendDownMessage::kKey, 14},
        {"track filter channel", TrackFilterChannelMessage::kKey, 15},
        {"track override channel", TrackOverrideChannelMessage::kKey, 16},
        {"track forget clip", TrackForgetClipMessage::kKey, 17},
        {"track active", TrackActiveMessage::kKey, 18},
        {"track compensation", TrackCompensationMessage::kKey, 19},
        {"track delays", TrackDelaysMessage::kKey, 20},
        {"track arm", TrackArmMessage::kKey, 0x400000F2},
        {"track monitor", TrackMonitorMessage::kKey, 0x40000AA6},
        {"track auto monitor", TrackAutoMonitorMessage::kKey, 0x40000AA7},
        {"strip alignment delay", StripAlignmentDelayMessage::kKey, 0},
        {"strip solo", StripSoloMessage::kKey, 1},
        {"strip muted by solo in place", StripMutedBySoloInPlaceMessage::kKey, 2},
        {"send pre fader", SendPreFaderMessage::kKey, 0},
        {"send alignment delay", SendAlignmentDelayMessage::kKey, 1},
        {"send active", SendActiveMessage::kKey, 2},
        {"playback start time", PlaybackStartTimeMessage::kKey, 0},
        {"playback start seconds", PlaybackStartSecondsMessage::kKey, 1},
        {"stop after", StopAfterMessage::kKey, 2},
        {"loop start seconds", LoopStartSecondsMessage::kKey, 3},
        {"stop", StopMessage::kKey, 4},
        {"ready to start", ReadyToStartMessage::kKey, 8},
        {"is playing", IsPlayingMessage::kKey, 9},
        {"record", RecordMessage::kKey, 12},
        {"overdub when recording", OverdubWhenRecordingMessage::kKey, 13},
        {"overdub playing launcher clips", OverdubPlayingLauncherClipsMessage::kKey, 14},
        {"punch in", PunchInMessage::kKey, 15},
        {"punch out", PunchOutMessage::kKey, 16},
        {"automation write mode", AutomationWriteModeMessage::kKey, 18},
        {"pre roll", PreRollMessage::kKey, 19},
        {"write arranger automation", WriteArrangerAutomationMessage::kKey, 20},
        {"write clip launcher automation", WriteClipLauncherAutomationMessage::kKey, 21},
        {"queued position", QueuedPositionMessage::kKey, 22},
        {"sync to host", SyncToHostMessage::kKey, 24},
        {"sync to MIDI clock", SyncToMidiClockMessage::kKey, 25},
        {"sync to Link", SyncToLinkMessage::kKey, 26},
    };
    // EXPECT is used so that one wrong key does not hide the others, and the name tells apart rows
    // that share a number.
    for (const Case& c : cases)
        EXPECT_EQ(c.viewKey, c.wireKey) << c.name;
}

TEST(NodeMessageViewTest, OneValueViewsPackTheRecordsOfTheOldBuildersAndReadThemBack) {
    // Only the address of this variable matters; it gives the pointer views a real, non-null value
    // to carry.
    int anchor = 0;
    // Both sides are wrapped in Record because pack() and the factories hand back raw pointers;
    // the temporaries free them once the comparison is done.
    expectSameRecord(*Record(TrackActiveMessage::pack(true)), *Record(Arguments::ofBool(true)));
    expectSameRecord(*Record(TrackPitchBendUpMessage::pack(-7)), *Record(Arguments::ofInt(-7)));
    // The value 2 to the power 40 does not fit in 32 bits, so packing it as an int would change
    // both the tag and the bits.
    expectSameRecord(*Record(PlaybackStartTimeMessage::pack(int64{1} << 40)),
                     *Record(Arguments::ofInt64(int64{1} << 40)));
    expectSameRecord(*Record(DecimalMinMessage::pack(-0.375)), *Record(Arguments::ofDouble(-0.375)));
    expectSameRecord(*Record(TrackForgetClipMessage::pack(&anchor)), *Record(Arguments::ofPointer(&anchor)));
    expectSameRecord(*Record(LoopStartSecondsMessage::pack(2.5)), *Record(Arguments::ofDouble(2.5)));
    expectSameRecord(*Record(StopMessage::pack(0)), *Record(Arguments::ofInt(0)));
    // This view carries no payload: its record has zero entries, and receiving the key is the
    // whole message.
    expectSameRecord(*Record(FinishedAdjustingMessage::pack()), Arguments());

    // Each output variable starts at a value other than the packed one, so a read() that returned
    // true without storing anything would still fail.
    bool flag = false;
    EXPECT_TRUE(TrackActiveMessage::read(Record(TrackActiveMessage::pack(true)).get(), flag));
    EXPECT_TRUE(flag);
    int32 number = 0;
    EXPECT_TRUE(TrackPitchBendUpMessage::read(Record(TrackPitchBendUpMessage::pack(-7)).get(), number));
    EXPECT_EQ(number, -7);
    int64 wide = 0;
    EXPECT_TRUE(PlaybackStartTimeMessage::read(Record(PlaybackStartTimeMessage::pack(int64{1} << 40)).get(), wide));
    EXPECT_EQ(wide, int64{1} << 40);
    double decimal = 0.0;
    EXPECT_TRUE(DecimalMinMessage::read(Record(DecimalMinMessage::pack(-0.375)).get(), decimal));
    EXPECT_EQ(decimal, -0.375);
    void* pointer = nullptr;
    EXPECT_TRUE(TrackForgetClipMessage::read(Record(TrackForgetClipMessage::pack(&anchor)).get(), pointer));
    EXPECT_EQ(pointer, &anchor);
}

TEST(NodeMessageViewTest, OneValueViewsRefuseWhatTheNodesRefusedAndLeaveTheValue) {
    Arguments empty;
    bool flag = true;
    // A null record and a record without entries are refused alike, with false and no write to the
    // output.
    EXPECT_FALSE(TrackArmMessage::read(nullptr, flag));
    EXPECT_FALSE(TrackArmMessage::read(&empty, flag));
    EXPECT_TRUE(flag);
    int32 number = 5;
    EXPECT_FALSE(PreRollMessage::read(&empty, number));
    EXPECT_EQ(number, 5);
    // Only the seconds are checked for a finite value; the stop-after beats never were.
    for (double refused : {kNaN, kInfinity, -kInfinity}) {
        // Both seconds views read into the same variable, and it must still hold 1.5 after the two
        // refusals.
        double seconds = 1.5;
        EXPECT_FALSE(PlaybackStartSecondsMessage::read(Record(Arguments::ofDouble(refused)).get(), seconds));
        EXPECT_FALSE(LoopStartSecondsMessage::read(Record(Arguments::ofDouble(refused)).get(), seconds));
        EXPECT_EQ(seconds, 1.5);
        double beats = 0.0;
        // Stop-after takes NaN and both infinities and reports success, so code that uses its
        // beats cannot count on a finite number.
        EXPECT_TRUE(StopAfterMessage::read(Record(Arguments::ofDouble(refused)).get(), beats));
    }
    double seconds = 0.0;
    // Being finite is the only condition shown for the seconds; a negative start such as -3.25 is
    // accepted and returned unchanged.
    EXPECT_TRUE(PlaybackStartSecondsMessage::read(Record(Arguments::ofDouble(-3.25)).get(), seconds));
    EXPECT_EQ(seconds, -3.25);
}

TEST(NodeMessageViewTest, ValueViewsPackTheValueThenThePresetFlag) {
    // The order is part of the format: the value is entry 0 and the preset flag entry 1. The three
    // views differ only in the tag of entry 0, namely double, int or bool.
    expectSameRecord(*Record(DecimalValueMessage{0.8125, true}.pack()), *handRecord([](Arguments& r) {
        r.pushDouble(0.8125);
        r.pushBool(true);
    }));
    expectSameRecord(*Record(IntegerValueMessage{-12, false}.pack()), *handRecord([](Arguments& r) {
        r.pushInt(-12);
        r.pushBool(false);
    }));
    expectSameRecord(*Record(BooleanValueMessage{true, false}.pack()), *handRecord([](Arguments& r) {
        r.pushBool(true);
        r.pushBool(false);
    }));

    DecimalValueMessage decimal;
    ASSERT_TRUE(DecimalValueMessage::read(Record(DecimalValueMessage{0.8125, true}.pack()).get(), decimal));
    EXPECT_EQ(decimal.mValue, 0.8125);
    EXPECT_TRUE(decimal.mAssigningPreset);
    IntegerValueMessage integer;
    // The flag is true here but false in the packing check above, so both states of the integer
    // view's flag are covered.
    ASSERT_TRUE(IntegerValueMessage::read(Record(IntegerValueMessage{-12, true}.pack()).get(), integer));
    EXPECT_EQ(integer.mValue, -12);
    EXPECT_TRUE(integer.mAssigningPreset);
    BooleanValueMessage boolean;
    ASSERT_TRUE(BooleanValueMessage::read(Record(BooleanValueMessage{true, false}.pack()).get(), boolean));
    EXPECT_TRUE(boolean.mValue);
    EXPECT_FALSE(boolean.mAssigningPreset);
}

TEST(NodeMessageViewTest, ValueViewsRefuseAShortRecordAndANonFiniteDecimal) {
    // Each case starts from a copy of this message, so a refused read that had already stored its
    // value would show up as something other than 0.5.
    const DecimalValueMessage untouched{0.5, true};
    struct Case {
        const char* name;
        Record record;
    };
    // A plain array is used because Record is move-only, and a std::vector filled from an
    // initializer list would have to copy its elements. The first case has a valid value but lacks
    // the second entry. The other two have both entries and fail on the value alone.
    Case cases[3] = {{"no preset flag", Record(Arguments::ofDouble(0.25))},
                     {"not a number", Record(DecimalValueMessage{kNaN, false}.pack())},
                     {"infinite", Record(DecimalValueMessage{-kInfinity, false}.pack())}};
    for (Case& c : cases) {
        DecimalValueMessage message = untouched;
        EXPECT_FALSE(DecimalValueMessage::read(c.record.get(), message)) << c.name;
        EXPECT_EQ(message.mValue, untouched.mValue) << c.name;
    }
    DecimalValueMessage message;
    EXPECT_FALSE(DecimalValueMessage::read(nullptr, message));
    IntegerValueMessage integer;
    // A bare value is not enough for the integer and boolean views either: one entry without the
    // preset flag is refused, not read as false.
    EXPECT_FALSE(IntegerValueMessage::read(Record(Arguments::ofInt(3)).get(), integer));
    BooleanValueMessage boolean;
    EXPECT_FALSE(BooleanValueMessage::read(Record(Arguments::ofBool(true)).get(), boolean));
}

TEST(NodeMessageViewTest, AnIndexedAtomsItemsRecordNamesTheIndexItCarries) {
    auto* ids = new std::vector<int32>{4, 8, 15};
    ItemIdsArguments record(ids, 2);
    // The count of 3 is the number of entries in the record. It happens to equal the number of
    // ids, which is what entry 0 holds.
    ASSERT_EQ(record.count(), 3);
    EXPECT_EQ(record.intAt(0), 3);
    // The record carries the address of the vector and not a copy of its contents, so the ids must
    // stay alive for as long as the record is used.
    EXPECT_EQ(record.pointerAt(1), ids);
    EXPECT_EQ(record.currentIndex(), 2);
}

TEST(NodeMessageViewTest, TrackDelaysPackBothDelaysWithTheirStorageAndReadBack) {
    Record packed(TrackDelaysMessage{7, 3}.pack());
    // The node takes the storage only from the track's own record.
    EXPECT_NE(dynamic_cast<TrackDelaysArguments*>(packed.get()), nullptr);
    expectSameRecord(*packed, *handRecord([](Arguments& r) {
        r.pushInt(7);
        r.pushInt(3);
    }));
    TrackDelaysMessage message;
    ASSERT_TRUE(TrackDelaysMessage::read(packed.get(), message));
    EXPECT_EQ(message.mAtInput, 7);
    EXPECT_EQ(message.mSequencer, 3);
    TrackDelaysMessage untouched{1, 2};
    // This record has a usable first delay of 7 but no second one. The read must fail as a whole:
    // mAtInput stays 1 and does not become 7.
    EXPECT_FALSE(TrackDelaysMessage::read(Record(Arguments::ofInt(7)).get(), untouched));
    EXPECT_FALSE(TrackDelaysMessage::read(nullptr, untouched));
    EXPECT_EQ(untouched.mAtInput, 1);
    EXPECT_EQ(untouched.mSequencer, 2);
}

TEST(NodeMessageViewTest, StripDelaysAreTheDelayLineRecordsTheStripsMade) {
    // Zero and a negative delay are packed too. No particular clamping is asserted, only that the
    // views produce the same entries as makeDelayArguments() does for the same frames.
    for (int32 frames : {0, 64, -5}) {
        Record packed(StripAlignmentDelayMessage::pack(frames));
        EXPECT_NE(dynamic_cast<engine::DelayLineArguments*>(packed.get()), nullptr) << frames;
        Record old(makeDelayArguments(frames, 1));
        expectSameRecord(*packed, *old);
        // Strip and send delays have the same record layout and differ only in their keys, 0 for
        // the strip and 1 for the send, so one expected record serves both.
        expectSameRecord(*Record(SendAlignmentDelayMessage::pack(frames)), *old);
    }
}

TEST(NodeMessageViewTest, AQueuedPositionPacksBeatsThenTheQuantisedFlag) {
    expectSameRecord(*Record(QueuedPositionMessage{12.5, true}.pack()), *handRecord([](Arguments& r) {
        r.pushDouble(12.5);
        r.pushBool(true);
    }));
    QueuedPositionMessage message;
    ASSERT_TRUE(QueuedPositionMessage::read(Record(QueuedPositionMessage{12.5, true}.pack()).get(), message));
    EXPECT_EQ(message.mBeats, 12.5);
    EXPECT_TRUE(message.mQuantized);
    // A record without the flag is a position that is not quantised.
    ASSERT_TRUE(QueuedPositionMessage::read(Record(Arguments::ofDouble(4.0)).get(), message));
    EXPECT_EQ(message.mBeats, 4.0);
    EXPECT_FALSE(message.mQuantized);
    Arguments empty;
    // Only the flag is optional. Without the beats entry there is no position, and the read is
    // refused.
    EXPECT_FALSE(QueuedPositionMessage::read(&empty, message));
}

} // namespace
} // namespace vnl::core::test
