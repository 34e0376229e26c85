/*
 * Checks the two processors that join single-voice and per-voice parts of a graph. The expander
 * has one port per input and a grid of outports, one per output row and voice; the reducer has the
 * grid on its input side and single outports. Neither has a process callback, so what matters is
 * which port an index pair finds. The two differ on a bad index: the expander throws, while the
 * reducer answers null or, for the plain inport call, ends the process.
 */
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/processor/PolyphonicExpanderProcessor.h"
#include "engine/core/processor/PolyphonicReducerProcessor.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <stdexcept>

namespace engine {
namespace {

using test::layouts;

TEST(PolyphonicExpanderTest, OffersEveryOutputOncePerVoiceRowMajor) {
    PolyphonicExpanderProcessor expander(layouts({kNoteEventCode}, {kMonoAudioCode, kNoteEventCode, kStereoAudioCode}),
                                         4);
    EXPECT_TRUE(expander.isPolyphonicExpander());
    EXPECT_FALSE(expander.isPolyphonicReducer());
    EXPECT_EQ(expander.inportCount(), 1u);
    EXPECT_EQ(expander.outportCount(), 3u);
    EXPECT_EQ(expander.voiceCount(), 4u);
    EXPECT_TRUE(expander.getProcessCallback().isEmpty());

    // Every (row, voice) pair is its own port, of its row's kind.
    std::set<Outport*> ports;
    for (uint32 row = 0; row < 3; ++row) {
        for (uint32 voice = 0; voice < 4; ++voice) {
            Outport* port = expander.polyphonicOutport(row, voice);
            ASSERT_NE(port, nullptr);
            ports.insert(port);
            const bool isEvent = dynamic_cast<EventOutport*>(port) != nullptr;
            EXPECT_EQ(isEvent, row == 1) << row << " " << voice;
            if (!isEvent) {
                EXPECT_EQ(static_cast<AudioOutport*>(port)->buffer()->channels(), row == 0 ? 1 : 2);
            }
        }
    }
    EXPECT_EQ(ports.size(), 12u);
    for (uint32 row = 0; row < 3; ++row) {
        // The plain accessor stands for voice 0 of the row.
        EXPECT_EQ(expander.getOutport(row), expander.polyphonicOutport(row, 0));
    }
    // Counted row by row, (2, 1) is 2 * 4 + 1 = 9 and (1, 2) is 1 * 4 + 2 = 6; an index that mixed
    // up row and voice could make them meet.
    EXPECT_NE(expander.polyphonicOutport(2, 1), expander.polyphonicOutport(1, 2));
}

TEST(PolyphonicExpanderTest, AudioOutportsFollowTheBlockSizeAndOversampling) {
    PolyphonicExpanderProcessor expander(layouts({}, {kMonoAudioCode}, 2), 2);
    auto* port = static_cast<AudioOutport*>(expander.polyphonicOutport(0, 1));
    // The third layout argument, 2, is a power of two: the buffers must hold four times the
    // internal block size.
    EXPECT_EQ(port->buffer()->maxFrames(), runningInternalBlockSize() << 2);
}

TEST(PolyphonicExpanderTest, OutOfRangeAccessThrows) {
    PolyphonicExpanderProcessor expander(layouts({kNoteEventCode}, {kMonoAudioCode, kMonoAudioCode}), 3);
    EXPECT_NE(expander.inport(0), nullptr);
    EXPECT_THROW(expander.inport(1), std::out_of_range);
    EXPECT_THROW(expander.getOutport(2), std::out_of_range);
    EXPECT_THROW(expander.polyphonicOutport(2, 0), std::out_of_range);
    // A voice past the last must not reach into the next row.
    EXPECT_THROW(expander.polyphonicOutport(0, 3), std::out_of_range);
}

TEST(PolyphonicExpanderTest, ASingleVoiceKeepsOutputOrderAndUnknownCodesLeaveNull) {
    // Code 99 creates no port but keeps its place, so the outputs after it do not move up; users
    // of getOutport have to expect null here.
    PolyphonicExpanderProcessor expander(layouts({}, {kMonoAudioCode, 99, kNoteEventCode}), 1);
    EXPECT_NE(expander.getOutport(0), nullptr);
    EXPECT_EQ(expander.getOutport(1), nullptr);
    EXPECT_NE(dynamic_cast<EventOutport*>(expander.getOutport(2)), nullptr);
}

TEST(PolyphonicExpanderTest, InputsConnectThroughTheMonoPorts) {
    PolyphonicExpanderProcessor expander(layouts({kNoteEventCode}, {kMonoAudioCode}), 2);
    EventOutport source(kNoteEventCode, 8);
    expander.connectInput(0, &source);
    EXPECT_EQ(expander.inport(0)->outport(), &source);
}

TEST(PolyphonicReducerTest, TakesEveryInputOncePerVoice) {
    PolyphonicReducerProcessor reducer(layouts({kMonoAudioCode, kNoteEventCode}, {kStereoAudioCode}), 8);
    EXPECT_TRUE(reducer.isPolyphonicReducer());
    EXPECT_FALSE(reducer.isPolyphonicExpander());
    EXPECT_EQ(reducer.inportCount(), 2u);
    EXPECT_EQ(reducer.outportCount(), 1u);
    EXPECT_EQ(reducer.voiceCount(), 8u);
    EXPECT_TRUE(reducer.getProcessCallback().isEmpty());
    std::set<Inport*> ports;
    for (uint32 row = 0; row < 2; ++row) {
        for (uint32 voice = 0; voice < 8; ++voice) {
            Inport* port = reducer.polyphonicInport(row, voice);
            ASSERT_NE(port, nullptr);
            // Row 1 was declared with the note code, so its ports in the grid must be event
            // inports and those of row 0 must not be.
            EXPECT_EQ(dynamic_cast<EventInport*>(port) != nullptr, row == 1);
            ports.insert(port);
        }
    }
    EXPECT_EQ(ports.size(), 16u);
    ASSERT_NE(reducer.getOutport(0), nullptr);
    EXPECT_EQ(static_cast<AudioOutport*>(reducer.getOutport(0))->buffer()->channels(), 2);
}

TEST(PolyphonicReducerTest, IndexesOutsideTheProcessorFindNoPort) {
    PolyphonicReducerProcessor reducer(layouts({kMonoAudioCode, kMonoAudioCode}, {kMonoAudioCode}), 2);
    // With two voices, voice 2 of row 0 would otherwise land on voice 0 of row 1.
    EXPECT_EQ(reducer.polyphonicInport(0, 2), nullptr);
    EXPECT_EQ(reducer.polyphonicInport(2, 0), nullptr);
    EXPECT_EQ(reducer.getOutport(1), nullptr);
}

TEST(PolyphonicReducerDeathTest, APlainInportIsAnIllegalState) {
    PolyphonicReducerProcessor reducer(layouts({kMonoAudioCode, kMonoAudioCode}, {kMonoAudioCode}), 8);
    // The death test runs the call in a child process and matches the text against its error
    // output, so the message is part of what is tested.
    EXPECT_DEATH(reducer.inport(0), "Illegal state: can only use polyphonic outports on this processor");
}

} // namespace
} // namespace engine
