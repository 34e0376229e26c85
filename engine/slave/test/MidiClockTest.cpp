// The MIDI clock master, the clock slave and the timecode sender driven block by block on a real-time thread
// (allocation trap armed): what they write is read back as MIDI bytes with its frame and compared with times
// computed by hand.

#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/midiserver/MidiDevices.h"
#include "engine/core/midiserver/MidiInputRouting.h"
#include "engine/core/midiserver/MidiPorts.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/midi/MidiClockFollower.h"
#include "engine/slave/model/midi/MidiClockMasterComponentNode.h"
#include "engine/slave/model/midi/MidiClockSlaveComponentNode.h"
#include "engine/slave/model/midi/MidiComponents.h"
#include "engine/slave/model/midi/MidiDocumentComponents.h"
#include "engine/slave/model/midi/MidiMessages.h"
#include "engine/slave/model/midi/MidiTimecodeComponentNode.h"
#include "engine/slave/model/midi/NoteLatchComponentNode.h"
#include "engine/slave/model/routing/NoteSources.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/HardwareTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::kOneBeat;
using engine::test::runRealtime;

constexpr int32 kFrames = 128;
// One block lasts 128 / 48000 s, about 2.667 ms. At 120 beats per minute a MIDI clock, 24 to the
// beat, is due every 1000 frames.
constexpr double kRate = 48000.0;

/// One written message: its absolute frame and its bytes.
struct Written {
    int64 frame;
    std::vector<int32> bytes;
};

// Appends the port's events to `out` as raw MIDI bytes. Event times count 1/256 frame from the
// start of the block, so a time of 1280 at block start 256 gives the absolute frame 256 + 5 = 261.
void collect(engine::EventOutport& port, int64 blockStart, std::vector<Written>& out) {
    const engine::EventBufferBase& events = *port.buffer();
    for (uint32 i = 0; i < events.count(); ++i) {
        const auto& event = *static_cast<const engine::NoteEvent*>(events.slot(i));
        Written written{blockStart + event.getTime() / 256, {}};
        if (event.getEventType() == midi::kSysexEventType) {
            const base::core::uint8* bytes = midi::sysexBytes(event);
            // For a sysex event the message field holds the number of bytes, not a packed message.
            for (int32 b = 0; b < event.getMidiMessage(); ++b)
                written.bytes.push_back(bytes[b]);
        } else {
            const int32 message = event.getMidiMessage();
            written.bytes.push_back(midi::statusOf(message));
            const int32 status = midi::statusOf(message);
            // A song position carries two data bytes, the low seven bits first, and a quarter
            // frame carries one. Other messages are recorded by their status byte alone, which is
            // enough for clock, start, continue and stop.
            if (status == midi::kSongPositionPointer) {
                written.bytes.push_back(midi::data1Of(message));
                written.bytes.push_back(midi::data2Of(message));
            } else if (status == midi::kMtcQuarterFrame) {
                written.bytes.push_back(midi::data1Of(message));
            }
        }
        out.push_back(written);
    }
}

/// A transport time line: playing from `start` beats at `tempo`, or standing there.
struct TimeLine {
    double mTempo = 120.0;
    bool mPlaying = false;
    BeatTime mPosition = 0;
    // Seconds run beside the beat position and are not derived from it. A test that moves one
    // leaves the other where it was: the clock tests set mPosition, the timecode tests mSeconds.
    double mSeconds = 0.0;
    // The frame within the next block at which the transport jumps, or -1 for no jump.
    int32 mJumpFrame = -1;

    MidiTransportFrames block() const {
        MidiTransportFrames frames;
        frames.mFrames = kFrames;
        frames.mSampleRate = kRate;
        frames.mPlaying = mPlaying;
        frames.mPosition = mPosition;
        frames.mTempo = mTempo;
        // The cast drops the fraction: at 120 beats per minute one frame is 178956.97 units of
        // 2^-32 beat, which becomes 178956. Standing still gives an increment of 0.
        frames.mIncrement = mPlaying ? static_cast<BeatTime>(mTempo / 60.0 / kRate * kOneBeat) : 0;
        frames.mBlockStartSeconds = mSeconds;
        frames.mJumpFrame = mJumpFrame;
        return frames;
    }
    void advance() {
        if (mPlaying) {
            // Moves by the same truncated increment that block() reported, so the next block
            // starts exactly where this one ended. A more exact sum would leave a small gap
            // between the two blocks.
            mPosition += static_cast<BeatTime>(mTempo / 60.0 / kRate * kOneBeat) * kFrames;
            mSeconds += kFrames / kRate;
        }
        // A jump belongs to one block only; a test that wants another one sets it again.
        mJumpFrame = -1;
    }
};

// Runs the master for `blocks` blocks and returns what it wrote. `frame` is carried on by
// reference, so the messages of successive calls lie on one time axis and intervals can be
// compared across blocks.
std::vector<Written> runMaster(MidiClockMasterComponentNode& node, TimeLine& line, int blocks, int64& frame) {
    std::vector<Written> out;
    for (int b = 0; b < blocks; ++b) {
        const MidiTransportFrames frames = line.block();
        runRealtime([&] { node.processFrames(frames); });
        // Event times are relative to their block, so the port is read after each block, while
        // `frame` is still that block's start.
        collect(node.outport(), frame, out);
        frame += kFrames;
        line.advance();
    }
    return out;
}

