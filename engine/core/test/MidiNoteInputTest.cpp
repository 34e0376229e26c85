/*
 * Feeds MIDI words to note inputs and checks what each one makes of them: the translated message,
 * the set of held keys and the entries in its ring. A received message is first translated through
 * key table, velocity table, MPE zone and aftertouch settings, and what survives updates the held
 * keys and goes to the ring of the input's id. Injected messages skip the translation, and
 * offering a message to several inputs runs their matchers first. All tests share one set of
 * rings, so those that inspect a ring use an id of their own and note its write index before they
 * start.
 */
#include "engine/core/include/engine/event/MidiShortMessage.h"
#include "engine/core/processor/MidiToNoteConverter.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/processor/NoteInput.h"
#include "engine/core/processor/NoteInputRings.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace engine {
namespace {


/// A short message word.
constexpr int32 msg(int32 status, int32 d1, int32 d2) {
    // Status goes in the lowest byte, then the two data bytes: msg(0x91, 60, 100) is 0x643C91.
    // Nothing is masked, so a test can build a message with an invalid data byte such as 200.
    return status | (d1 << 8) | (d2 << 16);
}

/// A translated message with `code` in bits 24-31.
constexpr int32 coded(int32 code, int32 high, int32 low, int32 channel) {
    // The shifts are done unsigned so that a code of 0x80 or more can reach the sign bit without
    // overflow. For example, coded(0x04, 64, 5, 3) is 0x04400503.
    return static_cast<int32>((static_cast<uint32>(code) << 24) | (static_cast<uint32>(high) << 16) |
                              (static_cast<uint32>(low) << 8) | static_cast<uint32>(channel));
}

/// The rings are 8 MiB: one set for the whole test program.
NoteInputRings& rings() {
    // Never deleted, so the rings outlive every input that refers to them. Entries and indices
    // carry over from one test to the next.
    static NoteInputRings* shared = new NoteInputRings();
    return *shared;
}

// Each key or velocity maps to itself. Tests change single entries and then move the table into
// the input, which takes ownership.
std::unique_ptr<NoteInput::Table> identityTable() {
    auto table = std::make_unique<NoteInput::Table>();
    for (int32 k = 0; k < 128; ++k) {
        (*table)[k] = static_cast<int8>(k);
    }
    return table;
}

/// The entries written to ring `id` since its write index was `from`.
std::vector<NoteInputRingEntry> writtenSince(int32 id, int32 from) {
    std::vector<NoteInputRingEntry> entries;
    // Walks with wrap-around and leaves the read position alone. Equal indices mean nothing was
    // written. A full lap cannot be mistaken for that, because a ring holds at most kRingSize - 1
    // unread entries.
    for (int32 i = from; i != rings().writeIndex(id); i = (i + 1) % NoteInputRings::kRingSize) {
        entries.push_back(rings().entry(id, i));
    }
    return entries;
}

TEST(NoteInputTranslateTest, MessagesAreTranslatedPerConfiguration) {
    struct Case {
        const char* name;
        std::function<void(NoteInput&)> configure;
        std::vector<std::pair<int32, int32>> messages; // message, expected translation
    };
    // A negative entry drops the message, and 61 becomes 72. The rows below show the table acting
    // on note on, note off and key pressure, while a controller whose number happens to be 60
    // passes unchanged.
    const auto keyTable = [](NoteInput& input) {
        auto table = identityTable();
        (*table)[60] = -1;
        (*table)[61] = 72;
        input.setKeyTable(std::move(table));
    };
    // Here a negative entry does not drop the note but gives velocity 0. The table applies to note
    // on alone: the note off and key pressure rows keep their 100.
    const auto velocityTable = [](NoteInput& input) {
        auto table = identityTable();
        (*table)[100] = 20;
        (*table)[101] = -5;
        input.setVelocityTable(std::move(table));
    };
    const auto lowerZone = [](NoteInput& input) { input.setMpe(true, NoteInput::kMpeLowerZone, 48); };
    const auto upperZone = [](NoteInput& input) { input.setMpe(true, NoteInput::kMpeUpperZone, 48); };
    // MPE bends are expected as 14-bit two's complement in units of 1/128 semitone, split into two
    // 7-bit halves. With a range of 48, full bend is 8191 * 48 / 64 = 6143, or 0x2F and 0x7F. Full
    // down is -6144, or 0x50 and 0. With a range of 96 the results would be about 12,286 and
    // -12,288, so they stop at 8191 and -8192.
    const std::vector<Case> cases = {
        {"plain",
         [](NoteInput&) {},
         {{msg(0x91, 60, 100), msg(0x91, 60, 100)},
          {msg(0xB2, 7, 90), msg(0xB2, 7, 90)},
          {msg(0xA3, 60, 40), msg(0xA3, 60, 40)},
          {msg(0xE0, 0, 64), msg(0xE0, 0, 64)},
          {msg(0xF8, 0, 0), msg(0xF8, 0, 0)}}},
        {"key table",
         keyTable,
         {{msg(0x90, 60, 100), NoteInput::kDropped},
          {msg(0x80, 60, 0), NoteInput::kDropped},
          {msg(0xA0, 60, 30), NoteInput::kDropped},
          {msg(0x92, 61, 100), msg(0x92, 72, 100)},
          {msg(0x82, 61, 10), msg(0x82, 72, 10)},
          {msg(0xB0, 60, 1), msg(0xB0, 60, 1)},
          {msg(0x90, 200, 100), NoteInput::kDropped},
          {msg(0x90, 62, 200), NoteInput::kDropped}}},
        {"velocity table",
         velocityTable,
         {{msg(0x90, 60, 100), msg(0x90, 60, 20)},
          {msg(0x90, 60, 101), msg(0x90, 60, 0)},
          {msg(0x90, 60, 0), msg(0x90, 60, 0)},
          {msg(0x80, 60, 100), msg(0x80, 60, 100)},
          {msg(0xA0, 60, 100), msg(0xA0, 60, 100)}}},
        {"MPE lower zone",
         lowerZone,
         {{msg(0xE2, 127, 127), coded(0x01, 0x2F, 0x7F, 2)},
          {msg(0xE2, 0, 64), coded(0x01, 0, 0, 2)},
          {msg(0xE5, 0, 0), coded(0x01, 0x50, 0x00, 5)}, // -6144 as 14 bits: 0x2800
          {msg(0xE0, 127, 127), msg(0xE0, 127, 127)},    // the master channel passes
          {msg(0xB3, 106, 5), msg(0xB3, 106, 5)},
          {msg(0xB3, 74, 64), coded(0x04, 64, 5, 3)},
          {msg(0xB4, 74, 64), coded(0x04, 64, 0, 4)},
          {msg(0xD4, 100, 0), coded(0x05, 100, 0, 4)},
          {msg(0xD0, 100, 0), msg(0xD0, 100, 0)},
          {msg(0x93, 60, 100), msg(0x93, 60, 100)},
          {msg(0xF8, 0, 0), msg(0xF8, 0, 0)}}},
        {"MPE upper zone",
         upperZone,
         {{msg(0xE0, 127, 127), coded(0x01, 0x2F, 0x7F, 0)},
          {msg(0xEF, 127, 127), msg(0xEF, 127, 127)},
          {msg(0xF8, 0, 0), msg(0xF8, 0, 0)},
          {msg(0xF2, 5, 6), msg(0xF2, 5, 6)}}},
        {"MPE bend range beyond the field saturates",
         [](NoteInput& input) { input.setMpe(true, NoteInput::kMpeLowerZone, 96); },
         {{msg(0xE1, 127, 127), coded(0x01, 0x3F, 0x7F, 1)}, {msg(0xE1, 0, 0), coded(0x01, 0x40, 0x00, 1)}}},
        {"MPE disabled keeps the bend range only",
         [](NoteInput& input) { input.setMpe(false, NoteInput::kMpeLowerZone, 24); },
         {{msg(0xE2, 127, 127), msg(0xE2, 127, 127)}}},
        {"aftertouch modes",
         [](NoteInput& input) {
             // Channel 2 in mode 1 uses the given target 9 as its code, and the low byte becomes
             // 0xA1 although the status was 0xA2. Mode 3 does not use the given target: the code
             // is 1.
             input.setAftertouchMode(2, 1, 9);
             input.setAftertouchMode(3, 3, 9);
         },
         {{msg(0xA2, 60, 50), coded(9, 50, 60, 0xA1)},
          {msg(0xA3, 61, 51), coded(1, 51, 61, 0xA3)},
          {msg(0xA4, 62, 52), msg(0xA4, 62, 52)},
          {msg(0x92, 62, 52), msg(0x92, 62, 52)}}},
    };
    for (const Case& c : cases) {
        // A fresh input for each case, because settings and stored controller bits persist. Within
        // a case the order of messages matters: controller 106 on channel 3 supplies the low value
        // 5 of the later controller 74 message, while channel 4, which had none, gets 0.
        NoteInput input(3, rings());
        c.configure(input);
        for (const auto& [message, expected] : c.messages) {
            EXPECT_EQ(input.translate(message), expected) << c.name << " " << std::hex << message;
        }
    }
}

TEST(NoteInputTranslateTest, ControllerSixteenLowBitsArePerChannel) {
    NoteInput input(3, rings());
    input.setMpe(true, NoteInput::kMpeLowerZone, 48);
    // Called for its side effect: controller 106 passes through unchanged, but its value is also
    // remembered for its channel.
    input.translate(msg(0xB3, 106, 5));
    input.translate(msg(0xB5, 106, 9));
    EXPECT_EQ(input.timbreLowBits(3), 5);
    EXPECT_EQ(input.timbreLowBits(5), 9);
    // The 9 that arrived later on channel 5 must not replace the 5 of channel 3, so the result is
    // 0x047F0503.
    EXPECT_EQ(input.translate(msg(0xB3, 74, 127)), coded(0x04, 127, 5, 3));
}

TEST(NoteInputTranslateTest, ExpressionCodesDecodeInTheConverter) {
    NoteInput input(3, rings());
    input.setMpe(true, NoteInput::kMpeLowerZone, 48);
    MidiToNoteConverter converter;
    EventOutport output(kNoteEventCode, 16);
    ProcessContext context;
    context.setFrames(64);
    context.setSampleRate(48000.0);
    // The converter is bound to the port before the first message and the block is ended before
    // the events are counted.
    converter.bind(output, context);
    // This note on makes the first of the three events. The bend and the pressure that follow are
    // on the same channel 2.
    converter.convert(output, {0, input.translate(msg(0x92, 60, 127))});
    converter.convert(output, {0, input.translate(msg(0xE2, 127, 127))}); // full bend up, 48 semitones
    converter.convert(output, {0, input.translate(msg(0xD2, 127, 0))});
    converter.endBlock(context);
    ASSERT_EQ(output.buffer()->count(), 3u);
    NoteEvent events[3];
    for (uint32 i = 0; i < 3; ++i) {
        std::memcpy(&events[i], output.buffer()->slot(i), sizeof(NoteEvent));
    }
    EXPECT_EQ(events[1].getEventType(), TRANSPOSE);
    EXPECT_EQ(events[1].getChannel(), 2);
    // Just under 48 semitones, at about 47.99, because the largest bend is 8191 steps above the
    // centre and not 8192.
    EXPECT_FLOAT_EQ(events[1].getValue(), 6143.0f / 128.0f);
    EXPECT_EQ(events[2].getEventType(), PRESSURE);
    // The 7-bit pressure fills the upper half of a 14-bit value: 127 * 128 = 16,256, which scales
    // to about 0.992. Full channel pressure therefore does not reach 1.0.
    EXPECT_FLOAT_EQ(events[2].getValue(), 127.0f * 128.0f * 6.1038882e-05f);
}

TEST(NoteInputReceiveTest, TracksHeldKeysAndWritesTheRing) {
    NoteInput input(7, rings());
    auto table = identityTable();
    (*table)[60] = 72;
    (*table)[61] = -1;
    input.setKeyTable(std::move(table));
    const int32 start = rings().writeIndex(7);
    input.receive(msg(0x90, 60, 100), 1000);
    input.receive(msg(0x90, 61, 100), 1001); // dropped
    input.receive(msg(0x90, 64, 100), 1002);
    // Held keys are recorded by their translated number: pressing 60 holds 72, and the dropped 61
    // holds nothing.
    EXPECT_TRUE(input.isKeyHeld(72));
    EXPECT_TRUE(input.isKeyHeld(64));
    EXPECT_FALSE(input.isKeyHeld(60));
    EXPECT_FALSE(input.isKeyHeld(61));
    // A note on with velocity 0 releases the key just as a note off does. It is still written to
    // the ring as a message.
    input.receive(msg(0x90, 64, 0), 1003);
    input.receive(msg(0x80, 60, 0), 1004);
    EXPECT_FALSE(input.isKeyHeld(64));
    EXPECT_FALSE(input.isKeyHeld(72));
    const auto entries = writtenSince(7, start);
    // Five messages went in and the one at time 1001 was dropped, which leaves times 1000, 1002,
    // 1003 and 1004.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].mTime, 1000);
    EXPECT_EQ(entries[0].mMessage, msg(0x90, 72, 100));
    EXPECT_EQ(entries[1].mTime, 1002);
    EXPECT_EQ(entries[3].mMessage, msg(0x80, 72, 0));
}

TEST(NoteInputReceiveTest, ReplacingTheKeyTableEndsHeldKeysWhoseMappingChanges) {
    NoteInput input(8, rings());
    // An old mapping of -1 names no key. Replacing it later must neither look it up among the held
    // keys nor send a note off.
    auto table = identityTable();
    (*table)[10] = -1;
    input.setKeyTable(std::move(table));
    input.receive(msg(0x90, 64, 100), 5);
    input.receive(msg(0x90, 65, 100), 6);
    // Taken after the two note ons, so what follows contains just what the table change itself
    // writes.
    const int32 start = rings().writeIndex(8);
    auto next = identityTable();
    (*next)[64] = 76; // 64 changes while held; 65 keeps its mapping; 10 was dropped and is not held
    (*next)[10] = 10;
    input.setKeyTable(std::move(next));
    auto entries = writtenSince(8, start);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].mTime, 0);
    // The note off carries the old output key 64 and not the new 76, since 64 is what the receiver
    // of the ring has sounding. It is stamped with time 0.
    EXPECT_EQ(entries[0].mMessage, msg(0x80, 64, 0));
    EXPECT_FALSE(input.isKeyHeld(64));
    EXPECT_TRUE(input.isKeyHeld(65));
    // Removing the table: 64 maps to itself again, but 76 was never held.
    input.setKeyTable(nullptr);
    EXPECT_EQ(writtenSince(8, start).size(), 1u);
}

