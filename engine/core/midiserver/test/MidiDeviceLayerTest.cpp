/*
 * Exercises the path from a fake port through routing, rings and the client queue, and the
 * opposite path from queued commands to an output's sends. The tests take the sender thread's
 * part: they queue opens, closes and sends, then run the waiting commands themselves, so a device
 * changes state at a known point. Tables, queues, error lists and the fake backend are shared by
 * the whole process. Tests that open a device therefore use an index of their own, and many empty
 * a queue or an error list before they start counting.
 */
#include "engine/core/midiserver/KeyboardRings.h"
#include "engine/core/midiserver/MidiInputRouting.h"
#include "engine/core/midiserver/MidiOutputQueue.h"
#include "engine/core/midiserver/MidiServices.h"
#include "engine/core/midiserver/test/MidiSystemTestSupport.h"

#include "base/core/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace engine::MidiSystem {
namespace {

using testing::fakeBackend;
using testing::refreshKnownPorts;
using testing::runDeviceCommands;
using testing::takeClientMessages;

int64 now() {
    return static_cast<int64>(base::core::getTimeNanos(false));
}

/// Opens input `index` on fake port `name` with one note input `id` taking note ons and offs.
MidiInput& openInputWithNoteInput(const char* name, int32 index, int32 id) {
    fakeBackend().addInput(name);
    refreshKnownPorts();
    openMidiInputRef(name, index);
    runDeviceCommands();
    MidiInput* input = midiInput(index);
    EXPECT_NE(input, nullptr);
    EXPECT_TRUE(input->isOpen());
    // The note input is added and given its matchers under one hold of the message lock, so code
    // that takes this lock cannot see it half set up.
    std::lock_guard lock(midiMessageLock());
    input->addNoteInput(id);
    // The pair works as mask and value: 0x90 and 0x80 masked with 0xE0 both give 0x80 and match,
    // while a controller's 0xB0 gives 0xA0 and does not.
    input->findNoteInput(id)->setMatchers({{0xE0, 0x80}});
    return *input;
}

// peek copies the oldest entry and leaves it in place, so each round needs the pop to move on;
// without it the loop would not end.
std::vector<NoteInputRingEntry> drainRing(int32 id) {
    std::vector<NoteInputRingEntry> entries;
    NoteInputRingEntry entry;
    while (midiInputRings().peek(id, entry)) {
        entries.push_back(entry);
        midiInputRings().pop(id);
    }
    return entries;
}

// Records each message with the used flag it came with, and answers with `consume`, so a test can
// choose whether the processor claims the message.
class ConsumingProcessor : public MidiEventProcessor {
public:
    bool process(const MidiEvent& event, bool used, int64) noexcept override {
        seen.push_back({event.mMessage, used});
        return consume;
    }
    std::vector<std::pair<int32, bool>> seen;
    bool consume = false;
};

TEST(MidiDeviceLayerTest, RoutesNotesIntoTheRingAndTheRestToTheApplication) {
    MidiInput& input = openInputWithNoteInput("keys", 10, 40);
    // Clears messages left by earlier steps, because the comparison below expects exactly one.
    takeClientMessages();
    // Messages are packed with the status in the lowest byte: 0x643C90 is status 0x90, key 0x3C
    // (60) and velocity 0x64 (100). The matchers take this one, the controller 0x0107B0 falls
    // through to the application, and the clock byte 0xF8 ends up in the tick ring alone.
    ASSERT_TRUE(fakeBackend().deliver({"keys", 0}, 0x643C90, 1000));
    ASSERT_TRUE(fakeBackend().deliver({"keys", 0}, 0x0107B0, 2000));
    ASSERT_TRUE(fakeBackend().deliver({"keys", 0}, 0xF8, 3000));
    const auto entries = drainRing(40);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].mMessage, 0x643C90);
    EXPECT_EQ(entries[0].mTime, 1000);
    EXPECT_EQ(takeClientMessages(), (std::vector<std::array<int32, 3>>{{kInputShortMessage, 10, 0x0107B0}}));
    MidiClockEntry tick;
    ASSERT_TRUE(input.tickRing().take(tick));
    EXPECT_EQ(tick.mTime, 3000);
    EXPECT_EQ(input.lastRealtimeTime(), 3000);
}

