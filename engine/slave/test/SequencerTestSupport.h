#pragma once

// Support for the sequencer tests: a transport stand-in that fills a block's per-frame tables the way the transport
// does (integer 32.32 increments with an exact remainder carry, per-frame tempo), a command port to feed clip
// commands, and small timeline builders.

#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/sequencer/AutomationEventSequencers.h"
#include "engine/slave/model/sequencer/ClipTimelineNodes.h"
#include "engine/slave/model/transport/LoopRegion.h"

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace vnl::core::test {

using engine::BeatTime;
using engine::EventTime;

inline constexpr BeatTime kBeat = BeatTime{1} << 32;

/// Beats as 32.32 from a fraction num / den.
constexpr BeatTime beats(int64 num, int64 den = 1) {
    return num * kBeat / den;
}

/// Per-frame positions of a running transport, block by block.
class TestClock {
public:
    static constexpr int32 kMaxFrames = 1024;

    explicit TestClock(double sampleRate = 48000.0, BeatTime start = 0) : mSampleRate(sampleRate), mPosition(start) {
        mContext.setSampleRate(sampleRate);
    }

    /// Fills the tables for the next `frames` frames at `tempo(globalFrame)` beats per minute.
    engine::ProcessContext& block(int32 frames, const std::function<double(int64)>& tempo) {
        const auto r = static_cast<int64>(mSampleRate) * 60;
        mSpans[0] = 0;
        for (int32 i = 0; i < frames; ++i) {
            mTempos[i] = tempo(mFrame + i);
            const int64 n = static_cast<int64>(mTempos[i] * 4294967296.0) + mRemainder;
            const int64 j = n / r;
            mRemainder = n % r;
            mPositions[i] = mPosition;
            mIncrements[i] = j;
            mPosition += j;
            mSpans[i + 1] = mSpans[i] + j;
        }
        mContext.setFrames(frames);
        mContext.mAdvancing = true;
        mContext.mTempo = mTempos;
        mContext.mPosition = mPositions[0];
        mContext.mBlockSpan = mSpans[frames];
        mContext.mPositionTable = mPositions;
        mContext.mSpanTable = mSpans;
        mContext.mBeatsPerFrameTable = mIncrements;
        mContext.mTick = false;
        mBlockStart = mFrame;
        mFrame += frames;
        return mContext;
    }
    engine::ProcessContext& block(int32 frames, double tempo = 120.0) {
        return block(frames, [tempo](int64) { return tempo; });
    }
    /// Fills the tables of a block in which the transport stands at `tempo`: every frame at the current position,
    /// no span, not advancing.
    engine::ProcessContext& standing(int32 frames, double tempo = 120.0) {
        mSpans[0] = 0;
        for (int32 i = 0; i < frames; ++i) {
            mTempos[i] = tempo;
            mPositions[i] = mPosition;
            mIncrements[i] = 0;
            mSpans[i + 1] = 0;
        }
        mContext.setFrames(frames);
        mContext.mAdvancing = false;
        mContext.mTempo = mTempos;
        mContext.mPosition = mPosition;
        mContext.mBlockSpan = 0;
        mContext.mPositionTable = mPositions;
        mContext.mSpanTable = mSpans;
        mContext.mBeatsPerFrameTable = mIncrements;
        mContext.mTick = false;
        mBlockStart = mFrame;
        return mContext;
    }
    /// Copies the transport's fields of the block built last into `target`, a context of the test's own.
    void into(engine::ProcessContext& target) const {
        target.mAdvancing = mContext.mAdvancing;
        target.mTempo = mContext.mTempo;
        target.mPosition = mContext.mPosition;
        target.mBlockSpan = mContext.mBlockSpan;
        target.mPositionTable = mContext.mPositionTable;
        target.mSpanTable = mContext.mSpanTable;
        target.mBeatsPerFrameTable = mContext.mBeatsPerFrameTable;
    }

    /// The first frame of the block built last.
    int64 blockStart() const { return mBlockStart; }
    engine::ProcessContext& context() { return mContext; }

private:
    double mSampleRate;
    BeatTime mPosition;
    int64 mRemainder = 0;
    int64 mFrame = 0;
    int64 mBlockStart = 0;
    double mTempos[kMaxFrames] = {};
    BeatTime mPositions[kMaxFrames] = {};
    BeatTime mSpans[kMaxFrames + 1] = {};
    BeatTime mIncrements[kMaxFrames] = {};
    engine::ProcessContext mContext;
};

/// The positions of every frame from 0 on, computed exactly as TestClock does, for hand-computed expectations.
inline std::vector<BeatTime> framePositions(int64 frames, const std::function<double(int64)>& tempo,
                                            double sampleRate = 48000.0, BeatTime start = 0) {
    std::vector<BeatTime> positions(static_cast<std::size_t>(frames));
    const auto r = static_cast<int64>(sampleRate) * 60;
    int64 remainder = 0;
    BeatTime position = start;
    for (int64 i = 0; i < frames; ++i) {
        const int64 n = static_cast<int64>(tempo(i) * 4294967296.0) + remainder;
        remainder = n % r;
        positions[static_cast<std::size_t>(i)] = position;
        position += n / r;
    }
    return positions;
}

/// The first frame whose position reaches `target` (-1 when none does).
inline int64 firstFrameReaching(const std::vector<BeatTime>& positions, BeatTime target) {
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (positions[i] >= target)
            return static_cast<int64>(i);
    }
    return -1;
}

