#pragma once

#include "engine/slave/model/Component.h"
#include "schema/vantel_core/ComponentWithChannelCountBase.h"

namespace vnl::core {

/// The engine class of "component_with_channel_count": maps "channel_count" to a number of channels.
class ComponentWithChannelCount : public ComponentWithChannelCountBase {
public:
    ComponentWithChannelCount() = default;

    /// "parent" 2, "scalar" and "mono" 1, "stereo" 2, "quad" 4, "octa" 8; "surround_5_1", any other value and no
    /// value 0.
    int32 channelCount() const;
    /// The channels of a "channel_count" ordinal, as channelCount maps them.
    static int32 channelsOfOrdinal(int32 ordinal) noexcept;

protected:
    ~ComponentWithChannelCount() override = default;
};

} // namespace vnl::core
