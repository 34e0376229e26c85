// Launcher actions: the tick at which a pending launch, stop, launch from a beat time, recording or return to the
// arrangement becomes due for every launch quantization (against hand-computed grid positions), the one-step-early
// decision of audio clips, the immediate launches, the pending action held in place, follow actions counting down
// to the exact frame and choosing their next clip, and queued matrix actions reaching the track node. Everything
// on the audio path runs with the allocation trap armed.

#include "engine/slave/test/DeviceTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/RegisteredModelSupport.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/launcher/LaunchActions.h"
#include "engine/slave/model/launcher/MatrixSlots.h"
#include "engine/slave/model/launcher/QueuedMatrixActions.h"
#include "engine/slave/model/sequencer/ClipTimelineNodes.h"
#include "engine/slave/model/sequencer/EventNodes.h"
#include "engine/slave/model/transport/LoopRegion.h"
#include "engine/slave/model/sequencer/NoteClipEvents.h"
#include "schema/vantel_core/LaunchClipFromBeatTimeQueuedMatrixActionBase.h"
#include "schema/vantel_core/LaunchClipQuantizedQueuedMatrixActionBase.h"
#include "schema/vantel_core/RecordIntoSlotQueuedMatrixActionBase.h"
#include "schema/vantel_core/StopTrackQueuedMatrixActionBase.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::BeatTime;
using engine::kOneBeat;
using engine::test::runRealtime;

/// A sixteenth in 4/4 at 120 beats per minute and 48 kHz: a quarter beat, 6,000 frames.
constexpr BeatTime kStep = kOneBeat / 4;
// At 120 beats per minute a quarter note lasts half a second, 24,000 frames at 48 kHz, and a
// sixteenth is a quarter of that. Expected frames are whole multiples of this, so they compare
// exactly.
constexpr int64 kFramesPerStep = 6000;

/// Sets the document's default launch quantization for one test.
struct DocumentDefault {
    // The setting is static and outlives a test, so the old value is read in the initializer,
    // before the body overwrites it.
    explicit DocumentDefault(int32 ordinal) : mPrevious(VantelDocument::currentLaunchQuantization()) {
        VantelDocument::setCurrentLaunchQuantization(ordinal);
    }
    // Restoring on scope exit also covers a test that an ASSERT leaves early. Declared inside a
    // loop, it runs once per case, so no case sees the default of the one before.
    ~DocumentDefault() { VantelDocument::setCurrentLaunchQuantization(mPrevious); }
    int32 mPrevious;
};

/// Grid tick `k` (sixteenths from bar 0) of a 4/4 sixteenth grid, `k0` being frame 0.
GridTick tickAt(int32 k, int32 k0) {
    GridTick tick;
    tick.mPosition = k * kStep;
    // Bar, beat and tick split the same index, all counted from 0. For k = 37: bar 37 / 16 = 2,
    // beat 37 / 4 % 4 = 1, tick 37 % 4 = 1.
    tick.mBar = k / 16;
    tick.mBeat = static_cast<uint16>(k / 4 % 4);
    tick.mTick = static_cast<int16>(k % 4);
    // The frame offset is fixed point with 32 fraction bits, hence the shift. The cast widens to
    // 64 bits before the product and the shift, which would not fit in 32. Callers pass k >= k0,
    // so the value is not negative.
    tick.mFrameOffset = (static_cast<int64>(k - k0) * kFramesPerStep) << 32;
    return tick;
}

// A search result: tick counts sixteenths from bar 0, not from the start of the search, and stays
// -1 when nothing was due. The timing is whatever isDue wrote on the way.
struct Due {
    int32 tick = -1;
    LaunchTiming timing;
};

/// The first tick from `k0` on (up to 300) at which `action` is due.
Due firstDue(const LaunchAction& action, int32 k0, bool early = false, bool recordStartPending = false) {
    engine::ProcessContext context;
    context.setFrames(128);
    context.setSampleRate(48000.0);
    // The grid is built up front because push_back allocates, which the section run by runRealtime
    // below must not do.
    std::vector<GridTick> ticks;
    for (int32 k = k0; k < k0 + 300; ++k)
        ticks.push_back(tickAt(k, k0));
    return runRealtime([&] {
        Due due;
        // Ticks are tried in ascending order and the search stops at the first hit, so a later
        // launch point can't hide an earlier one.
        for (const GridTick& tick : ticks) {
            if (action.isDue(context, &tick, early, recordStartPending, due.timing)) {
                // Each position was made as k * kStep, so the division gives back k exactly.
                due.tick = static_cast<int32>(tick.mPosition / kStep);
                break;
            }
        }
        return due;
    });
}

// Converts a result to frames counted from the start of the search: tick 20 searched from 17 gives
// 3 * 6000 = 18000. A search without a hit gives -1, which no expected multiple of kFramesPerStep
// from the start onwards can equal.
int64 frameOf(const Due& due, int32 k0) {
    return due.tick < 0 ? -1 : (due.tick - k0) * kFramesPerStep;
}

// Launch actions carry the bare node pointer, so the caller has to keep the returned owner alive
// for as long as it uses an action made from it.
std::unique_ptr<InstrumentNoteClipEventNode> instrumentClip(int32 quantization, int32 mode = kPlayWithQuantization) {
    ClipLaunchSettings settings;
    settings.mLaunchQuantization = quantization;
    settings.mLaunchMode = mode;
    return std::make_unique<InstrumentNoteClipEventNode>(nullptr, 0, 4 * kOneBeat, settings);
}

