/*
 * Checks that keyed arguments applied to a preview note player's node come out as note events in
 * its outport's buffer. The tests play both sides by hand: they apply arguments on the test
 * thread, then run the process callback on a thread of its own. Events are read between the two,
 * because the blocks that follow decide how long they stay in the buffer.
 */
#include "engine/slave/model/transport/PreviewNotePlayer.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vnl::core::test {
namespace {

/// The node as the block sees it: keyed arguments applied before the block, then the process callback.
class PreviewNotePlayerNodeTest : public ::testing::Test {
protected:
    // The key picks the operation. The arguments are deleted once setArguments returns, so the
    // node must not read them later.
    void apply(int32 key, int32 first, int32 second, float third, bool midi = false) {
        engine::Arguments* arguments = engine::Arguments::ofInt(first);
        arguments->pushInt(second);
        if (midi)
            arguments->pushInt(static_cast<int32>(third));
        else
            arguments->pushFloat(third);
        mNode.setArguments(key, arguments);
        delete arguments;
    }
    engine::NoteEvent event(uint32 index) {
        engine::NoteEvent event;
        // Nothing checks the index here; it must be below the buffer's count.
        std::memcpy(&event, mNode.outport().buffer()->slot(index), sizeof(event));
        return event;
    }
    void block() {
        std::thread audio([&] {
            base::core::RealtimeScope realtime;
            mNode.process(mWorld.mContext);
        });
        // Joining before returning lets the test read the buffer without racing the callback.
        audio.join();
    }

    Lifetimes mLifetimes;
    TestWorld mWorld;
    SmartPtr<TestComponent> mOwner{new TestComponent(&mLifetimes)};
    // Declared last, so it is destroyed before the owner it was built with.
    PreviewNotePlayerNode mNode{mOwner.get()};
};

TEST_F(PreviewNotePlayerNodeTest, EachOperationIsOneEventWithItsTypeAndRange) {
    struct Case {
        int32 key;
        int32 first;
        int32 second;
        float value;
        int32 type;
        int32 channel;
        float expected;
    };
    // Out-of-range input is expected to be wrapped or clamped: channel 17 becomes 1, key 200
    // becomes 200 & 127 = 72, and transpose 200 becomes 128.
    const Case cases[] = {
        {0, 17, 200, 0.8f, engine::NOTE_ON, 1, 0.8f},   {1, 3, 60, 0.25f, engine::NOTE_OFF, 3, 0.25f},
        {3, 0, 60, 200.0f, engine::TRANSPOSE, 0, 128.0f}, {4, 0, 60, -1.0f, engine::GAIN, 0, 0.0f},
        {5, 0, 60, 3.0f, engine::PAN, 0, 1.0f},          {6, 0, 60, -11.0f, engine::TIMBRE, 0, -10.0f},
        {7, 0, 60, 2.0f, engine::PRESSURE, 0, 1.0f},
    };
    for (const Case& c : cases) {
        apply(c.key, c.first, c.second, c.value);
        ASSERT_EQ(mNode.outport().buffer()->count(), 1u) << c.key;
        const engine::NoteEvent e = event(0);
        EXPECT_EQ(e.getEventType(), c.type);
        EXPECT_EQ(e.getChannel(), c.channel);
        EXPECT_EQ(e.getStoredKey(), c.second & 127);
        EXPECT_FLOAT_EQ(e.getValue(), c.expected) << c.key;
        EXPECT_EQ(e.getTime(), 0);
        EXPECT_EQ(e.getMarker(), 1);
        // Without this block the next case's event would join this one and the count would be 2.
        block();
    }
}

TEST_F(PreviewNotePlayerNodeTest, SystemMidiBytesGoOutOnChannelZero) {
    apply(2, 0xF8, 0, 0.0f, true);
    EXPECT_EQ(event(0).getEventType(), engine::WRAPPED_MIDI_EVENT);
    EXPECT_EQ(event(0).getChannel(), 0);
    EXPECT_EQ(event(0).getMidiMessage(), 0xF8);
    block();
    apply(2, 0x93, 60, 100.0f, true);
    EXPECT_EQ(event(0).getChannel(), 3);
    // Status in the low byte, then the two data bytes: 0x643C93.
    EXPECT_EQ(event(0).getMidiMessage(), 0x93 | 60 << 8 | 100 << 16);
}

TEST_F(PreviewNotePlayerNodeTest, EventsLiveForOneBlockAndTheNextChangeSetReplacesThem) {
    apply(0, 0, 60, 1.0f);
    apply(0, 0, 64, 1.0f);
    EXPECT_EQ(mNode.outport().buffer()->count(), 2u);
    block();
    EXPECT_EQ(mNode.outport().buffer()->count(), 2u) << "the block that follows the change set sees both";
    block();
    EXPECT_EQ(mNode.outport().buffer()->count(), 0u);
    apply(1, 0, 60, 0.0f);
    EXPECT_EQ(mNode.outport().buffer()->count(), 1u);
    EXPECT_EQ(event(0).getEventType(), engine::NOTE_OFF);
}

} // namespace
} // namespace vnl::core::test