TEST(NoteInputReceiveTest, IdsWithoutARingAreNeverWritten) {
    // 512 and 100,000 lie beyond the rings and -1 before them. Held keys are still tracked for
    // such an input, and inject answers true although nothing is stored.
    for (int32 id : {512, 100000, -1}) {
        NoteInput input(id, rings());
        input.receive(msg(0x90, 60, 100), 1);
        EXPECT_TRUE(input.isKeyHeld(60));
        EXPECT_TRUE(input.inject(0x90, 1, 2));
        EXPECT_EQ(rings().writeIndex(id), 0);
    }
}

TEST(NoteInputReceiveTest, AFullRingDropsTheNewestMessagesAndCountsThem) {
    NoteInput input(9, rings());
    const int32 start = rings().writeIndex(9);
    // 1,027 messages go in, with the loop counter as their time, so the oldest unread entry can be
    // recognised by time 0.
    for (int32 i = 0; i < NoteInputRings::kRingSize + 3; ++i) {
        input.receive(msg(0xB0, 1, i & 127), i);
    }
    // 1,023 unread entries fill the ring; the four after them are dropped, the unread ones kept.
    EXPECT_EQ(rings().writeIndex(9), (start + NoteInputRings::kRingSize - 1) % NoteInputRings::kRingSize);
    EXPECT_EQ(rings().droppedCount(9), 4u);
    NoteInputRingEntry oldest;
    ASSERT_TRUE(rings().peek(9, oldest));
    EXPECT_EQ(oldest.mTime, 0);
    // Frees one slot, after which the ring accepts messages again.
    rings().pop(9);
    input.receive(msg(0xB0, 1, 5), 77);
    EXPECT_EQ(rings().entry(9, rings().writeIndex(9) - 1).mTime, 77);
}

