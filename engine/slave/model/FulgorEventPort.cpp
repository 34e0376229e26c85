/*
 * Packs the value-port flag and event size together: size 12 with the flag gives 0x1800C.
 */
#include "engine/slave/model/FulgorEventPort.h"

namespace vnl::core {

base::core::int32 FulgorEventPort::getLayoutCode() const {
    return 0x8000 + (getIsValuePort() ? 0x10000 : 0) + (getEventDataSize() & 0x7FFF);
}

} // namespace vnl::core