std::vector<int64> clockFrames(const std::vector<Written>& written) {
    std::vector<int64> frames;
    for (const Written& w : written) {
        if (w.bytes.front() == midi::kTimingClock)
            frames.push_back(w.frame);
    }
    return frames;
}

// Joins the bytes of all messages except clocks, in the order written, so that a stop, a song
// position and a continue can be compared as one list.
std::vector<int32> transportBytes(const std::vector<Written>& written) {
    std::vector<int32> bytes;
    for (const Written& w : written) {
        if (w.bytes.front() != midi::kTimingClock)
            bytes.insert(bytes.end(), w.bytes.begin(), w.bytes.end());
    }
    return bytes;
}

// ---- master

TEST(MidiClockMaster, ClocksEvery1000FramesAt120AlsoWhileStoppedAndFollowTempoChanges) {
    MidiClockMasterComponentNode node(nullptr, {}, kRate);
    TimeLine line;
    int64 frame = 0;
    // 100 blocks are 12800 frames, enough for at least the ten clocks required below at 1000
    // frames each.
    const std::vector<int64> stopped = clockFrames(runMaster(node, line, 100, frame));
    ASSERT_GE(stopped.size(), 10u);
    for (size_t i = 1; i < stopped.size(); ++i)
        EXPECT_NEAR(static_cast<double>(stopped[i] - stopped[i - 1]), 1000.0, 1.0) << i;

    // Playing at 120, then 150 beats per minute: the clock settles on 1000 and then 800 frames per clock.
    line.mPlaying = true;
    const std::vector<int64> at120 = clockFrames(runMaster(node, line, 200, frame));
    line.mTempo = 150.0;
    const std::vector<int64> at150 = clockFrames(runMaster(node, line, 300, frame));
    ASSERT_GE(at120.size(), 20u);
    ASSERT_GE(at150.size(), 40u);
    // Only the last ten intervals are checked: the start of the transport may shift the earlier
    // ones. The count checked above keeps i - 1 from going below zero.
    for (size_t i = at120.size() - 10; i < at120.size(); ++i)
        EXPECT_NEAR(static_cast<double>(at120[i] - at120[i - 1]), 1000.0, 1.0);
    // 60 / 150 / 24 s is 16.67 ms, or 800 frames. 300 blocks hold about 48 such clocks; the
    // earlier ones, written while the clock adapts to the new tempo, are left out.
    for (size_t i = at150.size() - 20; i < at150.size(); ++i)
        EXPECT_NEAR(static_cast<double>(at150[i] - at150[i - 1]), 800.0, 1.0);
}

TEST(MidiClockMaster, StartStopAndSongPositionFollowTheTransportEdges) {
    struct Case {
        bool songPosition;
        double restartAt;         // beats
        std::vector<int32> start; // bytes of the first start
        std::vector<int32> restart;
    };
    // A song position counts sixteenths, four to the beat: beat 10 gives 40, sent as low byte 40
    // and high byte 0. With the song position on, even the first start is written as stop,
    // position and continue.
    const Case cases[] = {
        {false, 2.0, {midi::kStart}, {midi::kContinue}}, // restarted where it stopped
        {false, 2.25, {midi::kStart}, {midi::kStart}},   // 0.1 beat or more away
        {true,
         10.0,
         {midi::kStop, midi::kSongPositionPointer, 0, 0, midi::kContinue},
         {midi::kStop, midi::kSongPositionPointer, 40, 0, midi::kContinue}},
    };
    for (const Case& c : cases) {
        MidiClockMasterSettings settings;
        settings.mSongPositionPointer = c.songPosition;
        MidiClockMasterComponentNode node(nullptr, settings, kRate);
        TimeLine line;
        int64 frame = 0;
        line.mPlaying = true;
        std::vector<Written> first = runMaster(node, line, 1, frame);
        EXPECT_EQ(transportBytes(first), c.start) << c.restartAt;
        // Play to beat 2 exactly, stop there, then start at the case's position.
        line.mPosition = 2 * kOneBeat;
        // The position is set by hand, so the stop lies on beat 2 exactly and the distance to
        // restartAt is exact: 0 in the first case, 0.25 beat in the second.
        line.mPlaying = false;
        std::vector<Written> stop = runMaster(node, line, 1, frame);
        EXPECT_EQ(transportBytes(stop), std::vector<int32>{midi::kStop});
        line.mPosition = static_cast<BeatTime>(c.restartAt * kOneBeat);
        line.mPlaying = true;
        EXPECT_EQ(transportBytes(runMaster(node, line, 1, frame)), c.restart) << c.restartAt;
    }
}

