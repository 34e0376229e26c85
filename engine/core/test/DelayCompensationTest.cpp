#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/core/processor/GenericPdcDelayProcessor.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/processor/NoteTracker.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {
namespace {

using NoteDelay = GenericPdcDelayProcessor<NoteEvent, EventOutport>;
using BoolDelay = GenericPdcDelayProcessor<BoolEvent, EventOutport>;
using BoolParameterDelay = GenericPdcDelayProcessor<BoolEvent, DiscreteParameterOutport>;

constexpr int32 kSourceFrames = 1024;

/// Runs the callback `processor` publishes for one block of `frames`; false when it publishes none.
bool runBlock(Processable& processor, int32 frames) {
    ProcessContext context;
    context.setFrames(frames);
    return test::invokeRealtime(processor.processCallback(), context);
}

/// Sets the delay through the argument path the node manager uses.
void setDelayArgument(Processor& processor, int32 frames) {
    std::unique_ptr<Arguments> arguments(Arguments::ofInt(frames));
    processor.setArguments(0, arguments.get());
}

/// Sets the delay as the model thread sends it to an event delay: with a ring made for it in `record`.
template <typename Delay> void setDelayWithRing(Delay& delay, std::unique_ptr<Arguments>& record, int32 frames) {
    record = std::make_unique<EventDelayArguments<NoteEvent>>(frames, 1);
    delay.setArguments(Delay::kDelayKey, record.get());
}

/// Sets the delay as the model thread sends it to an audio delay: with a line made for it.
void setDelayWithLine(FixedDelayProcessor& processor, int32 frames) {
    std::unique_ptr<Arguments> arguments(new DelayLineArguments(frames, processor.channels(), 1));
    processor.setArguments(FixedDelayProcessor::kDelayKey, arguments.get());
}

// ---- Audio

/// The sample a ramp source gives at global frame `frame` on `channel`.
float rampSample(int64 frame, int32 channel) {
    return static_cast<float>(frame + 1) + 0.25f * static_cast<float>(channel);
}

/// An audio source whose blocks continue a ramp over global frames.
class RampSource {
public:
    explicit RampSource(int32 channels) : mPort(channels, kSourceFrames), mChannels(channels) {}
    /// Writes the next `frames` frames.
    void next(int32 frames) {
        AudioBuffer& buffer = *mPort.buffer();
        for (int32 f = 0; f < frames; ++f) {
            for (int32 c = 0; c < mChannels; ++c) {
                buffer.samples()[f * mChannels + c] = rampSample(mFrame + f, c);
            }
        }
        buffer.setConstant(false);
        mFrame += frames;
    }
    AudioOutport* port() { return &mPort; }

private:
    AudioOutport mPort;
    int32 mChannels;
    int64 mFrame = 0;
};

/// The buffer a reader of `processor`'s output sees.
const AudioBuffer* seenAudio(FixedDelayProcessor& processor) {
    return static_cast<AudioOutport*>(processor.getOutport(0))->chainEndAudioBuffer();
}

TEST(FixedDelayProcessorTest, DelaysAudioFrameExactlyAcrossBlocks) {
    struct Case {
        int32 channels;
        int32 delay;
        std::vector<int32> blocks;
    };
    const Case cases[] = {
        {1, 100, {64, 64, 64, 64}}, {2, 5, {3, 4, 4, 16}}, {2, 37, {32, 7, 32, 32, 1}},
        {4, 64, {64, 64, 64}},      {8, 1, {16, 16}},
    };
    for (const Case& c : cases) {
        FixedDelayProcessor delay(c.channels);
        RampSource source(c.channels);
        delay.connectInput(0, source.port());
        delay.setKeepRunning(true);
        setDelayWithLine(delay, c.delay);
        int64 frame = 0;
        for (int32 frames : c.blocks) {
            source.next(frames);
            ASSERT_TRUE(runBlock(delay, frames)) << c.delay;
            const AudioBuffer& out = *seenAudio(delay);
            for (int32 f = 0; f < frames; ++f, ++frame) {
                for (int32 ch = 0; ch < c.channels; ++ch) {
                    const float expected = frame < c.delay ? 0.0f : rampSample(frame - c.delay, ch);
                    ASSERT_EQ(out.sample(f, ch), expected) << "delay " << c.delay << " frame " << frame;
                }
            }
        }
    }
}

TEST(FixedDelayProcessorTest, ZeroDelayAndNoTailPassTheInputOutportThrough) {
    FixedDelayProcessor delay(2);
    RampSource source(2);
    delay.connectInput(0, source.port());
    EXPECT_TRUE(delay.processCallback().isEmpty());
    EXPECT_EQ(seenAudio(delay), source.port()->buffer());

    // A delay with keepRunning off and no tail left still passes through.
    setDelayWithLine(delay, 40);
    ASSERT_NE(delay.line(), nullptr);
    EXPECT_EQ(delay.line()->time(), 40);
    EXPECT_TRUE(delay.processCallback().isEmpty());
    EXPECT_EQ(seenAudio(delay), source.port()->buffer());
}

TEST(FixedDelayProcessorTest, UnconnectedInputGivesSilence) {
    FixedDelayProcessor delay(2);
    delay.setKeepRunning(true);
    setDelayWithLine(delay, 10);
    EXPECT_TRUE(delay.processCallback().isEmpty());
    EXPECT_EQ(seenAudio(delay), AudioOutport::silence(2).buffer());

    RampSource source(2);
    delay.connectInput(0, source.port());
    EXPECT_FALSE(delay.processCallback().isEmpty());
    delay.disconnectInput(0);
    EXPECT_TRUE(delay.processCallback().isEmpty());
    EXPECT_EQ(seenAudio(delay), AudioOutport::silence(2).buffer());
}

TEST(FixedDelayProcessorTest, TailRunsOutThenPassesThrough) {
    FixedDelayProcessor delay(1);
    RampSource source(1);
    delay.connectInput(0, source.port());
    delay.setKeepRunning(true);
    setDelayWithLine(delay, 100);
    source.next(64);
    ASSERT_TRUE(runBlock(delay, 64));
    EXPECT_EQ(delay.tail(), 100);

    delay.setKeepRunning(false);
    source.next(64);
    ASSERT_TRUE(runBlock(delay, 64)); // 36 frames of tail left
    EXPECT_EQ(delay.tail(), 36);
    EXPECT_EQ(seenAudio(delay)->sample(63, 0), rampSample(127 - 100, 0));
    source.next(64);
    ASSERT_TRUE(runBlock(delay, 64)); // the tail runs out in this block
    EXPECT_TRUE(delay.processCallback().isEmpty());
    EXPECT_EQ(seenAudio(delay), source.port()->buffer());
}

TEST(FixedDelayProcessorTest, NewDelayStartsFromASilentLine) {
    FixedDelayProcessor delay(1, 0, 32);
    RampSource source(1);
    delay.connectInput(0, source.port());
    delay.setKeepRunning(true);
    delay.setDelay(8);
    source.next(32);
    ASSERT_TRUE(runBlock(delay, 32));
    const Delay* first = delay.line();

    delay.setDelay(20);
    EXPECT_EQ(delay.line(), first); // the line made at construction, restarted
    EXPECT_EQ(delay.line()->time(), 20);
    source.next(32);
    ASSERT_TRUE(runBlock(delay, 32));
    for (int32 f = 0; f < 32; ++f) {
        EXPECT_EQ(seenAudio(delay)->sample(f, 0), f < 20 ? 0.0f : rampSample(32 + f - 20, 0)) << f;
    }

    delay.setDelay(0);
    EXPECT_EQ(delay.line(), nullptr);
    EXPECT_TRUE(delay.processCallback().isEmpty());
    EXPECT_EQ(seenAudio(delay), source.port()->buffer());
}

TEST(FixedDelayProcessorTest, LineFollowsTheDelayAndOldLinesGoBackInTheRecord) {
    FixedDelayProcessor delay(2);
    EXPECT_EQ(delay.maxDelay(), 0); // nothing is held before a delay is set
    struct Case {
        int32 frames;
        int32 channels;
        int32 length;   // the line held afterwards
        int32 returned; // lines the record holds afterwards
    };
    for (const Case& c : {Case{1000, 2, 1024, 0}, Case{10, 2, 16, 1}, Case{5000, 1, 16, 1}, Case{300000, 2, 524288, 1},
                          Case{0, 2, 0, 1}, Case{0, 2, 0, 0}}) {
        std::unique_ptr<DelayLineArguments> record(new DelayLineArguments(c.frames, c.channels, 1));
        delay.setArguments(FixedDelayProcessor::kDelayKey, record.get());
        EXPECT_EQ(delay.maxDelay(), c.length) << c.frames;
        EXPECT_EQ(record->lineCount(), c.returned) << c.frames;
    }
    // A mono line offered to a stereo processor is not taken: the delay is limited to the line held (none).
    EXPECT_EQ(delay.delay(), 0);
    EXPECT_EQ(delay.clampedDelays(), 1u);

    // One record for the processors of one node: each takes a line of its own; one beyond them only re-times.
    FixedDelayProcessor voices[3] = {FixedDelayProcessor(1, 0, 64), FixedDelayProcessor(1), FixedDelayProcessor(1)};
    std::unique_ptr<DelayLineArguments> record(new DelayLineArguments(200, 1, 2));
    for (FixedDelayProcessor& voice : voices) {
        voice.setArguments(FixedDelayProcessor::kDelayKey, record.get());
    }
    EXPECT_EQ(voices[0].delay(), 200);
    EXPECT_EQ(voices[1].delay(), 200);
    EXPECT_NE(voices[0].line(), voices[1].line());
    EXPECT_EQ(voices[2].delay(), 0);
    EXPECT_EQ(record->lineCount(), 1); // the first voice's old line
}

TEST(FixedDelayProcessorTest, AtomFormKeepsRunningWithItsDelay) {
    ProcessorConstructionRecord record(0, nullptr, PortLayout{kStereoAudioCode}, PortLayout{kStereoAudioCode});
    vnl::common_atoms::DelayCompensationProcessor atom(record, 12);
    EXPECT_TRUE(atom.keepRunning());
    EXPECT_EQ(atom.delay(), 12);
    EXPECT_EQ(atom.channels(), 2);
    ProcessorConstructionRecord noAudio(0, nullptr, PortLayout{}, PortLayout{kNoteEventCode});
    EXPECT_THROW(FixedDelayProcessor{noAudio}, std::invalid_argument);
    EXPECT_THROW(FixedDelayProcessor{3}, std::invalid_argument);
}

TEST(FixedDelayProcessorTest, ProcessingAllocatesNothing) {
    FixedDelayProcessor delay(2, 0, 300);
    RampSource source(2);
    delay.connectInput(0, source.port());
    delay.setKeepRunning(true);
    source.next(128);
    test::runRealtime([&] {
        for (int i = 0; i < 4; ++i) {
            runBlock(delay, 128);
        }
    });
}

/// Delay arguments made on the model thread, so that only their application runs under test; with `lineChannels`
/// each carries a line of that many channels, as the model sends them to an audio delay.
template <std::size_t kCount>
std::array<std::unique_ptr<Arguments>, kCount> delayArguments(const int32 (&delays)[kCount], int32 lineChannels = 0) {
    std::array<std::unique_ptr<Arguments>, kCount> arguments;
    for (std::size_t i = 0; i < kCount; ++i) {
        arguments[i].reset(lineChannels > 0 ? new DelayLineArguments(delays[i], lineChannels, 1)
                                            : Arguments::ofInt(delays[i]));
    }
    return arguments;
}

TEST(FixedDelayProcessorTest, DelayChangesOnTheAudioThreadTouchNoHeap) {
    constexpr int32 kBlock = 64;
    constexpr int32 kBlocksPerStep = 3;
    const int32 delays[] = {0, 100, 37, 0, 5000};
    auto arguments = delayArguments(delays, 2);
    FixedDelayProcessor delay(2);
    RampSource source(2);
    delay.connectInput(0, source.port());
    delay.setKeepRunning(true);
    // What the reader sees, channel 1, per frame; filled under the trap, checked after it.
    std::vector<float> seen(std::size(delays) * kBlocksPerStep * kBlock, -1.0f);
    {
        // As on the audio thread: any heap use or release here ends the process in the trapping builds.
        base::core::RealtimeScope realtime;
        std::size_t at = 0;
        for (auto& argument : arguments) {
            delay.setArguments(FixedDelayProcessor::kDelayKey, argument.get());
            for (int32 b = 0; b < kBlocksPerStep; ++b) {
                source.next(kBlock);
                runBlock(delay, kBlock);
                const AudioBuffer& out = *seenAudio(delay);
                for (int32 f = 0; f < kBlock; ++f) {
                    seen[at++] = out.sample(f, 1);
                }
            }
        }
    }
    // Each non-zero delay starts from a silent line at the frame it was set.
    int64 frame = 0;
    for (const int32 d : delays) {
        const int64 stepStart = frame;
        for (int32 f = 0; f < kBlocksPerStep * kBlock; ++f, ++frame) {
            float expected = rampSample(frame, 1); // passed through
            if (d != 0) {
                expected = frame - stepStart < d ? 0.0f : rampSample(frame - d, 1);
            }
            ASSERT_EQ(seen[static_cast<std::size_t>(frame)], expected) << "delay " << d << " frame " << frame;
        }
    }
}

TEST(FixedDelayProcessorTest, DelayAboveTheLineIsLimitedAndCounted) {
    EXPECT_THROW(FixedDelayProcessor(1, 5), std::invalid_argument);
    EXPECT_THROW(FixedDelayProcessor(1, -1), std::invalid_argument);

    // Without a new line the delay can grow only to the length of the line held.
    FixedDelayProcessor delay(1, 0, 100);
    EXPECT_EQ(delay.maxDelay(), 128);
    RampSource source(1);
    delay.connectInput(0, source.port());
    delay.setKeepRunning(true);
    setDelayArgument(delay, 500);
    EXPECT_EQ(delay.delay(), 128);
    EXPECT_EQ(delay.clampedDelays(), 1u);
    int64 frame = 0;
    for (; frame < 256; frame += 64) {
        source.next(64);
        ASSERT_TRUE(runBlock(delay, 64));
    }
    EXPECT_EQ(seenAudio(delay)->sample(63, 0), rampSample(frame - 1 - 128, 0));

    // A line is never made longer than the longest delay.
    DelayLineArguments huge(INT32_MAX, 1, 0);
    EXPECT_EQ(huge.frames(), FixedDelayProcessor::kMaxDelayFrames);
    EXPECT_EQ(DelayLineArguments(-7, 1, 0).frames(), 0);
    EXPECT_THROW(DelayLineArguments(10, 0, 1), std::invalid_argument);
}

// ---- Events

/// A note source: an event outport whose buffer a test fills per block.
class NoteSource {
public:
    explicit NoteSource(uint32 capacity = 64) : mPort(kNoteEventCode, capacity) {}
    void clear() { mPort.clear(); }
    void push(const NoteEvent& event) { mPort.buffer()->pushNoteEvent(event); }
    EventOutport* port() { return &mPort; }

private:
    EventOutport mPort;
};

/// A note on at `time` carrying `id` in its note id, with distinct channel, key and velocity.
NoteEvent noteAt(EventTime time, int32 id) {
    return NoteEvent(time, id % 16, 20 + id % 100, NOTE_ON, 0.5f, id);
}

/// What a reader of `processor`'s output sees.
const EventBufferBase& seenEvents(Processor& processor) {
    return *static_cast<EventOutport*>(processor.getOutport(0))->chainEndEventBuffer();
}

std::vector<NoteEvent> seenNotes(Processor& processor) {
    const EventBufferBase& buffer = seenEvents(processor);
    std::vector<NoteEvent> notes;
    for (uint32 i = 0; i < buffer.count(); ++i) {
        notes.push_back(NoteTracker::readEvent(buffer, i));
    }
    return notes;
}

TEST(PdcDelayProcessorTest, ReleasesEachEventAtItsFrameExactBlockAndFrame) {
    struct Case {
        int32 delay;
        int32 block;
        EventTime time;
        int32 releaseBlock;
        int32 frame;
    };
    const Case cases[] = {
        {100, 64, frameToEventTime(10), 1, 46},
        {100, 128, frameToEventTime(70), 1, 42},
        {1, 64, frameToEventTime(63), 1, 0},
        {64, 64, 0, 1, 0},
        {10, 64, frameToEventTime(5) + 77, 0, 15},
        {300, 64, frameToEventTime(10), 4, 54},
        {63, 64, 0, 0, 63},
    };
    for (const Case& c : cases) {
        NoteDelay delay;
        NoteSource source;
        delay.connectInput(0, source.port());
        delay.prepareDelay(c.delay);
        NoteEvent note(c.time, 3, 61, NOTE_ON, 0.75f, 9);
        note.setMidiMessage(0x123456);
        int32 releasedIn = -1;
        for (int32 b = 0; b < 6; ++b) {
            source.clear();
            if (b == 0) {
                source.push(note);
            }
            ASSERT_TRUE(runBlock(delay, c.block));
            const std::vector<NoteEvent> out = seenNotes(delay);
            if (out.empty()) {
                continue;
            }
            ASSERT_EQ(out.size(), 1u);
            ASSERT_EQ(releasedIn, -1) << "released twice";
            releasedIn = b;
            EXPECT_EQ(out[0].getTime(), frameToEventTime(c.frame)) << c.delay << " " << c.block;
            EXPECT_EQ(out[0].getEventType(), NOTE_ON);
            EXPECT_EQ(out[0].getChannel(), 3);
            EXPECT_EQ(out[0].getKey(), 61);
            EXPECT_EQ(out[0].getValue(), 0.75f);
            EXPECT_EQ(out[0].getNoteId(), 9);
            EXPECT_EQ(out[0].getMidiMessage(), 0x123456);
        }
        EXPECT_EQ(releasedIn, c.releaseBlock) << c.delay << " " << c.block;
    }
}

TEST(PdcDelayProcessorTest, KeepsTheOrderOfEventsAcrossBlocks) {
    NoteDelay delay;
    NoteSource source;
    delay.connectInput(0, source.port());
    delay.prepareDelay(50);
    std::vector<int32> released;
    for (int32 b = 0; b < 5; ++b) {
        source.clear();
        if (b < 2) {
            for (int32 f = 0; f < 32; f += 8) {
                source.push(noteAt(frameToEventTime(f), b * 10 + f / 8));
            }
        }
        ASSERT_TRUE(runBlock(delay, 32));
        for (const NoteEvent& e : seenNotes(delay)) {
            const int32 id = e.getNoteId();
            const int32 enteredAt = (id / 10) * 32 + (id % 10) * 8;
            EXPECT_EQ(b * 32 + eventTimeToFrame(e.getTime()), enteredAt + 50) << id;
            released.push_back(id);
        }
    }
    EXPECT_EQ(released, (std::vector<int32>{0, 1, 2, 3, 10, 11, 12, 13}));
}

TEST(PdcDelayProcessorTest, CarriedOverEventsNeverEnterTheRing) {
    NoteDelay delay;
    NoteSource source;
    delay.connectInput(0, source.port());
    delay.prepareDelay(10);
    source.push(noteAt(kCarriedOverTime, 1));
    ASSERT_TRUE(runBlock(delay, 64));
    EXPECT_EQ(delay.pendingEvents(), 0);
    source.clear();
    ASSERT_TRUE(runBlock(delay, 64));
    EXPECT_TRUE(seenEvents(delay).isEmpty());
}

TEST(PdcDelayProcessorTest, ZeroDelayPassesTheInputOutportThrough) {
    NoteDelay delay;
    NoteSource source;
    delay.connectInput(0, source.port());
    EXPECT_TRUE(delay.processCallback().isEmpty());
    EXPECT_EQ(&seenEvents(delay), source.port()->buffer());
    EXPECT_FALSE(delay.hasRing());
}

TEST(PdcDelayProcessorTest, DelayOfZeroDropsThePendingEventsAndCountsThem) {
    NoteDelay delay;
    NoteSource source;
    delay.connectInput(0, source.port());
    std::unique_ptr<Arguments> record;
    setDelayWithRing(delay, record, 100);
    source.push(noteAt(frameToEventTime(10), 1));
    source.push(noteAt(frameToEventTime(20), 2));
    ASSERT_TRUE(runBlock(delay, 64));
    EXPECT_EQ(delay.pendingEvents(), 2);

    setDelayWithRing(delay, record, 0);
    EXPECT_FALSE(delay.hasRing());
    EXPECT_EQ(delay.droppedEvents(), 2u);
    EXPECT_TRUE(delay.processCallback().isEmpty());
    EXPECT_EQ(&seenEvents(delay), source.port()->buffer());
}

TEST(PdcDelayProcessorTest, ARingComesWithTheFirstNonZeroDelayAndGoesBackWithTheRecordOfZero) {
    NoteDelay delay;
    NoteSource source;
    delay.connectInput(0, source.port());
    EXPECT_FALSE(delay.holdsRing()) << "no delay, no ring";

    // A delay without a ring leaves the notes undelayed, and says so.
    setDelayArgument(delay, 50);
    EXPECT_FALSE(delay.hasRing());
    EXPECT_EQ(delay.missingRings(), 1u);
    EXPECT_TRUE(delay.processCallback().isEmpty());
    EXPECT_EQ(&seenEvents(delay), source.port()->buffer());

    // The record's ring is taken once; later records keep theirs.
    auto first = std::make_unique<EventDelayArguments<NoteEvent>>(40, 1);
    delay.setArguments(NoteDelay::kDelayKey, first.get());
    EXPECT_TRUE(delay.hasRing());
    EXPECT_EQ(first->rings().ringCount(), 0);
    auto second = std::make_unique<EventDelayArguments<NoteEvent>>(20, 1);
    delay.setArguments(NoteDelay::kDelayKey, second.get());
    EXPECT_EQ(delay.delay(), 20);
    EXPECT_EQ(second->rings().ringCount(), 1) << "the processor kept its own ring";

    // A delay of 0 with a record gives the ring back to it, to be freed on the model thread.
    auto zero = std::make_unique<EventDelayArguments<NoteEvent>>(0, 1);
    delay.setArguments(NoteDelay::kDelayKey, zero.get());
    EXPECT_FALSE(delay.holdsRing());
    EXPECT_EQ(zero->rings().ringCount(), 1);
    EXPECT_EQ(&seenEvents(delay), source.port()->buffer());

    // A note ring may also come with the lines of a node's audio delay.
    DelayLineArguments lines(30, 2, 1, 1);
    delay.setArguments(NoteDelay::kDelayKey, &lines);
    EXPECT_TRUE(delay.hasRing());
    EXPECT_EQ(lines.noteRings().ringCount(), 0);
    EXPECT_EQ(delay.missingRings(), 1u);
}

TEST(PdcDelayProcessorTest, ChangeBetweenDelaysKeepsTheEntriesForTheNewDelay) {
    NoteDelay delay;
    NoteSource source;
    delay.connectInput(0, source.port());
    delay.prepareDelay(100);
    source.push(noteAt(frameToEventTime(10), 1));
    ASSERT_TRUE(runBlock(delay, 64));
    delay.setDelay(60); // frame 10 of block 0 + 60 = frame 6 of block 1
    source.clear();
    ASSERT_TRUE(runBlock(delay, 64));
    const std::vector<NoteEvent> out = seenNotes(delay);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].getTime(), frameToEventTime(6));
    EXPECT_EQ(delay.droppedEvents(), 0u);
}

