/*
 * Drives two classes that write note events into an EventBuffer, and watches the state they carry
 * between calls. NoteExpressionQueue is bound to an output for each block, writes a ramped change
 * at once and keeps its exact value pending until the ramp has ended, possibly some blocks later.
 * NoteInputFilter takes one event at a time, moves or converts it as the settings say, and
 * remembers held keys and the last pitch bend. Both count the events they have to drop. Each
 * fixture keeps one queue or filter for the whole test, so the order of blocks and calls matters.
 */
#include "engine/core/include/engine/event/NoteExpressionQueue.h"
#include "engine/core/processor/NoteInputFilter.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include "base/core/Assert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace engine {
namespace {

// Copies the events out, so a result stays valid when the next block reuses the buffer.
std::vector<NoteEvent> eventsOf(const EventBuffer<NoteEvent>& buffer) {
    std::vector<NoteEvent> out;
    for (uint32 i = 0; i < buffer.count(); ++i) {
        out.push_back(buffer[i]);
    }
    return out;
}

ProcessContext blockContext(int32 frames) {
    ProcessContext context;
    context.setFrames(frames);
    // At this rate the 960-frame ramps expected below last 20 ms.
    context.setSampleRate(48000.0);
    return context;
}

// ---- NoteExpressionQueue

class NoteExpressionQueueTest : public ::testing::Test {
protected:
    /// Runs one block of `frames` frames in which `body` pushes; returns what was written.
    template <typename Body> std::vector<NoteEvent> block(int32 frames, Body body) {
        const ProcessContext context = blockContext(frames);
        // Binding has to come before the pushes, since a push without an output is dropped. With
        // an empty body, bind() and endBlock() alone must deliver the pending values that are due.
        queue.bind(output, context);
        body();
        queue.endBlock(context);
        return eventsOf(output);
    }

    NoteExpressionQueue queue;
    EventBuffer<NoteEvent> output{64};
};

TEST_F(NoteExpressionQueueTest, ARampIsFollowedByItsExactValueInALaterBlock) {
    // Times count 1/256 of a frame, so 100 * 256 is frame 100. The event written now starts the
    // ramp; a second one with the same value and no ramp stays pending.
    const auto first = block(512, [&] { queue.pushPressure(100 * 256, 3, 64, 0.75f); });
    EXPECT_EQ(queue.rampFrames(), 960);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].getEventType(), PRESSURE);
    EXPECT_EQ(first[0].getTime(), 100 * 256);
    EXPECT_EQ(first[0].getRampFrames(), 960);
    EXPECT_EQ(first[0].getChannel(), 3);
    EXPECT_EQ(first[0].getValue(), 0.75f);

    // 100 + 960 = 1060: frame 36 of the third block of 512.
    EXPECT_TRUE(block(512, [] {}).empty());
    const auto third = block(512, [] {});
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0].getTime(), 36 * 256);
    EXPECT_EQ(third[0].getRampFrames(), 0);
    EXPECT_EQ(third[0].getKey(), 64);
    EXPECT_EQ(third[0].getValue(), 0.75f);
    EXPECT_EQ(queue.pendingCount(), 0);
}

TEST_F(NoteExpressionQueueTest, TheExactValueLandsOnAWholeFrameAfterEarlierPushes) {
    const auto out = block(2048, [&] {
        // The 77 is a fraction of a frame. It is dropped for the exact value, which is due at 970
        // * 256 and not at 970 * 256 + 77. The final false asks for a ramp.
        queue.pushTimbre(10 * 256 + 77, 0, 60, 3.0f, false);
        queue.pushNoteOn(1000 * 256, 0, 61, 0.5f);
        queue.pushNoteOff(1100 * 256, 0, 61, 0.25f);
    });
    // 10 + 960 = 970: the exact value is due before the note on at 1000 and goes out first.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].getEventType(), TIMBRE);
    EXPECT_EQ(out[0].getRampFrames(), 960);
    EXPECT_EQ(out[1].getEventType(), TIMBRE);
    EXPECT_EQ(out[1].getTime(), 970 * 256);
    EXPECT_EQ(out[1].getRampFrames(), 0);
    EXPECT_EQ(out[2].getEventType(), NOTE_ON);
    // The note id shares its bytes with the ramp length, so 0 also shows that no ramp length got
    // into the note-on.
    EXPECT_EQ(out[2].getNoteId(), 0);
    EXPECT_EQ(out[3].getEventType(), NOTE_OFF);
    EXPECT_EQ(out[3].getValue(), 0.25f);
}

TEST_F(NoteExpressionQueueTest, ANewerChangeCancelsThePendingValueOfTheSameKey) {
    const auto out = block(4096, [&] {
        queue.pushPressure(0, 0, 60, 0.2f);
        queue.pushPressure(10 * 256, 0, 60, 0.4f);
        queue.pushPressure(10 * 256, 0, 61, 0.9f);
    });
    // Three ramps and two exact values. Without the cancelling there would be a sixth event, 0.2
    // for key 60 at frame 960, ahead of the 0.4 at frame 970.
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[3].getTime(), 970 * 256);
    EXPECT_EQ(out[3].getValue(), 0.4f);
    EXPECT_EQ(out[4].getKey(), 61);
}