// Differs from instrumentClip in the node type, and that type decides whether a launch may be
// taken a step early and given a pre-roll.
std::unique_ptr<AudioNoteClipEventNode> audioClip(int32 quantization, int32 mode = kPlayWithQuantization) {
    ClipLaunchSettings settings;
    settings.mLaunchQuantization = quantization;
    settings.mLaunchMode = mode;
    return std::make_unique<AudioNoteClipEventNode>(nullptr, 0, 4 * kOneBeat, settings, 0.0);
}

// Start and expected are both absolute grid ticks; the test subtracts them to get frames.
struct QuantizationCase {
    int32 start; // sixteenths from bar 0 at frame 0
    int32 quantization;
    int32 documentDefault;
    int32 expected; // the tick that launches
};

TEST(LauncherActions, ALaunchIsDueAtTheFirstLaunchPointOfItsQuantization) {
    // From tick 17, eighths fall on even ticks (18), quarters on multiples of 4 (20), halves on
    // multiples of 8 (24) and bars on multiples of 16 (32). Longer values count from bar 0, not
    // from the current bar: from 21, four bars means tick 64, the start of bar 4. Tick 64 itself
    // is a one-bar point but no eight-bar point, so that case goes on to 128.
    const QuantizationCase cases[] = {
        // Bar 1, beat 0, step 1.
        {17, kQuantizeOff, 5, 17},
        {17, kQuantizeSixteenth, 5, 17},
        {17, kQuantizeEighth, 5, 18},
        {17, kQuantizeQuarter, 5, 20},
        {17, kQuantizeHalf, 5, 24},
        {17, kQuantizeBar, 5, 32},
        {17, 10, 5, 17}, // unknown values launch at every tick
        {17, 99, 5, 17},
        {17, kQuantizeDefault, kQuantizeQuarter, 20},
        {17, kQuantizeDefault, kQuantizeDefault, 32}, // a document default of 0 counts as "bar"
        // Bar 1, beat 1, step 1.
        {21, kQuantizeBars2, 5, 32},
        {21, kQuantizeBars4, 5, 64},
        {21, kQuantizeBars8, 5, 128},
        // Bar 2, beat 1, step 1.
        {37, kQuantizeBar, 5, 48},
        {37, kQuantizeBars2, 5, 64},
        {37, kQuantizeBars8, 5, 128},
        // Already on a bar line.
        {64, kQuantizeBar, 5, 64},
        {64, kQuantizeBars8, 5, 128},
    };
    for (const QuantizationCase& test : cases) {
        // Set before the action is tested, since a clip with kQuantizeDefault takes its
        // quantization from here. Rows with a quantization of their own must not be moved by it.
        DocumentDefault document(test.documentDefault);
        auto clip = instrumentClip(test.quantization);
        const Due due = firstDue(LaunchAction::launchClip(clip.get(), nullptr), test.start);
        EXPECT_EQ(frameOf(due, test.start), (test.expected - test.start) * kFramesPerStep)
            << "start " << test.start << " quantization " << test.quantization << " default "
            << test.documentDefault;
        // With the early decision switched off the launch lies on its grid tick, so there is
        // nothing to wait for or to play ahead.
        EXPECT_EQ(due.timing.mPreRoll, 0);
        EXPECT_EQ(due.timing.mLeadIn, 0);
    }
}

TEST(LauncherActions, StopAndRecordingFollowTheDocumentDefault) {
    DocumentDefault document(kQuantizeHalf);
    // A launch without a clip is how a stop is expressed. It has no clip settings to read, so the
    // document default applies: from 17 the next half-bar point is 24.
    const LaunchAction stop = LaunchAction::launchClip(nullptr, nullptr);
    EXPECT_EQ(firstDue(stop, 17).tick, 24);
    MatrixSlotNode slot(nullptr);
    const LaunchAction record = LaunchAction::recordIntoSlot(&slot);
    EXPECT_EQ(firstDue(record, 17).tick, 24);
    // The last argument reports a recording start that is already pending. While it is true no
    // tick is due, so the search runs through all 300 and returns -1.
    EXPECT_EQ(firstDue(record, 17, false, true).tick, -1) << "a record start already pending holds it back";
    LaunchTiming timing;
    engine::ProcessContext context;
    // A null tick stands for being asked between grid points. Actions bound to the grid then
    // refuse, while the return to the arrangement further down needs no tick and is due at once.
    EXPECT_FALSE(runRealtime([&] { return record.isDue(context, nullptr, false, false, timing); }))
        << "recording needs a tick";
    EXPECT_FALSE(runRealtime([&] { return stop.isDue(context, nullptr, false, false, timing); }));
    EXPECT_TRUE(runRealtime([&] { return LaunchAction::launchArrangement().isDue(context, nullptr, false, false, timing); }));
}

