#pragma once

// The nodes of a clip's content timeline and of automation timelines.
//
// Aims
// - A clip content timeline node carries what the clip sequencer and the automation lanes read of a clip: its cue
//   markers (loop), shuffle, accent, grid counter, the three lists of clip automation (absolute, additive,
//   multiplicative) and, for note clips, the resolved playback records.
// - An automation timeline node ties an event timeline of points to the parameter node it drives; a clip
//   automation lane chooses its loop source (its own cue markers when it runs free, else the clip's).
//
// Notes
// - Playback records arrive whole on the audio thread (key 2); the vector given up goes back to the model thread in
//   the same record. A resolved record keeps what it points at alive (PlaybackRecords holds the references).
// - Lists 1 to 3 hold the clip automation timeline nodes in relationship order; list 0 stays empty.

#include "base/core/SmartPtr.h"
#include "engine/slave/model/OwnedNode.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/sequencer/TimelineNodes.h"
#include "solvane/lib/core/ModelObject.h"

#include <memory>
#include <vector>

namespace engine {
class MediaHandle;
class SampleMediaItem;
class StretchSampleSource;
}

namespace vnl::core {

class ClipAutomationTimelineNode;

/// The playback records of a note clip with what their resolved fields refer to.
struct PlaybackRecords {
    /// The record kind whose two fields the engine resolves.
    static constexpr base::core::uint8 kResolvedKind = 3;
    /// Where the two resolved 64-bit fields lie.
    static constexpr int32 kSampleField = 22;
    static constexpr int32 kOnsetField = 30;

    PlaybackRecords();
    ~PlaybackRecords();
    PlaybackRecords(const PlaybackRecords&) = delete;
    PlaybackRecords& operator=(const PlaybackRecords&) = delete;

    std::vector<PlaybackRecord> mRecords;
    /// Handles that keep every resolved media item loaded while the records refer to it.
    std::vector<std::unique_ptr<engine::MediaHandle>> mMediaHandles;
    /// The onset timelines whose nodes the records point at, kept (with their nodes) while the records live.
    std::vector<base::core::SmartPtr<solvane::core::ModelObject>> mOnsetTimelines;

    /// The media item of record `index` (kind 3 only), else null.
    engine::SampleMediaItem* sampleItem(int64 index) const noexcept;
    /// The onset timeline node of record `index` (kind 3 only), else null.
    OnsetEventTimelineNode* onsetTimeline(int64 index) const noexcept;

    /// The frames of the samples the records name, made on the model thread for the clip players (an item
    /// that was not loaded yet has none).
    struct SampleSource {
        const engine::SampleMediaItem* mItem = nullptr;
        std::unique_ptr<engine::StretchSampleSource> mSource;
    };
    std::vector<SampleSource> mSources;
    /// The source of record `index`'s sample (kind 3 only), else null.
    engine::StretchSampleSource* sampleSource(int64 index) const noexcept;
};

/// The node of a clip's content timeline.
class alignas(64) ClipContentTimelineNode : public TimelineNode {
public:
    enum Key : int32 { kShuffleKey = 0, kAccentKey = 1, kRecordsKey = 2, kLoopFadeKey = 3, kTimeSignatureKey = 4 };
    enum List : int32 { kAbsoluteList = 1, kAdditiveList = 2, kMultiplicativeList = 3 };

    ClipContentTimelineNode(EngineObject* object, bool shuffle, double accent, int32 gridCode) noexcept;
    ~ClipContentTimelineNode() override;

    int32 childListCount() const override { return 4; }
    void setArguments(int32 key, engine::Arguments* arguments) override;
    bool forgetChild(EngineObjectNode* child) override;
    void removedFromGraph() override;

    /// Takes the cue marker timeline node (owned when `owned`); model thread, while building.
    void setCueMarkerTimelineNode(CueMarkerTimelineNode* node, bool owned) noexcept;
    CueMarkerTimelineNode* cueMarkerTimelineNode() const noexcept { return mCueMarkers; }
    bool shuffle() const noexcept { return mShuffle; }
    double accent() const noexcept { return mAccent; }
    BeatTime loopFadeTime() const noexcept { return mLoopFadeTime; }
    void setLoopFadeTime(BeatTime time) noexcept { mLoopFadeTime = time; }
    TimeSignature gridCounter() const noexcept { return mGridCounter; }

    /// Clip automation timeline node `index` of kind `kind` (2 additive, 3 multiplicative, else absolute); null
    /// outside the list.
    ClipAutomationTimelineNode* clipAutomationTimeline(int64 index, int32 kind) const noexcept;
    /// The first clip automation of kind 1, 2 or 3 whose value-atom node is `parameter`; null when none.
    ClipAutomationTimelineNode* findClipAutomationTimeline(const EngineObjectNode* parameter, int32 kind) const noexcept;

protected:
    CueMarkerTimelineNode* mCueMarkers = nullptr;
    bool mOwnsCueMarkers = false;
    bool mShuffle;
    double mAccent;
    BeatTime mLoopFadeTime = 0;
    TimeSignature mGridCounter;
};

/// A note clip's content: adds the playback records and the shared-memory helper.
class alignas(64) NoteClipContentTimelineNode : public ClipContentTimelineNode {
public:
    using RecordsArguments = ExchangeArguments<PlaybackRecords>;

    using ClipContentTimelineNode::ClipContentTimelineNode;
    ~NoteClipContentTimelineNode() override;

