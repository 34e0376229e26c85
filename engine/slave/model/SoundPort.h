#pragma once

#include "schema/vantel_core/SoundPortBase.h"

namespace vnl::core {

/// The engine class of "sound_port".
class SoundPort : public SoundPortBase {
public:
    SoundPort() = default;

    /// 27 (sound).
    base::core::int32 getLayoutCode() const override;
};

} // namespace vnl::core
