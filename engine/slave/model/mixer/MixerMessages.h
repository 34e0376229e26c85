#pragma once

// The messages a mixer strip (MixerModule, its track kind TrackMixerModule among them) and a send (SendModule) send
// their nodes, one view per key: the model packs it, the node reads it back. The strip's volume, pan and mute are
// value atoms of their own (see ValueAtomMessages.h); their nodes feed the strip's mixer and mute through ports.

#include "engine/core/core/ArgumentsMessage.h"
#include "engine/slave/model/mixer/MixerModule.h"
#include "engine/slave/model/mixer/SendModule.h"

namespace vnl::core {

/// Whether the strip is soloed.
using StripSoloMessage = engine::OneValueMessage<MixerModule::kSoloKey, bool>;
/// Whether another strip's solo in place mutes this one.
using StripMutedBySoloInPlaceMessage = engine::OneValueMessage<MixerModule::kMutedBySoloInPlaceKey, bool>;

/// A delay change: a DelayLineArguments with the new delay and one stereo line sized for it, made on the model
/// thread; the node hands the record to its FixedDelayProcessor, which reads it.
template <int32 Key> struct DelayLineMessage {
    /// The key the message travels under.
    static constexpr int32 kKey = Key;
    /// A new record for a delay of `frames` (none below 0).
    static engine::Arguments* pack(int32 frames) { return makeDelayArguments(frames, 1); }
};

/// The strip's output alignment compensation delay.
using StripAlignmentDelayMessage = DelayLineMessage<MixerModule::kAlignmentDelayKey>;
/// The send's output alignment compensation delay.
using SendAlignmentDelayMessage = DelayLineMessage<SendModule::kAlignmentDelayKey>;
/// Whether the send taps the strip before its fader.
using SendPreFaderMessage = engine::OneValueMessage<SendModule::kPreFaderKey, bool>;
/// Whether the send is active.
using SendActiveMessage = engine::OneValueMessage<SendModule::kActiveKey, bool>;

} // namespace vnl::core