TEST(LauncherActions, AudioClipsAreDecidedOneStepEarlyWithAPreRoll) {
    DocumentDefault document(kQuantizeBar);
    auto audio = audioClip(kQuantizeBar);
    auto playing = audioClip(kQuantizeBar);
    auto instrument = instrumentClip(kQuantizeBar);

    // The early flag lets tick 31 answer for the bar line at 32. The clip being launched and the
    // one playing both have to be audio clips for that; a null on either side does not count
    // against it.
    const Due early = firstDue(LaunchAction::launchClip(audio.get(), playing.get()), 17, true);
    EXPECT_EQ(early.tick, 31) << "the tick before the bar line";
    EXPECT_EQ(early.timing.mPreRoll, kLaunchPreRoll);
    // The pre-roll is 0.04 beat and a step 0.25 beat, so the lead-in is 0.21 beat. Waiting that
    // long after tick 31 and then playing the pre-roll ends exactly at tick 32.
    EXPECT_EQ(early.timing.mLeadIn, kStep - kLaunchPreRoll) << "lead-in plus pre-roll reach the bar line";
    EXPECT_EQ(frameOf(early, 17), 14 * kFramesPerStep);

    const Due fromNothing = firstDue(LaunchAction::launchClip(audio.get(), nullptr), 17, true);
    EXPECT_EQ(fromNothing.tick, 31) << "no clip playing: the new clip alone decides";

    // Only the launched clip differs from the first case here, and that alone moves the decision
    // back to the bar line, with no pre-roll.
    const Due toInstrument = firstDue(LaunchAction::launchClip(instrument.get(), playing.get()), 17, true);
    EXPECT_EQ(toInstrument.tick, 32);
    EXPECT_EQ(toInstrument.timing.mPreRoll, 0);
    const Due fromInstrument = firstDue(LaunchAction::launchClip(audio.get(), instrument.get()), 17, true);
    EXPECT_EQ(fromInstrument.tick, 32) << "an instrument clip playing: no pre-roll";

    // The search starts on the bar line, so tick 31 is already past. Looking one step ahead from
    // 32 finds 33, which is no bar line, and the ordinary test then accepts 32.
    const Due onTheLine = firstDue(LaunchAction::launchClip(audio.get(), playing.get()), 32, true);
    EXPECT_EQ(onTheLine.tick, 32) << "the early test fails, the plain one launches at the tick itself";
    EXPECT_EQ(onTheLine.timing.mPreRoll, 0);
    EXPECT_EQ(onTheLine.timing.mLeadIn, 0);

    const Due stop = firstDue(LaunchAction::launchClip(nullptr, playing.get()), 17, true);
    EXPECT_EQ(stop.tick, 31) << "stopping an audio clip is decided early too";
}

TEST(LauncherActions, ALaunchFromABeatTimePutsTheClipsBeatZeroOnTheGrid) {
    DocumentDefault document(kQuantizeBar);
    auto clip = instrumentClip(kQuantizeBar);
    // The quantization applies to where the clip's beat 0 would lie, not to the launch itself. A
    // beat is 4 ticks, so launching at 20 puts beat 0 at 16, a bar line, even though that line
    // passed before the search began at 17.
    const Due quantized = firstDue(LaunchAction::launchClipFromBeatTime(clip.get(), nullptr, kOneBeat, true), 17);
    EXPECT_EQ(quantized.tick, 20) << "one beat past the bar line";
    EXPECT_FALSE(quantized.timing.mStartFromLoopStart);
    // Without quantizing, the clip's bar setting is ignored and the first tick offered is taken.
    const Due atOnce = firstDue(LaunchAction::launchClipFromBeatTime(clip.get(), nullptr, kOneBeat, false), 17);
    EXPECT_EQ(atOnce.tick, 17);
    auto audio = audioClip(kQuantizeBar);
    // Both rules combine: the launch point stays at 20, and the audio clip is decided on the tick
    // before it.
    const Due early = firstDue(LaunchAction::launchClipFromBeatTime(audio.get(), nullptr, kOneBeat, true), 17, true);
    EXPECT_EQ(early.tick, 19);
    EXPECT_EQ(early.timing.mPreRoll, kLaunchPreRoll);
}

/// An instrument clip quantized to the bar from its loop start: loop [loopStart, loopEnd), play start and stop.
std::unique_ptr<InstrumentNoteClipEventNode> loopingClip(BeatTime loopStart, BeatTime loopEnd, BeatTime playStart,
                                                         BeatTime playStop) {
    ClipLaunchSettings settings;
    settings.mLaunchQuantization = kQuantizeBar;
    // Without this flag the loop start would play no part in the quantization and the clip would
    // launch on bar lines only.
    settings.mUseLoopStartAsQuantizationReference = true;
    auto clip = std::make_unique<InstrumentNoteClipEventNode>(nullptr, 0, 4 * kOneBeat, settings);
    auto* content = new InstrumentNoteClipContentTimelineNode(nullptr, false, 0.0, static_cast<int32>(GridCode::kDefault));
    auto* markers = new ClipCueMarkerTimelineNode(nullptr, true);
    markers->initialize();
    TransportLoopRegion region;
    region.mStart = loopStart;
    // The region stores a length, not an end: a loop from beat 1 to beat 3 is kept as start 1,
    // length 2.
    region.mLength = loopEnd - loopStart;
    region.mEnabled = true;
    markers->setLoopRegionNode(new LoopRegionNode(nullptr, region), true);
    markers->setMarkers(new CueMarkerNode(nullptr, playStart), new CueMarkerNode(nullptr, playStop));
    // The nodes are joined from the inside out: loop region and cue markers into the marker
    // timeline, that into the content, and the content into the clip. LauncherClipTiming reads the
    // loop and play positions through this chain.
    content->setCueMarkerTimelineNode(markers, true);
    clip->setContentTimelineNode(content);
    return clip;
}