TEST(MidiClockMaster, AJumpWhilePlayingResendsTheSongPositionAndNothingIsWrittenOffline) {
    MidiClockMasterSettings settings;
    settings.mSongPositionPointer = true;
    MidiClockMasterComponentNode node(nullptr, settings, kRate);
    TimeLine line;
    line.mPlaying = true;
    int64 frame = 0;
    // Two blocks get the start itself out of the way, so the next block's messages come from the
    // jump alone.
    runMaster(node, line, 2, frame);
    line.mPosition = 16383 * kOneBeat / 4 + 2 * kOneBeat; // beyond 14 bits of sixteenths: wraps
    // The jump comes at frame 5, but mPosition is the position at frame 0 of the block. The
    // expected value below therefore adds five increments.
    line.mJumpFrame = 5;
    const std::vector<Written> jump = runMaster(node, line, 1, frame);
    const std::vector<int32> bytes = transportBytes(jump);
    // 4095.75 + 2 beats are 16391 sixteenths; the five frames add less than 0.001 and vanish in
    // the rounding. 16391 is 16384 + 7, so the 14 bits keep 7: low byte 7, high byte 0.
    const long value = std::lround(beatsOf(16383 * kOneBeat / 4 + 2 * kOneBeat + 5 * line.block().mIncrement) * 4.0);
    EXPECT_EQ(bytes, (std::vector<int32>{midi::kStop, midi::kSongPositionPointer, static_cast<int32>(value & 0x7F),
                                         static_cast<int32>((value >> 7) & 0x7F), midi::kContinue}));

    MidiTransportFrames offline = line.block();
    offline.mRealTime = false;
    // Empties the port first, so a count of 0 cannot be confused with events left from the jump.
    node.outport().clear();
    runRealtime([&] { node.processFrames(offline); });
    EXPECT_EQ(node.outport().buffer()->count(), 0u);
}

// ---- slave

struct SlaveWorld {
    MidiClockSlaveComponentNode::TickRing ticks;
    MidiClockSlaveComponentNode::TransportRing transport;
    MidiClockSlaveComponentNode node{nullptr, 0.0, kRate};
    int64 blockNanos = 1'000'000'000;

    SlaveWorld() { node.bindClockArea(&ticks, &transport); }
    // 128 frames are 2666666.67 ns, cut to 2666666. The tests add this same value, so their block
    // ends agree with the times the node is given.
    static int64 blockLength() { return static_cast<int64>(kFrames * 1e9 / kRate); }
    void block() {
        runRealtime([&] { node.processBlock(blockNanos, 0, kFrames); });
        blockNanos += blockLength();
    }
};

TEST(MidiClockSlave, FollowsASteadyClockToItsTempo) {
    for (double tempo : {120.0, 90.0}) {
        SlaveWorld world;
        // Nanoseconds between two clocks: about 20.83 ms at 120 beats per minute and 27.78 ms at
        // 90.
        const double period = 60.0 / tempo / 24.0 * 1e9;
        const int64 start = world.blockNanos + 100'000;
        // The first field is the kind of message: 1 starts, 2 continues, 3 stops and 4 sets the
        // song position, with the sixteenths in the second field. The third is the time in
        // nanoseconds.
        world.transport.push({1, 0, start});
        int64 clocks = 0;
        double lastCurve = 0.0;
        for (int b = 0; b < 3000; ++b) {
            // Clocks are handed over up to two blocks ahead, so the node also meets times beyond
            // the block it is processing. Each time is computed from the clock's number, so
            // rounding doesn't add up over the 3000 blocks, 8 seconds in all.
            while (start + static_cast<int64>(clocks * period) < world.blockNanos + 2 * SlaveWorld::blockLength()) {
                world.ticks.push({0, 0, start + static_cast<int64>(clocks * period)});
                ++clocks;
            }
            world.block();
            lastCurve = world.node.tempoCurve()[kFrames - 1];
        }
        EXPECT_EQ(world.node.state(), MidiClockSlaveComponentNode::kRunning);
        EXPECT_NEAR(world.node.tempoEstimate(), tempo, 0.05) << tempo;
        EXPECT_NEAR(lastCurve, tempo, 0.5) << tempo;
        // The output position keeps up with the clocks (one beat per 24).
        EXPECT_NEAR(world.node.outputPosition(), static_cast<double>(clocks - 1) / 24.0, 0.1);
    }
}

