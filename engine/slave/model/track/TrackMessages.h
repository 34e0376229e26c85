#pragma once

// The messages a Track sends its TrackNode, one view per key: the track packs it, the node reads it back.
// The queued matrix actions (see QueuedMatrixActions.h), the note output delay (NoteOutputDelayArguments) and the
// note lane players (NoteLanePlayersArguments) travel in records of their own classes.

#include "engine/core/core/ArgumentsMessage.h"
#include "engine/slave/model/track/TrackNode.h"

namespace vnl::core {

/// The arrangement became active for the track; the value (always true) is not read.
using TrackArrangementActiveMessage = engine::OneValueMessage<TrackNode::kArrangementActiveKey, bool>;
/// Whether the track turns pitch bend into pitch expressions.
using TrackConvertPitchBendMessage = engine::OneValueMessage<TrackNode::kConvertPitchBendKey, bool>;
/// The pitch bend range up, in semitones.
using TrackPitchBendUpMessage = engine::OneValueMessage<TrackNode::kPitchBendUpKey, int32>;
/// The pitch bend range down, in semitones.
using TrackPitchBendDownMessage = engine::OneValueMessage<TrackNode::kPitchBendDownKey, int32>;
/// The note channel the track lets through, checked by Track::checkedChannel.
using TrackFilterChannelMessage = engine::OneValueMessage<TrackNode::kFilterChannelKey, int32>;
/// The note channel the track's notes are moved to, checked by Track::checkedChannel.
using TrackOverrideChannelMessage = engine::OneValueMessage<TrackNode::kOverrideChannelKey, int32>;
/// The node (an EngineObjectNode, borrowed) of a clip about to go, which the launcher must forget; or null.
using TrackForgetClipMessage = engine::OneValueMessage<TrackNode::kForgetClipKey, void*>;
/// Whether the track is active.
using TrackActiveMessage = engine::OneValueMessage<TrackNode::kActiveKey, bool>;
/// The track's compensation latency, in frames.
using TrackCompensationMessage = engine::OneValueMessage<TrackNode::kCompensationKey, int32>;
/// Whether the track is armed for recording.
using TrackArmMessage = engine::OneValueMessage<TrackNode::kArmKey, bool>;
/// Whether the user asks the track to monitor its input.
using TrackMonitorMessage = engine::OneValueMessage<TrackNode::kMonitorKey, bool>;
/// Whether the track monitors automatically while armed.
using TrackAutoMonitorMessage = engine::OneValueMessage<TrackNode::kAutoMonitorKey, bool>;

/// The track's two delays, in a TrackDelaysArguments that also carries the storage they need.
struct TrackDelaysMessage {
    /// The key the message travels under.
    static constexpr int32 kKey = TrackNode::kDelaysKey;

    /// "delay_at_input_relative_to_sequencer", in frames.
    int32 mAtInput = 0;
    /// "track_sequencer_delay", in frames.
    int32 mSequencer = 0;

    /// A new record: the two delays, in that order, with their storage made here on the model thread.
    engine::Arguments* pack() const { return new TrackDelaysArguments(mAtInput, mSequencer); }

    /// The delays in `message`; false for a null record or one of fewer than two entries.
    static bool read(const engine::Arguments* arguments, TrackDelaysMessage& message) noexcept {
        if (arguments == nullptr || arguments->count() < 2)
            return false;
        message.mAtInput = arguments->intAt(0);
        message.mSequencer = arguments->intAt(1);
        return true;
    }
};

} // namespace vnl::core