TEST(PdcDelayProcessorTest, FullRingRefusesTheNewestEventAndCountsIt) {
    constexpr int32 kRing = NoteDelay::kRingCapacity;
    NoteDelay delay;
    NoteSource source(kRing + 8);
    delay.connectInput(0, source.port());
    delay.prepareDelay(1000);
    for (int32 i = 0; i < kRing + 2; ++i) {
        source.push(noteAt(0, i));
    }
    ASSERT_TRUE(runBlock(delay, 64));
    EXPECT_EQ(delay.pendingEvents(), kRing - 1);
    EXPECT_EQ(delay.droppedEvents(), 3u);

    // The events that were waiting leave in order, as many per block as the output holds; the refused ones are
    // the newest.
    source.clear();
    std::vector<NoteEvent> out;
    for (int32 b = 1; b < 2000 && delay.pendingEvents() > 0; ++b) {
        ASSERT_TRUE(runBlock(delay, 64));
        const std::vector<NoteEvent> block = seenNotes(delay);
        out.insert(out.end(), block.begin(), block.end());
    }
    ASSERT_EQ(out.size(), static_cast<std::size_t>(kRing - 1));
    for (int32 i = 0; i < kRing - 1; ++i) {
        ASSERT_EQ(out[i].getNoteId(), i);
    }
    EXPECT_EQ(delay.pendingEvents(), 0);
}

