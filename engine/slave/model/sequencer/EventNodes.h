#pragma once

// The graph nodes of timeline events: points and spans the sequencers read on the audio thread.
//
// Aims
// - A node keeps what playback needs of its event in the sequencers' units: start, playback start and length in
//   32.32 beats, and the event's value. The event object posts every change through the node manager; the node
//   applies it between blocks and tells the timeline node that holds it, which tells the sequencers.
//
// Notes
// - Event nodes run no process callback. Their parent is the event timeline node whose list 0 holds them.
// - A double that does not fit 32.32 (or is not a number) becomes INT64_MIN, so a broken time sorts first and
//   never wraps around into a plausible position.
// - Owned vectors replaced on the audio thread travel back to the model thread in the record that brought the new
//   one (VectorExchangeArguments); nothing is freed on the audio thread.

#include "engine/core/core/Arguments.h"
#include "engine/core/core/MusicalTime.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/transport/TransportNode.h"

#include <array>
#include <vector>

namespace vnl::core {

using engine::BeatTime;

class EventTimelineNode;
class ClipContentTimelineNode;

/// 32.32 beats of `beats`, truncated toward zero; INT64_MIN outside the int64 range or for NaN.
BeatTime beatsToFixed(double beats) noexcept;

/// One 38-byte playback (or fade) record of a note clip, passed on to the note lane players as it came.
struct PlaybackRecord {
    static constexpr int32 kSize = 38;
    /// The byte that names the record kind.
    static constexpr int32 kKindByte = 8;
    std::array<base::core::uint8, kSize> mBytes{};

    base::core::uint8 kind() const noexcept { return mBytes[kKindByte]; }
};
static_assert(sizeof(PlaybackRecord) == PlaybackRecord::kSize);

/// Records read from a byte array: count = length / 38, a remainder ignored.
std::vector<PlaybackRecord> recordsFromBytes(const base::core::uint8* bytes, int64 length);

/// A record carrying an owned object to a node; the node swaps in the object it gives up, and the record deletes
/// whatever it holds when the batch comes back to the model thread.
template <typename T> class ExchangeArguments final : public engine::Arguments {
public:
    explicit ExchangeArguments(T* value) noexcept : mValue(value) {}
    ~ExchangeArguments() override { delete mValue; }

    /// Gives the carried object to the caller and keeps `old` to be freed on the model thread.
    T* exchange(T* old) noexcept {
        T* value = mValue;
        mValue = old;
        return value;
    }
    T* value() const noexcept { return mValue; }

private:
    T* mValue;
};

/// What an event node holds, so readers check a node's kind without a cast.
enum class EventKind : base::core::uint8 { kPlain, kBool, kDecimal, kInteger, kIndexed, kTimeSignature, kCueMarker, kOnset, kClip };

/// The node of a timeline event: start, playback start and length.
class alignas(64) EventNode : public EngineObjectNode {
public:
    /// Argument keys every event node takes.
    static constexpr int32 kTimeKey = 0;
    static constexpr int32 kDurationKey = 1;

    explicit EventNode(EngineObject* object, BeatTime start = 0, BeatTime length = 0,
                       EventKind kind = EventKind::kPlain) noexcept;

    /// Keys 0 (time, double beats) and 1 (duration); subclasses add their own. Unknown keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;

    /// Playback start from start; audio clips begin earlier by a negative fade-in.
    virtual void updatePlaybackStart();

    EventKind kind() const noexcept { return mKind; }
    BeatTime start() const noexcept { return mStart; }
    BeatTime playbackStart() const noexcept { return mPlaybackStart; }
    BeatTime length() const noexcept { return mLength; }
    BeatTime end() const noexcept { return mStart + mLength; }

    /// Sets start (then playback start) directly: node construction and tests.
    void setStart(BeatTime start) noexcept;
    void setLength(BeatTime length) noexcept { mLength = length; }