TEST(LauncherActions, AClipQuantizedFromItsLoopStartAlsoLaunchesWhereItsPlayStartFits) {
    DocumentDefault document(kQuantizeBar);
    // Loop start and play start are a beat apart on purpose. With equal values the two launch
    // points checked below would fall together and could not be told apart.
    auto clip = loopingClip(kOneBeat, 3 * kOneBeat, 0, 4 * kOneBeat);
    const LauncherClipTiming timing = LauncherClipTiming::of(clip.get());
    EXPECT_TRUE(timing.mLoopEnabled);
    EXPECT_EQ(timing.mLoopStart, kOneBeat);
    EXPECT_EQ(timing.mLoopEnd, 3 * kOneBeat);
    EXPECT_EQ(timing.mPlayStart, 0);
    EXPECT_EQ(timing.mPlayStop, 4 * kOneBeat);
    // The flag picks the reference: true gives the loop start at one beat, false the play start at
    // 0.
    EXPECT_EQ(LauncherClipTiming::referenceStart(clip.get(), true), kOneBeat);
    EXPECT_EQ(LauncherClipTiming::referenceStart(clip.get(), false), 0);

    // Played from its play start at tick 28, the clip reaches its loop start 4 ticks later, at 32,
    // the bar line.
    const Due beforeTheLine = firstDue(LaunchAction::launchClip(clip.get(), nullptr), 17);
    EXPECT_EQ(beforeTheLine.tick, 28) << "a beat before the bar line, so the loop start lands on it";
    EXPECT_FALSE(beforeTheLine.timing.mStartFromLoopStart) << "played from the play start";
    // From 30 the chance at tick 28 is gone. The next fitting point is the bar line itself, and
    // there the clip has to begin at its loop start to keep it on the line.
    const Due onTheLine = firstDue(LaunchAction::launchClip(clip.get(), nullptr), 30);
    EXPECT_EQ(onTheLine.tick, 32);
    EXPECT_TRUE(onTheLine.timing.mStartFromLoopStart);
}

TEST(LauncherActions, ImmediateLaunchesAndWhatAppliesWhileStopped) {
    auto off = instrumentClip(kQuantizeOff);
    auto bar = audioClip(kQuantizeBar, kContinueImmediately);
    auto playing = audioClip(kQuantizeBar);
    auto instrument = instrumentClip(kQuantizeBar, kContinueImmediately);
    // Starts at a value no launch gives, so the checks for 0 below prove that launchesImmediately
    // wrote it.
    BeatTime preRoll = -1;
    // The playing clip is passed again apart from the one stored in the action, since
    // launchesImmediately judges by what is playing at the time of the call. The shared preRoll
    // keeps its last value until the next call, so it is checked straight after each launch.
    const auto immediately = [&](const LaunchAction& action, const ClipEventNode* current, bool locked) {
        return runRealtime([&] { return action.launchesImmediately(current, locked, preRoll); });
    };
    // A clip with quantization off has no grid point to wait for, so it needs neither a playing
    // clip nor phase lock.
    EXPECT_TRUE(immediately(LaunchAction::launchClip(off.get(), nullptr), nullptr, false));
    EXPECT_EQ(preRoll, 0);
    // With phase lock, kContinueImmediately overrides the clip's bar quantization. Audio following
    // audio gets the pre-roll; the instrument clip in the next case starts without one.
    EXPECT_TRUE(immediately(LaunchAction::launchClip(bar.get(), playing.get()), playing.get(), true));
    EXPECT_EQ(preRoll, kLaunchPreRoll);
    EXPECT_TRUE(immediately(LaunchAction::launchClip(instrument.get(), playing.get()), playing.get(), true));
    EXPECT_EQ(preRoll, 0);
    EXPECT_FALSE(immediately(LaunchAction::launchClip(bar.get(), playing.get()), playing.get(), false))
        << "not phase-locked: waits for the grid";
    EXPECT_FALSE(immediately(LaunchAction::launchClip(bar.get(), bar.get()), bar.get(), true))
        << "relaunching the playing clip waits for the grid";
    // A stop has no clip and so no launch mode to make it immediate; even with phase lock it waits
    // for the grid.
    EXPECT_FALSE(immediately(LaunchAction::launchClip(nullptr, playing.get()), playing.get(), true));

    // While the transport stands no grid point will come. Stopping a track and returning to the
    // arrangement start nothing, so they can apply right away; launches and recordings stay
    // pending, even the unquantized one.
    EXPECT_TRUE(LaunchAction::launchClip(nullptr, nullptr).appliesWhenStopped());
    EXPECT_TRUE(LaunchAction::launchArrangement().appliesWhenStopped());
    EXPECT_FALSE(LaunchAction::launchClip(off.get(), nullptr).appliesWhenStopped());
    EXPECT_FALSE(LaunchAction::launchClipFromBeatTime(off.get(), nullptr, 0, false).appliesWhenStopped());
    EXPECT_FALSE(LaunchAction::recordIntoSlot(nullptr).appliesWhenStopped());
}

TEST(LauncherActions, ThePendingActionIsHeldInPlace) {
    auto a = instrumentClip(kQuantizeBar);
    auto b = instrumentClip(kQuantizeBar);
    PendingLaunchAction pending;
    runRealtime([&] {
        // Many installs of two different kinds of action, all under the allocation trap: storage
        // taken from the heap for even one replacement would be caught.
        for (int i = 0; i < 1000; ++i) {
            pending.install(LaunchAction::launchClip(i % 2 == 0 ? a.get() : b.get(), nullptr));
            pending.install(LaunchAction::launchClipFromBeatTime(a.get(), b.get(), kOneBeat, true));
        }
        pending.install(LaunchAction::launchClip(a.get(), nullptr));
        pending.install(LaunchAction::launchClip(b.get(), a.get()));
    });
    ASSERT_NE(pending.get(), nullptr);
    EXPECT_EQ(pending.get()->mClip, b.get()) << "installing replaces";
    // The held action launches b and names a only as the clip that was playing. Forgetting a must
    // therefore leave it in place.
    EXPECT_FALSE(pending.forgetClip(a.get()));
    EXPECT_TRUE(pending.forgetClip(b.get())) << "the launch of a clip going away is cancelled";
    EXPECT_EQ(pending.get(), nullptr);

    // A recording has no clip, so forgetting any clip leaves it alone.
    pending.install(LaunchAction::recordIntoSlot(nullptr));
    EXPECT_FALSE(pending.forgetClip(a.get()));
    LaunchAction taken;
    // Taking hands the action over and empties the holder in one go, which is why the second take
    // fails: an action can't run twice.
    EXPECT_TRUE(pending.take(taken));
    EXPECT_EQ(taken.mKind, LaunchAction::Kind::kRecordIntoSlot);
    EXPECT_FALSE(pending.take(taken));
    pending.install(LaunchAction::launchArrangement());
    pending.cancel();
    EXPECT_FALSE(pending.pending());
}