TEST(NoteInputInjectTest, InjectsChannelMessagesUntranslatedAndRefusesOthers) {
    NoteInput input(10, rings());
    auto table = identityTable();
    (*table)[60] = -1;
    input.setKeyTable(std::move(table));
    const int32 start = rings().writeIndex(10);
    // The key table would drop key 60, yet the injected note reaches the ring unchanged. It does
    // not count as held either.
    EXPECT_TRUE(input.inject(0x90, 60, 100));
    // Refused are a system message, a status without its top bit, data outside 0 to 127, and
    // 0x1090, whose low byte alone would have looked like a note on. A refusal writes nothing.
    EXPECT_FALSE(input.inject(0xF8, 0, 0));
    EXPECT_FALSE(input.inject(0x40, 0, 0));
    EXPECT_FALSE(input.inject(0x90, 128, 0));
    EXPECT_FALSE(input.inject(0x90, 0, -1));
    EXPECT_FALSE(input.inject(0x1090, 0, 0));
    const auto entries = writtenSince(10, start);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].mTime, 0);
    EXPECT_EQ(entries[0].mMessage, msg(0x90, 60, 100));
    EXPECT_FALSE(input.isKeyHeld(60));
}

TEST(NoteInputSettersTest, ChannelsOutsideTheRangeAreIgnored) {
    NoteInput input(11, rings());
    input.setAftertouchMode(16, 1, 5);
    input.setAftertouchMode(-1, 1, 5);
    // Checks all sixteen channels, so that an out-of-range number that wrapped to a valid channel
    // would show.
    for (int32 c = 0; c < 16; ++c) {
        EXPECT_EQ(input.aftertouchMode(c), 0);
        EXPECT_EQ(input.aftertouchTarget(c), 0);
    }
    input.setAftertouchMode(4, 2, 7);
    EXPECT_EQ(input.aftertouchTarget(4), 7);
    // Mode 5 replaces the given target with 1, whereas mode 2 above kept its 7.
    input.setAftertouchMode(4, 5, 7);
    EXPECT_EQ(input.aftertouchTarget(4), 1);
    input.setMpe(true, NoteInput::kMpeUpperZone, 48);
    // The master channel is not a member: 15 in the upper zone, 0 in the lower one. Setting the
    // zone again swaps the two roles.
    EXPECT_TRUE(input.isMemberChannel(0));
    EXPECT_FALSE(input.isMemberChannel(15));
    EXPECT_FALSE(input.isMemberChannel(16));
    EXPECT_FALSE(input.isMemberChannel(-1));
    input.setMpe(true, NoteInput::kMpeLowerZone, 48);
    EXPECT_FALSE(input.isMemberChannel(0));
    EXPECT_TRUE(input.isMemberChannel(15));
}

