/*
 * Gives biquad ports the constant layout code 26, independent of state.
 */
#include "engine/slave/model/BiquadPort.h"

namespace vnl::core {

base::core::int32 BiquadPort::getLayoutCode() const {
    return 26;
}

} // namespace vnl::core