TEST(PdcDelayProcessorTest, EventsThatFindTheOutputFullLeaveAtTheNextBlockStart) {
    NoteDelay delay;
    NoteSource source;
    delay.connectInput(0, source.port());
    delay.setKeepRunning(true);
    delay.prepareDelay(10);
    constexpr int32 kEvents = NoteDelay::kOutputCapacity + 8;
    for (int32 i = 0; i < kEvents; ++i) {
        source.push(noteAt(frameToEventTime(2), i));
    }
    uint32 firstCount = 0;
    // On the audio thread the output cannot grow: what does not fit waits for the next block.
    test::runRealtime([&] {
        runBlock(delay, 64);
        firstCount = seenEvents(delay).count();
        source.clear();
        runBlock(delay, 64);
    });
    EXPECT_EQ(firstCount, NoteDelay::kOutputCapacity);
    const std::vector<NoteEvent> second = seenNotes(delay);
    ASSERT_EQ(second.size(), 8u);
    for (int32 i = 0; i < 8; ++i) {
        EXPECT_EQ(second[i].getTime(), 0);
        EXPECT_EQ(second[i].getNoteId(), static_cast<int32>(NoteDelay::kOutputCapacity) + i);
    }
    EXPECT_EQ(delay.droppedEvents(), 0u);
}

