/*
 * Answers the constant layout code 12, independent of the port's state.
 */
#include "engine/slave/model/NotePort.h"

namespace vnl::core {

base::core::int32 NotePort::getLayoutCode() const {
    return 12;
}

} // namespace vnl::core