    /// Key 2 replaces the records (the old ones go back in the record); key 3 the loop fade time (audio clips).
    void setArguments(int32 key, engine::Arguments* arguments) override;

    /// Takes `records` (owned); model thread, while building.
    void setRecords(PlaybackRecords* records) noexcept;
    const PlaybackRecords* records() const noexcept { return mRecords; }
    int32 recordsVersion() const noexcept { return mRecordsVersion; }
    /// Takes the node of the content's shared-memory helper (owned, may be null); model thread, while building.
    void setHelperNode(EngineSharedMemoryHelperNode* helper);
    EngineSharedMemoryHelperNode* helperNode() const noexcept { return mHelper.get(); }
    /// As EventTimelineNode::setPlayPosition, through this node's helper.
    void setPlayPosition(BeatTime position) noexcept;
    bool forgetChild(EngineObjectNode* child) override;

protected:
    virtual bool acceptsLoopFade() const { return false; }

    PlaybackRecords* mRecords = nullptr;
    OwnedNode<EngineSharedMemoryHelperNode> mHelper;
    int32 mRecordsVersion = 0;
};

class alignas(64) AudioNoteClipContentTimelineNode final : public NoteClipContentTimelineNode {
public:
    using NoteClipContentTimelineNode::NoteClipContentTimelineNode;

protected:
    bool acceptsLoopFade() const override { return true; }
};

class alignas(64) InstrumentNoteClipContentTimelineNode final : public NoteClipContentTimelineNode {
public:
    using NoteClipContentTimelineNode::NoteClipContentTimelineNode;
};

/// An event timeline whose list 0 holds clip event nodes.
class alignas(64) ClipEventTimelineNode final : public EventTimelineNode {
public:
    using EventTimelineNode::EventTimelineNode;
};

/// A clip's cue markers: adds the start and stop markers.
class alignas(64) ClipCueMarkerTimelineNode final : public CueMarkerTimelineNode {
public:
    using CueMarkerTimelineNode::CueMarkerTimelineNode;
    ~ClipCueMarkerTimelineNode() override;
    bool forgetChild(EngineObjectNode* child) override;
    void removedFromGraph() override;
    /// Takes the marker nodes (owned); model thread, while building.
    void setMarkers(EventNode* start, EventNode* stop) noexcept;
    /// The start marker's position; 0 without one.
    BeatTime startMarkerPosition() const noexcept { return mStartMarker != nullptr ? mStartMarker->start() : 0; }
    /// The stop marker's position; 0 without one.
    BeatTime stopMarkerPosition() const noexcept { return mStopMarker != nullptr ? mStopMarker->start() : 0; }

private:
    EventNode* mStartMarker = nullptr;
    EventNode* mStopMarker = nullptr;
};

/// An automation timeline: no child lists.
class alignas(64) AutomationTimelineNode : public TimelineNode {
public:
    using TimelineNode::TimelineNode;
    int32 childListCount() const override { return 0; }
};

/// The automation of a parameter in the arrangement: owns its event timeline node.
class alignas(64) ArrangementAutomationTimelineNode final : public AutomationTimelineNode {
public:
    using AutomationTimelineNode::AutomationTimelineNode;
    ~ArrangementAutomationTimelineNode() override;
    bool forgetChild(EngineObjectNode* child) override;
    void removedFromGraph() override;
    /// Takes the event timeline node (owned); model thread, while building.
    void setEventTimelineNode(EventTimelineNode* node) noexcept;
    EventTimelineNode* eventTimelineNode() const noexcept { return mEvents; }

private:
    EventTimelineNode* mEvents = nullptr;
};

/// The automation of a parameter inside a clip.
class alignas(64) ClipAutomationTimelineNode final : public AutomationTimelineNode {
public:
    enum Key : int32 { kFreeRunKey = 0, kValueAtomKey = 1 };

    ClipAutomationTimelineNode(EngineObject* object, bool freeRun) noexcept
        : AutomationTimelineNode(object), mFreeRun(freeRun) {}
    ~ClipAutomationTimelineNode() override;

    /// Key 0: free run, then the event timeline's listeners get the new loop source; key 1: the value-atom node.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    bool forgetChild(EngineObjectNode* child) override;
    void removedFromGraph() override;

    /// Model thread, while building: the owned event timeline node and own cue markers, the borrowed rest.
    void setEventTimelineNode(EventTimelineNode* node) noexcept;
    void setOwnCueMarkers(CueMarkerTimelineNode* node) noexcept;
    void setContentCueMarkers(CueMarkerTimelineNode* node) noexcept { mContentCueMarkers = node; }
    void setValueAtomNode(EngineObjectNode* node) noexcept { mValueAtom = node; }

    EventTimelineNode* eventTimelineNode() const noexcept { return mEvents; }
    EngineObjectNode* valueAtomNode() const noexcept { return mValueAtom; }
    bool freeRun() const noexcept { return mFreeRun; }
    /// Its own cue markers when it runs free, else the clip content's.
    CueMarkerTimelineNode* effectiveLoopSource() const noexcept {
        return mFreeRun ? mOwnCueMarkers : mContentCueMarkers;
    }

private:
    EventTimelineNode* mEvents = nullptr;
    EngineObjectNode* mValueAtom = nullptr;
    CueMarkerTimelineNode* mContentCueMarkers = nullptr;
    CueMarkerTimelineNode* mOwnCueMarkers = nullptr;
    bool mFreeRun;
};

} // namespace vnl::core
