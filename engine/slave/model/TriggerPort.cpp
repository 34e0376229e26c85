/*
 * A fixed layout code distinguishes this port type from SoundPort's.
 */
#include "engine/slave/model/TriggerPort.h"

namespace vnl::core {

// Depends on no field, so it holds before anything is read.
base::core::int32 TriggerPort::getLayoutCode() const {
    return 8;
}

} // namespace vnl::core