// ---- follow actions

/// 256 frames per beat (an exact increment), blocks of 128 frames, positions from 0.
struct FollowClock {
    static constexpr int32 kBlock = 128;
    // Exact only because kOneBeat divides by 256 without a remainder. The expected frames below
    // rely on there being no rounding from frame to frame.
    static constexpr BeatTime kPerFrame = kOneBeat / 256;

    // The context keeps raw pointers into the two vectors, so they get their full size here before
    // data() is taken. Resizing them later, or copying the clock, would leave the context pointing
    // at the wrong memory.
    FollowClock() {
        context.setFrames(kBlock);
        context.setSampleRate(48000.0);
        increments.assign(kBlock, kPerFrame);
        positions.assign(kBlock, 0);
        context.mBeatsPerFrameTable = increments.data();
        context.mPositionTable = positions.data();
    }
    /// Runs `blocks` blocks; `fire`(absolute frame, tick) for every firing.
    template <typename Fire> void run(FollowActionState& state, int32 blocks, bool playing, Fire&& fire) {
        // Every call starts again at block 0 and position 0; what carries over between calls is
        // the follow action's state. The position table is refilled in place before each block.
        for (int32 b = 0; b < blocks; ++b) {
            for (int32 f = 0; f < kBlock; ++f)
                positions[static_cast<size_t>(f)] = (static_cast<int64>(b) * kBlock + f) * kPerFrame;
            const int64 blockStart = static_cast<int64>(b) * kBlock;
            runRealtime([&] {
                // The callback runs inside the real-time section, so whatever a test does in it
                // must not allocate. Tests that collect results reserve their space first.
                state.advance(context, 0, kBlock, playing, [&](const GridTick& tick) {
                    // The tick's offset counts from the start of the block; the shift drops the 32
                    // fraction bits. An offset of 118 in block 3 gives 3 * 128 + 118 = 502.
                    fire(blockStart + (tick.mFrameOffset >> 32), tick);
                });
            });
        }
    }

    engine::ProcessContext context;
    std::vector<BeatTime> increments;
    std::vector<BeatTime> positions;
};

// The pre-roll is taken off the delay, so the action fires that much before the beats are up. The
// expected frame counts from the start of the run.
struct CountdownCase {
    BeatTime delay;
    BeatTime preRoll;
    int64 expectedFrame;
};

TEST(LauncherActions, AFollowActionFiresOnTheFrameItsBeatsRunOut) {
    // Frames are beats times 256, rounded up. With the pre-roll, (2 - 0.04) * 256 = 501.76 gives
    // 502. One unit past a quarter beat is not yet used up at frame 64, so it fires at 65.
    const CountdownCase cases[] = {
        {2 * kOneBeat, 0, 512},                              // exactly at the start of block 4
        {2 * kOneBeat, kLaunchPreRoll, 502},                 // 0.04 beat earlier: 10.24 frames, rounded up
        {kOneBeat / 4, 0, 64},                               // a quarter beat
        {kOneBeat / 4 + 1, 0, 65},                           // a hair more waits one more frame
        {0, 0, 0},                                           // due at once
        {3 * kOneBeat + kOneBeat / 2, 0, 896},
    };
    for (const CountdownCase& test : cases) {
        FollowClock clock;
        FollowActionState state;
        state.arm(kFollowPlayNext, test.delay, test.preRoll, nullptr);
        std::vector<int64> frames;
        std::vector<BeatTime> positions;
        // Room for more firings than expected: a second one then shows up as a wrong count instead
        // of tripping the allocation trap.
        frames.reserve(4);
        positions.reserve(4);
        // Ten blocks are 1280 frames, well past the latest case at 896, so an action that fired
        // twice would have time to do so.
        clock.run(state, 10, true, [&](int64 frame, const GridTick& tick) {
            frames.push_back(frame);
            positions.push_back(tick.mPosition);
        });
        ASSERT_EQ(frames.size(), 1u) << test.delay;
        EXPECT_EQ(frames[0], test.expectedFrame) << test.delay;
        // The position is the exact beat time, not that of the frame it was rounded up to. For the
        // case one unit past a quarter beat the tick says kOneBeat / 4 + 1, although frame 65 lies
        // later.
        EXPECT_EQ(positions[0], test.delay - test.preRoll) << "the tick lies where the beats ran out";
        EXPECT_FALSE(state.mArmed);
    }
}

TEST(LauncherActions, AFollowActionWaitsWhileTheTransportStands) {
    FollowClock clock;
    FollowActionState state;
    state.arm(kFollowStop, kOneBeat / 4, 0, nullptr);
    int fired = 0;
    clock.run(state, 4, false, [&](int64, const GridTick&) { ++fired; });
    EXPECT_EQ(fired, 0);
    // The countdown has not moved at all, so stopping the transport neither shortens nor restarts
    // the wait.
    EXPECT_EQ(state.mRemaining, kOneBeat / 4);
    // A quarter beat is 64 frames, so a single block of 128 is enough once the transport rolls.
    clock.run(state, 1, true, [&](int64, const GridTick&) { ++fired; });
    EXPECT_EQ(fired, 1);
}

