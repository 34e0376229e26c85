/*
 * Feeds raw engine records into a Vst3EventList and checks both places where they can end up.
 * Notes, poly pressure, sysex and note expressions become events in the list, while mapped
 * controllers, channel pressure, pitch bend and program changes arrive as calls on the target and
 * leave the list empty. FakeTarget answers the mapping query from a small table and records those
 * calls. The list is shared by the steps of a test, so it has to be cleared before a step that
 * expects a single event.
 */
#include "pluginhost/lib/vst3/Vst3EventList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace engine;
using namespace vst3;

namespace {

/// Maps controller 7 of channel 0 to parameter 70, channel pressure of channel 1 to 71, pitch bend of channel 2 to 72.
class FakeTarget : public Vst3EventTarget {
public:
    // Both channel and controller have to match. On a miss, id keeps whatever the caller had in
    // it, so only the return value counts.
    bool findMidiMappedParameter(int16 channel, int32 controller, ParamID& id) override {
        const struct {
            int16 channel;
            int32 controller;
            ParamID id;
        } map[] = {{0, 7, 70}, {1, kChannelPressure, 71}, {2, kPitchBend, 72}};
        for (const auto& m : map) {
            if (m.channel == channel && m.controller == controller) {
                id = m.id;
                return true;
            }
        }
        return false;
    }
    void midiMappedParameterChanged(ParamID id, int32 sampleOffset, double value) override {
        mChanges.push_back({id, sampleOffset, value});
    }
    void queueProgramChange(int32 program, int32 sampleOffset) override { mPrograms.push_back({program, sampleOffset}); }
    // The range is filled in either way; the return value alone says whether the plug-in describes
    // its volume.
    bool volumeExpressionRange(double& minimum, double& defaultValue, double& maximum) override {
        minimum = 0.0;
        defaultValue = 0.5;
        maximum = 1.0;
        return mDescribesVolume;
    }
    struct Change {
        ParamID id;
        int32 offset;
        double value;
    };
    std::vector<Change> mChanges;
    std::vector<std::pair<int32, int32>> mPrograms;
    bool mDescribesVolume = false;
};

// The default offset and position are nonzero, so a conversion that dropped either would show.
PluginAudioEvent midi(std::uint8_t status, std::uint8_t d1, std::uint8_t d2, std::uint16_t offset = 12) {
    PluginAudioEvent e{};
    e.mKind = 0;
    e.mSampleOffset = offset;
    e.mPosition = 3.5;
    e.mData[0] = status;
    e.mData[1] = d1;
    e.mData[2] = d2;
    return e;
}

// Byte layout of a kind 4 record: channel in 0-1, key in 2-3, float value in 4-7, type in 8. The
// defaults give note id 1 * 256 + 60 = 316.
PluginAudioEvent expression(std::uint8_t type, float value, std::uint16_t channel = 1, std::uint16_t key = 60) {
    PluginAudioEvent e{};
    e.mKind = 4;
    std::memcpy(e.mData, &channel, 2);
    std::memcpy(e.mData + 2, &key, 2);
    std::memcpy(e.mData + 4, &value, 4);
    e.mData[8] = type;
    return e;
}

struct Vst3EventConversionTest : ::testing::Test {
    // EXPECT is used because gtest's ASSERT macros return void and cannot stand in a function that
    // returns a value.
    Event only() {
        EXPECT_EQ(list.getEventCount(), 1);
        Event e{};
        list.getEvent(0, e);
        return e;
    }
    FakeTarget target;
    Vst3EventList list;
};

TEST_F(Vst3EventConversionTest, NotesKeepTheirOffsetPositionAndNoteId) {
    list.addPluginEvent(target, midi(0x93, 60, 127));
    Event on = only();
    EXPECT_EQ(on.type, Event::kNoteOnEvent);
    EXPECT_EQ(on.sampleOffset, 12);
    EXPECT_EQ(on.ppqPosition, 3.5);
    EXPECT_EQ(on.busIndex, 0);
    EXPECT_EQ(on.noteOn.channel, 3);
    EXPECT_EQ(on.noteOn.pitch, 60);
    EXPECT_FLOAT_EQ(on.noteOn.velocity, 1.0f);
    EXPECT_EQ(on.noteOn.length, -1);
    // Note ids are channel * 256 + key, here 828, so one key played on two channels has two ids.
    EXPECT_EQ(on.noteOn.noteId, 3 * 256 + 60);

    const struct {
        std::uint8_t status;
        std::uint16_t type;
    } cases[] = {{0x90, Event::kNoteOffEvent}, {0x80, Event::kNoteOffEvent}, {0xA0, Event::kPolyPressureEvent}};
    for (const auto& c : cases) {
        list.clear();
        // A MIDI note-on with velocity 0 means note-off, hence the zero for 0x90 alone.
        list.addPluginEvent(target, midi(c.status, 64, c.status == 0x90 ? 0 : 64));
        EXPECT_EQ(only().type, c.type) << int(c.status);
    }
    // Reads the event left by the last pass, 0xA0 on channel 0: 0 * 256 + 64.
    EXPECT_EQ(only().polyPressure.noteId, 64);
}

TEST_F(Vst3EventConversionTest, ControllersBecomeParameterChangesOnlyWhenMapped) {
    list.addPluginEvent(target, midi(0xB0, 7, 127, 5));
    list.addPluginEvent(target, midi(0xB0, 8, 127)); // unmapped
    list.addPluginEvent(target, midi(0xD1, 64, 0, 6));
    // Two 7-bit halves, low one first: 0x7F + (0x7F << 7) = 16383, the top of the range, expected
    // as 1.0.
    list.addPluginEvent(target, midi(0xE2, 0x7F, 0x7F, 7));
    // 0x85 has the top bit set, which a MIDI data byte cannot have; it is masked to 0x85 & 0x7F =
    // 5.
    list.addPluginEvent(target, midi(0xC0, 0x85, 0, 9));
    list.addPluginEvent(target, midi(0xF8, 0, 0)); // clock: nothing
    EXPECT_EQ(list.getEventCount(), 0);
    ASSERT_EQ(target.mChanges.size(), 3u);
    EXPECT_EQ(target.mChanges[0].id, 70u);
    EXPECT_EQ(target.mChanges[0].offset, 5);
    EXPECT_DOUBLE_EQ(target.mChanges[0].value, 1.0);
    EXPECT_EQ(target.mChanges[1].id, 71u);
    EXPECT_DOUBLE_EQ(target.mChanges[1].value, 64 / 127.0);
    EXPECT_EQ(target.mChanges[2].id, 72u);
    EXPECT_FLOAT_EQ(static_cast<float>(target.mChanges[2].value), 1.0f);
    EXPECT_EQ(target.mPrograms, (std::vector<std::pair<int32, int32>>{{5, 9}}));
}

TEST_F(Vst3EventConversionTest, SysexPointsIntoTheRecordAndNeverPastIt) {
    PluginAudioEvent e{};
    e.mKind = 1;
    e.mData[0] = 0xF0;
    e.mData[16] = 200; // a length the record cannot hold
    list.addPluginEvent(target, e);
    Event data = only();
    EXPECT_EQ(data.type, Event::kDataEvent);
    EXPECT_EQ(data.data.type, kMidiSysEx);
    // The event holds a pointer into the record, not a copy, so the record must outlive it. The
    // size is cut from 200 to the 16 bytes in front of the length byte.
    EXPECT_EQ(data.data.bytes, e.mData);
    EXPECT_EQ(data.data.size, 16u);
}

TEST_F(Vst3EventConversionTest, NoteExpressionsAreScaledPerType) {
    const struct {
        std::uint8_t type;
        float v;
        uint32 typeId;
        double value;
    } cases[] = {{1, 0.0f, kPanTypeID, 0.5},
                 {2, 120.0f, kTuningTypeID, 1.0},
                 {3, 0.25f, kBrightnessTypeID, 0.25},
                 {0, 2.0f, kVolumeTypeID, 1.0}, // min(8 * 0.25, 1)
                 {0, 1.0f, kVolumeTypeID, 0.25}};
    for (const auto& c : cases) {
        list.clear();
        list.addPluginEvent(target, expression(c.type, c.v));
        Event e = only();
        EXPECT_EQ(e.type, Event::kNoteExpressionValueEvent);
        EXPECT_EQ(e.noteExpressionValue.typeId, c.typeId) << int(c.type);
        EXPECT_EQ(e.noteExpressionValue.noteId, 256 + 60);
        EXPECT_NEAR(e.noteExpressionValue.value, c.value, 1e-6) << int(c.type);
    }
    target.mDescribesVolume = true;
    // With the range 0, 0.5, 1 a gain of 1.0 lands on the default 0.5, where it gave 0.25 without
    // a described range.
    for (const auto& [v, expected] : {std::pair{1.0f, 0.5}, {1.5f, 0.75}, {0.5f, 0.25}}) {
        list.clear();
        list.addPluginEvent(target, expression(0, v));
        EXPECT_DOUBLE_EQ(only().noteExpressionValue.value, expected) << v;
    }
    list.clear();
    list.addPluginEvent(target, expression(4, 0.5f));
    EXPECT_EQ(only().type, Event::kPolyPressureEvent);
    list.clear();
    // Type 9 and record kind 2 are both unknown; they go in one after the other, and the single
    // count of 0 covers the two.
    list.addPluginEvent(target, expression(9, 0.5f));
    PluginAudioEvent unknown{};
    unknown.mKind = 2;
    list.addPluginEvent(target, unknown);
    EXPECT_EQ(list.getEventCount(), 0);
}

} // namespace
