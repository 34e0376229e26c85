/*
 * A fixed layout code tells this port type apart from TriggerPort's.
 */
#include "engine/slave/model/SoundPort.h"

namespace vnl::core {

// Constant result, the same for every instance, whatever its state.
base::core::int32 SoundPort::getLayoutCode() const {
    return 27;
}

} // namespace vnl::core