TEST(NoteInputOfferTest, MatchingInputsTakeTheMessageAndTheirConsumesFlagsDecide) {
    NoteInput notes(12, rings());
    // Each pair is a mask and the value expected after masking: 0x95 & 0xF0 is 0x90, which
    // matches, while 0xB5 gives 0xB0 and does not.
    notes.setMatchers({{0xF0, 0x90}, {0xF0, 0x80}}); // note on and note off, any channel
    NoteInput channel5(13, rings());
    channel5.setMatchers({{0x0F, 0x05}});
    channel5.setConsumes(false);
    // The empty slot in the middle has to be skipped without ending the search, as the input after
    // it still gets its messages.
    NoteInput* inputs[] = {&notes, nullptr, &channel5};
    const int32 notesStart = rings().writeIndex(12);
    const int32 channelStart = rings().writeIndex(13);
    // An input that consumes the message does not stop later ones from receiving it. The answer
    // tells whether at least one taker consumes, which an input does unless told otherwise.
    EXPECT_TRUE(offerToNoteInputs(inputs, 3, msg(0x95, 60, 1), 1)); // both take it, one consumes
    EXPECT_FALSE(offerToNoteInputs(inputs, 3, msg(0xB5, 7, 1), 2)); // only the non-consuming one
    EXPECT_FALSE(offerToNoteInputs(inputs, 3, msg(0xB4, 7, 1), 3)); // nobody
    EXPECT_EQ(writtenSince(12, notesStart).size(), 1u);
    EXPECT_EQ(writtenSince(13, channelStart).size(), 2u);
    // Without matchers an input takes nothing.
    EXPECT_FALSE(NoteInput(14, rings()).matches(msg(0x90, 1, 1)));
}

