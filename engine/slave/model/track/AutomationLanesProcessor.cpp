/*
 * Turns one block's clip and arrangement commands into start, stop and evaluate commands for the
 * layers of automation lanes, then lets the lanes play them. Two entry points, one for a list of
 * lanes and one for a single time-signature lane, feed the same block routine, which opens the
 * lanes' command buffers, starts layers that should already be running, merges both inputs by time
 * and plays the lanes last. Which clip plays, how far into it the block begins and whether the
 * arrangement plays persist from block to block. The context and lane list are held only while a
 * block runs, so the helpers that walk the lanes depend on being called from inside it.
 */
#include "engine/slave/model/track/AutomationLanesProcessor.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/slave/model/parameter/AutomationLaneChain.h"
#include "engine/slave/model/sequencer/ClipTimelineNodes.h"
#include "engine/slave/model/sequencer/EventNodes.h"
#include "engine/slave/model/sequencer/SequencerIdling.h"
#include "engine/slave/model/track/AutomationLane.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vnl::core {

namespace {

using engine::BeatTime;
using engine::ClipEvent;

/// Beats from the block's start to frame `frame`.
BeatTime elapsedTo(const engine::ProcessContext& c, int32 frame) noexcept {
    // Frames outside the block count as its edges. The block's end returns the span directly, so
    // it matches what the clip position advances by per block.
    frame = std::clamp(frame, 0, c.mFrames);
    if (frame == c.mFrames)
        return c.mBlockSpan;
    const int32 s = c.mOversamplingShift;
    // The table holds positions per frame before oversampling, hence the shift; subtracting its
    // first entry makes the result relative to the block's start.
    if (c.mSpanTable != nullptr)
        return c.mSpanTable[frame >> s] - c.mSpanTable[0];
    if (!c.mAdvancing || c.mTempo == nullptr || c.mSampleRate <= 0.0)
        return 0;
    // BeatTime counts 2^32 units to a beat. Without oversampling, frame 12000 at 120 beats per
    // minute and 48000 Hz gives 12000 * 2 / 48000 = 0.5 beat, or 2147483648.
    return static_cast<BeatTime>(static_cast<double>(frame >> s) * *c.mTempo / 60.0 / c.mSampleRate * 4294967296.0);
}

/// Command `index` of `buffer`, or false when there is none (or the buffer holds records of another size).
bool commandAt(const engine::EventBufferBase* buffer, base::core::uint32 index, ClipEvent& e) noexcept {
    if (buffer == nullptr || buffer->eventSize() < sizeof(ClipEvent) || index >= buffer->count())
        return false;
    // The record is copied out, so the caller can clamp its time without altering the port's
    // buffer.
    std::memcpy(&e, buffer->slot(index), sizeof(e));
    return true;
}

/// No command in `buffer` (null, or records of another size, count as none).
bool emptyCommands(const engine::EventBufferBase* buffer) noexcept {
    return buffer == nullptr || buffer->eventSize() < sizeof(ClipEvent) || buffer->count() == 0;
}

/// A command for a lane's clip layer.
ClipEvent layerCommand(int32 kind, engine::EventTime time, BeatTime position, BeatTime timelinePosition,
                       EngineObjectNode* node, const TimeSignature& grid, bool arrangement) noexcept {
    ClipEvent e;
    e.mKind = kind;
    e.mTime = time;
    e.mPosition = position;
    e.mTimelinePosition = timelinePosition;
    e.mNode = node;
    e.mGridCounter = grid;
    e.mArrangement = arrangement;
    return e;
}

} // namespace

// Visits the lanes whose kind matches the list: time-signature lanes for the transport's list, the
// others for a track's. A lane without a chain counts as not being a time-signature lane. Valid
// only while mLanes is set.
template <typename F> void AutomationLanesProcessor::forEachLane(F&& f) const {
    for (EngineObjectNode* const* at = mLanes->mBegin; at != mLanes->mEnd; ++at) {
        auto* lane = static_cast<AutomationLaneNode*>(*at);
        const AutomationLaneChain* chain = lane->chain();
        const bool signature = chain != nullptr && chain->laneKind() == AutomationLaneChain::kTimeSignatureLanes;
        if (signature == mLanes->mTimeSignature)
            f(*lane);
    }
}

