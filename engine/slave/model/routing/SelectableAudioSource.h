#pragma once

// The engine class of "selectable_audio_source" and, unchanged, of every track, device and chain output source
// below it: its node passes on what the owner connects; the recording-compensation delay reaches the node as key 0.

#include "schema/vantel_core/SelectableAudioSourceBase.h"

namespace vnl::core {

class EngineObjectNode;

/// The engine class of "selectable_audio_source".
class SelectableAudioSource : public SelectableAudioSourceBase {
public:
    SelectableAudioSource() = default;

    EngineObjectNode* createNode() override;
    void setAbsoluteDelayForRecordingCompensation(int32 value) override;
};

} // namespace vnl::core