TEST(MidiShortMessageTest, PacksCompleteMessagesAndRefusesTheRest) {
    struct Case {
        std::vector<uint8> bytes;
        bool packed;
        int32 message;
    };
    // The status decides how many data bytes are needed. Missing ones or ones above 127 refuse the
    // message, and anything after them is ignored, even the 0x80 behind a channel pressure. System
    // exclusive bytes and a leading data byte are refused, while single-byte real-time messages
    // pack to their status.
    const Case cases[] = {
        {{0x93, 60, 100}, true, msg(0x93, 60, 100)},
        {{0x93, 60, 100, 0x55}, true, msg(0x93, 60, 100)},
        {{0x93, 60}, false, 0},
        {{0x93}, false, 0},
        {{}, false, 0},
        {{0xC2, 7}, true, msg(0xC2, 7, 0)},
        {{0xC2}, false, 0},
        {{0xD0, 90, 0x80}, true, msg(0xD0, 90, 0)},
        {{0xE1, 0, 64}, true, msg(0xE1, 0, 64)},
        {{0xB0, 0x80, 1}, false, 0},
        {{0xB0, 1, 0xFF}, false, 0},
        {{0x40, 60, 100}, false, 0},
        {{0xF0, 0x7E, 0xF7}, false, 0},
        {{0xF7}, false, 0},
        {{0xF8}, true, 0xF8},
        {{0xF2, 1, 2}, true, msg(0xF2, 1, 2)},
        {{0xF2, 1}, false, 0},
        {{0xF1, 0x23}, true, msg(0xF1, 0x23, 0)},
        {{0xFF}, true, 0xFF},
    };
    for (const Case& c : cases) {
        int32 message = 0;
        EXPECT_EQ(packShortMessage(c.bytes.data(), c.bytes.size(), message), c.packed) << c.bytes.size();
        EXPECT_EQ(message, c.message);
    }
    // A starting value other than 0 shows that a refusal leaves the output alone, which the zeros
    // in the table could not distinguish from writing 0.
    int32 untouched = 42;
    EXPECT_FALSE(packShortMessage(nullptr, 3, untouched));
    EXPECT_EQ(untouched, 42);
}

