// Scopes against hand-computed captures: the lightweight oscilloscope's capacity from the record, free-running
// and triggered hand-over through the state byte, long captures offered while they fill; the oscilloscope's point
// length, level trigger with hold-off and note-timed period; refused port indexes; the scope observer's points and
// ring index; the cyclic buffer's ring. Every block runs with the allocation trap armed.

#include "engine/core/include/engine/event/Event.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/analysis/ObserverComponents.h"
#include "engine/slave/model/analysis/OscilloscopeAtoms.h"
#include "engine/slave/model/analysis/OscilloscopeNodes.h"
#include "engine/slave/model/analysis/ScopeObserverNodes.h"
#include "engine/slave/test/AnalysisTestSupport.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace vnl::core::test {
namespace {

/// Fills `port` (full form, one channel) with `signal`(frame) for `frames` frames.
void fill(engine::AudioOutport& port, int32 frames, const std::function<float(int32)>& signal) {
    engine::AudioBuffer* buffer = port.buffer();
    // The constant flag has to be dropped, because a buffer marked constant stands for its sample
    // 0 alone and the other samples of the signal would not count.
    buffer->setConstant(false);
    for (int32 f = 0; f < frames; ++f) {
        buffer->samples()[f] = signal(f);
    }
}

/// Makes `port` constant `value`.
void constant(engine::AudioOutport& port, float value) {
    // Only sample 0 is written. The rest of the buffer keeps its old contents, so the flag set
    // next is what makes the whole block read as `value`.
    port.buffer()->samples()[0] = value;
    port.buffer()->setConstant(true);
}

/// A record field written as the application does.
template <typename T>
void put(ApplicationMemory& memory, uint32 offset, uint32 at, T value) {
    // Record fields start 8 bytes after the slot's offset in chunk 0: `put<int32>(memory, 0, 4,
    // n)` writes bytes 12 to 15. Callers name `T` so that the width is fixed; `put<uint8>` at 0
    // changes the state byte and leaves the mode byte behind it alone.
    std::memcpy(memory.chunk(0) + offset + 8 + at, &value, sizeof(T));
}

// A point takes 8 bytes, its minimum first and its maximum 4 bytes later, so neighbouring points
// lie 8 apart.
ScopePoint pointAt(ApplicationMemory& memory, uint32 at) {
    return {memory.field<float>(0, 0, at), memory.field<float>(0, 0, at + 4)};
}

// Plays both sides of one record: the node that captures and the application that reads. The
// record holds the state at byte 0, the free-running flag at 1, the requested points at 4, the
// points written at 8, and the points themselves from 16. `signals` may be at most 4, the number
// of ports kept here.
struct LightweightFixture {
    LightweightFixture(int32 signals, uint32 recordBytes, int32 requested) {
        mAtom = makeAnalysisAtom<LightweightOscilloscopeAtom>("lightweight_oscilloscope_atom",
                                                              mMemory.slot(0, 0, recordBytes));
        mAtom->setSignalsCount(signals);
        // The request is in the record before the first block runs, since that block sizes the
        // ring from it.
        put<int32>(mMemory, 0, 4, requested);
        // The root node exists from here on; `node()` must not be used earlier.
        mWorld.setRoot(mAtom.get());
        for (int32 s = 0; s < signals; ++s) {
            // Signals take the first inports. Free run, trigger and decimation follow them and
            // stay unconnected unless a test connects them.
            node()->connectInput(static_cast<uint32>(s), &mSignals[s]);
        }
    }
    // The cast is unchecked and holds because the root set in the constructor is the lightweight
    // oscilloscope's atom.
    LightweightOscilloscopeNode* node() { return static_cast<LightweightOscilloscopeNode*>(mWorld.mRootNode); }
    // 2 means a capture is on offer; 0 means the record is the node's to fill.
    uint8 state() { return mMemory.field<uint8>(0, 0, 0); }
    int32 pointsWritten() { return mMemory.field<int32>(0, 0, 8); }
    // The reader's half of the hand-over: until the byte is back at 0, the node leaves the offered
    // capture as it is.
    void release() { put<uint8>(mMemory, 0, 0, 0); }

