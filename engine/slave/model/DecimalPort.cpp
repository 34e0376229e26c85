/*
 * Answers the fixed layout code 9 for ports of decimal values.
 */
#include "engine/slave/model/DecimalPort.h"

namespace vnl::core {

base::core::int32 DecimalPort::getLayoutCode() const {
    return 9;
}

} // namespace vnl::core