TEST(MidiDeviceLayerTest, ProcessorsSeeWhetherTheNoteInputUsedTheMessage) {
    MidiInput& input = openInputWithNoteInput("pads", 11, 41);
    ConsumingProcessor identified;
    ConsumingProcessor indexed;
    input.addProcessor(&identified, true);
    input.addProcessor(&indexed, false);
    routeMidiInputMessage(input, 0x403090, 5);
    routeMidiInputMessage(input, 0x4007B0, 6);
    // Both processors are told true for the note on, which the matchers accept, and false for the
    // controller, which they refuse.
    EXPECT_EQ(identified.seen, (std::vector<std::pair<int32, bool>>{{0x403090, true}, {0x4007B0, false}}));
    EXPECT_EQ(indexed.seen, identified.seen);
    // An identified processor that uses a message keeps it from the note input and the application.
    identified.consume = true;
    // The first two messages left a note in the ring and a controller in the client queue. Both
    // must go, or the emptiness checks below would fail for the wrong reason.
    drainRing(41);
    takeClientMessages();
    routeMidiInputMessage(input, 0x403190, 7);
    EXPECT_TRUE(drainRing(41).empty());
    EXPECT_TRUE(takeClientMessages().empty());
    // The input was given the addresses of two locals, so they are removed before the test
    // returns. The size stays at 3 (two messages seen, one consumed), which shows that the last
    // message no longer reached the processor.
    input.removeProcessor(&identified, true);
    input.removeProcessor(&indexed, false);
    routeMidiInputMessage(input, 0x403290, 8);
    EXPECT_EQ(identified.seen.size(), 3u);
}

TEST(MidiDeviceLayerTest, CaptureSendsNotesOnlyToTheApplication) {
    MidiInput& input = openInputWithNoteInput("capture", 12, 42);
    takeClientMessages();
    // Capture is set without naming an input, so it is switched off right after the one message to
    // keep it from affecting other tests.
    setMidiInputCapture(true);
    routeMidiInputMessage(input, 0x403C90, 9);
    setMidiInputCapture(false);
    EXPECT_TRUE(drainRing(42).empty());
    EXPECT_EQ(takeClientMessages(), (std::vector<std::array<int32, 3>>{{kInputShortMessage, 12, 0x403C90}}));
}

TEST(MidiDeviceLayerTest, ReadsRingEntriesAtTheFrameOffsetOfTheNextBlock) {
    ProcessContext context;
    context.setSampleRate(50000.0); // 20 µs per frame, so the offsets below are whole frames
    context.setFrames(128);
    context.setDeviceFrames(256);
    context.setBlockOffset(0);
    context.mBlockTimeNanos = 1'000'000'000;
    const int32 ring = 43;
    const int64 frameNanos = 20'000;
    // One device block before the block's host time lands on frame 0, 10 frames later on frame 10, late entries
    // on frame 0; an entry on the internal block's end stays for the next internal block.
    const int64 origin = context.mBlockTimeNanos - 256 * frameNanos;
    midiInputRings().write(ring, origin - 1000, 0x90);
    midiInputRings().write(ring, origin + 10 * frameNanos, 0x91);
    midiInputRings().write(ring, 0, 0x92);
    midiInputRings().write(ring, origin + 128 * frameNanos, 0x93);
    MidiEvent events[8];
    const int32 count = readMidiInputRing(ring, events, 8, context);
    // The fourth entry, at frame 128, lies just past the internal block of frames 0 to 127. The
    // other three keep the order they were written in, so the late one comes last although its
    // time is 0.
    ASSERT_EQ(count, 3);
    EXPECT_EQ(events[0].mTime, 0);
    // Event times count 1/256 of a frame, so frame 10 reads as 2560.
    EXPECT_EQ(events[1].mTime, 10 * 256);
    EXPECT_EQ(events[2].mTime, 0);
    // Moves on to the second half of the 256-frame device block: the entry left in the ring, at
    // device frame 128, is now at frame 0 of this internal block.
    context.setBlockOffset(128);
    ASSERT_EQ(readMidiInputRing(ring, events, 8, context), 1);
    EXPECT_EQ(events[0].mMessage, 0x93);
    EXPECT_EQ(events[0].mTime, 0);
}