void TrackAutomationLanesProcessor::processList(engine::ProcessContext& context,
                                                const engine::EventBufferBase* clipCommands,
                                                const engine::EventBufferBase* arrangementCommands,
                                                const NodeChildContainerBase& lanes) noexcept {
    // The temporary list lives until the call returns, which is long enough because processLanes
    // drops its pointer to it before returning.
    processLanes(context, clipCommands, arrangementCommands, AutomationLaneList{lanes.begin(), lanes.end(), false});
}

void TransportAutomationLanesProcessor::process(engine::ProcessContext& context,
                                                const engine::EventBufferBase* clipCommands,
                                                const engine::EventBufferBase* arrangementCommands) noexcept {
    // The address of mList serves as a range of one lane; a null lane gives an empty range, and
    // the commands are still tracked.
    mList = mLane;
    processLanes(context, clipCommands, arrangementCommands,
                 AutomationLaneList{&mList, &mList + (mList != nullptr ? 1 : 0), true});
}

// Compares pointers only and never reads through `clip`. Forgetting the playing clip also zeroes
// both slot counts; a stop that still arrives for it leaves its count at 0.
void AutomationLanesProcessor::forgetClip(const ClipEventNode* clip) noexcept {
    if (clip == nullptr)
        return;
    for (ClipEventNode*& held : mSlotClips) {
        if (held == clip)
            held = nullptr;
    }
    if (clip != mPlayingClip)
        return;
    mPlayingClip = nullptr;
    mPlayingCounts = {};
    mSlotClips = {};
    mClipPosition = 0;
}

void AutomationLanesProcessor::processLanes(engine::ProcessContext& context,
                                            const engine::EventBufferBase* clipCommands,
                                            const engine::EventBufferBase* arrangementCommands,
                                            const AutomationLaneList& lanes) noexcept {
    // A missing lane alone is not enough to rest: commands must still be applied, since they
    // update the playing state that lanes added later start from.
    if (sequencerIdlingEnabled() && lanes.mBegin == lanes.mEnd && emptyCommands(clipCommands) &&
        emptyCommands(arrangementCommands)) {
        restBlock(context);
        return;
    }
    mContext = &context;
    mLanes = &lanes;
    const int32 frames = context.mFrames;
    // Must come before any command is written, because it opens the block's commands in every
    // lane. The two start passes follow at time 0, ahead of the merged commands, and use the
    // playing state left by the block before.
    forEachLane([&](AutomationLaneNode& lane) { lane.beginClipCommands(context); });
    startPendingArrangements();
    startFreeLayers();

    // Both inports merged by time; an exhausted one counts as the end of time.
    base::core::uint32 i = 0;
    base::core::uint32 j = 0;
    for (;;) {
        ClipEvent clip;
        ClipEvent arrangement;
        const bool hasClip = commandAt(clipCommands, i, clip);
        const bool hasArrangement = commandAt(arrangementCommands, j, arrangement);
        if (!hasClip && !hasArrangement)
            break;
        const engine::EventTime clipTime = hasClip ? clip.mTime : INT32_MAX;
        const engine::EventTime arrangementTime = hasArrangement ? arrangement.mTime : INT32_MAX;
        // At equal times a clip's stop goes before the arrangement's command and its other kinds
        // go after. A clip stop and an arrangement start both at time 2560 thus end with layer 0
        // playing the arrangement; the other way round, the stop would end the layer just started.
        // Likewise an arrangement stop precedes a clip start that takes layer 0 over.
        if (clipTime < arrangementTime || (clipTime == arrangementTime && clip.mKind == ClipEvent::kStop)) {
            // Event times are in 1/256 frame, so a 512-frame block ends at 131072; anything later
            // is applied at the block's end.
            clip.mTime = std::clamp(clip.mTime, 0, frames << 8);
            applyClipCommand(clip);
            ++i;
        } else {
            arrangement.mTime = std::clamp(arrangement.mTime, 0, frames << 8);
            applyArrangementCommand(arrangement);
            ++j;
        }
    }

    forEachLane([&](AutomationLaneNode& lane) { lane.playBlock(context); });
    // Moves the position to the next block's start. A clip started at its position 0, 0.25 beat
    // into a 0.5-beat block, was stored as -0.25 and becomes 0.25 here.
    if (mPlayingClip != nullptr)
        mClipPosition += context.mBlockSpan;
    mContext = nullptr;
    mLanes = nullptr;
}