TEST(PdcDelayProcessorTest, UnconnectedInputStillReleasesTheRing) {
    NoteDelay delay;
    EXPECT_FALSE(delay.getProcessCallback().isEmpty());
    NoteSource source;
    delay.connectInput(0, source.port());
    delay.prepareDelay(80);
    source.push(noteAt(frameToEventTime(4), 7));
    ASSERT_TRUE(runBlock(delay, 64));
    delay.disconnectInput(0);
    source.push(noteAt(frameToEventTime(5), 8)); // no longer read
    ASSERT_TRUE(runBlock(delay, 64));
    const std::vector<NoteEvent> out = seenNotes(delay);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].getNoteId(), 7);
    EXPECT_EQ(out[0].getTime(), frameToEventTime(20));
}

TEST(PdcDelayProcessorTest, BoolEventsAreDelayed) {
    BoolDelay delay;
    DiscreteParameterOutport source(kBoolParameterCode, 8);
    delay.connectInput(0, &source);
    delay.prepareDelay(40);
    source.pushEvent(BoolEvent{frameToEventTime(30), true});
    ASSERT_TRUE(runBlock(delay, 64));
    EXPECT_TRUE(seenEvents(delay).isEmpty());
    source.clear();
    ASSERT_TRUE(runBlock(delay, 64));
    const EventBufferBase& out = seenEvents(delay);
    ASSERT_EQ(out.count(), 1u);
    EXPECT_EQ(out.timeAt(0), frameToEventTime(6));
    EXPECT_EQ(static_cast<const BoolEvent*>(out.slot(0))->mValue, true);
}

