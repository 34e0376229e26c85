#pragma once

// The sequencer processor base: plays the events of one event timeline node between the clip commands of a block.
//
// Aims
// - One template, EventSequencerProcessorImpl, does what every event sequencer shares: it cuts the block at the
//   commands of its inport (start, stop, evaluate), plays the events whose playback start the position passes, wraps
//   at the loop end of its loop source inside the block, keeps the position per block and reports it to the
//   timeline's shared memory on the 15 ms tick. The concrete processor P supplies the emissions (hooks below).
// - Event times are whole frames, found by binary search in the block's per-frame tables; the event list is
//   searched by binary search on playback start, so a block costs O(log n + events played).
// - Audio thread only: no allocation, no lock, no exception. Output records that find the buffer full are dropped
//   and counted (the buffer asks the model thread for room).
//
// Notes
// - The hooks P provides: emitEventValue(time, event), emitInitialValue(time, atStart), emitStopValue(time) (the
//   value sent by a stop command), playSpan(from, to) (normally playRange), endPlayingEvents(time, ids, count) and
//   updatePlayingEvent(playing). The automation instances never hold playing events; for them the last two are
//   illegal states.
// - Listener operations arrive from the timeline node between blocks (audio thread).

#include "base/core/Assert.h"
#include "engine/core/core/Processor.h"
#include "engine/core/core/ProcessCallback.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/Inport.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/sequencer/ClipTimelineNodes.h"
#include "engine/slave/model/sequencer/SequencerEvents.h"
#include "engine/slave/model/sequencer/TimelineNodes.h"

#include <algorithm>
#include <cstring>

namespace vnl::core {

using engine::EventTime;
using engine::PlayingEvent;

/// A position in the event list of an event timeline node (-1: before the first event).
struct TimelineEventCursor {
    EventTimelineNode* mTimeline = nullptr;
    int32 mIndex = -1;

    int32 size() const noexcept { return mTimeline == nullptr ? 0 : static_cast<int32>(mTimeline->eventCount()); }
    bool valid() const noexcept { return mIndex >= 0 && mIndex < size(); }
    bool hasNext() const noexcept { return mIndex + 1 < size(); }
    bool atLast() const noexcept { return mIndex >= size() - 1; }
    bool empty() const noexcept { return size() == 0; }
    /// The event at the index; null outside the list (checked rather than thrown).
    EventNode* current() const noexcept { return mTimeline == nullptr ? nullptr : mTimeline->eventAt(mIndex); }
    /// The event after the index; null when there is none.
    EventNode* next() const noexcept { return mTimeline == nullptr ? nullptr : mTimeline->eventAt(mIndex + 1); }
    /// The last event whose playback start is <= `position` (-1 when none).
    void seek(BeatTime position) noexcept {
        mIndex = mTimeline == nullptr ? -1 : static_cast<int32>(mTimeline->upperBoundPlaybackStart(position)) - 1;
    }
    void step() noexcept { ++mIndex; }
};

/// The base of every sequencer processor.
class alignas(64) SequencerProcessor : public engine::Processor {
public:
    /// A hook no sequencer fills.
    virtual void sequencerHook() {}
};

/// A sequencer that plays an event timeline node and listens to it.
class alignas(64) EventSequencerProcessor : public SequencerProcessor, public EventTimelineListener {
public:
    /// Lets go of `timeline` at once when it is the one played, because its owner is about to free it: playback
    /// stops without a record, as at a release (audio thread).
    virtual void forgetTimeline(const EventTimelineNode* timeline) noexcept = 0;
    /// True while it plays `timeline` (not null).
    virtual bool isPlayingTimeline(const EventTimelineNode* timeline) const noexcept = 0;
};

/// The location the sequencers' illegal states are reported from.
inline constexpr const char* kAutomationSequencerLocation = "engine/slave/sequencer/AutomationEventSequencer";

/// The shared event sequencer; P is the concrete processor, E its output record (see the top of this header).
template <typename P, typename E> class alignas(64) EventSequencerProcessorImpl : public EventSequencerProcessor {
public:
    /// Playing events the vector holds; it never grows on the audio thread.
    static constexpr int32 kPlayingEventCapacity = 4;
    /// Output events the buffer holds at first.
    static constexpr uint32 kOutputCapacity = 32;

    EventSequencerProcessorImpl(int32 outputCode) : mOutput(outputCode, kOutputCapacity) {}
    ~EventSequencerProcessorImpl() override {
        if (mTimeline != nullptr && !mTimelineReleased)
            mTimeline->removeListener(this);
    }

    // ---- Processor

    engine::Inport* inport(uint32 index) override { return index == 0 ? &mInput : nullptr; }
    engine::Outport* getOutport(uint32 index) override { return index == 0 ? &mOutput : nullptr; }
    uint32 inportCount() const override { return 1; }
    uint32 outportCount() const override { return 1; }
    bool isInputOptional(uint32) const override { return true; }
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&EventSequencerProcessorImpl::process>(this);
    }

