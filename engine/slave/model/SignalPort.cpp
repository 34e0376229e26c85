#include "engine/slave/model/SignalPort.h"

namespace vnl::core {

base::core::int32 SignalPort::getLayoutCode() const {
    const ChannelCount* value = getChannelCount();
    switch (value == nullptr ? -1 : value->getOrdinal()) {
    case 0: // parent
    case 3: // stereo
        return 1;
    case 1: // scalar
    case 2: // mono
        return 0;
    case 4: // quad
        return 2;
    case 6: // octa
        return 3;
    default: // surround_5_1 and unknown values
        return kNoLayout;
    }
}

} // namespace vnl::core