/// A track's clips launched one after another by their follow actions: each fire chooses the next clip and arms
/// its follow action again with the same delay, from the firing frame.
struct FollowChain {
    // Each character of the layout is one slot in order: a dot is an empty slot, any other
    // character names the clip in it. Names have to be unique, because a repeated one would
    // replace the earlier clip while its slot still pointed there.
    FollowChain(const std::string& layout, uint32 seed) : slots(seed), node(nullptr) {
        for (char c : layout) {
            auto* slot = new MatrixSlotNode(nullptr);
            if (c != '.') {
                clips[c] = instrumentClip(kQuantizeBar);
                slot->setContent(clips[c].get());
            }
            // Inserting at the current count appends, so slot order follows the layout.
            node.insertSlotNode(slot, node.slots().size());
        }
        // Done after the loop, when the track already has all its slots.
        slots.setSlots(&node);
    }
    // A null clip, which means the track stops, matches no entry and comes out as a dash.
    char name(const ClipEventNode* clip) const {
        for (const auto& [c, n] : clips) {
            if (n.get() == clip)
                return c;
        }
        return '-';
    }
    /// The clips played after `start` and the frames they started at, until the track stops or `fires` fired.
    std::vector<std::pair<int64, char>> run(char start, int32 code, BeatTime delay, int32 fires) {
        FollowClock clock;
        FollowActionState state;
        ClipEventNode* current = clips.at(start).get();
        ClipEventNode* previous = nullptr;
        std::vector<std::pair<int64, char>> played;
        // The callback adds to this list in the real-time section, so it gets its full size here;
        // the check against fires keeps it from growing beyond that.
        played.reserve(static_cast<size_t>(fires));
        state.arm(code, delay, 0, nullptr);
        // The extra block is for the last firing, which lands on the first frame after the counted
        // ones. Three firings a beat apart take 768 frames, or 6 blocks, and the third falls on
        // frame 768, where the seventh begins.
        clock.run(state, 1 + static_cast<int32>(delay * fires / FollowClock::kPerFrame / FollowClock::kBlock), true,
                  [&](int64 frame, const GridTick& tick) {
                      ClipEventNode* next = slots.followTarget(code, current, previous, nullptr);
                      if (static_cast<int32>(played.size()) < fires)
                          played.emplace_back(frame, name(next));
                      // The order matters: the clip now playing becomes the previous one before it
                      // is replaced, since followTarget needs both on the next firing.
                      previous = current;
                      // A null here ends the chain: nothing is armed again, and the remaining
                      // blocks run without a firing.
                      current = next;
                      // Armed again from the tick's position, as a clip launched there would be.
                      if (next != nullptr && static_cast<int32>(played.size()) < fires)
                          state.arm(code, delay + tick.mPosition - clock.positions[static_cast<size_t>(frame % 128)],
                                    0, nullptr);
                  });
        return played;
    }

    // Declared before the track node, so destroyed after it: the slots hold bare pointers to these
    // clips.
    std::map<char, std::unique_ptr<InstrumentNoteClipEventNode>> clips;
    LauncherSlots slots;
    MatrixTrackSlotsNode node;
};

// The length of the expected string also sets how many firings are run, so a dash can only be its
// last character.
struct ChainCase {
    int32 code;
    const char* layout;
    char start;
    const char* expected; // the clips chosen, '-' for a stop
};

TEST(LauncherActions, EveryFollowActionLaunchesItsChoiceOnTheBeat) {
    // Blocks are runs of clips between empty slots. Round robin through AB.C from B skips the gap
    // and wraps: C, A, B, C. With AB.C.D, going to the previous block from D gives C, then A, and
    // stays on A because no earlier block is left; going to the next block from A gives C, then D,
    // then stops.
    const ChainCase cases[] = {
        {kFollowStop, "ABC", 'A', "-"},
        {kFollowReturnToArrangement, "ABC", 'A', "-"},
        {kFollowReturnToPreviousClip, "ABC", 'B', "-"}, // nothing played before the start
        {kFollowPlayNext, "ABC", 'A', "BC-"},
        {kFollowPlayPrevious, "ABC", 'C', "BA-"},
        {kFollowPlayFirst, "AB.C", 'C', "AAA"},
        {kFollowPlayLast, "AB.C", 'A', "CCC"},
        {kFollowRoundRobin, "AB.C", 'B', "CABC"},
        {kFollowPlayFirstInBlock, "AB.CD", 'D', "CCC"},
        {kFollowPlayLastInBlock, "AB.CD", 'A', "BBB"},
        {kFollowRoundRobinInBlock, "AB.CDE", 'D', "ECDE"},
        {kFollowPlayFirstInPreviousBlock, "AB.C.D", 'D', "CAA"},
        {kFollowPlayFirstInNextBlock, "AB.C.D", 'A', "CD-"},
        {kFollowPlayRandomInNextBlock, "A.B", 'B', "-"},
        {kFollowPlayFirstInOtherBlock, "AB.C", 'B', "CAC"},
        {kFollowPlayOtherInBlock, "AB", 'A', "BAB"},
        {kFollowPlayOther, "A.B", 'A', "BAB"},
    };
    constexpr BeatTime kDelay = kOneBeat; // 256 frames
    for (const ChainCase& test : cases) {
        FollowChain chain(test.layout, 3);
        const std::string expected = test.expected;
        const auto played = chain.run(test.start, test.code, kDelay, static_cast<int32>(expected.size()));
        std::string names;
        for (size_t i = 0; i < played.size(); ++i) {
            names += played[i].second;
            // Firing i has to land on exactly i + 1 beats. An error of even one frame when arming
            // again would add up along the chain and show here.
            EXPECT_EQ(played[i].first, static_cast<int64>(i + 1) * 256) << "code " << test.code << " fire " << i;
        }
        // Comparing the whole string also catches a chain that ended too early or went on where it
        // should have stopped.
        EXPECT_EQ(names, expected) << "code " << test.code << " in " << test.layout;
    }
}