TEST(MidiDeviceLayerTest, OpenCountsDecideTheFirstOpenAndTheLastClose) {
    fakeBackend().addOutput("synth");
    refreshKnownPorts();
    // Runs commands left in the queue, so that the loop below counts only this test's own.
    runDeviceCommands();
    openMidiOutputRef("synth", 20);
    openMidiOutputRef("other name", 20);
    // The count has gone 0, 1, 2 and now back to 1. Only the first step queued a command, and the
    // second open's name had no effect.
    closeMidiOutputRef(20);
    int32 commands = 0;
    for (MidiQueueItem* item = deviceCommands().takeAll(); item != nullptr; ++commands) {
        EXPECT_EQ(item->mKind, kOpenOutput);
        // The link is read before the item is freed, since the item's memory goes back to the
        // pool.
        MidiQueueItem* next = item->mNext;
        runDeviceCommand(*item);
        freeMidiQueueItem(item);
        item = next;
    }
    EXPECT_EQ(commands, 1);
    EXPECT_EQ(midiOutput(20)->getPortName(), "synth");
    EXPECT_TRUE(midiOutput(20)->isOpen());
    closeMidiOutputRef(20);
    runDeviceCommands();
    EXPECT_FALSE(midiOutput(20)->isOpen());
    // Below zero: the next open only brings the count back to 0 and opens nothing.
    closeMidiOutputRef(20);
    // The close above took the count from 0 to -1 and queued nothing, because the count before it
    // was not 1. This open finds -1 instead of 0 and returns early.
    openMidiOutputRef("synth", 20);
    EXPECT_EQ(deviceCommands().takeAll(), nullptr);
    EXPECT_EQ(midiOutputRefCount(20), 0);
}

TEST(MidiDeviceLayerTest, IndexesOutsideTheTableAreRefusedWithoutEndingTheProcess) {
    EXPECT_EQ(createMidiInput("x", 512), nullptr);
    EXPECT_EQ(createMidiOutput("x", -1), nullptr);
    openMidiInputRef("x", 600);
    // Unlike the open above, which stops at its range check, this send does enter the queue; it is
    // dropped when the command runs and finds no output at 700.
    sendMidiShortMessage(700, 0x90, 0);
    runDeviceCommands();
    EXPECT_EQ(midiInput(512), nullptr);
}

TEST(MidiDeviceLayerTest, AnUnknownInputPortRecordsNoLongerPresent) {
    platformMidiApi().takeErrors();
    openMidiInputRef("nowhere", 30);
    runDeviceCommands();
    const auto errors = platformMidiApi().takeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].mMessage, "No longer present");
    EXPECT_TRUE(errors[0].mIsInput);
}

TEST(MidiDeviceLayerTest, EachApiHandsOverEveryRecordedErrorOnceOldestFirst) {
    MidiApi* const system = &platformMidiApi();
    MidiApi* const virtualPorts = &dummyMidiApi();
    system->takeErrors();
    virtualPorts->takeErrors();
    struct Step {
        const char* what;
        std::vector<std::pair<MidiApi*, const char*>> record;
        std::vector<const char*> systemTakes;
        std::vector<const char*> virtualTakes;
    };
    const std::vector<Step> steps = {
        {"nothing recorded", {}, {}, {}},
        {"one system error", {{system, "a"}}, {"a"}, {}},
        {"taken already", {}, {}, {}},
        {"two, then a virtual one", {{system, "b"}, {system, "c"}, {virtualPorts, "v"}}, {"b", "c"}, {"v"}},
        {"one more after the take", {{system, "d"}}, {"d"}, {}},
        {"a virtual one alone", {{virtualPorts, "w"}}, {}, {"w"}},
    };
    // Every step takes from both APIs, even where nothing was recorded, so an error delivered
    // twice or to the wrong API shows up as an extra entry.
    for (const Step& step : steps) {
        for (const auto& [api, port] : step.record)
            api->recordError(String(port), true, String("failed"));
        for (const auto& [api, expected] : {std::pair{system, step.systemTakes}, {virtualPorts, step.virtualTakes}}) {
            std::vector<std::string> taken;
            for (const MidiError& error : api->takeErrors())
                taken.push_back(error.mPortName.toStdString());
            // The expected C strings are turned into std::string so that their text is compared
            // and not their addresses.
            EXPECT_EQ(taken, std::vector<std::string>(expected.begin(), expected.end()))
                << step.what << (api == system ? ", system" : ", virtual");
        }
    }
}