    /// Tells the listeners of the timeline node that holds this node that it changed (value flag: its value
    /// rather than its timing); nothing without such a parent.
    void notifyTimeline(bool valueChanged);

protected:
    /// True when `arguments` has at least `count` entries.
    static bool has(const engine::Arguments* arguments, int32 count) noexcept {
        return arguments != nullptr && arguments->count() >= count;
    }

    BeatTime mStart = 0;
    BeatTime mPlaybackStart = 0;
    BeatTime mLength = 0;
    EventKind mKind;
};

/// A boolean automation point.
class alignas(64) BoolValueEventNode final : public EventNode {
public:
    static constexpr int32 kValueKey = 4;
    BoolValueEventNode(EngineObject* object, BeatTime start, bool value) noexcept
        : EventNode(object, start, 0, EventKind::kBool), mValue(value) {}
    void setArguments(int32 key, engine::Arguments* arguments) override;
    bool value() const noexcept { return mValue; }
    void setValue(bool value) noexcept { mValue = value; }

private:
    bool mValue;
};

/// A decimal automation point (also tempo points): value and the curvature toward the next point.
class alignas(64) DecimalValueEventNode final : public EventNode {
public:
    static constexpr int32 kValueKey = 4;
    static constexpr int32 kCurvatureKey = 6;
    DecimalValueEventNode(EngineObject* object, BeatTime start, double value, double curvature = 0.0) noexcept
        : EventNode(object, start, 0, EventKind::kDecimal), mValue(value), mCurvature(curvature) {}
    void setArguments(int32 key, engine::Arguments* arguments) override;
    double value() const noexcept { return mValue; }
    double curvature() const noexcept { return mCurvature; }
    void setValue(double value) noexcept { mValue = value; }
    void setCurvature(double curvature) noexcept { mCurvature = curvature; }

private:
    double mValue;
    double mCurvature;
};

/// An integer automation point.
class alignas(64) IntegerValueEventNode final : public EventNode {
public:
    static constexpr int32 kValueKey = 4;
    IntegerValueEventNode(EngineObject* object, BeatTime start, int32 value) noexcept
        : EventNode(object, start, 0, EventKind::kInteger), mValue(value) {}
    void setArguments(int32 key, engine::Arguments* arguments) override;
    int32 value() const noexcept { return mValue; }

private:
    int32 mValue;
};

/// An enumeration automation point: the index of its item in the parameter's value type (-1: none).
class alignas(64) IndexedValueEventNode final : public EventNode {
public:
    static constexpr int32 kValueKey = 4;
    IndexedValueEventNode(EngineObject* object, BeatTime start, int32 valueIndex) noexcept
        : EventNode(object, start, 0, EventKind::kIndexed), mValueIndex(valueIndex) {}
    void setArguments(int32 key, engine::Arguments* arguments) override;
    int32 valueIndex() const noexcept { return mValueIndex; }

private:
    int32 mValueIndex;
};

/// A time-signature change: packed value, its own copy of the position, bar and ticks at it.
class alignas(64) TimeSignatureEventNode final : public EventNode {
public:
    static constexpr int32 kValueKey = 4;
    static constexpr int32 kPositionKey = 5;
    static constexpr int32 kMeasureKey = 6;
    static constexpr int32 kTicksKey = 7;
    TimeSignatureEventNode(EngineObject* object, BeatTime start, int32 value, int32 measure, int32 ticks) noexcept
        : EventNode(object, start, 0, EventKind::kTimeSignature), mValue(value), mPosition(start), mMeasure(measure), mTicks(ticks) {}
    void setArguments(int32 key, engine::Arguments* arguments) override;
    int32 value() const noexcept { return mValue; }
    BeatTime position() const noexcept { return mPosition; }
    int32 measure() const noexcept { return mMeasure; }
    int32 ticks() const noexcept { return mTicks; }
    /// The signature this point sets, as the transport reads signatures (never from a launched clip).
    TimeSignature signature() const noexcept;

private:
    int32 mValue;
    BeatTime mPosition;
    int32 mMeasure;
    int32 mTicks;
};

/// A cue marker (start, stop, launch or titled marker): a point.
class alignas(64) CueMarkerNode final : public EventNode {
public:
    CueMarkerNode(EngineObject* object, BeatTime start) noexcept : EventNode(object, start, 0, EventKind::kCueMarker) {}
};

/// An onset of an audio file: a point.
class alignas(64) OnsetEventNode final : public EventNode {
public:
    OnsetEventNode(EngineObject* object, BeatTime start) noexcept : EventNode(object, start, 0, EventKind::kOnset) {}
};

/// What playback needs of a launchable clip.
struct ClipLaunchSettings {
    int32 mFollowAction = 0;
    int32 mLaunchQuantization = 0;
    double mFollowActionDelay = 0.0;
    bool mUseLoopStartAsQuantizationReference = false;
    int32 mLaunchMode = 0;
};

/// A clip on a timeline: its content timeline node (owned), fade records and launch settings.
class alignas(64) ClipEventNode : public EventNode {
public:
    static constexpr int32 kFollowActionKey = 4;
    static constexpr int32 kFollowActionDelayKey = 5;
    static constexpr int32 kLaunchQuantizationKey = 6;
    static constexpr int32 kUseLoopStartKey = 7;
    static constexpr int32 kFadeEventsKey = 8;
    static constexpr int32 kLaunchModeKey = 10;
    using FadeRecords = std::vector<PlaybackRecord>;
    using FadeRecordsArguments = ExchangeArguments<FadeRecords>;

