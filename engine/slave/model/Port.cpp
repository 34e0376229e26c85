/*
 * Supplies the no-layout code for port classes that do not override it.
 */
#include "engine/slave/model/Port.h"

namespace vnl::core {

base::core::int32 Port::getLayoutCode() const {
    return kNoLayout;
}

} // namespace vnl::core
