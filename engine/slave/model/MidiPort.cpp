/*
 * Answers the constant layout code 11, independent of the port's state.
 */
#include "engine/slave/model/MidiPort.h"

namespace vnl::core {

base::core::int32 MidiPort::getLayoutCode() const {
    return 11;
}

} // namespace vnl::core
