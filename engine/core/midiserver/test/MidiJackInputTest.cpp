#include "engine/core/midiserver/MidiInputRouting.h"
#include "engine/core/midiserver/MidiPorts.h"
#include "engine/core/midiserver/MidiServices.h"
#include "engine/core/midiserver/test/MidiSystemTestSupport.h"
#include "platform/midi/JackMidiBackend.h"
#include "platform/midi/test/JackTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace engine::MidiSystem {
namespace {

using platform::midi::testing::Child;
using platform::midi::testing::JackTestServer;

constexpr double kRate = 48000.0;
constexpr int32 kDeviceFrames = 256;
constexpr int32 kRing = 61;

TEST(MidiJackInputTest, ANoteFromJackIsReadInTheNextDeviceBlockAtTheFrameItArrivedOn) {
    if (!JackTestServer::installed())
        GTEST_SKIP() << "jackd is not installed";
    testing::fakeBackend(); // the process's pools and queues
    JackTestServer server("midi-ring");
    ASSERT_EQ(server.error(), "");
    // Key 60 on at frame 0 and off at frame 2,000 of every 24,000 frames.
    Child sequencer({"jack_midiseq", "seq", "24000", "0", "60", "2000"});
    PlatformMidiApi api;
    api.setBackend(std::make_unique<platform::midi::JackMidiBackend>("midi-ring-test"));
    bool listed = false;
    for (int i = 0; i < 500 && !listed; ++i) {
        for (const auto& port : api.backend().listPorts().mInputs)
            listed = listed || port.mName == "seq:out";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(listed);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the sequencer activates after registering

    PlatformMidiInput input(api, String("seq:out"), kRing);
    {
        std::lock_guard lock(midiMessageLock());
        input.addNoteInput(kRing);
        input.findNoteInput(kRing)->setMatchers({{0xE0, 0x80}});
    }
    ConnectedMidiPortInfo port(String("seq:out"), true, 0);
    input.openDevice(port);
    ASSERT_TRUE(input.isOpen());
    // Wait for a note on, its note off and the next note on in the ring.
    std::vector<NoteInputRingEntry> entries;
    for (int i = 0; i < 300 && entries.size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        NoteInputRingEntry entry;
        while (midiInputRings().peek(kRing, entry)) {
            if (!entries.empty() || entry.mMessage == 0x403C90)
                entries.push_back(entry);
            midiInputRings().pop(kRing);
        }
    }
    input.closeDevice();
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[1].mMessage, 0x403C80);

    // Replayed into the ring and read by device blocks of 256 frames on the clock of the stamps: each lands in the
    // block after the one it arrived in, at the frame it arrived on within that block.
    const auto blockNanos = static_cast<int64>(kDeviceFrames * 1e9 / kRate);
    const int64 grid = entries[0].mTime - blockNanos / 3;
    for (const NoteInputRingEntry& entry : entries)
        midiInputRings().write(kRing, entry.mTime, entry.mMessage);
    std::vector<std::pair<int64, int32>> played; // (frame from the grid's first block, message)
    MidiEvent events[8];
    for (int64 block = 1; played.size() < entries.size() && block < 2 * 48000 / kDeviceFrames; ++block) {
        ProcessContext context;
        context.setSampleRate(kRate);
        context.setFrames(kDeviceFrames);
        context.setDeviceFrames(kDeviceFrames);
        context.setBlockOffset(0);
        context.mBlockTimeNanos = grid + block * blockNanos;
        const int32 count = readMidiInputRing(kRing, events, 8, context);
        for (int32 i = 0; i < count; ++i)
            played.emplace_back(block * kDeviceFrames + events[i].mTime / 256, events[i].mMessage);
    }
    ASSERT_EQ(played.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Where it arrived on the blocks' own clock: the blocks start whole nanoseconds apart, a third of one short
        // of 256 frames, so frames counted from the grid at the rate drift from theirs by 0.0015 a 100 blocks.
        const int64 since = entries[i].mTime - grid;
        const int64 arrivedBlock = since / blockNanos;
        const double arrived = static_cast<double>(arrivedBlock * kDeviceFrames) +
                               static_cast<double>(since - arrivedBlock * blockNanos) * kRate * 1e-9;
        // One device block later, at the frame it arrived on or the next (the offset is rounded up; a thousandth of
        // a frame more for the block's length in whole nanoseconds).
        EXPECT_NEAR(static_cast<double>(played[i].first), arrived + kDeviceFrames, 1.001) << i;
        EXPECT_EQ(played[i].second, entries[i].mMessage);
    }
    // The sequence's own spacing survives, within a period of the dummy backend's pacing drift.
    EXPECT_NEAR(static_cast<double>(played[1].first - played[0].first), 2000.0, kDeviceFrames);
    EXPECT_NEAR(static_cast<double>(played[2].first - played[0].first), 24000.0, kDeviceFrames);
}

} // namespace
} // namespace engine::MidiSystem
