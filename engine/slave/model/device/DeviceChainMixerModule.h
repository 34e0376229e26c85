#pragma once

// Aims: the mixer strip of a nested device chain. It mixes as every strip does; its mute signal is its own mute
// or that of the enclosing track, so muting a track silences the chains inside it too.
//
// Notes
// - The strip's node finds the enclosing track when it is made and binds to the track's mute at the object
//   manager's next action boundary, when both nodes exist; the binding travels to the node as a node-manager
//   argument, so the audio thread never sees a half-made connection.
// - The three audio sources of the model (before the fader, after it, after it with the alignment delay) have no
//   node of their own in the engine yet: the node offers the three outports they follow.

#include "schema/vantel_core/DeviceChainMixerModuleBase.h"

namespace vnl::core {

class EngineObjectNode;

/// The engine class of "device_chain_mixer_module".
class DeviceChainMixerModule : public DeviceChainMixerModuleBase {
public:
    /// Key of the strip's node: the track mute's outport (a borrowed pointer, or null).
    static constexpr int32 kTrackMuteKey = 3;

    DeviceChainMixerModule() = default;

    /// A DeviceChainMixerModuleNode.
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
