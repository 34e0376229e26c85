#pragma once

// The records the sequencer processors read and write in event buffers.
//
// Aims
// - One definition of every record a sequencer exchanges: the clip commands (start, stop, evaluate ...) that drive
//   a sequencer, and the automation values it plays. Records are plain values copied into event buffers; the
//   buffer's port code names the record type.
//
// Notes
// - Times are 24.8 frames inside the block; positions 32.32 beats (MusicalTime.h).
// - The clip command lives in namespace engine because the model has a class of the same name (a clip on a
//   timeline); code that sees both qualifies it.

#include "engine/core/core/MusicalTime.h"
#include "engine/slave/model/transport/TransportNode.h"

#include <cstdint>

namespace vnl::core {
class EngineObjectNode;
}

namespace engine {

/// Port codes of the sequencer records.
inline constexpr int32 kFloatAutomationEventCode = 17;
inline constexpr int32 kIntAutomationEventCode = 18;
inline constexpr int32 kBoolAutomationEventCode = 19;
inline constexpr int32 kTimeSignatureAutomationEventCode = 20;
inline constexpr int32 kClipEventCode = 21;
inline constexpr int32 kClipEventOutputCode = 22;

/// Ramp frames of a record that only switches automation on or off.
inline constexpr int32 kFlagOnlyRamp = INT32_MIN;

/// The grid counter of a writer that has none: position 0, no grid code.
inline vnl::core::TimeSignature defaultGridCounter() noexcept {
    vnl::core::TimeSignature signature;
    signature.mCode = GridCode(GridCode::kInvalid);
    return signature;
}

/// A command to a sequencer.
struct ClipEvent {
    /// The commands.
    enum Kind : int32 {
        kStart = 0,
        kStop = 1,
        kStartLoopVoice = 2,
        kStopLoopVoice = 3,
        kLoopRestart = 4,
        kStartArrangement = 5,
        kStopArrangement = 6,
        kArrangementTakenOver = 7,
        kEvaluate = 8,
        kRecordIntoSlot = 9,
        kStopRecording = 10,
        kClipContentChanged = 11,
        kStartSounding = 12,
        kStopWarning = 13,
    };

    /// Time in the block (24.8).
    EventTime mTime = 0;
    /// Absolute position at which the command takes effect.
    BeatTime mPosition = 0;
    /// Position inside the node's timeline at which playback starts.
    BeatTime mTimelinePosition = 0;
    /// Crossfade length of a loop voice; 0 from other writers.
    BeatTime mCrossfadeLength = 0;
    /// Lead-in of a launch before its pre-roll; 0 from other writers.
    BeatTime mLeadIn = 0;
    /// Pre-roll of a launch; 0 from other writers.
    BeatTime mPreRoll = 0;
    /// The timeline node to play (borrowed); null for a stop.
    vnl::core::EngineObjectNode* mNode = nullptr;
    /// The grid counter of the clip content the command plays; defaultGridCounter() from other writers.
    vnl::core::TimeSignature mGridCounter = defaultGridCounter();
    /// The command.
    int32 mKind = kStart;
    /// Playback slot of the clip sequencer; 0 from other writers.
    int32 mSlot = 0;
    /// Issued while arrangement playback runs.
    bool mArrangement = false;
    /// Loop voices: a crossfade starts or was started.
    bool mCrossfade = false;
};
static_assert(sizeof(ClipEvent) == 96, "the clip command is a 96-byte record");

/// A stepped automation value.
template <typename T> struct AutomationEvent {
    EventTime mTime = 0;
    T mValue{};
    /// False when the automation lets go of the parameter.
    bool mAutomated = false;
};

/// A float automation value reached by a jump (ramp 0) or a linear ramp of `mRampFrames` frames.
template <typename T> struct InterpolatedAutomationEvent {
    EventTime mTime = 0;
    T mValue{};
    bool mAutomated = false;
    /// 0 jump, n > 0 ramp over n frames, kFlagOnlyRamp: only the automated flag.
    int32 mRampFrames = 0;
};

static_assert(sizeof(AutomationEvent<bool>) == 8 && sizeof(AutomationEvent<int32>) == 12);
static_assert(sizeof(InterpolatedAutomationEvent<float>) == 16);
static_assert(sizeof(AutomationEvent<vnl::core::TimeSignature>) == 40);

/// An event whose span still sounds (clip sequencing only).
struct PlayingEvent {
    int32 mId = 0;
    /// The event node (borrowed).
    const vnl::core::EngineObjectNode* mEvent = nullptr;
    bool mStopRequested = false;
    /// Start + length of the event when last seen.
    BeatTime mEnd = 0;
    /// The event's value changed while it sounded.
    bool mChanged = false;
};

} // namespace engine