/// An outport of clip commands to connect to a sequencer's inport 0.
class CommandPort {
public:
    CommandPort() : mPort(engine::kClipEventCode, 64) {}

    void clear() { mPort.clear(); }
    void start(EventTime time, EngineObjectNode* node, BeatTime timelinePosition = 0, BeatTime position = 0) {
        push(time, engine::ClipEvent::kStart, node, timelinePosition, position);
    }
    void stop(EventTime time, BeatTime position = 0) { push(time, engine::ClipEvent::kStop, nullptr, 0, position); }
    void evaluate(EventTime time, EngineObjectNode* node, BeatTime position) {
        push(time, engine::ClipEvent::kEvaluate, node, position, position);
    }
    void push(EventTime time, int32 kind, EngineObjectNode* node, BeatTime timelinePosition, BeatTime position) {
        engine::ClipEvent event;
        event.mTime = time;
        event.mKind = kind;
        event.mNode = node;
        event.mTimelinePosition = timelinePosition;
        event.mPosition = position;
        mPort.pushEvent(event);
    }
    engine::EventOutport* port() { return &mPort; }

private:
    engine::EventOutport mPort;
};

/// An event timeline node of type T holding the given event nodes (owned by the timeline).
template <typename T = FloatAutomationEventTimelineNode> std::unique_ptr<T> makeTimeline() {
    auto timeline = std::make_unique<T>(nullptr);
    timeline->initialize();
    return timeline;
}

template <typename T> void append(T& timeline, EventNode* event) {
    timeline.addChild(0, event, timeline.eventCount());
}

/// A loop source: a cue marker timeline node with a loop region [start, start + length).
struct TestLoop {
    TestLoop(BeatTime start, BeatTime length, bool enabled = true) : mMarkers(nullptr, enabled) {
        TransportLoopRegion region;
        region.mStart = start;
        region.mLength = length;
        region.mEnabled = enabled;
        mMarkers.initialize();
        mMarkers.setLoopRegionNode(new LoopRegionNode(nullptr, region), true);
    }
    CueMarkerTimelineNode mMarkers;
};

/// Output records of a sequencer, stamped with their global frame.
template <typename Record> struct Played {
    int64 mFrame;
    Record mRecord;
};

/// Copies the output of `sequencer` for the block that began at `blockStart` onto `into`.
template <typename Record, typename Sequencer>
void collect(Sequencer& sequencer, int64 blockStart, std::vector<Played<Record>>& into) {
    const engine::EventBufferBase* buffer = sequencer.output().buffer();
    for (uint32 i = 0; i < buffer->count(); ++i) {
        Record record;
        std::memcpy(&record, buffer->slot(i), sizeof(record));
        into.push_back({blockStart + (record.mTime >> 8), record});
    }
}

} // namespace vnl::core::test
