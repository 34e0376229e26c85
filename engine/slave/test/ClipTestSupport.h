#pragma once

// Support for the clip processor tests: a transport stand-in that publishes grid ticks as the transport does, and
// collectors for the outputs of the clip processors (the clips themselves: ClipNodesTestSupport.h).

#include "engine/slave/model/clip/ClipSequencerProcessor.h"
#include "engine/slave/test/ClipNodesTestSupport.h"
#include "engine/slave/model/clip/NoteLaneSequencerChain.h"
#include "engine/slave/model/clip/TrackSequencerProcessor.h"
#include "engine/slave/model/sequencer/EventNodes.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "engine/slave/stretch/StretchSampleSource.h"
#include "engine/slave/test/SequencerTestSupport.h"

#include <memory>
#include <vector>

namespace vnl::core::test {

/// A transport stand-in: TestClock's tables plus the block state readers of the transport use, with the grid
/// ticks of 4/4 in sixteenths computed as the transport computes them.
class TestTransport {
public:
    explicit TestTransport(BeatTime start = 0) : mClock(48000.0, start) {
        mState.mPlaying = true;
        mState.mGridTicks = mTicks.data();
    }

    engine::ProcessContext& block(int32 frames, double tempo = 120.0) {
        engine::ProcessContext& c = mClock.block(frames, tempo);
        c.incrementBlockCounter();
        mState.mPlaying = mPlaying;
        mState.mStarted = mStartPending && mPlaying;
        mState.mStopped = mStopPending;
        mStartPending = mStopPending = false;
        mState.mGridTickCount = 0;
        mState.mPositionPerFrame = c.mPositionTable;
        for (int32 j = 0; j < frames && mPlaying; ++j) {
            const BeatTime position = c.mPositionTable[j];
            const BeatTime previous = j == 0 ? mLastPosition : c.mPositionTable[j - 1];
            const int64 g = (4 * position) >> 32;
            const bool first = j == 0 && mFirst;
            if (!first && ((4 * previous) >> 32) == g)
                continue;
            const BeatTime exact = (g << 32) / 4;
            // As the transport: a tick belongs to the first frame at or after it, never to one far past it.
            if (exact > position || (first && exact + c.mBeatsPerFrameTable[j] <= position))
                continue;
            GridTick& tick = mTicks[static_cast<std::size_t>(mState.mGridTickCount++)];
            tick.mPosition = exact;
            tick.mBar = static_cast<int32>(g / 16);
            tick.mBeat = static_cast<uint16>((g / 4) % 4);
            tick.mTick = static_cast<int16>(g % 4);
            tick.mFrameOffset = int64{j} << 32;
        }
        mFirst = false;
        mLastPosition = c.mPositionTable[frames - 1];
        if (!mPlaying) {
            c.mAdvancing = false;
            c.mBlockSpan = 0;
        }
        mState.settle();
        return c;
    }
    void stop() {
        mPlaying = false;
        mStopPending = true;
    }
    void start() {
        mPlaying = true;
        mStartPending = true;
    }
    const TransportBlockState& state() const { return mState; }
    int64 blockStart() const { return mClock.blockStart(); }

private:
    TestClock mClock;
    TransportBlockState mState;
    std::array<GridTick, 1024> mTicks{};
    BeatTime mLastPosition = 0;
    bool mFirst = true;
    bool mPlaying = true;
    bool mStartPending = false;
    bool mStopPending = false;
};

/// An outport of voice or playback commands.
class VoicePort {
public:
    explicit VoicePort(int32 code = engine::kClipEventOutputCode) : mPort(code, 64) {}
    void clear() { mPort.clear(); }
    void push(const engine::ClipEvent& event) { mPort.pushEvent(event); }
    engine::EventOutport* port() { return &mPort; }

private:
    engine::EventOutport mPort;
};

/// Clip commands of an outport, stamped with their global frame.
inline void collectCommands(const engine::EventOutport& port, int64 blockStart, std::vector<Played<engine::ClipEvent>>& into) {
    const engine::EventBufferBase* buffer = port.buffer();
    for (uint32 i = 0; i < buffer->count(); ++i) {
        engine::ClipEvent e;
        std::memcpy(&e, buffer->slot(i), sizeof(e));
        into.push_back({blockStart + (e.mTime >> 8), e});
    }
}

/// Note events of an outport, stamped with their global frame.
inline void collectNotes(const engine::EventOutport& port, int64 blockStart, std::vector<Played<engine::NoteEvent>>& into) {
    const engine::EventBufferBase* buffer = port.buffer();
    for (uint32 i = 0; i < buffer->count(); ++i) {
        engine::NoteEvent e;
        std::memcpy(&e, buffer->slot(i), sizeof(e));
        into.push_back({blockStart + (e.getTime() >> 8), e});
    }
}

} // namespace vnl::core::test
