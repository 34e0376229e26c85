#include "engine/slave/model/ComponentWithChannelCount.h"

namespace vnl::core {

int32 ComponentWithChannelCount::channelsOfOrdinal(int32 ordinal) noexcept {
    switch (ordinal) {
    case 0: // parent
        return 2;
    case 1: // scalar
    case 2: // mono
        return 1;
    case 3: // stereo
        return 2;
    case 4: // quad
        return 4;
    case 6: // octa
        return 8;
    default: // surround_5_1 and unknown values
        return 0;
    }
}

int32 ComponentWithChannelCount::channelCount() const {
    const ChannelCount* value = getChannelCount();
    return value == nullptr ? 0 : channelsOfOrdinal(value->getOrdinal());
}

} // namespace vnl::core
