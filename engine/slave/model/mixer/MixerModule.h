#pragma once

// Aims: the engine class of a channel's mixer strip. Every change the application makes to solo,
// muted-by-solo-in-place, the output alignment delay and the send list becomes a node-manager operation on the
// strip's node.
//
// Notes
// - The setters forward even an unchanged value: the node re-applies it, which is harmless, and a value the node
//   missed (set before it existed) is never lost.
// - Clearing the send list queues the removal of every send's node first, as single removals do, so the node's
//   send list never keeps a send the model let go.
// - Delays travel as DelayLineArguments made here on the model thread: the audio thread only swaps lines.

#include "schema/vantel_core/MixerModuleBase.h"

namespace engine {
class Arguments;
}

namespace vnl::core {

/// The engine class of "mixer_module" (abstract: each kind makes its own node).
class MixerModule : public MixerModuleBase {
public:
    /// Argument keys of the strip's node.
    enum Key : int32 { kAlignmentDelayKey = 0, kSoloKey = 1, kMutedBySoloInPlaceKey = 2 };
    /// The node's child list of sends.
    static constexpr int32 kSendsList = 0;

    MixerModule() = default;

    void setSolo(bool value) override;
    void setMutedBySoloInPlace(bool value) override;
    void setOutputAlignmentCompensationDelay(int32 value) override;
    void insertSend(SendModule* item, int32 index) override;
    void removeSend(SendModule* item, int32 index, bool deleted) override;
    void clearSends() override;
};

/// A delay change of `frames` for one node with `lines` stereo lines sized for it (model thread).
engine::Arguments* makeDelayArguments(int32 frames, int32 lines, int32 noteRings = 0);

} // namespace vnl::core