TEST(MidiClockSlave, TheTempoFilterFollowsAStepAtTheRateItsSmoothnessGives) {
    // 48 clocks at 120 beats per minute, then 150: after each clock the estimate is the fourth of four one-pole
    // stages with a = dt / (2^(4 smoothness) / (16 pi) + dt), from 110 at the Start.
    std::vector<int64> times;
    int64 time = 1'000'000'000 + 100'000;
    for (int clock = 0; clock < 96; ++clock) {
        times.push_back(time);
        // The step is 20833333 ns for the first 48 clocks and 16666666 ns for the rest. The
        // truncation does no harm, because the model below computes dt from these same times.
        time += static_cast<int64>(60.0 / (clock < 48 ? 120.0 : 150.0) / 24.0 * 1e9);
    }
    std::vector<double> settled;
    for (double smoothness : {0.0, 0.5, 1.0}) {
        SlaveWorld world;
        std::unique_ptr<engine::Arguments> value(engine::Arguments::ofDouble(smoothness));
        // Set before the Start is pushed, so the filter runs with this smoothness from the first
        // clock on.
        world.node.setArguments(MidiClockSlaveComponentNode::kSmoothnessKey, value.get());
        world.transport.push({1, 0, times[0] - 1000});
        std::array<double, 4> stages{110.0, 110.0, 110.0, 110.0};
        // Before the first clock there is no interval to measure, so the model assumes one clock
        // at 110 beats per minute before the Start: 2.5 / 110 s, about 22.7 ms. This makes the
        // first dt slightly longer than that, by the 1000 ns between Start and clock.
        int64 last = times[0] - 1000 - static_cast<int64>(2.5e9 / 110.0);
        for (std::size_t next = 0; next < times.size();) {
            const int64 end = world.blockNanos + SlaveWorld::blockLength();
            // Hands over only the clocks that fall into the coming block. A clock given early
            // could reach the node's estimate before the model has counted it, and the comparison
            // after the block would fail.
            for (; next < times.size() && times[next] < end; ++next) {
                world.ticks.push({0, 0, times[next]});
                const double dt = static_cast<double>(times[next] - last) * 1e-9;
                last = times[next];
                // With dt = 20.83 ms, smoothness 0 gives a = 0.0208 / (0.0199 + 0.0208), about
                // 0.51. Smoothness 1 multiplies the constant by 16 and gives about 0.06, a much
                // slower filter.
                const double a = dt / (std::pow(2.0, 4.0 * smoothness) * 0.019894367886486918 + dt);
                // 60 / 24 = 2.5, so 2.5 / dt is the tempo that the interval stands for: 0.020833 s
                // gives 120.
                stages[0] = a * 2.5 / dt + (1.0 - a) * stages[0];
                // Each stage takes in the value its predecessor has just been given for this
                // clock, not the one from the clock before. Running the stages in the other order
                // would delay the estimate and miss the 1e-9 tolerance.
                for (std::size_t stage = 1; stage < 4; ++stage)
                    stages[stage] = (1.0 - a) * stages[stage] + a * stages[stage - 1];
            }
            world.block();
            // Compared after each block, also those without a clock, in which the estimate has to
            // stay as it was.
            EXPECT_NEAR(world.node.tempoEstimate(), stages[3], 1e-9) << smoothness << " clock " << next;
        }
        settled.push_back(world.node.tempoEstimate());
    }
    // Less smoothing settles closer to the new tempo.
    EXPECT_GT(settled[0], settled[1]);
    EXPECT_GT(settled[1], settled[2]);
    EXPECT_NEAR(settled[0], 150.0, 0.5);
}

TEST(MidiClockSlave, SongPositionCountsOnlyWhileStoppedAndStopStops) {
    SlaveWorld world;
    // 40 sixteenths are 10 beats. The slave is stopped here, so the position is kept until it is
    // taken.
    world.transport.push({4, 40, world.blockNanos});
    world.block();
    int64 position = 0;
    ASSERT_TRUE(world.node.takePendingPosition(position));
    EXPECT_EQ(position, 10 * kOneBeat);
    EXPECT_FALSE(world.node.takePendingPosition(position)) << "taken once";

    world.transport.push({2, 0, world.blockNanos});
    // Dated 1000 ns after the continue in the same block: by then the slave runs, and the position
    // has to be dropped. This checks that messages take effect in order, not once per block.
    world.transport.push({4, 8, world.blockNanos + 1000});
    world.block();
    EXPECT_EQ(world.node.state(), MidiClockSlaveComponentNode::kRunning);
    EXPECT_TRUE(world.node.continued());
    EXPECT_FALSE(world.node.takePendingPosition(position)) << "ignored while running";
    world.transport.push({3, 0, world.blockNanos});
    world.block();
    EXPECT_EQ(world.node.state(), MidiClockSlaveComponentNode::kStopped);
}

TEST(MidiClockSlave, TwoClocksAtOneInstantDoNotDivideByZero) {
    SlaveWorld world;
    world.transport.push({1, 0, world.blockNanos});
    world.ticks.push({0, 0, world.blockNanos + 1000});
    // The same time again makes dt zero, and a tempo of 2.5 / dt would be infinite. Once in the
    // filter, such a value would stay in its stages and reach the tempo curve.
    world.ticks.push({0, 0, world.blockNanos + 1000});
    world.block();
    EXPECT_TRUE(std::isfinite(world.node.tempoEstimate()));
    EXPECT_TRUE(std::isfinite(world.node.tempoCurve()[kFrames - 1]));
}

/// A MIDI source node reading input `index` of the device table.
class InputSource final : public EngineObjectNode, public MidiInputSourceNode {
public:
    explicit InputSource(int32 index) : EngineObjectNode(nullptr), mIndex(index) {}
    int32 midiInputIndex() const noexcept override { return mIndex; }
    bool isMidiInputOpen() const noexcept override {
        // Looks the input up by index on each call, so the answer follows an input that is
        // created, opened or closed later. An index without an input counts as closed.
        const engine::MidiSystem::MidiInput* input = engine::MidiSystem::midiInput(mIndex);
        return input != nullptr && input->isOpen();
    }
    int32 mIndex;
};

