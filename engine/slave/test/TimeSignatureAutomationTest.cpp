// Time-signature automation through the document's block: a lane of the master track automates the transport's
// time-signature atom (4/4 from beat 0, 3/4 from beat 4); the transport's lanes processor plays it, and the
// transport counts bars of three beats from the automated frame on, and keeps its own signature before the first
// point. A signature a launched clip sets takes over from the automation (manual override, message 13) until the
// application restores automation control. Blocks run on a real-time thread with the allocation trap armed.

#include "engine/slave/test/MixerTestSupport.h"

#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/sequencer/AutomationEventTimelines.h"
#include "engine/slave/model/sequencer/Timelines.h"
#include "engine/slave/model/sequencer/ValueEvents.h"
#include "engine/slave/model/track/AutomationLane.h"
#include "engine/slave/model/track/AutomationLanesProcessor.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/transport/TimeSignatureValueAtom.h"
#include "engine/slave/model/transport/Transport.h"
#include "engine/slave/model/transport/TransportNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::GridCode;
using engine::kOneBeat;

const GridCode kThreeFour = GridCode::make(4, false, 2, 3);
const GridCode kFiveFour = GridCode::make(4, false, 2, 5);
/// 120 beats per minute at 48 kHz: one beat is 24,000 frames, and every beat falls on a frame.
constexpr int64 kFramesPerBeat = 24000;

/// A project whose master track automates the time signature; see the top of this file.
class TimeSignatureAutomation {
public:
    TimeSignatureAutomation() {
        ensureModules();
        mProject = makeTestProject(120.0);
        mProject.trackGroup->ChannelBase::setActive(true);
        mMaster = make<Track>();
        mMaster->ChannelBase::setActive(true);
        mMaster->TrackBase::setIsArrangementActive(true);
        mMaster->ChannelBase::setFilterNoteChannel(-1);
        mMaster->ChannelBase::setOverrideNoteChannel(-1);
        storeMember(mMaster->getMixerRelationship(), makeStrip(1.0, 0.0, false).get());
        storeMember(mProject.trackGroup->getMasterTrackRelationship(), mMaster.get());
        mEvents = make<TimeSignatureTimeline>();
        addPoint(0.0, GridCode(), 0);
        addPoint(4.0, kThreeFour, 1);
        mTimeline = make<ArrangementAutomationTimeline>();
        mTimeline->setAutomationEventTimeline(mEvents.get());
        mLane = make<PermanentAutomationLane>();
        mLane->PermanentAutomationLaneBase::setIsEnabled(true);
        mProject.timeSignature->ValueAtomBase::setAllowAutomation(true);
        mProject.timeSignature->ValueAtomBase::setHasTrackAutomation(true);
        mWorld.setRoot(mProject.document.get());
        mDocument = static_cast<VantelDocumentNode*>(mWorld.mRootNode);
        mWorld.change([&] {
            mMaster->insertAutomationLane(mLane.get(), 0);
            mLane->setValueAtom(mProject.timeSignature);
            mLane->setArrangementTrackAutomationTimeline(mTimeline.get());
        });
        // Recorded on the audio thread: room made here.
        mChanges.reserve(64);
        mBars.reserve(64);
        mWorld.runBlocks(1);
        mWorld.change([&] { mProject.transport->transportReadyToStart(); });
    }
    ~TimeSignatureAutomation() { mWorld.tick(); }

    void addPoint(double beat, GridCode code, int32 measure) {
        auto point = make<TimeSignatureEvent>();
        point->setTime(beat);
        point->TimeSignatureEventBase::setValue(static_cast<int32>(code.mCode));
        point->TimeSignatureEventBase::setMeasure(measure);
        mEvents->insertEvent(point.get(), mEvents->getEventsCount());
        mPoints.push_back(point);
    }
    TransportNode& transport() const { return *mDocument->transportNode(); }
    TimeSignatureValueAtomNode& signatureNode() const { return *transport().timeSignatureNode(); }

    /// Runs blocks until `beats` beats have played; `during` runs on the audio thread after each block. Records the
    /// frames (from the start) at which the per-frame signature changed and the positions of the bar ticks.
    void runTo(int64 beats, const std::function<void()>& during = {}) {
        const int32 frames = mWorld.mContext.mFrames;
        const auto blocks = static_cast<int>((beats * kFramesPerBeat - mPlayed + frames - 1) / frames);
        mWorld.runBlocks(blocks, [&] {
            const TransportBlockState& state = transport().blockState();
            if (!state.mPlaying)
                return;
            for (int32 f = 0; f < frames; ++f) {
                const GridCode code = state.mTimeSignaturePerFrame[f].effectiveCode();
                if (code.mCode != mLastCode.mCode)
                    mChanges.push_back({mPlayed + f, code.mCode});
                mLastCode = code;
            }
            for (int32 i = 0; i < state.mGridTickCount; ++i) {
                const GridTick& tick = state.mGridTicks[i];
                if (tick.mBeat == 0 && tick.mTick == 0)
                    mBars.push_back(tick.mPosition);
            }
            mPlayed += frames;
            if (during)
                during();
        });
        mWorld.tick();
    }