TEST(LauncherActions, RandomFollowActionsLaunchOnTheBeatWithinTheirCandidates) {
    struct RandomCase {
        int32 code;
        const char* layout;
        char start;
        // Covers every step of the chain, not just the first choice, because each pick becomes the
        // start of the next.
        std::set<char> allowed;
    };
    // In the last case the chain can only move forward: from A to C or D, from there to E, and
    // then to a stop. It fires three times at most, and A and B must not turn up again.
    const RandomCase cases[] = {
        {kFollowPlayRandom, "AB.C", 'A', {'A', 'B', 'C'}},
        {kFollowPlayRandomInBlock, "ABC.D", 'B', {'A', 'B', 'C'}},
        {kFollowPlayRandomInPreviousBlock, "AB.CD", 'C', {'A', 'B', 'C', 'D'}},
        {kFollowPlayRandomInOtherBlock, "AB.CD", 'C', {'A', 'B', 'C', 'D'}},
        {kFollowPlayRandomInNextBlock, "AB.CD.E", 'A', {'C', 'D', 'E', '-'}},
    };
    for (const RandomCase& test : cases) {
        FollowChain chain(test.layout, 11);
        const auto played = chain.run(test.start, test.code, kOneBeat / 2, 12);
        // Chains may end before the 12 firings, so only an empty result is ruled out here; the
        // loop below checks however many there were.
        ASSERT_FALSE(played.empty());
        for (size_t i = 0; i < played.size(); ++i) {
            // Half a beat is 128 frames, so each firing falls on the first frame of a block.
            EXPECT_EQ(played[i].first, static_cast<int64>(i + 1) * 128) << "code " << test.code;
            EXPECT_TRUE(test.allowed.count(played[i].second) == 1) << "code " << test.code << " chose " << played[i].second;
        }
    }
}

// ---- queued matrix actions

TEST(LauncherActions, QueuedMatrixActionsReachTheTrackNodeAsPendingActions) {
    ensureModules();
    TestWorld world;
    SmartPtr<InstrumentNoteClipEvent> clip = make<InstrumentNoteClipEvent>();
    SmartPtr<MatrixSlot> slot = make<MatrixSlot>();
    // Kept both as a bare pointer, to compare with what the decoded action stores, and in an owner
    // that deletes the node at the end of the test.
    auto* playing = new InstrumentNoteClipEventNode(nullptr, 0, kOneBeat, ClipLaunchSettings{});
    std::unique_ptr<InstrumentNoteClipEventNode> playingOwner(playing);

    // Encodes a model action into a key and an argument record, then decodes them as the track
    // node would. Encoding may allocate and runs outside the real-time section; only the decoding
    // runs inside it.
    auto roundTrip = [&](solvane::core::ModelObject* action, int32 expectedKey, LaunchAction& decoded) {
        int32 key = -1;
        std::unique_ptr<engine::Arguments> arguments;
        EXPECT_TRUE(queuedMatrixActionArguments(action, key, arguments));
        EXPECT_EQ(key, expectedKey);
        return runRealtime([&] { return launchActionFromArguments(key, arguments.get(), playing, decoded); });
    };

    SmartPtr<solvane::core::ModelObject> quantized = allocate("vantel_core", "launch_clip_quantized_queued_matrix_action");
    storeMember(static_cast<LaunchClipQuantizedQueuedMatrixActionBase*>(quantized.get())->getClipRelationship(),
                clip.get());
    LaunchAction decoded;
    EXPECT_EQ(roundTrip(quantized.get(), kLaunchClipQuantizedKey, decoded), QueuedActionRequest::kInstall);
    EXPECT_EQ(decoded.mKind, LaunchAction::Kind::kLaunchClip);
    // The decoded action holds the clip's engine node, not the model object that was stored in the
    // queued action.
    EXPECT_EQ(decoded.mClip, clip->getNode());
    EXPECT_EQ(decoded.mCurrentAtCreation, playing);

    SmartPtr<solvane::core::ModelObject> fromBeat =
        allocate("vantel_core", "launch_clip_from_beat_time_queued_matrix_action");
    auto* fromBeatAction = static_cast<LaunchClipFromBeatTimeQueuedMatrixActionBase*>(fromBeat.get());
    storeMember(fromBeatAction->getClipRelationship(), clip.get());
    fromBeatAction->getClassDefinition()->getBeatTimeDefinition()->set(fromBeatAction, 2.5);
    fromBeatAction->getClassDefinition()->getShouldQuantizeDefinition()->set(fromBeatAction, true);
    EXPECT_EQ(roundTrip(fromBeat.get(), kLaunchClipFromBeatTimeKey, decoded), QueuedActionRequest::kInstall);
    EXPECT_EQ(decoded.mKind, LaunchAction::Kind::kLaunchClipFromBeatTime);
    // The model gives the beat time as a floating-point 2.5; the expected value is built from
    // integers so that the comparison is exact.
    EXPECT_EQ(decoded.mBeatTime, 5 * kOneBeat / 2);
    EXPECT_TRUE(decoded.mShouldQuantize);

    SmartPtr<solvane::core::ModelObject> record = allocate("vantel_core", "record_into_slot_queued_matrix_action");
    storeMember(static_cast<RecordIntoSlotQueuedMatrixActionBase*>(record.get())->getSlotRelationship(), slot.get());
    EXPECT_EQ(roundTrip(record.get(), kRecordIntoSlotKey, decoded), QueuedActionRequest::kInstall);
    EXPECT_EQ(decoded.mKind, LaunchAction::Kind::kRecordIntoSlot);
    EXPECT_EQ(decoded.mSlot, slot->getNode());

    SmartPtr<solvane::core::ModelObject> stop = allocate("vantel_core", "stop_track_queued_matrix_action");
    // The stop action needs no members set and decodes to the same kind as a clip launch.
    EXPECT_EQ(roundTrip(stop.get(), kStopTrackKey, decoded), QueuedActionRequest::kInstall);
    EXPECT_EQ(decoded.mKind, LaunchAction::Kind::kLaunchClip);
    EXPECT_EQ(decoded.mClip, nullptr) << "a launch of nothing stops the track";

    // No queued action still produces a message, with a key of its own, so that the engine drops
    // what was pending.
    EXPECT_EQ(roundTrip(nullptr, kNoQueuedActionKey, decoded), QueuedActionRequest::kCancel);

    // A launch whose clip is null is read and launches nothing: the track stops.
    SmartPtr<solvane::core::ModelObject> empty = allocate("vantel_core", "launch_clip_quantized_queued_matrix_action");
    EXPECT_EQ(roundTrip(empty.get(), kLaunchClipQuantizedKey, decoded), QueuedActionRequest::kInstall);
    EXPECT_EQ(decoded.mClip, nullptr);

    // Another class sends nothing; a malformed record changes nothing.
    int32 key = -1;
    std::unique_ptr<engine::Arguments> arguments;
    // A slot is a model object but no queued action. The function must refuse it and leave the
    // arguments null.
    EXPECT_FALSE(queuedMatrixActionArguments(slot.get(), key, arguments));
    EXPECT_EQ(arguments, nullptr);
    // A bare integer where a clip, a beat time and a flag are expected. The decoder answers kNone,
    // which is neither an install nor a cancel, so a pending action would stay as it is.
    std::unique_ptr<engine::Arguments> wrong(engine::Arguments::ofInt(3));
    EXPECT_EQ(launchActionFromArguments(kLaunchClipFromBeatTimeKey, wrong.get(), playing, decoded),
              QueuedActionRequest::kNone);
    EXPECT_EQ(launchActionFromArguments(kLaunchClipQuantizedKey, nullptr, playing, decoded),
              QueuedActionRequest::kNone);
    EXPECT_EQ(launchActionFromArguments(5, wrong.get(), playing, decoded), QueuedActionRequest::kNone);

    // The nodes are fetched while the model objects still exist, because afterwards there is
    // nothing left to ask. The actions go first, then the clip and slot, and the nodes are deleted
    // by hand last.
    EngineObjectNode* clipNode = clip->getNode();
    EngineObjectNode* slotNode = slot->getNode();
    quantized = nullptr;
    fromBeat = nullptr;
    record = nullptr;
    clip = nullptr;
    slot = nullptr;
    delete clipNode;
    delete slotNode;
}