TEST(MidiClockSlave, FollowsClockFromAnInputOfTheDeviceLayer) {
    constexpr int32 kIndex = 41;
    engine::MidiSystem::dummyMidiApi().addNames({base::core::String("clock in")}, {});
    engine::MidiSystem::PortList removed;
    engine::MidiSystem::PortList added;
    // The dummy interface only lists the name; the ports are refreshed before an input is created
    // from it.
    engine::MidiSystem::dummyMidiApi().refreshPorts(removed, added);
    engine::MidiSystem::MidiInput* input = engine::MidiSystem::createMidiInput(base::core::String("clock in"), kIndex);
    ASSERT_NE(input, nullptr);
    input->open();
    ASSERT_TRUE(input->isOpen());

    MidiClockSlaveComponentNode node(nullptr, 0.0, kRate);
    InputSource source(kIndex);
    // No input is created at index 42, so the lookup finds nothing open there.
    InputSource closed(kIndex + 1);
    node.bindSource(&closed);
    EXPECT_TRUE(node.processCallback().isEmpty()) << "no routine without an open input";
    node.bindSource(&source);
    ASSERT_FALSE(node.processCallback().isEmpty());

    engine::ProcessContext context;
    context.setFrames(kFrames);
    context.setSampleRate(kRate);
    context.mBlockTimeNanos = 1'000'000'000;
    const double period = 60.0 / 128.0 / 24.0 * 1e9; // 128 beats per minute
    const int64 start = context.mBlockTimeNanos;
    engine::MidiSystem::routeMidiInputMessage(*input, 0xFA, start);
    int64 clocks = 0;
    for (int b = 0; b < 2000; ++b) {
        const int64 end = context.mBlockTimeNanos + static_cast<int64>(kFrames * 1e9 / kRate);
        // Routes the clocks due before the end of this block, then runs the callback. The first
        // one has the time of the Start itself, as `clocks` is 0. Status 0xFA is Start, 0xF8 a
        // clock and 0xFC Stop.
        for (; start + static_cast<int64>(clocks * period) < end; ++clocks)
            engine::MidiSystem::routeMidiInputMessage(*input, 0xF8, start + static_cast<int64>(clocks * period));
        engine::test::invokeRealtime(node.processCallback(), context);
        context.mBlockTimeNanos = end;
    }
    EXPECT_EQ(node.state(), MidiClockSlaveComponentNode::kRunning);
    EXPECT_NEAR(node.tempoEstimate(), 128.0, 0.1);
    // One message and one block are enough for the stop; no further clocks are routed.
    engine::MidiSystem::routeMidiInputMessage(*input, 0xFC, context.mBlockTimeNanos);
    engine::test::invokeRealtime(node.processCallback(), context);
    EXPECT_EQ(node.state(), MidiClockSlaveComponentNode::kStopped);
    input->close();
}

/// A transport synchronised to the MIDI clock of a bound slave, its blocks run as the document runs them; the
/// clock ticks at 132 beats per minute while `clocking`.
struct FollowedTransport {
    FollowedTransport() {
        world.mContext.setFrames(kFrames);
        world.mContext.setSampleRate(kRate);
        world.mContext.mBlockTimeNanos = 1'000'000'000;
        // The rings are bound before the callback is updated, and both are done before the
        // transport receives the slave.
        slave->bindClockArea(&ticks, &messages);
        slave->updateProcessCallback();
        transport->attachMidiClockSlaveNode(slave);
        transport->setArguments(25, nullptr); // "request_synchronize_to_midi_clock_beat"
    }
    // The transport owns the slave, which is bound to rings declared after the transport. Left to
    // the members' own order, the rings would be destroyed first, so the transport is released
    // here while they still exist. The tick follows while the world is still whole.
    ~FollowedTransport() {
        transport.reset();
        world.tick();
    }
    /// `count` blocks; `before` (may be empty) runs on the audio thread before the first.
    void blocks(int count, bool clocking, const std::function<void()>& before = {}) {
        const double period = 60.0 / 132.0 / 24.0 * 1e9;
        // One world block carries the whole loop, so `before` and all `count` blocks run in a
        // single call and nothing comes between them.
        world.runBlocks(1, [&] {
            if (before)
                before();
            for (int b = 0; b < count; ++b) {
                const int64 end = world.mContext.mBlockTimeNanos + static_cast<int64>(kFrames * 1e9 / kRate);
                // `clocks` stands still while `clocking` is false but time goes on. The next call
                // with clocking on therefore first pushes the clocks that have fallen due since,
                // with their old times.
                for (; clocking && start + static_cast<int64>(clocks * period) < end; ++clocks)
                    ticks.push({0, 0, start + static_cast<int64>(clocks * period)});
                // The clock is read before the transport prepares its block, so that a start, stop
                // or new position from it takes effect in this same block. The block time moves on
                // only after finishBlock, as the steps above it share one time.
                followMidiClock(*transport, world.mContext);
                transport->prepareBlock(world.mContext, 0);
                transport->processBlock(world.mContext, document, 0);
                transport->finishBlock(document);
                world.mContext.mBlockTimeNanos = end;
            }
        });
    }

    Lifetimes lifetimes;
    SmartPtr<TestComponent> owner{new TestComponent(&lifetimes)};
    TestWorld world;
    // At the project's tempo of 120 beats per minute.
    std::unique_ptr<TransportNode> transport =
        std::make_unique<TransportNode>(owner.get(), kRate, TransportInitialValues{});
    // Created without an owner of its own: attachMidiClockSlaveNode hands it to the transport, and
    // this pointer is valid only as long as the transport lives.
    MidiClockSlaveComponentNode* slave = new MidiClockSlaveComponentNode(nullptr, 0.0, kRate); // the transport's
    MidiClockSlaveComponentNode::TickRing ticks;
    MidiClockSlaveComponentNode::TransportRing messages;
    // The transport's results go here, apart from the world's context; the tests read the tempo
    // through its mTempo pointer.
    engine::ProcessContext document;
    const int64 start = 1'000'000'000;
    int64 clocks = 0;
};

