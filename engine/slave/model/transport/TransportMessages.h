#pragma once

// The messages a Transport sends its TransportNode, one view per key: the transport packs it, the node reads it back.
// The commands (stop, ready to start, the sync sources) carry a 0 the node does not read: only their keys count.

#include "engine/core/core/ArgumentsMessage.h"
#include "engine/slave/model/transport/Transport.h"

namespace vnl::core {

/// "playback_start_time", in engine beats (engine::beatsFromDouble).
using PlaybackStartTimeMessage = engine::OneValueMessage<Transport::kPlaybackStartTimeKey, int64>;
/// "playback_start_time_in_seconds"; the node takes only a finite value.
using PlaybackStartSecondsMessage = engine::FiniteDoubleMessage<Transport::kPlaybackStartSecondsKey>;
/// "playback_stop_after_duration", in beats.
using StopAfterMessage = engine::OneValueMessage<Transport::kStopAfterKey, double>;
/// "loop_start_time_in_seconds"; the node takes only a finite value.
using LoopStartSecondsMessage = engine::FiniteDoubleMessage<Transport::kLoopStartSecondsKey>;
/// Stop playing.
using StopMessage = engine::OneValueMessage<Transport::kStopKey, int32>;
/// The device is ready: start now.
using ReadyToStartMessage = engine::OneValueMessage<Transport::kReadyToStartKey, int32>;
/// Whether the transport plays (start, or reset the play state).
using IsPlayingMessage = engine::OneValueMessage<Transport::kIsPlayingKey, bool>;
/// Whether the transport records.
using RecordMessage = engine::OneValueMessage<Transport::kRecordKey, bool>;
/// Whether recording overdubs.
using OverdubWhenRecordingMessage = engine::OneValueMessage<Transport::kOverdubWhenRecordingKey, bool>;
/// Whether recording overdubs the playing launcher clips.
using OverdubPlayingLauncherClipsMessage = engine::OneValueMessage<Transport::kOverdubPlayingLauncherClipsKey, bool>;
/// Whether recording punches in.
using PunchInMessage = engine::OneValueMessage<Transport::kPunchInKey, bool>;
/// Whether recording punches out.
using PunchOutMessage = engine::OneValueMessage<Transport::kPunchOutKey, bool>;
/// The automation write mode, an ordinal (0 without one).
using AutomationWriteModeMessage = engine::OneValueMessage<Transport::kAutomationWriteModeKey, int32>;
/// "pre_roll_on_transport_start", in bars.
using PreRollMessage = engine::OneValueMessage<Transport::kPreRollKey, int32>;
/// Whether automation is written into the arrangement.
using WriteArrangerAutomationMessage = engine::OneValueMessage<Transport::kWriteArrangerAutomationKey, bool>;
/// Whether automation is written into launcher clips.
using WriteClipLauncherAutomationMessage = engine::OneValueMessage<Transport::kWriteClipLauncherAutomationKey, bool>;
/// Synchronise to the host's clock.
using SyncToHostMessage = engine::OneValueMessage<Transport::kSyncToHostKey, int32>;
/// Synchronise to MIDI clock.
using SyncToMidiClockMessage = engine::OneValueMessage<Transport::kSyncToMidiClockKey, int32>;
/// Synchronise to Link.
using SyncToLinkMessage = engine::OneValueMessage<Transport::kSyncToLinkKey, int32>;

/// "queued_arranger_launch_position" and whether the launch is quantised.
struct QueuedPositionMessage {
    /// The key the message travels under.
    static constexpr int32 kKey = Transport::kQueuedPositionKey;

    /// The position, in beats; the node ignores a negative one.
    double mBeats = 0.0;
    /// "queued_arranger_launch_position_is_quantized"; false when the record lacks it.
    bool mQuantized = false;

    /// A new record: the position, then the flag.
    engine::Arguments* pack() const {
        engine::Arguments* record = engine::Arguments::ofDouble(mBeats);
        record->pushBool(mQuantized);
        return record;
    }

    /// The message in `message`; false for a null or empty record.
    static bool read(const engine::Arguments* arguments, QueuedPositionMessage& message) noexcept {
        if (arguments == nullptr || arguments->count() < 1)
            return false;
        message.mBeats = arguments->doubleAt(0);
        message.mQuantized = arguments->count() > 1 && arguments->boolAt(1);
        return true;
    }
};

} // namespace vnl::core
