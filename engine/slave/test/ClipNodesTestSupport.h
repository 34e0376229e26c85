#pragma once

// Support for tests of clip playback: note and audio clips built as nodes (content, cue markers, playback records)
// and the playback records they hold. Free of the sequencer processors' headers, so tests that also see the model's
// clip class can use it.

#include "engine/slave/model/clip/NoteLanePlayer.h"
#include "engine/slave/model/clip/NoteLaneSequencerChain.h"
#include "engine/slave/model/sequencer/ClipTimelineNodes.h"
#include "engine/slave/model/sequencer/EventNodes.h"
#include "engine/slave/model/transport/LoopRegion.h"
#include "engine/slave/stretch/StretchSampleSource.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace vnl::core::test {

using engine::BeatTime;

/// 32.32 beats of num / den.
constexpr BeatTime clipBeats(int64 num, int64 den = 1) {
    return num * (BeatTime{1} << 32) / den;
}

/// The loop and markers of a test clip's content.
struct ClipShape {
    BeatTime mLength = clipBeats(4);
    bool mLoop = true;
    BeatTime mLoopStart = 0;
    BeatTime mLoopLength = clipBeats(4);
    BeatTime mPlayStart = 0;
    BeatTime mPlayStop = clipBeats(4);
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

/// Adds to `clip` automation of `parameter` in list `list` of its content (1 absolute, 2 additive, 3
/// multiplicative): decimal points {position, value} that follow the clip's loop.
inline void addClipAutomation(TestClip& clip, EngineObjectNode* parameter, int32 list,
                              const std::vector<std::pair<BeatTime, double>>& points) {
    NoteClipContentTimelineNode* content = clip.content();
    content->initialize();
    auto* events = new FloatAutomationEventTimelineNode(nullptr);
    events->initialize();
    for (const auto& [position, value] : points)
        events->addChild(0, new DecimalValueEventNode(nullptr, position, value), events->eventCount());
    auto* automation = new ClipAutomationTimelineNode(nullptr, false);
    automation->setEventTimelineNode(events);
    automation->setContentCueMarkers(content->cueMarkerTimelineNode());
    automation->setValueAtomNode(parameter);
    content->appendWhileBuilding(list, automation);
}

/// Gives a lane whose clips come from outside a track's model the players a track makes when its first clip comes.
inline NoteLaneSequencerChain& giveNotePlayers(NoteLaneSequencerChain& lane) {
    NoteLaneSequencerChain::Players players = lane.makePlayers(lane.delay());
    lane.takePlayers(players);
    return lane;
}

} // namespace vnl::core::test