TEST(MidiClockFollower, TheTransportStartsFollowsTheTempoLocatesAndStops) {
    FollowedTransport t;
    t.blocks(2, false);
    EXPECT_FALSE(t.transport->isPlaying());
    t.messages.push({1, 0, t.start});
    // 1500 blocks are 4 seconds, or about 211 clocks at 132 beats per minute, time for the
    // estimate to settle from its starting value.
    t.blocks(1500, true);
    EXPECT_TRUE(t.transport->isPlaying()) << "Start starts the transport";
    ASSERT_NE(t.document.mTempo, nullptr);
    EXPECT_NEAR(*t.document.mTempo, 132.0, 0.5) << "the clock's tempo";
    t.messages.push({3, 0, t.world.mContext.mBlockTimeNanos});
    t.blocks(1, false);
    EXPECT_FALSE(t.transport->isPlaying()) << "Stop stops it";
    t.messages.push({4, 16, t.world.mContext.mBlockTimeNanos});
    t.blocks(1, false);
    EXPECT_EQ(t.transport->position(), 4 * kOneBeat) << "a song position of 16 sixteenths locates to beat 4";

    t.transport->setArguments(24, nullptr); // back to the host
    t.blocks(1, false);
    EXPECT_FALSE(t.slave->drivesTransportTempo());
}

TEST(MidiClockFollower, ARenderPlaysItsRangeAtTheProjectsTempoWhetherTheClockRunsOrNot) {
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "the clock runs" : "the clock is stopped");
        FollowedTransport t;
        if (running) {
            t.messages.push({1, 0, t.start});
            t.blocks(1500, true);
            ASSERT_TRUE(t.transport->isPlaying());
            ASSERT_NEAR(*t.document.mTempo, 132.0, 0.5);
        } else {
            t.blocks(2, false);
        }
        // The render's start, as the rendering device makes it; then 100 blocks of its range.
        const BeatTime from = 8 * kOneBeat;
        // startAt is passed as `before`, so it runs on the audio thread directly ahead of the
        // first of the 100 blocks. With `running` set, the clock keeps ticking during the render
        // and must not move the tempo.
        t.blocks(100, running, [&] { t.transport->startAt(from); });
        EXPECT_TRUE(t.transport->isPlaying());
        ASSERT_NE(t.document.mTempo, nullptr);
        // Compared exactly: a tempo that still came from the clock's filter would be near 132, and
        // a mixture of the two would show as well.
        EXPECT_EQ(*t.document.mTempo, 120.0);
        // 120 beats per minute at 48 kHz: 2^32 / 24,000 beats per frame, the remainder carried.
        const __int128 frames = 100 * kFrames;
        // 12800 frames are 12800 / 24000 = 0.533 beat. Dividing the total once loses less than one
        // unit. Adding a truncated 178956 per frame would fall 12424 units short, so the check
        // fails if the remainder is not carried.
        EXPECT_EQ(t.transport->position(), from + static_cast<BeatTime>((frames << 32) / 24000));
    }
}

TEST(MidiClockFollower, ASongPositionWithAContinueInTheSameBlockPlaysOnFromThatPosition) {
    FollowedTransport t;
    t.blocks(2, false);
    t.messages.push({4, 16, t.world.mContext.mBlockTimeNanos});
    t.messages.push({2, 0, t.world.mContext.mBlockTimeNanos + 1000});
    // Three blocks cover only 8 ms and clocks are 18.9 ms apart, so a single clock is pushed here,
    // the one dated `start`.
    t.blocks(1, true);
    EXPECT_TRUE(t.transport->isPlaying());
    EXPECT_EQ(t.transport->blockState().mPlayStartPosition, 4 * kOneBeat) << "16 sixteenths: beat 4";
    EXPECT_GE(t.transport->position(), 4 * kOneBeat);
    // One block is about 0.005 beat, so a quarter of a beat leaves ample room, yet a transport
    // playing on from any position a sixteenth or more past beat 4 would be caught.
    EXPECT_LT(t.transport->position(), 4 * kOneBeat + kOneBeat / 4);
}

TEST(MidiDocumentComponents, TheDocumentsTimecodeNodeIsMadeAndRunsWithTheClockMasters) {
    auto timecode = makeCoreObject<MidiTimecodeComponent>("midi_timecode_component");
    base::core::SmartPtr<VantelDocument> document = new VantelDocument();
    document->bindRelationships();
    ASSERT_NE(timecode.get(), nullptr);
    // The component is stored after bindRelationships and before initialize, which makes the node
    // from what the document refers to at that time.
    engine_configuration::test::storeTarget(document.get(), "midi_timecode_component", timecode.get());
    ComponentNode parent(nullptr);
    MidiDocumentComponents components;
    components.initialize(*document, &parent);
    ASSERT_NE(components.timecodeNode(), nullptr);
    // Left empty: the timecode node has to run even when there is no clock master to run with it.
    NodeChildContainer<EngineObjectNode> masters;
    engine::ProcessContext context;
    context.setFrames(kFrames);
    context.setSampleRate(kRate);
    context.mAdvancing = true; // playing without a transport of its own: quarter frames from time 0
    runRealtime([&] { components.run(masters, context); });
    const engine::EventBufferBase& out = *components.timecodeNode()->outport().buffer();
    ASSERT_GE(out.count(), 1u);
    EXPECT_EQ(midi::statusOf(static_cast<const engine::NoteEvent*>(out.slot(0))->getMidiMessage()),
              midi::kMtcQuarterFrame);
}

