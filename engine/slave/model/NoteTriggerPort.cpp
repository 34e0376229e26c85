/*
 * Answers the constant layout code 14, independent of the port's state.
 */
#include "engine/slave/model/NoteTriggerPort.h"

namespace vnl::core {

base::core::int32 NoteTriggerPort::getLayoutCode() const {
    return 14;
}

} // namespace vnl::core