TEST(LauncherActions, AQueuedActionHoldsItsClipAndSlotWeaklyAndItsBeatTimeHasNoDefaultOrBounds) {
    ensureModules();
    SmartPtr<InstrumentNoteClipEvent> clip = make<InstrumentNoteClipEvent>();
    SmartPtr<MatrixSlot> slot = make<MatrixSlot>();
    // Counted before any action refers to them, so a reference still held after the inner scope
    // would show as a difference.
    const int32 clipRefs = clip->getRefCount();
    const int32 slotRefs = slot->getRefCount();
    {
        SmartPtr<solvane::core::ModelObject> launch =
            allocate("vantel_core", "launch_clip_from_beat_time_queued_matrix_action");
        auto* fromBeat = static_cast<LaunchClipFromBeatTimeQueuedMatrixActionBase*>(launch.get());
        storeMember(fromBeat->getClipRelationship(), clip.get());
        SmartPtr<solvane::core::ModelObject> record = allocate("vantel_core", "record_into_slot_queued_matrix_action");
        storeMember(static_cast<RecordIntoSlotQueuedMatrixActionBase*>(record.get())->getSlotRelationship(),
                    slot.get());
        // Weak does not mean lost: the action still finds its clip while the clip is alive.
        EXPECT_EQ(fromBeat->getClip(), clip.get());
        const auto* beatTime = fromBeat->getClassDefinition()->getBeatTimeDefinition();
        EXPECT_FALSE(beatTime->hasDefault());
        EXPECT_EQ(beatTime->getMinimum(), nullptr);
        EXPECT_EQ(beatTime->getMaximum(), nullptr);
        EXPECT_FALSE(fromBeat->getClassDefinition()->getShouldQuantizeDefinition()->hasDefault());
    }
    // The actions are gone; the clip and the slot are as they were.
    EXPECT_EQ(clip->getRefCount(), clipRefs);
    EXPECT_EQ(slot->getRefCount(), slotRefs);
    // Being stored in an action must not make the action the clip's parent either.
    EXPECT_EQ(clip->getParent(), nullptr);
}

TEST(LauncherActions, AbstractQueuedActionClassesAreNotAllocated) {
    ensureModules();
    for (const char* name : {"vantel_core.queued_matrix_action", "vantel_core.launch_clip_queued_matrix_action"}) {
        // An abstract class is still registered and can be looked up by name; being abstract only
        // rules out instances.
        solvane::core::ClassDefinition* definition = registeredModel().findClass(base::core::String(name));
        // An assertion rather than an expectation, since the next line dereferences the
        // definition.
        ASSERT_NE(definition, nullptr) << name;
        EXPECT_TRUE(definition->isAbstract()) << name;
    }
}

} // namespace
} // namespace vnl::core::test