    // ---- EventTimelineListener

    void timelineReleased() override { mTimelineReleased = true; }
    void eventAdded(int32, EventNode* event) override {
        for (int32 i = 0; i < mPlayingCount; ++i) {
            if (mPlaying[i].mEvent == event)
                mPlaying[i].mStopRequested = false;
        }
        mPlayingDirty = true;
    }
    void eventRemoved(int32, EventNode* event) override {
        for (int32 i = 0; i < mPlayingCount; ++i) {
            if (mPlaying[i].mEvent == event)
                mPlaying[i].mStopRequested = true;
        }
        mPlayingDirty = true;
    }
    void allEventsRemoved() override {
        for (int32 i = 0; i < mPlayingCount; ++i)
            mPlaying[i].mStopRequested = true;
        mPlayingDirty = true;
    }
    void eventChanged(EventNode* event, bool valueChanged) override {
        mPlayingDirty = true;
        for (int32 i = 0; i < mPlayingCount; ++i) {
            if (mPlaying[i].mEvent == event) {
                mPlaying[i].mEnd = event->end();
                if (valueChanged)
                    mPlaying[i].mChanged = true;
            }
        }
    }
    void setLoop(CueMarkerTimelineNode* loop) override {
        mLoopSource = loop;
        refreshLoop();
    }

    bool isPlayingTimeline(const EventTimelineNode* timeline) const noexcept override {
        return timeline != nullptr && timeline == mTimeline && mIsPlaying;
    }
    void forgetTimeline(const EventTimelineNode* timeline) noexcept override {
        if (timeline == nullptr || timeline != mTimeline || mTimelineReleased)
            return;
        mIsPlaying = false;
        mPlayingCount = 0;
        attach(nullptr, nullptr);
    }

    // ---- State, for the owner and for tests

    bool isPlaying() const noexcept { return mIsPlaying; }
    BeatTime position() const noexcept { return mPosition; }
    EventTimelineNode* timeline() const noexcept { return mTimeline; }
    CueMarkerTimelineNode* loopSource() const noexcept { return mLoopSource; }
    const TimelineEventCursor& cursor() const noexcept { return mCursor; }
    engine::EventInport& input() noexcept { return mInput; }
    engine::EventOutport& output() noexcept { return mOutput; }
    /// The event time up to which the block has been played.
    EventTime currentTime() const noexcept { return mCurrentTime; }
    /// True while playing events are being ended by a stop (the hooks that end them read it).
    bool isStopping() const noexcept { return mStopping; }
    /// Output records dropped because the buffer was full.
    base::core::uint64 droppedCount() const noexcept { return mDropped; }

protected:
    P& self() noexcept { return static_cast<P&>(*this); }

    /// The block's per-block step (the process callback).
    void process(engine::ProcessContext& context) {
        beginBlock(context);
        playInput();
        if (mTimeline != nullptr && mIsPlaying && context.mTick)
            mTimeline->setPlayPosition(mPosition);
        mContext = nullptr;
    }

    // ---- Time conversions through the block's context