    struct Change {
        int64 mFrame;
        uint32 mCode;
        bool operator==(const Change&) const = default;
    };

    TestWorld mWorld;
    TestProject mProject;
    SmartPtr<Track> mMaster;
    SmartPtr<TimeSignatureTimeline> mEvents;
    std::vector<SmartPtr<TimeSignatureEvent>> mPoints;
    SmartPtr<ArrangementAutomationTimeline> mTimeline;
    SmartPtr<PermanentAutomationLane> mLane;
    VantelDocumentNode* mDocument = nullptr;
    int64 mPlayed = 0;
    GridCode mLastCode;
    std::vector<Change> mChanges;
    std::vector<BeatTime> mBars;
};

TEST(TimeSignatureAutomation, TheTransportCountsTheAutomatedSignatureFromItsFrame) {
    TimeSignatureAutomation t;
    ASSERT_NE(t.transport().lanesProcessor().lane(), nullptr) << "the transport's processor serves the lane";
    t.runTo(12);
    using Change = TimeSignatureAutomation::Change;
    EXPECT_EQ(t.mChanges, (std::vector<Change>{{4 * kFramesPerBeat, kThreeFour.mCode}}));
    // Bars of four beats up to beat 4, then of three, counted from the point.
    const std::vector<BeatTime> bars(t.mBars.begin(), t.mBars.begin() + std::min<size_t>(t.mBars.size(), 5));
    EXPECT_EQ(bars, (std::vector<BeatTime>{0, 4 * kOneBeat, 7 * kOneBeat, 10 * kOneBeat}));
    const TimeSignature& now = t.signatureNode().current();
    EXPECT_EQ(now.mCode, kThreeFour);
    EXPECT_EQ(now.mStart, 4 * kOneBeat);
    EXPECT_EQ(now.mStartMeasure, 1);
    EXPECT_FALSE(t.signatureNode().manualOverride());
}

TEST(TimeSignatureAutomation, BeforeTheFirstPointTheTransportKeepsItsOwnSignature) {
    // Only the point at beat 4 (3/4): the lane starts before it, and the atom's own 4/4 holds up to its frame.
    TimeSignatureAutomation t;
    t.mWorld.change([&] { t.mEvents->removeEvent(t.mPoints.front().get(), 0, false); });
    t.runTo(8);
    using Change = TimeSignatureAutomation::Change;
    EXPECT_EQ(t.mChanges, (std::vector<Change>{{4 * kFramesPerBeat, kThreeFour.mCode}}));
    EXPECT_EQ(t.signatureNode().current().mStart, 4 * kOneBeat);
}

TEST(TimeSignatureAutomation, ALaunchedSignatureOverridesTheAutomationUntilTheApplicationRestoresIt) {
    TimeSignatureAutomation t;
    t.runTo(2);
    // At beat 2 a launched clip brings 5/4: it holds past the automation's point at beat 4.
    bool launched = false;
    t.runTo(3, [&] {
        if (!launched)
            t.signatureNode().setFromLauncher(0, 2 * kOneBeat, 0, 8, kFiveFour);
        launched = true;
    });
    EXPECT_TRUE(t.signatureNode().manualOverride());
    EXPECT_TRUE(t.mProject.timeSignature->getIsManualOverride()) << "message 13 reached the atom";
    t.runTo(6);
    EXPECT_EQ(t.signatureNode().current().mCode, kFiveFour);
    EXPECT_EQ(t.mChanges.back().mCode, kFiveFour.mCode);

    // Restored, the signature is the automation's again from the next block.
    const int64 restoredAt = t.mPlayed;
    t.mWorld.change([&] { t.mProject.timeSignature->askEngineToRestoreAutomationControl(); });
    t.runTo(7);
    EXPECT_FALSE(t.signatureNode().manualOverride());
    EXPECT_FALSE(t.mProject.timeSignature->getIsManualOverride());
    EXPECT_EQ(t.signatureNode().current().mCode, kThreeFour);
    EXPECT_EQ(t.signatureNode().current().mStart, 4 * kOneBeat);
    ASSERT_FALSE(t.mChanges.empty());
    EXPECT_EQ(t.mChanges.back().mCode, kThreeFour.mCode);
    EXPECT_EQ(t.mChanges.back().mFrame, restoredAt);
}

} // namespace
} // namespace vnl::core::test