TEST(PdcDelayProcessorTest, ParameterFormPublishesTheCarriedValueAndKeepsItsLast) {
    BoolParameterDelay delay;
    DiscreteParameterOutport source(kBoolParameterCode, 8);
    delay.connectInput(0, &source);
    delay.prepareDelay(16);
    source.pushEvent(BoolEvent{kCarriedOverTime, true});
    source.pushEvent(BoolEvent{frameToEventTime(8), false});
    ASSERT_TRUE(runBlock(delay, 64));
    const EventBufferBase& out = seenEvents(delay);
    ASSERT_EQ(out.count(), 2u);
    EXPECT_EQ(out.timeAt(0), 0); // the carried value, at once
    EXPECT_EQ(static_cast<const BoolEvent*>(out.slot(0))->mValue, true);
    EXPECT_EQ(out.timeAt(1), frameToEventTime(24));
    EXPECT_EQ(static_cast<const BoolEvent*>(out.slot(1))->mValue, false);

    source.keepLastEvent();
    ASSERT_TRUE(runBlock(delay, 64));
    ASSERT_EQ(out.count(), 1u);
    EXPECT_EQ(out.timeAt(0), kCarriedOverTime);
    EXPECT_EQ(static_cast<const BoolEvent*>(out.slot(0))->mValue, false);
}