    ClipEventNode(EngineObject* object, BeatTime start, BeatTime length, const ClipLaunchSettings& settings) noexcept;
    /// Deletes the content timeline node and the fade records.
    ~ClipEventNode() override;

    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// Lets go of the content node when it leaves the graph on its own.
    bool forgetChild(EngineObjectNode* child) override;
    /// The content subtree leaves the graph with the clip.
    void removedFromGraph() override;

    /// Takes `content` (owned) as the content timeline node; a node replaced is deleted. Model thread, while the
    /// node is built.
    void setContentTimelineNode(EngineObjectNode* content);
    EngineObjectNode* contentTimelineNode() const noexcept { return mContent; }
    /// The content as a clip content timeline node, or null.
    ClipContentTimelineNode* clipContent() const noexcept;
    /// Takes `records` (owned); model thread, while the node is built.
    void setFadeRecords(FadeRecords* records);
    /// The fade records; null when none were given.
    const FadeRecords* fadeRecords() const noexcept { return mFadeRecords; }
    const ClipLaunchSettings& settings() const noexcept { return mSettings; }

    virtual bool isInstrumentClip() const { return false; }
    virtual double getFadeInTime() const { return 0.0; }

protected:
    EngineObjectNode* mContent = nullptr;
    FadeRecords* mFadeRecords = nullptr;
    ClipLaunchSettings mSettings;
};

/// A note clip of audio: may begin playback before its start by a negative fade-in.
class alignas(64) AudioNoteClipEventNode final : public ClipEventNode {
public:
    static constexpr int32 kFadeInTimeKey = 9;
    AudioNoteClipEventNode(EngineObject* object, BeatTime start, BeatTime length, const ClipLaunchSettings& settings,
                           double fadeInTime) noexcept;
    void setArguments(int32 key, engine::Arguments* arguments) override;
    void updatePlaybackStart() override;
    bool isInstrumentClip() const override { return false; }
    double getFadeInTime() const override { return mFadeInTime; }

private:
    double mFadeInTime;
};

/// A note clip of an instrument.
class alignas(64) InstrumentNoteClipEventNode final : public ClipEventNode {
public:
    using ClipEventNode::ClipEventNode;
    bool isInstrumentClip() const override { return true; }
};

} // namespace vnl::core