void AutomationLanesProcessor::startPendingArrangements() noexcept {
    if (!mArrangementPlaying)
        return;
    // The arrangement's timeline runs on the transport's position, so one value serves as both the
    // position and the timeline position.
    const BeatTime position = mContext->positionAtFrame(0);
    forEachLane([&](AutomationLaneNode& lane) {
        if (lane.startPending() && lane.arrangementTimeline() != nullptr)
            lane.writeClipCommand(0, layerCommand(ClipEvent::kStart, 0, position, position, lane.arrangementTimeline(),
                                                  engine::defaultGridCounter(), true));
    });
}

void AutomationLanesProcessor::startFreeLayers() noexcept {
    const ClipContentTimelineNode* content = mPlayingClip != nullptr ? mPlayingClip->clipContent() : nullptr;
    if (content == nullptr)
        return;
    const BeatTime position = mContext->positionAtFrame(0);
    forEachLane([&](AutomationLaneNode& lane) {
        for (int32 layer = 0; layer < lane.clipLayerCount(); ++layer) {
            // Layer 0 belongs to the arrangement while that plays, and a running layer must not be
            // restarted. What remains are layers that became available while the clip was already
            // playing.
            if ((layer == 0 && mArrangementPlaying) || lane.clipLayerStarted(layer))
                continue;
            // Clip automation is looked up by layer number plus one: layers 0, 1 and 2 ask for 1,
            // 2 and 3. A layer without a timeline stays free and is tried again in the next block.
            if (ClipAutomationTimelineNode* timeline = content->findClipAutomationTimeline(lane.valueNode(), layer + 1))
                lane.writeClipCommand(layer, layerCommand(ClipEvent::kStart, 0, position, mClipPosition, timeline,
                                                          engine::defaultGridCounter(), mArrangementPlaying));
        }
    });
}