    /// Beats elapsed over the frames [f0, f1] of the block.
    BeatTime elapsed(int32 f0, int32 f1) const noexcept {
        const engine::ProcessContext& c = *mContext;
        const int32 frames = c.mFrames;
        f0 = std::clamp(f0, 0, frames);
        f1 = std::clamp(f1, f0, frames);
        if (f0 == 0 && f1 == frames)
            return c.mBlockSpan;
        const int32 s = c.mOversamplingShift;
        if (c.mSpanTable != nullptr)
            return c.mSpanTable[f1 >> s] - c.mSpanTable[f0 >> s];
        if (!c.mAdvancing || c.mTempo == nullptr || c.mSampleRate <= 0.0)
            return 0;
        const int64 n = (f1 >> s) - (f0 >> s);
        return static_cast<BeatTime>(static_cast<double>(n) * *c.mTempo / 60.0 / c.mSampleRate * 4294967296.0);
    }
    /// The absolute (transport) position at event time `t`.
    BeatTime absolutePositionAt(EventTime t) const noexcept {
        const engine::ProcessContext& c = *mContext;
        const int32 frame = std::clamp(t >> 8, 0, std::max(c.mFrames - 1, 0));
        if (c.mPositionTable != nullptr)
            return c.mPositionTable[frame >> c.mOversamplingShift];
        if (!c.mAdvancing || c.mTempo == nullptr || c.mSampleRate <= 0.0)
            return c.mPosition;
        return c.mPosition +
               static_cast<BeatTime>(static_cast<double>(frame) * *c.mTempo / 60.0 / c.mSampleRate * 4294967296.0);
    }
    /// The whole frame inside [from, to) at which the position has moved on by `delta`.
    EventTime timeOfDelta(BeatTime delta, EventTime from, EventTime to) const noexcept {
        return mContext->findPositionIndex(delta, from, to) & ~0xFF;
    }

    // ---- The block

    void beginBlock(engine::ProcessContext& context) {
        mContext = &context;
        mCurrentTime = 0;
        if (engine::EventBufferBase* buffer = mOutput.buffer())
            buffer->clear();
        // A jump does not move the position (the clip writers restart playback); it only ends what sounds.
        if (context.mPositionJumped) {
            mStopping = true;
            if (mPlayingCount > 0)
                endAllPlayingEvents(0);
            mStopping = false;
        }
        if (mTimelineReleased) {
            if (mIsPlaying)
                stopAt(0, absolutePositionAt(0));
            mTimeline = nullptr; // released: never touched again
            attach(nullptr, nullptr);
            mTimelineReleased = false;
        }
        if (mPlayingDirty) {
            mPlayingDirty = false;
            int32 ids[kPlayingEventCapacity];
            int32 count = 0;
            for (int32 i = 0; i < mPlayingCount; ++i) {
                const PlayingEvent& playing = mPlaying[i];
                const auto* event = static_cast<const EventNode*>(playing.mEvent);
                const bool ends = playing.mStopRequested || event->playbackStart() > mPosition || playing.mEnd <= mPosition;
                if (ends)
                    ids[count++] = playing.mId;
                else if (playing.mChanged)
                    self().updatePlayingEvent(mPlaying[i]);
            }
            if (count > 0)
                self().endPlayingEvents(0, ids, count);
            if (mTimeline != nullptr) {
                mCursor.seek(mPosition);
                EventNode* current = mCursor.current();
                if (mCursor.valid() && current->end() > mPosition && !isPlayingEvent(current))
                    self().emitEventValue(0, *current);
                self().emitInitialValue(0, false);
                recomputeFirstEnding();
            }
        }
    }

    void playInput() {
        const uint32 n = commandCount();
        const EventTime end = mContext->mFrames << 8;
        const EventTime firstCut = std::clamp(n == 0 ? engine::kEndOfTime : mInput.eventAt(0), 0, end);
        if (firstCut > 0 && mIsPlaying) {
            mCurrentTime = 0;
            self().playSpan(0, firstCut);
        }
        for (uint32 i = 0; i < n; ++i) {
            const EventTime t = std::clamp(mInput.eventAt(i), 0, end);
            const EventTime next = std::clamp(i + 1 == n ? engine::kEndOfTime : mInput.eventAt(i + 1), 0, end);
            engine::ClipEvent command;
            std::memcpy(&command, mInput.eventSlot(i), sizeof(command));
            command.mTime = t;
            self().applyClipEvent(command);
            if (mIsPlaying) {
                mCurrentTime = t;
                if (t < next)
                    self().playSpan(t, next);
            }
        }
    }

    /// Commands on the inport; none when it carries records of another size.
    uint32 commandCount() const noexcept {
        if (!mInput.isConnected() || mInput.buffer()->eventSize() < sizeof(engine::ClipEvent))
            return 0;
        return mInput.eventCount();
    }