TEST(MidiDeviceLayerTest, DuplicateNamesGetNumbersAndMatchByOccurrence) {
    fakeBackend().addInput("twin");
    fakeBackend().addInput("twin");
    platformMidiApi().markPortsChanged();
    PortList removed;
    PortList added;
    platformMidiApi().refreshPorts(removed, added);
    std::vector<std::string> names;
    for (const auto& port : added)
        names.push_back(port->getName().toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"twin", "twin #2"}));
    fakeBackend().removeInput("twin");
    platformMidiApi().markPortsChanged();
    // Both lists are emptied first, so the checks see only what the second refresh reports.
    removed.clear();
    added.clear();
    platformMidiApi().refreshPorts(removed, added);
    ASSERT_EQ(removed.size(), 1u);
    // Ports are matched by name and occurrence: the one "twin" that is left matches the first, so
    // the numbered port is reported as removed, whichever device went away.
    EXPECT_EQ(removed[0]->getName(), "twin #2");
    EXPECT_TRUE(added.empty());
}

TEST(MidiDeviceLayerTest, VirtualPortsWinOverSystemPortsAndDiscardOutput) {
    fakeBackend().addOutput("shared");
    dummyMidiApi().addNames({}, {"shared"});
    dummyMidiApi().addNames({}, {"shared"});
    refreshKnownPorts();
    EXPECT_FALSE(dummyMidiApi().takePortsChanged());
    openMidiOutputRef("shared", 21);
    runDeviceCommands();
    // The table holds a queue that wraps the real output. The type of the wrapped output shows
    // which API won, as both offer a port named "shared".
    auto* queue = dynamic_cast<MidiOutputQueue*>(midiOutput(21));
    ASSERT_NE(queue, nullptr);
    EXPECT_NE(dynamic_cast<DummyMidiOutput*>(&queue->output()), nullptr);
    EXPECT_TRUE(queue->isOpen());
}

TEST(MidiDeviceLayerTest, KeyboardRingsDropTheNewestNoteWhenFull) {
    KeyboardRing& ring = onscreenKeyboardRing();
    for (int32 i = 0; i < kKeyboardRingSize + 5; ++i)
        ring.push(NoteEvent(0, 0, i & 127, NOTE_ON, 1.0f, 0));
    // A ring of N slots holds N - 1 notes, so of N + 5 pushes 6 are dropped. The exact count
    // depends on this shared ring being empty and unused beforehand.
    EXPECT_EQ(ring.droppedCount(), 6u);
    std::vector<NoteEvent> out(kKeyboardRingSize);
    EXPECT_EQ(drainKeyboardRing(ring, out.data(), kKeyboardRingSize), kKeyboardRingSize - 1);
    EXPECT_EQ(out[0].getKey(), 0);
    // The last note kept is push number N - 2, which shows that the oldest notes stayed and the
    // later ones were dropped.
    EXPECT_EQ(out[kKeyboardRingSize - 2].getKey(), (kKeyboardRingSize - 2) & 127);
}