TEST(PdcDelayProcessorTest, AtomFormsKeepRunningWithTheirDelay) {
    ProcessorConstructionRecord record;
    vnl::common_atoms::NoteDelayCompensationAtomProcessor notes(record, 24);
    vnl::common_atoms::BoolDelayCompensationAtomProcessor bools(record, 0);
    EXPECT_TRUE(notes.keepRunning());
    EXPECT_EQ(notes.delay(), 24);
    EXPECT_TRUE(notes.hasRing());
    EXPECT_TRUE(bools.keepRunning());
    EXPECT_FALSE(bools.hasRing());
}

TEST(PdcDelayProcessorTest, IntegerAtomFormDelaysItsEventsAndKeepsItsValue) {
    ProcessorConstructionRecord record;
    vnl::common_atoms::IntDelayCompensationAtomProcessor delay(record, 40);
    DiscreteParameterOutport source(kIntParameterCode, 8);
    delay.connectInput(0, &source);
    EXPECT_TRUE(delay.keepRunning());
    source.pushEvent(IntEvent{kCarriedOverTime, 3});
    source.pushEvent(IntEvent{frameToEventTime(30), 7});
    ASSERT_TRUE(runBlock(delay, 64));
    const EventBufferBase& out = seenEvents(delay);
    ASSERT_EQ(out.count(), 1u); // the carried value at once; 7 waits
    EXPECT_EQ(out.timeAt(0), 0);
    EXPECT_EQ(static_cast<const IntEvent*>(out.slot(0))->mValue, 3);

    source.keepLastEvent();
    ASSERT_TRUE(runBlock(delay, 64));
    ASSERT_EQ(out.count(), 2u);
    EXPECT_EQ(out.timeAt(0), kCarriedOverTime);
    EXPECT_EQ(static_cast<const IntEvent*>(out.slot(0))->mValue, 3);
    EXPECT_EQ(out.timeAt(1), frameToEventTime(6));
    EXPECT_EQ(static_cast<const IntEvent*>(out.slot(1))->mValue, 7);
    EXPECT_EQ(delay.droppedEvents(), 0u);
}

