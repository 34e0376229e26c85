#pragma once

// Support for the clip tests: note and audio clips built as nodes (content, cue markers, playback records), a
// transport stand-in that publishes grid ticks as the transport does, and collectors for the outputs of the clip
// processors.

#include "engine/slave/model/clip/ClipSequencerProcessor.h"
#include "engine/slave/model/clip/NoteLaneSequencerChain.h"
#include "engine/slave/model/clip/TrackSequencerProcessor.h"
#include "engine/slave/model/sequencer/EventNodes.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "engine/slave/stretch/StretchSampleSource.h"
#include "engine/slave/test/SequencerTestSupport.h"

#include <memory>
#include <vector>

namespace vnl::core::test {

/// The loop and markers of a test clip's content.
struct ClipShape {
    BeatTime mLength = beats(4);
    bool mLoop = true;
    BeatTime mLoopStart = 0;
    BeatTime mLoopLength = beats(4);
    BeatTime mPlayStart = 0;
    BeatTime mPlayStop = beats(4);
    BeatTime mLoopFade = 0;
    ClipLaunchSettings mSettings{};
    double mFadeIn = 0.0;
};

inline PlaybackRecord noteOn(BeatTime position, int32 channel, int32 key, float velocity = 0.8f) {
    ClipRecord r;
    r.mPosition = position;
    r.mKind = ClipRecord::kNoteOn;
    r.mChannel = static_cast<uint8>(channel);
    r.mKey = static_cast<uint8>(key);
    r.mValue = velocity;
    return ClipRecord::encode(r);
}

inline PlaybackRecord noteOff(BeatTime position, int32 channel, int32 key, float release = 0.25f) {
    ClipRecord r;
    r.mPosition = position;
    r.mKind = ClipRecord::kNoteOff;
    r.mChannel = static_cast<uint8>(channel);
    r.mKey = static_cast<uint8>(key);
    r.mValue = release;
    return ClipRecord::encode(r);
}

/// A start of audio player `player` on the sample keyed `item`: raw (mode 0) from `seconds` at `secondsPerBeat`.
inline PlaybackRecord audioStart(BeatTime position, int32 player, const void* item, float seconds,
                                 float secondsPerBeat, uint16 mode = 0) {
    ClipRecord r;
    r.mPosition = position;
    r.mKind = ClipRecord::kStartAudio;
    r.mKey = static_cast<uint8>(player);
    r.mMode = mode;
    r.mValue = seconds;
    r.mRate = secondsPerBeat;
    PlaybackRecord record = ClipRecord::encode(r);
    const auto pointer = static_cast<base::core::uint64>(reinterpret_cast<std::uintptr_t>(item));
    std::memcpy(record.mBytes.data() + PlaybackRecords::kSampleField, &pointer, sizeof(pointer));
    return record;
}

/// A clip event node with its content (owned by the clip) built from `shape` and `records`.
class TestClip {
public:
    TestClip(bool instrument, BeatTime start, const ClipShape& shape, std::vector<PlaybackRecord> records) {
        if (instrument)
            mClip = std::make_unique<InstrumentNoteClipEventNode>(nullptr, start, shape.mLength, shape.mSettings);
        else
            mClip = std::make_unique<AudioNoteClipEventNode>(nullptr, start, shape.mLength, shape.mSettings, shape.mFadeIn);
        NoteClipContentTimelineNode* content = nullptr;
        if (instrument)
            content = new InstrumentNoteClipContentTimelineNode(nullptr, false, 0.0, -1);
        else
            content = new AudioNoteClipContentTimelineNode(nullptr, false, 0.0, -1);
        mContent = content;
        auto* markers = new ClipCueMarkerTimelineNode(nullptr, shape.mLoop);
        markers->initialize();
        TransportLoopRegion region;
        region.mStart = shape.mLoopStart;
        region.mLength = shape.mLoopLength;
        region.mEnabled = shape.mLoop;
        markers->setLoopRegionNode(new LoopRegionNode(nullptr, region), true);
        markers->setMarkers(new CueMarkerNode(nullptr, shape.mPlayStart), new CueMarkerNode(nullptr, shape.mPlayStop));
        content->setCueMarkerTimelineNode(markers, true);
        content->setLoopFadeTime(shape.mLoopFade);
        auto* playback = new PlaybackRecords();
        playback->mRecords = std::move(records);
        mRecords = playback;
        content->setRecords(playback);
        mClip->setContentTimelineNode(content);
        mNode = mClip.get();
    }

    /// Makes `source` the sample of records keyed `item` (owned by the records).
    void addSource(const void* item, std::unique_ptr<engine::StretchSampleSource> source) {
        mRecords->mSources.push_back({static_cast<const engine::SampleMediaItem*>(item), std::move(source)});
    }

    ClipEventNode* node() const { return mNode; }
    /// Hands the clip node (with its content) to a new owner, a timeline.
    ClipEventNode* release() { return mClip.release(); }
    NoteClipContentTimelineNode* content() const { return mContent; }

private:
    std::unique_ptr<ClipEventNode> mClip;
    ClipEventNode* mNode = nullptr;
    NoteClipContentTimelineNode* mContent = nullptr;
    PlaybackRecords* mRecords = nullptr;
};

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
