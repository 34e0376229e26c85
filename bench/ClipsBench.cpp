// The clip playback path of a project with many launcher tracks: every track runs its track sequencer, track lane,
// clip sequencer and note lane chain per block. Each of the 64 tracks holds 8 note clips of one beat (16 notes
// each) in its launcher column; a follow action "round_robin", chosen through the column's slot queries, moves
// each track on to its next clip every beat, wrapping after the eighth, so launches, stops and follow actions
// happen all the time. Reported: microseconds per 512-frame block at 48 kHz (the block's budget is 10,667 us),
// with the clip starts and notes per block as counters.

#include "base/core/BlockPool.h"
#include "engine/slave/model/clip/ClipSequencerProcessor.h"
#include "engine/slave/model/clip/NoteLaneSequencerChain.h"
#include "engine/slave/model/clip/TrackSequencerProcessor.h"
#include "engine/slave/model/launcher/LauncherSlots.h"
#include "engine/slave/model/launcher/MatrixSlots.h"
#include "engine/slave/test/ClipTestSupport.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace vnl::core;
using namespace vnl::core::test;

constexpr int32 kBlock = 512;
constexpr int32 kClipsPerTrack = 8;

/// The track's launcher column answers the follow actions; clip starts are counted.
class BenchHost final : public TrackSequencerHost {
public:
    explicit BenchHost(const MatrixTrackSlotsNode& column) : mSlots(1) { mSlots.setSlots(&column); }
    void postSequencerMessage(int32, ClipEventNode*) noexcept override {}
    void pushLauncherEvent(int32 code, ClipEventNode* clip) noexcept override {
        if (code == TrackSequencerProcessor::kClipStarted && clip != nullptr)
            ++mStarts;
    }
    ClipEventNode* followTarget(int32 code, ClipEventNode* current, ClipEventNode* previous) noexcept override {
        return mSlots.followTarget(code, current, previous, nullptr);
    }
    LauncherSlots mSlots;
    int64 mStarts = 0;
};

struct BenchTrack {
    BenchTrack(const TransportBlockState& transport) : mHost(mColumn), mChain(48000.0f, kBlock) {
        ClipShape shape;
        shape.mLength = beats(1);
        shape.mLoopLength = beats(1);
        shape.mPlayStop = beats(1);
        shape.mSettings.mLaunchQuantization = kQuantizeOff;
        shape.mSettings.mFollowAction = kFollowRoundRobin;
        shape.mSettings.mFollowActionDelay = 1.0;
        for (int32 c = 0; c < kClipsPerTrack; ++c) {
            std::vector<PlaybackRecord> records;
            for (int32 n = 0; n < 16; ++n) {
                records.push_back(noteOn(beats(n, 16), 0, 48 + c + n));
                records.push_back(noteOff(beats(n, 16) + beats(1, 32), 0, 48 + c + n));
            }
            mClips.push_back(std::make_unique<TestClip>(true, 0, shape, std::move(records)));
            auto* slot = new MatrixSlotNode(nullptr);
            slot->setContent(mClips.back()->node());
            mColumn.insertSlotNode(slot, c);
        }
        mSequencer.setHost(&mHost);
        mSequencer.setTransport(&transport);
        mSequencer.setInitialState(TrackSequencerProcessor::kStopped, nullptr);
        mLane.input().connect(&mSequencer.output());
        mClipSequencer.input().connect(&mLane.output());
        mChain.connectInput(0, &mClipSequencer.output());
        mChain.setTransport(&transport);
        mSequencer.createLaunchClipAction(mClips.front()->node());
    }

    void process(engine::ProcessContext& context) {
        mSequencer.process(context);
        mLane.process(context);
        mClipSequencer.process(context);
        mChain.process(context);
    }

    std::vector<std::unique_ptr<TestClip>> mClips;
    MatrixTrackSlotsNode mColumn{nullptr};
    BenchHost mHost;
    TrackSequencerProcessor mSequencer;
    TrackLaneSequencerProcessor mLane;
    ClipSequencerProcessor mClipSequencer;
    NoteLaneSequencerChain mChain;
};

void clipsPerBlock(benchmark::State& state) {
    base::core::BlockPool::initializeAll();
    const auto trackCount = static_cast<int32>(state.range(0));
    TestTransport transport;
    std::vector<std::unique_ptr<BenchTrack>> tracks;
    for (int32 t = 0; t < trackCount; ++t)
        tracks.push_back(std::make_unique<BenchTrack>(transport.state()));
    int64 notes = 0;
    int64 startsBefore = 0;
    for (const auto& track : tracks)
        startsBefore += track->mHost.mStarts;
    for (auto _ : state) {
        engine::ProcessContext& context = transport.block(kBlock);
        for (auto& track : tracks) {
            track->process(context);
            notes += track->mChain.noteOutport().buffer()->count();
        }
    }
    // The reported time per iteration is the time of one block for all tracks.
    int64 starts = -startsBefore;
    for (const auto& track : tracks)
        starts += track->mHost.mStarts;
    const auto blocks = static_cast<double>(state.iterations());
    state.counters["notes_per_block"] = static_cast<double>(notes) / blocks;
    state.counters["clip_starts_per_block"] = static_cast<double>(starts) / blocks;
}

} // namespace

BENCHMARK(clipsPerBlock)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();