    // Declared first and so destroyed last: the record lies in this memory and has to outlive the
    // world and the atom.
    ApplicationMemory mMemory;
    TestWorld mWorld;
    engine::AudioOutport mSignals[4] = {engine::AudioOutport(1, 128), engine::AudioOutport(1, 128),
                                        engine::AudioOutport(1, 128), engine::AudioOutport(1, 128)};
    SmartPtr<LightweightOscilloscopeAtom> mAtom;
};

TEST(ScopeTest, LightweightCapacityComesFromTheRecordAndTheRequest) {
    struct Case {
        const char* what;
        int32 signals;
        uint32 recordBytes;
        int32 requested;
        int32 capacity;
    };
    // Room is (bytes - 16) / (8 * signals) points, and the smaller of room and request wins. Two
    // signals in 1,616 bytes give 1600 / 16 = 100, which caps a request of 500; one signal would
    // have room for 200, but a request of 50 keeps it at 50.
    const Case cases[] = {
        {"no points requested", 1, 1616, 0, 0},
        {"record of the header only", 1, 16, 100, 0},
        {"two signals, 100 points in 1,616 bytes", 2, 1616, 100, 100},
        {"request beyond the record", 2, 1616, 500, 100},
        {"request below the record", 1, 1616, 50, 50},
    };
    for (const Case& c : cases) {
        LightweightFixture scope(c.signals, c.recordBytes, c.requested);
        scope.mWorld.runBlocks(1);
        EXPECT_EQ(scope.node()->capacity(), c.capacity) << c.what;
        // Without capacity nothing is ever offered and the state stays 0. Otherwise the single
        // block already yields a point, which is handed over at once.
        EXPECT_EQ(scope.state(), c.capacity == 0 ? 0 : 2) << c.what;
    }
}

TEST(ScopeTest, FreeRunningCaptureIsHandedOverOldestFirstAndWaitsForTheReader) {
    LightweightFixture scope(2, 1616, 100);
    int32 block = 0;
    auto feed = [&] {
        // The ramp continues from block to block and the second signal is its negative, so each
        // minimum and maximum tells which block and which signal a point came from.
        fill(scope.mSignals[0], 128, [&](int32 f) { return static_cast<float>(f + 128 * block); });
        fill(scope.mSignals[1], 128, [&](int32 f) { return -static_cast<float>(f + 128 * block); });
        scope.mWorld.runBlocks(1);
        ++block;
    };
    feed(); // one point of 128 samples per block
    EXPECT_EQ(scope.state(), 2);
    EXPECT_EQ(scope.pointsWritten(), 1);
    EXPECT_EQ(scope.mMemory.field<uint8>(0, 0, 1), 1); // free running

    feed(); // the reader has not taken the first capture: it stays
    // The second block's point is not lost, only held back: the record keeps showing one point
    // while its state is still 2.
    EXPECT_EQ(scope.pointsWritten(), 1);

    scope.release();
    feed(); // the ring kept the point of the block the reader missed
    ASSERT_EQ(scope.state(), 2);
    // The capture offered now covers all three blocks, not just those since the last hand-over.
    ASSERT_EQ(scope.pointsWritten(), 3);
    // Points are interleaved by signal: point 0 of both signals, then point 1 of both. Entry 3 is
    // point 1 of the second signal, at byte 16 + 8 * 3 = 40, and spans -255 to -128.
    const ScopePoint expected[] = {{0, 127}, {-127, -0.0f}, {128, 255}, {-255, -128}, {256, 383}, {-383, -256}};
    for (uint32 i = 0; i < 6; ++i) {
        const ScopePoint point = pointAt(scope.mMemory, 16 + 8 * i);
        EXPECT_EQ(point.minimum, expected[i].minimum) << i;
        EXPECT_EQ(point.maximum, expected[i].maximum) << i;
    }
}

TEST(ScopeTest, TriggeredCaptureStartsAtTheTriggerAndIsOfferedWhenFull) {
    // One signal: ports 0 signal, 1 free run, 2 trigger, 3 decimation.
    LightweightFixture scope(1, 16 + 4 * 8, 4);
    // The first argument is the layout code the inport expects: 25 for free run, 8 for the
    // trigger, 24 for decimation.
    engine::EventOutport freeRun(25, 8);
    engine::EventOutport trigger(8, 8);
    engine::EventOutport decimation(24, 8);
    scope.node()->connectInput(1, &freeRun);
    scope.node()->connectInput(2, &trigger);
    scope.node()->connectInput(3, &decimation);
    freeRun.pushEvent(engine::BoolEvent{0, false});
    // Points of 16 samples: the four that fit the record are full after 64 frames, half a block.
    decimation.pushEvent(engine::IntEvent{0, 16});
    int32 block = 0;
    auto run = [&] {
        fill(scope.mSignals[0], 128, [&](int32 f) { return static_cast<float>(f + 128 * block); });
        scope.mWorld.runBlocks(1);
        // Only the trigger is cleared, so that one pushed event starts one capture and the
        // following blocks run without a trigger.
        trigger.clear();
        ++block;
    };

    // The ring is sized in the first block, which starts a capture at once; once handed over the scope is armed.
    run();
    run();
    run();
    ASSERT_EQ(scope.state(), 2);
    scope.release();

    run(); // armed, no trigger: nothing captured
    EXPECT_EQ(scope.state(), 0);
    EXPECT_EQ(scope.node()->state(), LightweightOscilloscopeNode::Armed);

    const int32 generation = scope.node()->generation();
    // `block` already counts the block about to run, so this must be computed before `run()`
    // raises it. After four blocks it gives 128 * 4 + 64 = 576, the signal's value at the trigger
    // frame.
    const float start = static_cast<float>(128 * block + 64);
    // Event times carry the frame above 8 fraction bits, so frame 64 is written as 64 << 8.
    trigger.pushEvent(engine::Event{64 << 8});
    run(); // four points of 16 samples from frame 64: full
    EXPECT_EQ(scope.node()->state(), LightweightOscilloscopeNode::Full);
    EXPECT_EQ(scope.node()->generation(), generation + 1);
    EXPECT_EQ(scope.state(), 0); // a short capture waits for the next block

    run();
    ASSERT_EQ(scope.state(), 2);
    EXPECT_EQ(scope.pointsWritten(), 4);
    EXPECT_EQ(scope.mMemory.field<uint8>(0, 0, 1), 0);
    // Each point covers 16 rising samples, so its minimum is its first sample and its maximum its
    // last. With a start of 576, point 3 runs from 624 to 639.
    for (uint32 i = 0; i < 4; ++i) {
        const ScopePoint point = pointAt(scope.mMemory, 16 + 8 * i);
        EXPECT_EQ(point.minimum, start + 16.0f * static_cast<float>(i)) << i;
        EXPECT_EQ(point.maximum, start + 15.0f + 16.0f * static_cast<float>(i)) << i;
    }
    // Handing the capture over arms the scope again by itself, while the record is still waiting
    // for the reader.
    EXPECT_EQ(scope.node()->state(), LightweightOscilloscopeNode::Armed);
}

TEST(ScopeTest, LongTriggeredCaptureIsOfferedWhileItFills) {
    // 1,000 points of 128 samples at 48 kHz last 2.7 s.
    LightweightFixture scope(1, 16 + 1000 * 8, 1000);
    engine::EventOutport freeRun(25, 8);
    engine::EventOutport trigger(8, 8);
    scope.node()->connectInput(1, &freeRun);
    scope.node()->connectInput(2, &trigger);
    freeRun.pushEvent(engine::BoolEvent{0, false});
    constant(scope.mSignals[0], 0.5f);
    trigger.pushEvent(engine::Event{0}); // (the first block captures at once: the ring was sized)
    scope.mWorld.runBlocks(1);
    // Without this the second block would see the trigger again, and the test could not show that
    // one capture goes on across blocks.
    trigger.clear();
    EXPECT_EQ(scope.state(), 2);
    EXPECT_EQ(scope.pointsWritten(), 1);
    scope.release();
    scope.mWorld.runBlocks(1);
    EXPECT_EQ(scope.state(), 2);
    // Each offer of a growing capture starts at its first point, so the count rises to 2 and the
    // new point sits at byte 16 + 8 = 24.
    EXPECT_EQ(scope.pointsWritten(), 2);
    EXPECT_EQ(pointAt(scope.mMemory, 24).maximum, 0.5f);
}

TEST(ScopeTest, PortIndexesOutsideTheNodeAreRefused) {
    for (int32 signals : {1, 3}) {
        LightweightFixture scope(signals, 1616, 10);
        engine::EventOutport events(8, 8);
        // Codes from the last signal port onwards. With three signals, port 2 gives 0, ports 3, 4
        // and 5 give 25, 8 and 24, and port 6 is the first one outside.
        const int32 expected[] = {0, 25, 8, 24};
        EXPECT_EQ(scope.node()->inportLayoutCode(signals - 1), expected[0]);
        for (int32 i = 1; i < 4; ++i) {
            EXPECT_EQ(scope.node()->inportLayoutCode(signals - 1 + i), expected[i]) << signals << " " << i;
        }
        // 29 is the answer for an index that names no inport, whether too high or negative.
        EXPECT_EQ(scope.node()->inportLayoutCode(signals + 3), 29);
        EXPECT_EQ(scope.node()->inportLayoutCode(-1), 29);
        // The port offered has code 8, which the trigger inport would take, so it is the index
        // that gets it refused.
        EXPECT_FALSE(scope.node()->connectInput(static_cast<uint32>(signals + 3), &events));
    }

    ApplicationMemory memory;
    TestWorld world;
    SmartPtr<OscilloscopeAtom> atom =
        makeAnalysisAtom<OscilloscopeAtom>("oscilloscope_atom", memory.slot(0, 0, OscilloscopeNode::kRecordBytes));
    world.setRoot(atom.get());
    auto* node = static_cast<OscilloscopeNode*>(world.mRootNode);
    // In port order: 5, 8 and 9 take integer events, 10 takes notes, and the others take audio.
    // The last valid index is 10.
    const int32 codes[] = {0, 0, 0, 0, 0, 24, 0, 0, 24, 24, 12};
    for (int32 i = 0; i < 11; ++i) {
        EXPECT_EQ(node->inportLayoutCode(i), codes[i]) << i;
    }
    EXPECT_EQ(node->inportLayoutCode(11), 29);
    engine::EventOutport events(8, 8);
    EXPECT_FALSE(node->connectInput(11, &events));
}

TEST(ScopeTest, SignalCountAndFrozenFlagReachTheNodes) {
    LightweightFixture scope(1, 1616, 10);
    EXPECT_FALSE(scope.node()->processCallback().isEmpty());
    scope.mWorld.change([&] { scope.mAtom->setSignalsCount(3); });
    scope.mWorld.runBlocks(1);
    EXPECT_EQ(scope.node()->signalCount(), 3);
    EXPECT_TRUE(scope.node()->processCallback().isEmpty()); // signals 1 and 2 are not connected
    // The control ports move with the signal count: port 3 was decimation with one signal and is
    // free run with three.
    EXPECT_EQ(scope.node()->inportLayoutCode(3), 25);
}

struct OscilloscopeFixture {
    explicit OscilloscopeFixture(int32 frames) : mA(1, frames), mB(1, frames), mFrequency(1, frames), mHoldOff(1, frames),
                                                 mLevel(1, frames) {
        mAtom = makeAnalysisAtom<OscilloscopeAtom>("oscilloscope_atom",
                                                   mMemory.slot(0, 0, OscilloscopeNode::kRecordBytes));
        // The block length is set before the root, and the audio ports are made with the same
        // number of frames.
        mWorld.mContext.setFrames(frames);
        mWorld.setRoot(mAtom.get());
        node()->connectInput(0, &mA);
        node()->connectInput(1, &mB);
        node()->connectInput(2, &mFrequency);
        node()->connectInput(5, &mSource);
        node()->connectInput(6, &mLevel);
        node()->connectInput(7, &mHoldOff);
        node()->connectInput(8, &mSlope);
        node()->connectInput(10, &mNotes);
        constant(mFrequency, 440.0f);
        // The hold-off is in seconds; zero lets a test that does not care about it trigger again
        // straight away.
        constant(mHoldOff, 0.0f);
        constant(mLevel, 0.0f);
        put<uint8>(mMemory, 0, 0, 0); // taken: the restarts while connecting published empty captures
    }
    OscilloscopeNode* node() { return static_cast<OscilloscopeNode*>(mWorld.mRootNode); }

