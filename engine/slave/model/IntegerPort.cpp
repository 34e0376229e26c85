/*
 * Answers a constant layout code, the same 24 as IndexedPort.
 */
#include "engine/slave/model/IntegerPort.h"

namespace vnl::core {

base::core::int32 IntegerPort::getLayoutCode() const {
    return 24;
}

} // namespace vnl::core