TEST(MidiOutputQueueTest, SendsInTimeOrderAndImmediateMessagesFirst) {
    fakeBackend().addOutput("ordered");
    refreshKnownPorts();
    openMidiOutputRef("ordered", 22);
    runDeviceCommands();
    MidiOutput* output = midiOutput(22);
    ASSERT_TRUE(output->isOpen());
    const int64 t = now();
    output->sendShort(0x000190, t + 40'000'000);
    output->sendShort(0x000290, t + 20'000'000);
    output->sendShort(0x000390, 0);
    output->sendShort(0x000490, t + 20'000'000);
    const auto sent = fakeBackend().waitForSent("ordered", 4, 5.0);
    ASSERT_EQ(sent.size(), 4u);
    std::vector<int32> keys;
    for (const auto& message : sent)
        keys.push_back(message.mBytes[1]);
    // Key 3 has time 0 and goes first. Keys 2 and 4 share one due time and keep the order they
    // were sent in, and key 1, due last, was sent to the queue first.
    EXPECT_EQ(keys, (std::vector<int32>{3, 2, 4, 1}));
    // Rearranged, this asks that now is at least t + 39.9 ms: the message due at 40 ms was not
    // sent early, with 0.1 ms of tolerance.
    EXPECT_LE(t + 20'000'000 - 100'000, now() - 20'000'000); // the timed ones waited
}

TEST(MidiOutputQueueTest, ClosingSendsWhatIsPendingThenCloses) {
    fakeBackend().addOutput("flushed");
    refreshKnownPorts();
    openMidiOutputRef("flushed", 23);
    runDeviceCommands();
    MidiOutput* output = midiOutput(23);
    const int64 later = now() + 60'000'000'000LL;
    output->sendShort(0x000590, later + 1);
    output->sendShort(0x000690, later);
    const uint8 sysex[] = {0xF0, 0x01, 0xF7};
    // sendLong takes over the payload, so it must come from the payload pool, and the test does
    // not free it.
    uint8* payload = allocateMidiPayload(3);
    std::copy(sysex, sysex + 3, payload);
    output->sendLong(payload, 3, later + 2);
    closeMidiOutputRef(23);
    runDeviceCommands();
    // No waiting is needed: the close sends everything before the command returns, although the
    // messages are due a minute later. They leave by due time, so key 6 precedes key 5.
    const auto sent = fakeBackend().sent("flushed");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].mBytes[1], 6);
    EXPECT_EQ(sent[1].mBytes[1], 5);
    EXPECT_EQ(sent[2].mBytes, (std::vector<uint8>{0xF0, 0x01, 0xF7}));
    EXPECT_FALSE(fakeBackend().isOutputOpen("flushed"));
    EXPECT_EQ(static_cast<MidiOutputQueue*>(output)->pendingCount(), 0);
}

TEST(MidiOutputQueueTest, AMessageDueLaterLeavesTheQueueAsleep) {
    fakeBackend().addOutput("asleep");
    refreshKnownPorts();
    openMidiOutputRef("asleep", 25);
    runDeviceCommands();
    MidiOutput* output = midiOutput(25);
    ASSERT_TRUE(output->isOpen());
    output->sendShort(0x000790, now() + 60'000'000'000LL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // taken in and waiting
    const auto cpuNanos = [] {
        timespec time{};
        // The process clock adds up the CPU time of all threads, so a queue thread that spins is
        // caught even while the test thread sleeps.
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
        return time.tv_sec * 1'000'000'000LL + time.tv_nsec;
    };
    const int64 cpuBefore = cpuNanos();
    const int64 wallBefore = now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int64 cpu = cpuNanos() - cpuBefore;
    const int64 wall = now() - wallBefore;
    // A waiting queue uses next to nothing; one that polls its deadline takes most of a core even on a busy machine.
    EXPECT_LT(cpu, wall / 4) << "the process ran " << cpu / 1000 << " us of " << wall / 1000 << " us";
    EXPECT_TRUE(fakeBackend().sent("asleep").empty());
    closeMidiOutputRef(25);
    runDeviceCommands();
    EXPECT_EQ(fakeBackend().sent("asleep").size(), 1u) << "closing sends what was pending";
}

TEST(MidiOutputQueueTest, AFailingDeviceReportsItsErrorAndCouldNotOpenTargetDevice) {
    fakeBackend().addOutput("broken");
    fakeBackend().failOpens("broken", "device busy");
    refreshKnownPorts();
    platformMidiApi().takeErrors();
    openMidiOutputRef("broken", 24);
    runDeviceCommands();
    const auto errors = platformMidiApi().takeErrors();
    // The device's own reason is recorded first and the general message second, so the order
    // matters here.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].mMessage, "Could not open MIDI output: device busy");
    EXPECT_EQ(errors[1].mMessage, "Could not open target device");
    EXPECT_FALSE(midiOutput(24)->isOpen());
}

} // namespace
} // namespace engine::MidiSystem