void AutomationLanesProcessor::applyClipCommand(const ClipEvent& e) noexcept {
    // Any slot value other than 1 is treated as slot 0, which keeps the array indexes in range.
    const int32 slot = e.mSlot == 1 ? 1 : 0;
    auto* clip = dynamic_cast<ClipEventNode*>(e.mNode);
    if (e.mKind == ClipEvent::kStart) {
        ++mPlayingCounts[static_cast<size_t>(slot)];
        mSlotClips[static_cast<size_t>(slot)] = clip;
        mPlayingClip = clip;
        // The clip's position at the block's start, so that adding the block's beats gives the position at the
        // next block's start.
        mClipPosition = e.mTimelinePosition - elapsedTo(*mContext, e.mTime >> 8);
    } else if (e.mKind == ClipEvent::kStop) {
        // A stop that no start matched leaves the count at 0.
        mPlayingCounts[static_cast<size_t>(slot)] = std::max(mPlayingCounts[static_cast<size_t>(slot)] - 1, 0);
        mSlotClips[static_cast<size_t>(slot)] = nullptr;
        // Clips in the two slots can overlap. With A in slot 0 and B started later in slot 1,
        // stopping A keeps B as the playing clip, while stopping B falls back to A.
        if (mPlayingCounts[0] == 0 && mPlayingCounts[1] == 0)
            mPlayingClip = nullptr;
        else if (mPlayingClip != mSlotClips[0] && mPlayingClip != mSlotClips[1])
            mPlayingClip = mSlotClips[static_cast<size_t>(slot ^ 1)]; // the stopped clip may go away now
        mClipPosition = 0;
    }

    const bool a = e.mArrangement;
    const ClipContentTimelineNode* content = clip != nullptr ? clip->clipContent() : nullptr;
    // A clip of the arrangement starts its layers at kStart, and only from layer 1, as layer 0
    // plays the arrangement's own automation. Other clips start theirs at kStartSounding, from
    // layer 0; their kStart only updates the state above.
    if ((a && e.mKind == ClipEvent::kStart) || (!a && e.mKind == ClipEvent::kStartSounding)) {
        if (content == nullptr)
            return;
        const TimeSignature grid = a ? engine::defaultGridCounter() : content->gridCounter();
        forEachLane([&](AutomationLaneNode& lane) {
            for (int32 layer = a ? 1 : 0; layer < lane.clipLayerCount(); ++layer) {
                if (ClipAutomationTimelineNode* timeline =
                        content->findClipAutomationTimeline(lane.valueNode(), layer + 1))
                    lane.writeClipCommand(layer, layerCommand(ClipEvent::kStart, e.mTime, e.mPosition,
                                                              e.mTimelinePosition, timeline, grid, a));
            }
        });
    } else if (e.mKind == ClipEvent::kStop) {
        // A stop needs no content: layers that have started are stopped even when the clip's node
        // is null or has none, with the default grid instead.
        const TimeSignature grid = !a && content != nullptr ? content->gridCounter() : engine::defaultGridCounter();
        forEachLane([&](AutomationLaneNode& lane) {
            for (int32 layer = a ? 1 : 0; layer < lane.clipLayerCount(); ++layer) {
                if (lane.clipLayerStarted(layer))
                    lane.writeClipCommand(layer, layerCommand(ClipEvent::kStop, e.mTime, e.mPosition,
                                                              e.mTimelinePosition, nullptr, grid, a));
            }
        });
    }
}

void AutomationLanesProcessor::applyArrangementCommand(const ClipEvent& e) noexcept {
    const auto command = [&e](int32 kind, BeatTime timelinePosition, EngineObjectNode* node) {
        return layerCommand(kind, e.mTime, e.mPosition, timelinePosition, node, engine::defaultGridCounter(), true);
    };
    switch (e.mKind) {
    case ClipEvent::kStartArrangement:
        // From here on evaluations are ignored and startFreeLayers leaves layer 0 alone.
        mArrangementPlaying = true;
        // The arrangement takes the absolute layer over, from a clip still playing it too.
        forEachLane([&](AutomationLaneNode& lane) {
            if (lane.arrangementTimeline() != nullptr)
                lane.writeClipCommand(0, command(ClipEvent::kStart, e.mTimelinePosition, lane.arrangementTimeline()));
            else if (lane.clipLayerStarted(0))
                lane.writeClipCommand(0, command(ClipEvent::kStop, 0, nullptr));
        });
        break;
    case ClipEvent::kStopArrangement:
        // With the flag cleared, startFreeLayers can give layer 0 back to a clip that is still
        // playing, from the next block's start.
        mArrangementPlaying = false;
        forEachLane([&](AutomationLaneNode& lane) {
            if (lane.clipLayerStarted(0))
                lane.writeClipCommand(0, command(ClipEvent::kStop, 0, nullptr));
        });
        break;
    case ClipEvent::kEvaluate:
        // While the arrangement plays, layer 0 already plays the value at every position.
        if (mArrangementPlaying)
            break;
        // With the arrangement stopped, layer 0 still takes the arrangement's value at the
        // command's timeline position. The command carries the timeline node itself, so the layer
        // need not have been started.
        forEachLane([&](AutomationLaneNode& lane) {
            if (lane.arrangementTimeline() != nullptr)
                lane.writeClipCommand(0, command(ClipEvent::kEvaluate, e.mTimelinePosition, lane.arrangementTimeline()));
        });
        break;
    default:
        break;
    }
}

} // namespace vnl::core
