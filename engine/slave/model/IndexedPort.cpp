/*
 * Answers a constant layout code, the same 24 as IntegerPort.
 */
#include "engine/slave/model/IndexedPort.h"

namespace vnl::core {

base::core::int32 IndexedPort::getLayoutCode() const {
    return 24;
}

} // namespace vnl::core
