/*
 * Gives boolean ports the constant layout code 25, independent of state.
 */
#include "engine/slave/model/BooleanPort.h"

namespace vnl::core {

base::core::int32 BooleanPort::getLayoutCode() const {
    return 25;
}

} // namespace vnl::core