// ---- components without their note source or helper

TEST(MidiComponents, WithoutASourceToPullTheyRunAndReachNoOutput) {
    auto master = makeCoreObject<MidiClockMasterComponent>("midi_clock_master_component");
    auto timecode = makeCoreObject<MidiTimecodeComponent>("midi_timecode_component");
    auto latch = makeCoreObject<NoteLatchComponent>("note_latch_component");
    ASSERT_NE(master.get(), nullptr);
    ASSERT_NE(timecode.get(), nullptr);
    ASSERT_NE(latch.get(), nullptr);
    // The nodes belong to the test and have no parent. Neither a source to pull nor an output is
    // set on the components before they are made.
    std::unique_ptr<EngineObjectNode> masterNode(master->createNode());
    std::unique_ptr<EngineObjectNode> timecodeNode(timecode->createNode());
    std::unique_ptr<EngineObjectNode> latchNode(latch->createNode());
    ASSERT_NE(masterNode, nullptr);
    ASSERT_NE(timecodeNode, nullptr);
    ASSERT_NE(latchNode, nullptr);
    TimeLine line;
    line.mPlaying = true;
    int64 frame = 0;
    EXPECT_FALSE(runMaster(static_cast<MidiClockMasterComponentNode&>(*masterNode), line, 10, frame).empty());
    auto& notes = static_cast<NoteLatchComponentNode&>(*latchNode);
    // A block without a source has to pass without touching one, and with no notes coming in
    // nothing can be latched.
    runRealtime([&] { notes.processBlock(false); });
    EXPECT_EQ(notes.latchedCount(), 0);
}

TEST(MidiComponents, TheNodeOfTheSourceToPullLivesAndGoesWithTheComponentsNode) {
    auto master = makeCoreObject<MidiClockMasterComponent>("midi_clock_master_component");
    auto timecode = makeCoreObject<MidiTimecodeComponent>("midi_timecode_component");
    auto masterSource = makeCoreObject<SelectableNoteSource>("selectable_note_source");
    auto timecodeSource = makeCoreObject<SelectableNoteSource>("selectable_note_source");
    // The sources are stored before createNode, because the source's node is made together with
    // the component's node.
    storeMember(master->getSourceToPullRelationship(), masterSource.get());
    storeMember(timecode->getSourceToPullRelationship(), timecodeSource.get());
    std::unique_ptr<MidiClockMasterComponentNode> masterNode(
        static_cast<MidiClockMasterComponentNode*>(master->createNode()));
    std::unique_ptr<MidiTimecodeComponentNode> timecodeNode(
        static_cast<MidiTimecodeComponentNode*>(timecode->createNode()));
    // Nobody else owns these nodes: deleting the components' nodes must take them along (a leak otherwise).
    ASSERT_NE(masterSource->getNode(), nullptr);
    EXPECT_EQ(masterNode->pulledSource().get(), masterSource->getNode());
    EXPECT_EQ(masterSource->getNode()->getParent(), masterNode.get());
    EXPECT_EQ(timecodeNode->pulledSource().get(), timecodeSource->getNode());
    // A source node taken out of the graph on its own is forgotten, not deleted twice.
    EngineObjectNode* sourceNode = timecodeSource->getNode();
    EXPECT_TRUE(timecodeNode->forgetChild(sourceNode));
    EXPECT_EQ(timecodeNode->pulledSource().get(), nullptr);
    // After forgetChild the component's node no longer deletes this one, so the test has to.
    // Without the forgetting, the destructor of timecodeNode would delete it a second time.
    delete sourceNode;
}

// ---- timecode

std::vector<Written> runTimecode(MidiTimecodeComponentNode& node, TimeLine& line, int blocks, int64& frame) {
    std::vector<Written> out;
    for (int b = 0; b < blocks; ++b) {
        const MidiTransportFrames frames = line.block();
        runRealtime([&] { node.processFrames(frames); });
        collect(node.outport(), frame, out);
        frame += kFrames;
        line.advance();
    }
    return out;
}