/// What a reader saw in one block: the number of events and the times of the first two.
struct SeenBlock {
    uint32 mCount = 0;
    std::array<EventTime, 2> mTimes{-1, -1};
    bool operator==(const SeenBlock&) const = default;
};

/// Applies `delays` through setArguments under the real-time trap, each followed by two blocks of 64 frames of
/// which the first brings one event at frame 10 (pushed by `push`), and returns what the reader saw per block.
template <typename EventType, typename OutportType, typename Source, typename Push, std::size_t kSteps>
std::vector<SeenBlock> seenUnderTrap(GenericPdcDelayProcessor<EventType, OutportType>& delay, Source& source,
                                     Push push, const int32 (&delays)[kSteps]) {
    using DelayType = GenericPdcDelayProcessor<EventType, OutportType>;
    // As the model thread sends them: each with the ring its delay may need.
    std::array<std::unique_ptr<Arguments>, kSteps> arguments;
    for (std::size_t i = 0; i < kSteps; ++i) {
        arguments[i] = std::make_unique<EventDelayArguments<EventType>>(delays[i], 1);
    }
    std::vector<SeenBlock> seen(kSteps * 2);
    {
        // As on the audio thread: any heap use or release here ends the process in the trapping builds.
        base::core::RealtimeScope realtime;
        for (std::size_t i = 0; i < kSteps; ++i) {
            delay.setArguments(DelayType::kDelayKey, arguments[i].get());
            for (std::size_t b = 0; b < 2; ++b) {
                source.clear();
                if (b == 0) {
                    push(source, frameToEventTime(10));
                }
                runBlock(delay, 64);
                const EventBufferBase& out = seenEvents(delay);
                SeenBlock& block = seen[i * 2 + b];
                block.mCount = out.count();
                for (uint32 e = 0; e < out.count() && e < 2; ++e) {
                    block.mTimes[e] = out.timeAt(e);
                }
            }
        }
    }
    return seen;
}

