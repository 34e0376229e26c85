#include "engine/slave/model/sequencer/AutomationEventSequencers.h"

#include "engine/slave/model/sequencer/AutomationCurve.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

bool BoolAutomationEventSequencerProcessor::valueOf(const EventNode& event, bool& value) noexcept {
    if (event.kind() != EventKind::kBool)
        return false;
    value = static_cast<const BoolValueEventNode&>(event).value();
    return true;
}

bool EnumAutomationEventSequencerProcessor::valueOf(const EventNode& event, int32& value) noexcept {
    if (event.kind() == EventKind::kInteger) {
        value = static_cast<const IntegerValueEventNode&>(event).value();
        return true;
    }
    if (event.kind() == EventKind::kIndexed) {
        value = static_cast<const IndexedValueEventNode&>(event).valueIndex();
        return true;
    }
    return false;
}

bool TimeSignatureAutomationEventSequencerProcessor::valueOf(const EventNode& event, TimeSignature& value) noexcept {
    if (event.kind() != EventKind::kTimeSignature)
        return false;
    value = static_cast<const TimeSignatureEventNode&>(event).signature();
    return true;
}

// ---- Float

double FloatAutomationEventSequencerProcessor::progress(const EventNode& current, const EventNode& next) const noexcept {
    if (current.start() >= next.start())
        return 1.0;
    return static_cast<double>(mPosition - current.start()) / static_cast<double>(next.start() - current.start());
}

void FloatAutomationEventSequencerProcessor::emitPlain(EventTime time, float value, bool automated, int32 ramp) {
    push(Record{time, value, automated, ramp});
    mRampRemaining = -1;
}

void FloatAutomationEventSequencerProcessor::emitRamp(EventTime time, const DecimalValueEventNode& point,
                                                       const DecimalValueEventNode* next, double x, bool continuing) {
    const auto a = static_cast<float>(point.value());
    float now = a;
    float end = a;
    int32 n = 0;
    BeatTime rampEnd = 0;
    if (next != nullptr && static_cast<float>(next->value()) != a && next->start() != point.start()) {
        const auto b = static_cast<float>(next->value());
        if (x > 0.0)
            now = curveValue(a, b, x, point.curvature());
        // Sized from the frame the ramp starts on, so that it ends where the transport reaches its end.
        const BeatTime here = emissionPosition();
        const BeatTime d = std::min(next->start() - here, kMaxRamp);
        rampEnd = here + d;
        if (d > 0)
            n = framesToReach(time, d);
        if (n > 0) {
            const double xEnd = std::min(x + static_cast<double>(d) / static_cast<double>(next->start() - point.start()), 1.0);
            end = curveValue(a, b, xEnd, point.curvature());
        }
    }
    if (!(n != 0 && continuing)) {
        push(Record{time, now, true, 0});
        mRampRemaining = -1;
    }
    if (n > 0) {
        if (end != now)
            push(Record{time, end, true, n});
        mRampRemaining = n;
        mRampSentInRange = true;
        mRampSentTime = time;
        mRampEnd = rampEnd;
        mRampValue = end;
    }
}

int32 FloatAutomationEventSequencerProcessor::framesToReach(EventTime time, BeatTime d) const noexcept {
    const engine::ProcessContext& c = *mContext;
    const int32 frames = c.mFrames;
    const int32 t = std::clamp(time >> 8, 0, frames);
    const BeatTime inBlock = elapsed(t, frames);
    if (c.mSpanTable != nullptr && inBlock >= d) {
        // The first frame whose position has moved on by d: where the transport's own positions reach the end.
        int32 low = t;
        int32 high = frames;
        while (low < high) {
            const int32 middle = low + (high - low) / 2;
            if (elapsed(t, middle) >= d)
                high = middle;
            else
                low = middle + 1;
        }
        return low - t;
    }
    // Past the block the rest goes at the last frame's tempo; the next block sets the length exactly once the
    // end lies inside it. The positions are floored beat units, so a rest a fraction of a unit over a whole
    // frame count still ends at that frame.
    const int32 last = std::max(frames - 1, 0) >> c.mOversamplingShift;
    const double tempo = c.mTempo != nullptr ? c.mTempo[c.mSpanTable != nullptr ? last : 0] : 0.0;
    if (!(tempo > 0.0) || c.mSampleRate <= 0.0)
        return 0;
    const BeatTime rest = c.mSpanTable != nullptr ? d - inBlock : d;
    const int32 done = c.mSpanTable != nullptr ? frames - t : 0;
    const double more = static_cast<double>(rest) * (1.0 / 4294967296.0) * c.mSampleRate * 60.0 / tempo;
    return static_cast<int32>(std::min(static_cast<double>(done) + std::ceil(more - 1e-3), 2147483647.0));
}

void FloatAutomationEventSequencerProcessor::correctRamp() {
    // A ramp sized in an earlier block ends where the transport's positions reach its end in this one.
    if (mRampRemaining <= 0 || !mIsPlaying)
        return;
    const BeatTime rest = mRampEnd - mPosition;
    const int32 frames = mContext->mFrames;
    const bool endsHere = rest <= 0 || elapsed(0, frames) >= rest;
    if (!endsHere && mRampRemaining > frames)
        return;
    const int32 n = rest <= 0 ? 0 : framesToReach(0, rest);
    if (n == mRampRemaining)
        return;
    // Without frames left the ramp's end is set at once, and the chain goes on from there.
    push(Record{0, mRampValue, true, n});
    mRampRemaining = n;
}

