#pragma once

#include "schema/vantel_core/DoubleAudioPortBase.h"

namespace vnl::core {

/// The engine class of "double_audio_port".
class DoubleAudioPort : public DoubleAudioPortBase {
public:
    DoubleAudioPort() = default;

    /// 4 (64-bit mono audio), whatever its "channel_count".
    base::core::int32 getLayoutCode() const override;
};

} // namespace vnl::core