TEST(MidiTimecode, QuarterFramesEncodeAndDecodeEveryRate) {
    struct Case {
        int32 ordinal;
        double startSeconds;
        MidiTimecodeTime expected;
    };
    // 3725.5 s is 1 h 2 min 5 s and half a second, which is frame 15 at 30 frames per second. The
    // last field is the rate code and equals the ordinal in all four cases.
    const Case cases[] = {
        {0, 0.0, {0, 0, 0, 0, 0}},
        {1, 0.0, {0, 0, 0, 0, 1}},
        {2, 10.0, {0, 0, 10, 29, 2}}, // frame 299 at 29.97, numbered modulo 30
        {3, 3725.5, {1, 2, 5, 15, 3}},
    };
    for (const Case& c : cases) {
        MidiTimecodeComponentNode node(nullptr, MidiTimecodeFrameRate::ofOrdinal(c.ordinal));
        TimeLine line;
        line.mPlaying = true;
        line.mSeconds = c.startSeconds;
        int64 frame = 0;
        // 30 blocks are 3840 frames. The slowest rate, 24 frames per second, has a piece every 500
        // frames, so the eighth is due at frame 3500 and still fits.
        const std::vector<Written> written = runTimecode(node, line, 30, frame);
        ASSERT_GE(written.size(), 8u);
        base::core::uint8 data[8];
        for (int p = 0; p < 8; ++p) {
            ASSERT_EQ(written[static_cast<size_t>(p)].bytes.front(), midi::kMtcQuarterFrame);
            data[p] = static_cast<base::core::uint8>(written[static_cast<size_t>(p)].bytes.back());
            // The upper four bits of a piece are its number and the lower four its share of the
            // time. The decoder needs all eight pieces, so their order is checked before it runs.
            EXPECT_EQ(data[p] >> 4, p) << "piece order";
        }
        const MidiTimecodeTime time = decodeQuarterFrames(data);
        EXPECT_EQ(time.mHours, c.expected.mHours) << c.ordinal;
        EXPECT_EQ(time.mMinutes, c.expected.mMinutes) << c.ordinal;
        EXPECT_EQ(time.mSeconds, c.expected.mSeconds) << c.ordinal;
        EXPECT_EQ(time.mFrames, c.expected.mFrames) << c.ordinal;
        EXPECT_EQ(time.mRateCode, c.expected.mRateCode) << c.ordinal;
    }
}

TEST(MidiTimecode, At25FramesAPieceGoesOutEveryHundredthOfASecond) {
    MidiTimecodeComponentNode node(nullptr, MidiTimecodeFrameRate::ofOrdinal(1));
    TimeLine line;
    line.mPlaying = true;
    int64 frame = 0;
    const std::vector<Written> written = runTimecode(node, line, 30, frame);
    // At time 0 the pieces hold just their numbers, apart from the last one: its lower bits carry
    // the rate code above the top bit of the hour, so code 1 gives 1 << 1 = 2 and the byte 0x72.
    const std::vector<int32> expected = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x72};
    ASSERT_GE(written.size(), 8u);
    for (size_t p = 0; p < 8; ++p) {
        // Times in seconds are sums of block lengths: a piece may fall one frame late by rounding.
        EXPECT_NEAR(static_cast<double>(written[p].frame), static_cast<double>(p) * 480.0, 1.0) << p;
        EXPECT_EQ(written[p].bytes.back(), expected[p]) << p;
    }
}

TEST(MidiTimecode, LocatesWhileStoppedAndJumpsWriteFullFrames) {
    MidiTimecodeComponentNode node(nullptr, MidiTimecodeFrameRate::ofOrdinal(3));
    TimeLine line;
    line.mSeconds = 3725.5;
    int64 frame = 0;
    std::vector<Written> written = runTimecode(node, line, 1, frame);
    ASSERT_EQ(written.size(), 1u);
    // The hour byte carries the rate in bits 5 and 6: 3 << 5 is 0x60, and hour 1 makes it 0x61.
    // Minute 2, second 5 and frame 15 (0x0F) follow. A first block that stands still already
    // writes this message.
    EXPECT_EQ(written[0].bytes, (std::vector<int32>{0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x61, 0x02, 0x05, 0x0F, 0xF7}));
    const std::vector<base::core::uint8> full(written[0].bytes.begin(), written[0].bytes.end());
    MidiTimecodeTime time;
    ASSERT_TRUE(decodeFullFrame(full.data(), 10, time));
    EXPECT_EQ(time.mHours, 1);
    EXPECT_EQ(time.mFrames, 15);
    EXPECT_EQ(time.mRateCode, 3);

    // Standing on the same frame or moving one frame on writes nothing; two frames on, or back, one full frame.
    struct Step {
        double seconds;
        size_t messages;
    };
    // The steps build on each other: frame 15 again, then 16, then 18, which is two on from the
    // step before, and at last back to frame 0 of the same second.
    for (const Step& s :
         {Step{3725.5, 0}, Step{3725.5 + 1.0 / 30.0, 0}, Step{3725.5 + 3.0 / 30.0, 1}, Step{3725.0, 1}}) {
        line.mSeconds = s.seconds;
        EXPECT_EQ(runTimecode(node, line, 1, frame).size(), s.messages) << s.seconds;
    }

    line.mPlaying = true;
    line.mSeconds = 0.0;
    // Gets the start of playback out of the way, so that the full frame looked for next belongs to
    // the jump.
    runTimecode(node, line, 2, frame);
    line.mJumpFrame = 7;
    written = runTimecode(node, line, 1, frame);
    ASSERT_FALSE(written.empty());
    bool fullFrameAtJump = false;
    // runTimecode has already moved `frame` past the block, so frame - kFrames is its start and +
    // 7 the jump. A length of 10 tells a full frame from the two-byte quarter frames that may
    // stand beside it.
    for (const Written& w : written)
        fullFrameAtJump = fullFrameAtJump || (w.bytes.size() == 10 && w.frame == frame - kFrames + 7);
    EXPECT_TRUE(fullFrameAtJump);
}

} // namespace
} // namespace vnl::core::test