TEST_F(NoteExpressionQueueTest, AnImmediateChangeQueuesNothing) {
    const auto out = block(512, [&] { queue.pushTranspose(0, 0, 60, 3.0f, true); });
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].getRampFrames(), 0);
    EXPECT_EQ(queue.pendingCount(), 0);
}

TEST_F(NoteExpressionQueueTest, AFullRingKeepsItsPendingValues) {
    // Room for all 600 ramp events, so that the ring and not the output is what fills up. In a
    // block of 64 frames no ramp of 960 ends, so nothing leaves the ring meanwhile.
    EventBuffer<NoteEvent> wide{1024};
    const ProcessContext context = blockContext(64);
    queue.bind(wide, context);
    test::runRealtime([&] {
        for (int32 key = 0; key < 300; ++key) {
            queue.pushPressure(0, 0, key % 128, 0.5f);
            queue.pushPressure(0, 1, key % 128, 0.5f);
        }
    });
    // The ring holds one entry less than its capacity. Pending and dropped values together make up
    // the 600 pushes.
    EXPECT_EQ(queue.pendingCount(), NoteExpressionQueue::kCapacity - 1);
    EXPECT_EQ(queue.droppedEvents(), 600u - (NoteExpressionQueue::kCapacity - 1));
    queue.endBlock(context);
}

TEST_F(NoteExpressionQueueTest, WithoutABoundOutputEventsAreDropped) {
    queue.pushNoteOn(0, 0, 60, 1.0f);
    EXPECT_EQ(queue.droppedEvents(), 1u);
}

// ---- NoteInputFilter

class NoteInputFilterTest : public ::testing::Test {
protected:
    std::vector<NoteEvent> pass(std::initializer_list<NoteEvent> events) {
        // Only the output is cleared. Held keys and the bend stay in the filter from one pass() to
        // the next, and several tests rely on that.
        output.clear();
        for (const NoteEvent& event : events) {
            filter.filterEvent(settings, output, event);
        }
        return eventsOf(output);
    }

    NoteInputFilter filter;
    NoteInputSettings settings;
    EventBuffer<NoteEvent> output{64};
};

NoteEvent on(int32 key, int32 channel = 0, EventTime time = 0) {
    return NoteEvent(time, channel, key, NOTE_ON, 1.0f, 0);
}

NoteEvent off(int32 key, int32 channel = 0) {
    return NoteEvent(0, channel, key, NOTE_OFF, 0.0f, 0);
}

TEST_F(NoteInputFilterTest, ChannelsAreSelectedAndMoved) {
    settings.mInputChannel = 3;
    settings.mOutputChannel = 0;
    // Only input channel 3 gets through, for notes and wrapped messages alike. Moving to channel 0
    // rewrites the status as well: 0xB3 becomes 0xB0 while the data bytes 0x4001 stay.
    const auto out = pass({on(60, 2), on(61, 3), NoteEvent::wrappedMidi(0, 0x4001B3), NoteEvent::wrappedMidi(0, 0xB2)});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].getKey(), 61);
    EXPECT_EQ(out[0].getChannel(), 0);
    EXPECT_EQ(out[1].getChannel(), 0);
    EXPECT_EQ(out[1].getMidiMessage(), 0x4001B0);
    // Held keys are recorded under the channel they leave on, not the one they came in on.
    EXPECT_TRUE(filter.isHeld(0, 61));
    EXPECT_FALSE(filter.isHeld(3, 61));
}

TEST_F(NoteInputFilterTest, SystemMessagesKeepTheirStatusWhenMoved) {
    settings.mOutputChannel = 5;
    // The 8 in 0xF8 is part of the message and not a channel; putting 5 there would make it a
    // different message, 0xF5.
    const auto out = pass({NoteEvent::wrappedMidi(0, 0xF8)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].getMidiMessage(), 0xF8);
}

TEST_F(NoteInputFilterTest, PitchBendBecomesTransposeOfTheHeldKeys) {
    struct Case {
        int32 data1, data2;
        float transpose;
    };
    // The bend is a 14-bit number with data1 as the low seven bits and 8192 as its centre. 127 and
    // 127 give 16383, which is 8191 above the centre, so the up range of 2 is scaled by 8191/8192.
    // 0 and 64 give exactly 8192, hence no transposition.
    const Case cases[] = {{127, 127, 2.0f * 8191.0f / 8192.0f}, {0, 0, 12.0f}, {0, 64, 0.0f}, {0, 32, 6.0f}};
    settings.mBendMode = 1;
    settings.mUpRange = 2;
    settings.mDownRange = 12;
    pass({on(60), on(64), off(62)});
    for (const Case& c : cases) {
        const auto out = pass({NoteEvent::wrappedMidi(256, 0xE0 | (c.data1 << 8) | (c.data2 << 16))});
        // One bend message turns into one TRANSPOSE for each held key, in rising key order. Key 62
        // only had a note-off, so it gets none.
        ASSERT_EQ(out.size(), 2u);
        for (int32 i = 0; i < 2; ++i) {
            EXPECT_EQ(out[i].getEventType(), TRANSPOSE);
            EXPECT_EQ(out[i].getKey(), i == 0 ? 60 : 64);
            EXPECT_EQ(out[i].getTime(), 256);
            EXPECT_FLOAT_EQ(out[i].getValue(), c.transpose) << c.data1 << " " << c.data2;
        }
    }
}