    /// Kinds 0 (start), 1 (stop) and 8 (evaluate); any other kind is an illegal state.
    void applyClipEvent(const engine::ClipEvent& e) {
        switch (e.mKind) {
        case engine::ClipEvent::kStart: {
            EventTimelineNode* timeline = nullptr;
            CueMarkerTimelineNode* loop = nullptr;
            if (auto* clip = dynamic_cast<ClipAutomationTimelineNode*>(e.mNode)) {
                timeline = clip->eventTimelineNode();
                loop = clip->effectiveLoopSource();
                mIsClipAutomation = true;
            } else {
                timeline = dynamic_cast<EventTimelineNode*>(e.mNode);
                mIsClipAutomation = false;
            }
            attach(timeline, loop);
            startAt(e.mTime, e.mPosition, e.mTimelinePosition);
            return;
        }
        case engine::ClipEvent::kStop:
            mIsClipAutomation = false;
            if (mIsPlaying) {
                mCursor.seek(mPosition);
                self().emitStopValue(e.mTime);
            }
            stopAt(e.mTime, e.mPosition);
            attach(nullptr, nullptr);
            return;
        case engine::ClipEvent::kEvaluate: {
            auto* timeline = dynamic_cast<EventTimelineNode*>(e.mNode);
            if (timeline == nullptr || timeline->eventCount() == 0 || !self().acceptsEvaluate())
                return;
            mEvaluating = true;
            attach(timeline, nullptr);
            startAt(e.mTime, e.mPosition, e.mPosition);
            stopAt(e.mTime, e.mPosition);
            attach(nullptr, nullptr);
            mEvaluating = false;
            return;
        }
        default:
            base::core::abortWithMessage("Illegal state: should only have clip playback modes here",
                                         kAutomationSequencerLocation, 86);
        }
    }

    /// Plays [from, to), wrapping at the loop end when it falls inside.
    void playRange(EventTime from, EventTime to) {
        if (!mIsPlaying)
            return;
        mCurrentTime = from;
        refreshLoop();
        const BeatTime loopLength = mLoopEnd - mLoopStart;
        if (!mLoopEnabled || loopLength <= 0) {
            advance(from, to);
            return;
        }
        const BeatTime last = mPosition + elapsed(from >> 8, (to - 256) >> 8);
        // The loop wraps at the first frame whose position reaches its end, as the transport's loop does.
        if (mLoopEnd > last) {
            advance(from, to);
            return;
        }
        const EventTime t = timeOfDelta(mLoopEnd - mPosition, from, to);
        const BeatTime r = absolutePositionAt(from) + mLoopEnd - mPosition;
        if (t > from)
            advance(from, t);
        stopAt(t, r);
        BeatTime overshoot = mPosition - mLoopEnd;
        // A position far past the end (the loop moved under it) lands inside the loop, not past it again.
        if (overshoot >= loopLength)
            overshoot %= loopLength;
        startAt(t, r, mLoopStart);
        mPosition += overshoot;
        advance(t, to);
    }

    /// Plays the events whose playback start the range passes; the position moves to the range end once they are.
    void advance(EventTime from, EventTime to) {
        if (!mIsPlaying)
            return;
        mCurrentTime = from;
        const BeatTime endPosition = mPosition + elapsed(from >> 8, to >> 8);
        const BeatTime last = mPosition + elapsed(from >> 8, (to - 256) >> 8);
        const BeatTime base = mPosition;
        // An event at exactly the position of the range's last frame belongs to that frame.
        for (const EventNode* next = mCursor.next(); next != nullptr && next->playbackStart() <= last;
             next = mCursor.next()) {
            mCursor.step();
            EventNode* event = mCursor.current();
            const BeatTime p = event->playbackStart();
            const EventTime t = timeOfDelta(std::max(p, base) - base, from, to);
            mCurrentTime = t;
            // The position stays at the range's start until the range is played; the emission knows the event
            // was reached at frame t.
            mReached = true;
            mEmissionLead = elapsed(from >> 8, t >> 8);
            if (!isPlayingEvent(event))
                self().emitEventValue(t, *event);
            mReached = false;
            mEmissionLead = 0;
        }
        mPosition = endPosition;
    }

    void startAt(EventTime time, BeatTime, BeatTime timelinePosition) {
        mPosition = timelinePosition;
        const BeatTime loopLength = mLoopEnd - mLoopStart;
        if (mLoopEnabled && loopLength > 0 && mPosition > mLoopEnd)
            mPosition -= ((mPosition - mLoopEnd - 1) / loopLength + 1) * loopLength;
        mCursor.seek(mPosition);
        mStopping = true;
        if (mPlayingCount > 0)
            endAllPlayingEvents(time);
        mStopping = false;
        mIsPlaying = true;
        EventNode* current = mCursor.current();
        if (mCursor.valid() && current->end() >= mPosition)
            self().emitEventValue(time, *current);
        self().emitInitialValue(time, true);
    }

