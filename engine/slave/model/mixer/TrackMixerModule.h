#pragma once

// The engine class of a track's mixer strip: its node also plays the crossfade mode and, once the document is
// attached, takes the document's solo-as-cue state into the mute expression.

#include "schema/vantel_core/TrackMixerModuleBase.h"

namespace vnl::core {

class EngineObjectNode;

/// The engine class of "track_mixer_module" ("channel_track_mixer_module" inherits it unchanged).
class TrackMixerModule : public TrackMixerModuleBase {
public:
    /// The node's member slot of the crossfade mode atom's node (after the send list).
    static constexpr int32 kCrossfadeModeSlot = 1;

    TrackMixerModule() = default;

    EngineObjectNode* createNode() override;
    /// A new mode atom's node takes the old one's place in the strip's node.
    void setCrossfadeMode(CrossfadeModeValueAtom* value) override;
};

} // namespace vnl::core