TEST(PdcDelayProcessorTest, DelayChangesOnTheAudioThreadTouchNoHeap) {
    const int32 delays[] = {0, 200, 40, 150, 0, 100};
    const auto at = [](int32 frame) { return frameToEventTime(frame); };
    const std::vector<SeenBlock> expected = {
        {1, {at(10), -1}}, {0, {-1, -1}},     // 0: passed through
        {0, {-1, -1}},     {0, {-1, -1}},     // 200: waits, 118 frames old after the step
        {2, {0, at(50)}},  {0, {-1, -1}},     // 40: the old one is overdue (frame 0), the new one leaves at 10 + 40
        {0, {-1, -1}},     {0, {-1, -1}},     // 150: waits
        {1, {at(10), -1}}, {0, {-1, -1}},     // 0: the waiting one is dropped, the new one passes through
        {0, {-1, -1}},     {1, {at(46), -1}}, // 100: an empty ring again; 10 + 100 - 64
    };
    {
        NoteDelay delay;
        NoteSource source;
        delay.connectInput(0, source.port());
        const auto push = [](NoteSource& s, EventTime time) { s.push(noteAt(time, 1)); };
        EXPECT_EQ(seenUnderTrap(delay, source, push, delays), expected);
        EXPECT_EQ(delay.droppedEvents(), 1u);
    }
    const auto pushBool = [](DiscreteParameterOutport& s, EventTime time) { s.pushEvent(BoolEvent{time, true}); };
    {
        BoolDelay delay;
        DiscreteParameterOutport source(kBoolParameterCode, 8);
        delay.connectInput(0, &source);
        EXPECT_EQ(seenUnderTrap(delay, source, pushBool, delays), expected);
        EXPECT_EQ(delay.droppedEvents(), 1u);
    }
    {
        // The parameter form keeps its last value between blocks; only the ring's bookkeeping is compared.
        BoolParameterDelay delay;
        DiscreteParameterOutport source(kBoolParameterCode, 8);
        delay.connectInput(0, &source);
        seenUnderTrap(delay, source, pushBool, delays);
        EXPECT_EQ(delay.droppedEvents(), 1u);
        EXPECT_TRUE(delay.hasRing());
    }
}

TEST(PdcDelayProcessorTest, ProcessingAllocatesNothing) {
    NoteDelay delay;
    NoteSource source;
    delay.connectInput(0, source.port());
    delay.setKeepRunning(true);
    delay.prepareDelay(100);
    for (int32 i = 0; i < 16; ++i) {
        source.push(noteAt(frameToEventTime(i * 4), i));
    }
    test::runRealtime([&] {
        for (int i = 0; i < 6; ++i) {
            runBlock(delay, 64);
        }
    });
}

} // namespace
} // namespace engine