    void stopAt(EventTime time, BeatTime) {
        if (!mIsPlaying)
            return;
        mIsPlaying = false;
        mStopping = true;
        if (mPlayingCount > 0)
            endAllPlayingEvents(time);
        mStopping = false;
    }

    void attach(EventTimelineNode* timeline, CueMarkerTimelineNode* loop) {
        if (mTimeline != nullptr && !mTimelineReleased) {
            mTimeline->removeListener(this);
            mTimeline->clearPlayPosition();
        }
        mTimeline = timeline;
        mLoopSource = loop;
        refreshLoop();
        if (timeline != nullptr)
            timeline->addListener(this);
        mCursor = TimelineEventCursor{timeline, 0};
    }

    void refreshLoop() noexcept {
        if (mLoopSource == nullptr) {
            mLoopEnabled = false;
            mLoopStart = mLoopEnd = 0;
            return;
        }
        mLoopEnabled = mLoopSource->isLoopEnabled();
        mLoopStart = mLoopSource->loopStart();
        mLoopEnd = mLoopSource->loopEnd();
    }

    void endAllPlayingEvents(EventTime time) {
        int32 ids[kPlayingEventCapacity];
        for (int32 i = 0; i < mPlayingCount; ++i)
            ids[i] = mPlaying[i].mId;
        self().endPlayingEvents(time, ids, mPlayingCount);
    }

    bool isPlayingEvent(const EventNode* event) const noexcept {
        for (int32 i = 0; i < mPlayingCount; ++i) {
            if (mPlaying[i].mEvent == event)
                return true;
        }
        return false;
    }

    void recomputeFirstEnding() noexcept {
        mFirstEndingIndex = -1;
        mFirstEndingTime = INT64_MAX;
        for (int32 i = 0; i < mPlayingCount; ++i) {
            if (mPlaying[i].mEnd < mFirstEndingTime) {
                mFirstEndingTime = mPlaying[i].mEnd;
                mFirstEndingIndex = i;
            }
        }
    }

    /// The position at the frame of the emission in progress: the position itself, except for an event reached
    /// inside a range, which is heard frames after the range's start (ramps are sized from there).
    BeatTime emissionPosition() const noexcept { return mPosition + mEmissionLead; }
    /// True while the emission in progress is of an event the range reached, at the first frame whose position
    /// reaches its playback start (or the range's first frame when that lies a fraction of a frame behind it); false
    /// for an event that covers the position at a start or a change.
    bool emitsReachedEvent() const noexcept { return mReached; }

    /// Appends one output record; a full buffer drops it and counts.
    void push(const E& record) noexcept {
        if (!mOutput.pushEvent(record))
            ++mDropped;
    }

    /// The default emissions of the initial value: the value that holds at the position.
    template <typename Emit> void emitHeldValue(EventTime time, Emit&& emit) {
        if (mCursor.empty())
            return;
        EventNode* current = mCursor.current();
        if (mCursor.valid() && current->start() < mPosition && mCursor.hasNext())
            emit(time, *current);
        else if (mCursor.mIndex == -1 && mCursor.hasNext())
            emit(time, *mCursor.next());
        else if (mCursor.atLast() && current != nullptr)
            emit(time, *current);
    }

    // Fields in the order the sequencers share them.
    bool mIsPlaying = false;
    engine::ProcessContext* mContext = nullptr;
    BeatTime mPosition = 0;
    EventTime mCurrentTime = 0;
    BeatTime mEmissionLead = 0; // beats from the position to the frame of the emission in progress
    bool mReached = false;      // the emission in progress is of an event the range reached
    EventTimelineNode* mTimeline = nullptr;
    TimelineEventCursor mCursor;
    CueMarkerTimelineNode* mLoopSource = nullptr;
    bool mLoopEnabled = false;
    BeatTime mLoopStart = 0;
    BeatTime mLoopEnd = 0;
    int32 mFirstEndingIndex = -1;
    int64 mFirstEndingTime = INT64_MAX;
    PlayingEvent mPlaying[kPlayingEventCapacity];
    int32 mPlayingCount = 0;
    bool mTimelineReleased = false;
    bool mPlayingDirty = false;
    bool mStopping = false;
    bool mIsClipAutomation = false;
    bool mEvaluating = false;
    engine::EventInport mInput;
    engine::EventOutport mOutput;
    base::core::uint64 mDropped = 0;
};

} // namespace vnl::core