TEST(NoteInputAllocationTest, TheCallbackPathAllocatesNothing) {
    NoteInput input(15, rings());
    // A mask of 0 matches every message. All the setup that allocates, the two tables included,
    // comes before the realtime section.
    input.setMatchers({{0, 0}});
    input.setKeyTable(identityTable());
    input.setVelocityTable(identityTable());
    input.setMpe(true, NoteInput::kMpeLowerZone, 48);
    input.setAftertouchMode(1, 1, 3);
    NoteInput* inputs[] = {&input};
    // The MIDI callback thread is real-time: the whole path runs with the allocation trap armed.
    test::runRealtime([&] {
        // 600 messages fit in the 1,023 usable entries of this otherwise unused ring, so each one
        // takes the full path to a ring write. They reach both tables, bends on the master and
        // member channels, releases by velocity 0 at i = 0 and 128, and the aftertouch mode of
        // channel 1.
        for (int32 i = 0; i < 200; ++i) {
            offerToNoteInputs(inputs, 1, msg(0x90 | (i & 15), i & 127, (i * 7) & 127), i);
            offerToNoteInputs(inputs, 1, msg(0xE0 | (i & 15), i & 127, 64), i);
            offerToNoteInputs(inputs, 1, msg(0xA1, i & 127, 9), i);
        }
    });
}

} // namespace
} // namespace engine