void FloatAutomationEventSequencerProcessor::emitEventValue(EventTime time, const EventNode& event) {
    const DecimalValueEventNode* point = decimal(&event);
    if (point == nullptr)
        return;
    if (mEvaluating) {
        emitPlain(time, static_cast<float>(point->value()), true);
        return;
    }
    // The point after `event`: the cursor stands on it, or just before it when it is reached in a range.
    const EventNode* after = mCursor.current() == &event ? mCursor.next() : nullptr;
    emitRamp(time, *point, decimal(after), 0.0, false);
}

void FloatAutomationEventSequencerProcessor::emitInitialValue(EventTime time, bool atStart) {
    if (mCursor.empty()) {
        if (atStart)
            emitPlain(time, 0.0f, false, engine::kFlagOnlyRamp);
        else
            emitPlain(time, 0.0f, false, 0);
        return;
    }
    const EventNode* current = mCursor.current();
    if (mCursor.valid() && current->start() < mPosition && mCursor.hasNext()) {
        const DecimalValueEventNode* point = decimal(current);
        const DecimalValueEventNode* next = decimal(mCursor.next());
        if (point == nullptr || next == nullptr)
            return;
        const double x = progress(*point, *next);
        if (mEvaluating)
            emitPlain(time, curveValue(static_cast<float>(point->value()), static_cast<float>(next->value()), x,
                                       point->curvature()),
                      true);
        else
            emitRamp(time, *point, next, x, false);
    } else if (mCursor.mIndex == -1 && mCursor.hasNext()) {
        if (const DecimalValueEventNode* first = decimal(mCursor.next()))
            emitPlain(time, static_cast<float>(first->value()), true);
    } else if (mCursor.atLast() && current != nullptr) {
        if (const DecimalValueEventNode* last = decimal(current))
            emitPlain(time, static_cast<float>(last->value()), true);
    }
}

void FloatAutomationEventSequencerProcessor::emitStopValue(EventTime time) {
    if (mResetOnStop) {
        emitPlain(time, mResetValue, true);
        return;
    }
    const EventNode* current = mCursor.current();
    if (!mCursor.valid() || !(current->start() < mPosition))
        return;
    const DecimalValueEventNode* point = decimal(current);
    if (point == nullptr)
        return;
    const DecimalValueEventNode* next = decimal(mCursor.next());
    if (next == nullptr) {
        emitPlain(time, static_cast<float>(point->value()), false);
        return;
    }
    const double x = progress(*point, *next);
    if (mEvaluating)
        emitPlain(time, curveValue(static_cast<float>(point->value()), static_cast<float>(next->value()), x,
                                   point->curvature()),
                  true);
    else
        emitRamp(time, *point, next, x, false);
}

void FloatAutomationEventSequencerProcessor::reRamp(EventTime time) {
    mCurrentTime = time;
    const DecimalValueEventNode* point = decimal(mCursor.current());
    const DecimalValueEventNode* next = decimal(mCursor.next());
    if (!mCursor.valid() || point == nullptr || next == nullptr)
        return;
    // Once the position reached the next point, that point's own emission takes over.
    if (point->start() <= mPosition && point->start() < next->start() && mPosition < next->start())
        emitRamp(time, *point, next, progress(*point, *next), true);
}

void FloatAutomationEventSequencerProcessor::playSpan(EventTime from, EventTime to) {
    mCurrentTime = from;
    if (from == 0)
        correctRamp();
    EventTime d = from;
    while (d < to) {
        if (mRampRemaining == 0) {
            // The ramp ended exactly here: continue the chain from the curve.
            reRamp(d);
            if (mRampRemaining == 0)
                mRampRemaining = -1;
        }
        const int64 e = mRampRemaining > 0 ? int64{d} + (int64{mRampRemaining} << 8) : int64{INT32_MAX};
        EventTime c = e < to ? static_cast<EventTime>(e) : to;
        // A point the range reaches sends a ramp of its own, which may end inside the range too: the range ends
        // with the point's frame, so that the chain goes on where that ramp ends.
        if (const EventNode* next = mCursor.next(); next != nullptr && c - d > engine::kOneFrame) {
            const BeatTime last = mPosition + elapsed(d >> 8, (c - engine::kOneFrame) >> 8);
            if (next->playbackStart() <= last) {
                const BeatTime delta = std::max(next->playbackStart(), mPosition) - mPosition;
                c = std::min(c, timeOfDelta(delta, d, c) + engine::kOneFrame);
            }
        }
        mRampSentInRange = false;
        playRange(d, c);
        if (mRampRemaining > 0) {
            // A ramp sent inside the range counts from its own time, not from the range start.
            const EventTime since = mRampSentInRange ? std::max(mRampSentTime, d) : d;
            mRampRemaining = std::max(0, mRampRemaining - ((c >> 8) - (since >> 8)));
        }
        if (!mIsPlaying)
            return;
        d = c;
        if (mRampRemaining == 0 && d < to) {
            reRamp(d);
            if (mRampRemaining == 0)
                mRampRemaining = -1;
        }
    }
}

} // namespace vnl::core
