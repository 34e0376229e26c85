#pragma once

// Aims: the engine class of "send_audio_source": the tap of a send as a source other channels pull. It is muted
// while any of the track mixers listed in "track_mixers_to_mute_from" is muted; the list reaches the node as child
// list 0 (insert, remove, changed).

#include "schema/vantel_core/SendAudioSourceBase.h"

namespace vnl::core {

class EngineObjectNode;

/// The engine class of "send_audio_source".
class SendAudioSource : public SendAudioSourceBase {
public:
    /// The node's child list of the mixers it is muted from.
    static constexpr int32 kMuteSourcesList = 0;

    SendAudioSource() = default;

    EngineObjectNode* createNode() override;
    void insertTrackMixersToMuteFrom(TrackMixerModule* item, int32 index) override;
    void removeTrackMixersToMuteFrom(TrackMixerModule* item, int32 index) override;
    void clearTrackMixersToMuteFrom() override;
};

} // namespace vnl::core