    ApplicationMemory mMemory;
    TestWorld mWorld;
    engine::AudioOutport mA, mB, mFrequency, mHoldOff, mLevel;
    engine::EventOutport mSource{24, 8};
    engine::EventOutport mSlope{24, 8};
    engine::EventOutport mNotes{12, 8};
    SmartPtr<OscilloscopeAtom> mAtom;
};

TEST(ScopeTest, AFrozenOscilloscopeDropsItsCallback) {
    OscilloscopeFixture scope(128);
    EXPECT_FALSE(scope.node()->processCallback().isEmpty());
    scope.mWorld.change([&] { scope.mAtom->setIsFrozen(true); });
    scope.mWorld.runBlocks(1);
    EXPECT_TRUE(scope.node()->processCallback().isEmpty());
    // The fixture left this byte at 0, so the 2 can only come from freezing.
    EXPECT_EQ(scope.mMemory.field<uint8>(0, 0, 0), 2); // the restart offered the capture it held
}

TEST(ScopeTest, OscilloscopePointLengthSpansTwoPeriodsWithAFloorOfOneSample) {
    struct Case {
        float frequency;
        int32 samplesPerPoint256;
    };
    // Two periods are spread over 675 points, in 1/256 samples. At 48 kHz, 100 Hz gives 960 / 675
    // * 256 = 364.09, cut to 364. 440 Hz would give about 82, less than one sample, and is raised
    // to 256.
    for (const Case& c : {Case{10.0f, 3640}, Case{440.0f, 256}, Case{100.0f, 364}}) {
        OscilloscopeFixture scope(128);
        constant(scope.mFrequency, c.frequency);
        scope.mWorld.runBlocks(1);
        EXPECT_EQ(scope.node()->samplesPerPoint256(), c.samplesPerPoint256) << c.frequency;
    }
}

TEST(ScopeTest, OscilloscopeLevelTriggerCapturesByTheSlopeAndHoldsOff) {
    struct Case {
        const char* what;
        int32 slope;
        float sign;
        bool triggers;
    };
    const Case cases[] = {
        {"rising signal, rising slope", 0, 1.0f, true},
        {"rising signal, falling slope", 1, 1.0f, false},
        {"falling signal, falling slope", 1, -1.0f, true},
        {"falling signal, rising slope", 0, -1.0f, false},
    };
    for (const Case& c : cases) {
        OscilloscopeFixture scope(1024);
        // Silence up to frame 64, then a ramp of 0.001 per frame: one sample per point at 440 Hz.
        fill(scope.mA, 1024, [&](int32 f) { return f <= 64 ? 0.0f : c.sign * 0.001f * static_cast<float>(f - 64); });
        constant(scope.mB, 0.25f);
        constant(scope.mFrequency, 2000.0f); // one sample per point; partial captures are never offered
        // Half a step away from zero on the ramp's side, so the signal crosses the level exactly
        // between frames 64 and 65.
        constant(scope.mLevel, c.sign * 0.0005f);
        constant(scope.mHoldOff, 0.0125f); // 600 samples
        scope.mSource.pushEvent(engine::IntEvent{0, 0});
        scope.mSlope.pushEvent(engine::IntEvent{0, c.slope});
        scope.mWorld.runBlocks(1);
        if (!c.triggers) {
            // The ramp never turns back, so the opposite slope finds no crossing in the whole
            // block and nothing is offered.
            EXPECT_EQ(scope.node()->triggerState(), OscilloscopeNode::Waiting) << c.what;
            EXPECT_EQ(scope.mMemory.field<uint8>(0, 0, 0), 0) << c.what;
            continue;
        }
        // Triggered by the point of frame 65, the first of the 675 points that complete the capture at frame
        // 739; then the hold-off counts down over frames 740..1023.
        ASSERT_EQ(scope.mMemory.field<uint8>(0, 0, 0), 2) << c.what;
        EXPECT_EQ(scope.mMemory.field<int32>(0, 0, 16), 675) << c.what;
        EXPECT_FLOAT_EQ(pointAt(scope.mMemory, OscilloscopeNode::kPointsA).maximum, c.sign * 0.001f) << c.what;
        // The last point, 674, is frame 65 + 674 = 739, where the ramp has reached 675 steps of
        // 0.001. Points of one sample have equal minimum and maximum, so either may be compared.
        EXPECT_FLOAT_EQ(pointAt(scope.mMemory, OscilloscopeNode::kPointsA + 8 * 674).minimum, c.sign * 0.675f)
            << c.what;
        // The second signal is captured along with the first, although only the first one
        // triggers.
        EXPECT_EQ(pointAt(scope.mMemory, OscilloscopeNode::kPointsB).minimum, 0.25f) << c.what;
        EXPECT_EQ(scope.node()->triggerState(), OscilloscopeNode::HoldOff) << c.what;
        // Frames 740 to 1023 are 284 samples of the 600, which leaves 316 for later blocks.
        EXPECT_EQ(scope.node()->holdOffRemaining(), 600 - 284) << c.what;
    }
}

TEST(ScopeTest, OscilloscopeNoteTimingTakesThePeriodOfTheNote) {
    OscilloscopeFixture scope(128);
    constant(scope.mA, 0.0f);
    constant(scope.mB, 0.0f);
    // Source 3 times the capture by notes, in place of the level crossing chosen by source 0.
    scope.mSource.pushEvent(engine::IntEvent{0, 3});
    const engine::NoteEvent note(10 << 8, 0, 81, engine::NOTE_ON, 1.0f, 0);
    // The event is copied in as raw bytes so that its key, at byte 12, can then be overwritten
    // with a value out of range.
    auto* slot = static_cast<uint8*>(scope.mNotes.append());
    std::memcpy(slot, &note, sizeof(note));
    const int32 storedKey = 81 + 256; // a key from outside, masked to 81 before use
    std::memcpy(slot + 12, &storedKey, sizeof(storedKey));
    scope.mWorld.runBlocks(1);
    // 48000 / 55 is about 872.7 samples. Key 81 is 880 Hz when A4 is 440 Hz, so this is sixteen of
    // its periods, the note lowered by four octaves.
    EXPECT_NEAR(scope.node()->notePeriod(), 48000.0 / 55.0, 1e-9);
    // The note falls on frame 10, and the 118 frames left cannot hold 675 points of at least one
    // sample each.
    EXPECT_EQ(scope.node()->triggerState(), OscilloscopeNode::Capturing);
}

template <typename T>
SmartPtr<T> makeScopeObserver(ApplicationMemory& memory) {
    return makeAnalysisAtom<T>("scope_observer_component", memory.slot(0, 0, ScopeObserverComponentNode::kRecordBytes));
}

TEST(ScopeTest, ScopeObserverPointsFollowTheRateAndTheRecordIndex) {
    ApplicationMemory memory;
    TestWorld world;
    world.mContext.setSampleRate(44100.0);
    // One block is exactly one point long at this rate, so each `runBlocks(1)` below finishes one
    // point and moves the index once.
    world.mContext.setFrames(245);
    SmartPtr<ScopeObserverComponent> observer = makeScopeObserver<ScopeObserverComponent>(memory);
    world.setRoot(observer.get());
    auto* node = static_cast<ScopeObserverComponentNode*>(world.mRootNode);
    engine::AudioOutport input(1, 256);
    node->connectInput(0, &input);
    world.mRootNode->updateProcessCallback();

    // 244 values between -0.2 and 0.5, then 0.8 completes the point.
    fill(input, 245, [](int32 f) { return f == 244 ? 0.8f : (f % 2 == 0 ? -0.2f : 0.5f); });
    world.runBlocks(1);
    EXPECT_EQ(node->decimation(), 245);
    // The index names the slot the next point goes to; the first point went to slot 0, right
    // behind the 4-byte index.
    EXPECT_EQ(memory.field<int32>(0, 0, 0), 1);
    EXPECT_EQ(pointAt(memory, 4).minimum, -0.2f);
    EXPECT_EQ(pointAt(memory, 4).maximum, 0.8f);

    // The application moves the index: 1,023 is followed by 0; an index beyond the ring is masked.
    put<int32>(memory, 0, 0, 1023);
    constant(input, 0.1f);
    world.runBlocks(1);
    EXPECT_EQ(memory.field<int32>(0, 0, 0), 0);
    EXPECT_EQ(pointAt(memory, 4 + 8 * 1023).minimum, 0.1f);
    // The sample that completes a point is also the first of the next, so neighbouring points join
    // without a gap.
    EXPECT_EQ(pointAt(memory, 4 + 8 * 1023).maximum, 0.8f); // 0.8 opened this point
    put<int32>(memory, 0, 0, 5000);
    world.runBlocks(1);
    // 5000 & 1023 is 904: the point goes to slot 904 and the index becomes 905.
    EXPECT_EQ(memory.field<int32>(0, 0, 0), (5000 & 1023) + 1);
    EXPECT_EQ(pointAt(memory, 4 + 8 * (5000 & 1023)).maximum, 0.1f);
}

SmartPtr<CyclicBufferAnalysisComponent> makeCyclicBuffer(ApplicationMemory& memory, uint32 recordBytes, int32 size,
                                                          CyclicBufferType& type) {
    auto buffer = makeAnalysisAtom<CyclicBufferAnalysisComponent>("cyclic_buffer_analysis_component",
                                                                 memory.slot(0, 0, recordBytes));
    buffer->getClassDefinition()->getBufferSizeDefinition()->set(buffer.get(), size);
    // The type is passed on by address, so it comes in by reference to reach the constant itself
    // and not a local copy.
    buffer->getClassDefinition()->getBufferTypeDefinition()->set(buffer.get(), &type);
    return buffer;
}

TEST(ScopeTest, CyclicBufferAppendsShortsIntoItsRingOnly) {
    struct Case {
        const char* what;
        CyclicBufferType& type;
        uint32 recordBytes;
        bool writes;
    };
    // Four shorts behind the 4-byte index need 4 + 4 * 2 = 12 bytes; a slot of 10 is too small and
    // is left unwritten.
    const Case cases[] = {
        {"short buffer", CyclicBufferType::SHORT, 12, true},
        {"float buffer", CyclicBufferType::FLOAT, 12, false},
        {"buffer larger than its slot", CyclicBufferType::SHORT, 10, false},
    };
    for (const Case& c : cases) {
        ApplicationMemory memory;
        SmartPtr<CyclicBufferAnalysisComponent> buffer = makeCyclicBuffer(memory, c.recordBytes, 4, c.type);
        std::unique_ptr<EngineObjectNode> owned(buffer->createNode());
        auto* node = static_cast<CyclicBufferAnalysisComponentNode*>(owned.get());
        // The node has no work of its own per block; its ring is filled through `append` alone.
        EXPECT_TRUE(node->getProcessCallback().isEmpty());
        // An index outside the ring serves two checks: a writing node has to restart at slot 0,
        // and a refusing one has to leave the -7 in place.
        put<int32>(memory, 0, 0, -7);
        engine::test::runRealtime([&] {
            for (int16 v = 1; v <= 5; ++v) {
                node->append(v);
            }
        });
        if (!c.writes) {
            EXPECT_EQ(memory.field<int32>(0, 0, 0), -7) << c.what;
            continue;
        }
        // The index names the slot written last, not the next one: 1 to 4 fill slots 0 to 3, then
        // 5 wraps round and replaces the 1 in slot 0.
        EXPECT_EQ(memory.field<int32>(0, 0, 0), 0) << c.what;
        const int16 expected[] = {5, 2, 3, 4};
        for (uint32 i = 0; i < 4; ++i) {
            EXPECT_EQ(memory.field<int16>(0, 0, 4 + 2 * i), expected[i]) << c.what << " " << i;
        }
    }
    EXPECT_EQ(CyclicBufferAnalysisComponentNode::elementSize(0), 1);
    EXPECT_EQ(CyclicBufferAnalysisComponentNode::elementSize(4), 8);
    // A code with no element type gives size 0 instead of a guess.
    EXPECT_EQ(CyclicBufferAnalysisComponentNode::elementSize(5), 0);
}

} // namespace
} // namespace vnl::core::test