TEST_F(NoteInputFilterTest, ANewNoteTakesTheCurrentBend) {
    settings.mBendMode = 1;
    settings.mUpRange = 2;
    // Nothing held: the bend is only remembered.
    EXPECT_TRUE(pass({NoteEvent::wrappedMidi(0, 0xE0 | (0 << 8) | (96 << 16))}).empty());
    // 96 << 7 is 12288, which is 4096 above the centre, and 4096/8192 is 0.5. With an up range of
    // 2 the next note is transposed by 1.
    EXPECT_FLOAT_EQ(filter.currentBend(), 0.5f);
    const auto out = pass({on(67)});
    // The note-on comes first and its TRANSPOSE second, so the change refers to a note that has
    // already started.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].getEventType(), TRANSPOSE);
    EXPECT_FLOAT_EQ(out[1].getValue(), 1.0f);

    // Without bend mode the bend passes as it is.
    settings.mBendMode = 0;
    EXPECT_EQ(pass({NoteEvent::wrappedMidi(0, 0x6000E0)}).size(), 1u);
}

TEST_F(NoteInputFilterTest, AllNotesOffEndsEveryHeldKeyOnRequestOnly) {
    // Leaves keys 60 and 64 held on channel 1 and key 72 on channel 0; key 70 is released again.
    pass({on(64, 1), on(60, 1), on(70, 0), off(70, 0), on(72, 0)});
    output.clear();
    // Without a request, flushing writes nothing and leaves the keys held.
    filter.flushAllNotesOff(output);
    EXPECT_EQ(output.count(), 0u);
    filter.requestAllNotesOff();
    filter.flushAllNotesOff(output);
    const auto out = eventsOf(output);
    ASSERT_EQ(out.size(), 3u);
    // Sorted by channel and then by key, whatever the order in which the notes began.
    const int32 expected[][2] = {{0, 72}, {1, 60}, {1, 64}};
    for (int32 i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].getEventType(), NOTE_OFF);
        EXPECT_EQ(out[i].getChannel(), expected[i][0]);
        EXPECT_EQ(out[i].getKey(), expected[i][1]);
        EXPECT_EQ(out[i].getValue(), 0.5f);
        EXPECT_EQ(out[i].getTime(), 0);
    }
    EXPECT_FALSE(filter.isAllNotesOffRequested());
    EXPECT_FALSE(filter.isHeld(1, 60));
}

TEST_F(NoteInputFilterTest, ResetClearsKeysFlagsAndBend) {
    settings.mBendMode = 1;
    pass({on(60), NoteEvent::wrappedMidi(0, 0x7F7FE0)});
    filter.setChannelFlags(0x3);
    filter.clearKeys();
    EXPECT_FALSE(filter.isHeld(0, 60));
    EXPECT_EQ(filter.channelFlags(), 0u);
    // clearKeys() drops held keys and channel flags but keeps the bend, which only reset() sets
    // back to 0.
    EXPECT_NE(filter.currentBend(), 0.0f);
    filter.reset();
    EXPECT_EQ(filter.currentBend(), 0.0f);
}

TEST_F(NoteInputFilterTest, KeysOutsideTheSetsAreNotTracked) {
    NoteEvent bad = on(0);
    const int32 key = 300;
    // Writes the key at its byte offset, because the constructor would mask 300 to 44.
    std::memcpy(reinterpret_cast<unsigned char*>(&bad) + 12, &key, sizeof(key));
    // With assertions on, reading this key would be fatal before the filter could handle it.
    base::core::gAssertionsEnabled = false;
    const auto out = pass({bad});
    base::core::gAssertionsEnabled = true;
    // The event itself still passes. The loop then shows that 300 was not wrapped onto a valid key
    // such as 44.
    EXPECT_EQ(out.size(), 1u);
    for (int32 k = 0; k < 128; ++k) {
        EXPECT_FALSE(filter.isHeld(0, k));
    }
}

TEST_F(NoteInputFilterTest, AFullOutputDropsAndCountsWithoutAllocating) {
    EventBuffer<NoteEvent> small{4};
    test::runRealtime([&] {
        for (int32 key = 0; key < 10; ++key) {
            filter.filterEvent(settings, small, on(key));
        }
    });
    // The buffer stays at its four slots instead of growing, so six of the ten note-ons are
    // counted as dropped.
    EXPECT_EQ(small.count(), 4u);
    EXPECT_EQ(filter.droppedEvents(), 6u);
}

} // namespace
} // namespace engine
